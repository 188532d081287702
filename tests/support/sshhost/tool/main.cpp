// Starts one test host for a test in another language: prints it as one JSON line once it
// answers, then holds it until standard input closes, and stops it.
//   sshhost CLIENT_HOME NAME [--no-sshd]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

#include "sshhost/sshhost.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--no-sshd") != 0)) {
    std::fprintf(stderr, "usage: sshhost CLIENT_HOME NAME [--no-sshd]\n");
    return 2;
  }
  try {
    murvel::e2e::SshHostOptions options;
    options.sshd = argc == 3;
    murvel::e2e::SshHost host(argv[2], argv[1], options);
    const nlohmann::json ready = {{"name", host.name()},
                                  {"address", host.address()},
                                  {"home", host.home()},
                                  {"marker", murvel::e2e::SshHost::markerPath},
                                  {"markerText", host.markerText()}};
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sshhost: %s\n", e.what());
    return 1;
  }
  return 0;
}
