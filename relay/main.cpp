// murvel-relay start-up: configuration, store, routes, then serving until SIGTERM or SIGINT.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "accounts.h"
#include "assets/generated.h"
#include "config.h"
#include "core/log.h"
#include "github.h"
#include "http/server.h"
#include "routes.h"
#include "secrets.h"
#include "shares.h"
#include "store.h"

namespace {

constexpr const char* kUsage = "usage: murvel-relay --config FILE\n";
// Share feeds carry a terminal's whole output in one message.
constexpr size_t kMaxMessage = 40u << 20;

// Prints the message to stderr under the program's name and returns the status, so callers can
// return it from main as the exit status; the default is 1.
int fail(const std::string& message, int status = 1) {
  fprintf(stderr, "murvel-relay: %s\n", message.c_str());
  return status;
}

// Waits for SIGTERM or SIGINT, then closes every viewer's and daemon's connection and exits.
// The store needs nothing: each change is committed when it is made.
void stopOnSignal(sigset_t signals, murvel::relay::Shares& shares) {
  // Only this thread takes the two signals, through sigwait, because every thread has them
  // blocked.
  int received = 0;
  sigwait(&signals, &received);
  murvel::log::printf("received signal {}: stopping", received);
  shares.closeAll();
  // Time for the close messages to go out.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  murvel::log::line("stopped");
  // _exit ends the process at once, without static destructors or atexit handlers, while the
  // server's threads may still be running.
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace murvel;
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return fputs(kUsage, stdout), 0;
  // Anything other than exactly --config FILE prints the usage to stderr and exits with 2.
  if (argc != 3 || strcmp(argv[1], "--config") != 0) return fputs(kUsage, stderr), 2;
  // With SIGPIPE ignored, writing to a socket whose peer has gone returns an error instead of
  // killing the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked here, before any thread starts, so every later thread inherits the mask.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto config = relay::loadRelayConfig(argv[2]);
  if (!config) return fail(config.error().text(), 2);
  if (!relay::initSecrets()) return fail("libsodium cannot start");
  // 0700 applies only when the directory is made here; an existing directory is left as it is.
  mkdir(config->dataDir.c_str(), 0700);
  // Files made from here on, the database among them, get no group or other permissions.
  umask(077);
  auto store = relay::openSqliteStore(config->dataDir + "/relay.db");
  if (!store) return fail(store.error().text());

  relay::Accounts accounts(**store, relay::PasswordCost::interactive());
  relay::GithubSignIn github(config->github, config->publicURL, accounts, **store);
  relay::Shares shares(**store, config->publicURL);
  relay::Relay relay{accounts, github, shares, assets::prodAppAssets()};
  http::Router router;
  relay::registerRoutes(router, relay);

  http::ServerOptions options;
  options.tlsCertFile = config->tlsCert;
  options.tlsKeyFile = config->tlsKey;
  options.maxBody = kMaxMessage;
  options.maxWebSocketMessage = kMaxMessage;
  // Each WebSocket may queue 64 MiB, more than one message at the 40 MiB limit.
  options.maxQueuedPerWebSocket = 64u << 20;
  options.maxConnections = 4096;
  http::Server server(router, [](int) { return Result<uid_t>(::geteuid()); }, options);
  if (auto err = server.listen(config->listen, config->port)) return fail(err->text());
  log::printf("murvel-relay serving on {} port {} ({}), links at {}", config->listen, config->port,
              config->tls() ? "TLS" : "plain HTTP", config->publicURL);
  // Started only once listening has succeeded; the thread is detached and ends the process itself.
  std::thread(stopOnSignal, stopSignals, std::ref(shares)).detach();
  // serve's result is an error whose text is printed, and the exit status is 1.
  return fail(server.serve().text());
}
