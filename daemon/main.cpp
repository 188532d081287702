// murveld start-up: configuration, log file, database, routes, then serving until it fails.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "assets/generated.h"
#include "cloud/account.h"
#include "config/configuration.h"
#include "core/log.h"
#include "http/router.h"
#include "http/server.h"
#include "platform/memory.h"
#include "routes/routes.h"
#include "session/session.h"
#include "store/database.h"
#include "store/history.h"
#include "store/labels.h"

namespace {

constexpr unsigned short kPort = 6624;
constexpr const char* kGreeting = "starting murveld.  hope you enjoy it :)";

[[noreturn]] void failDatabase(const std::string& message) {
  fprintf(stderr, "%s\n", message.c_str());
  exit(2);
}

int openLogFile(const std::string& logPath) {
  ::unlink(logPath.c_str());
  int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    murvel::log::printf("open {}: {}", logPath, strerror(errno));
    exit(1);
  }
  return fd;
}

// Sessions with no watcher and no running program for this long are removed.
constexpr auto kIdleSessionLimit = std::chrono::hours(24);

// Every few minutes, removes the sessions that nobody has used for kIdleSessionLimit.
void removeIdleSessions(murvel::session::Registry& terminals) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    for (const auto& id : terminals.removeIdle(murvel::session::Clock::now(), kIdleSessionLimit)) {
      murvel::log::printf("removed session {}: idle for 24 hours", id);
    }
    murvel::platform::releaseFreeMemory();
  }
}

// On SIGTERM or SIGINT: hangs up the programs of every session (as a closing terminal does),
// closes the database and exits with status 0.
void stopOnSignal(sigset_t signals, murvel::session::Registry& terminals, std::shared_ptr<murvel::store::Database> db) {
  int received = 0;
  sigwait(&signals, &received);
  murvel::log::printf("received signal {}: stopping", received);
  for (const auto& session : terminals.all()) session->hangUp();
  db->closeAtExit();
  murvel::log::line("stopped");
  _exit(0);
}

}  // namespace

int main() {
  using namespace murvel;
  signal(SIGPIPE, SIG_IGN);
  // Blocked in every thread, so that only the stopping thread receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const assets::AssetTree& appAssets = assets::prodAppAssets();

  setenv("PATH", "", 1);
  session::Registry terminals;
  config::Configuration config = config::loadConfiguration();
  log::toFile(openLogFile(config.logPath));

  auto db = store::initDB(config.configDir + "/data.db");
  if (!db) failDatabase("failed to open db: " + db.error().text());
  auto history = store::CommandHistory::init(*db);
  if (!history) failDatabase("failed to initialize db: " + history.error().text());
  auto labels = store::CommandLabels::init(*db);
  if (!labels) failDatabase("failed to initialize command labels: " + labels.error().text());

  printf("%s\nUsing murvel server at %s\n", kGreeting, config.murvelHost.c_str());
  fflush(stdout);

  std::thread(stopOnSignal, stopSignals, std::ref(terminals), *db).detach();
  std::thread(removeIdleSessions, std::ref(terminals)).detach();

  cloud::Account account(config, net::fetch, cloud::systemOpener(config));
  routes::Daemon daemon{config, terminals, *history, *labels, appAssets, account};
  http::Router router;
  routes::registerRoutes(router, daemon);
  http::Server server(router);
  if (auto err = server.listen(kPort)) {
    log::line(err->text());
    return 1;
  }
  log::line(server.serve().text());
  return 1;
}
