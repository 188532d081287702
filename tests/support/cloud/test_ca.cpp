/*
 * Creates a throwaway certificate authority with the openssl command in a temp directory and signs
 * server certificates with it; each issue gets its own numbered files, and the destructor deletes
 * the directory.
 */
#include "cloud/test_ca.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace murvel::testing {
namespace {

// Output is discarded; any non-zero exit throws with the command in the message.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

constexpr const char* kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestCA::TestCA(const std::string& name) {
  char tmpl[] = "/tmp/murvel-ca-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  caFile_ = dir_ + "/ca.pem";
  caKey_ = dir_ + "/ca.key";
  run(std::string("openssl req -x509 ") + kKey + " -days 2 -subj '/CN=" + name + "' -keyout " + caKey_ +
      " -out " + caFile_);
}

TestCA::~TestCA() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

ServerCertificate TestCA::issue(const std::string& altNames) {
  // The counter gives each issue its own files: server0, server1, and so on.
  const std::string base = dir_ + "/server" + std::to_string(issued_++);
  // The temporary stream is flushed and closed at the end of this statement, before openssl reads
  // the file.
  std::ofstream(base + ".ext") << "subjectAltName=" << altNames << "\n"
                               << "extendedKeyUsage=serverAuth\n";
  run(std::string("openssl req ") + kKey + " -subj /CN=murvel-test-server -keyout " + base + ".key -out " + base +
      ".csr");
  run("openssl x509 -req -days 2 -in " + base + ".csr -CA " + caFile_ + " -CAkey " + caKey_ +
      " -CAcreateserial -extfile " + base + ".ext -out " + base + ".pem");
  return {base + ".pem", base + ".key"};
}

}  // namespace murvel::testing
