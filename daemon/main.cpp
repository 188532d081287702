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
#include "cli/options.h"
#include "cloud/account.h"
#include "cloud/sharing.h"
#include "config/configuration.h"
#include "core/log.h"
#include "http/router.h"
#include "http/server.h"
#include "platform/memory.h"
#include "platform/private_files.h"
#include "platform/socket_owner.h"
#include "routes/routes.h"
#include "session/session.h"
#include "store/database.h"
#include "store/history.h"
#include "store/labels.h"

namespace {

constexpr const char* kGreeting = "starting murveld.  hope you enjoy it :)";

// Writes to stderr rather than the log and exits with status 2, the same status as a bad command
// line.
[[noreturn]] void failDatabase(const std::string& message) {
  fprintf(stderr, "%s\n", message.c_str());
  exit(2);
}

// The old file is removed first, so the file is always created anew with mode 0600 and none of its
// earlier content is left (the open has no O_TRUNC); failing to open it ends the process with
// status 1.
int openLogFile(const std::string& logPath) {
  ::unlink(logPath.c_str());
  int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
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
  // Works only because these signals are blocked in every thread; received gets the number of the
  // first one that arrives.
  sigwait(&signals, &received);
  murvel::log::printf("received signal {}: stopping", received);
  for (const auto& session : terminals.all()) session->hangUp();
  db->closeAtExit();
  murvel::log::line("stopped");
  // _exit skips atexit handlers and static destructors while other threads may still run, so the
  // database is closed explicitly just before it.
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace murvel;
  // argv[0], the program name, is left out of the parsed arguments.
  cli::Choice choice = cli::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  switch (choice.action) {
    case cli::Action::Version: fputs(cli::versionText(MURVEL_VERSION).c_str(), stdout); return 0;
    case cli::Action::Help: fputs(cli::helpText().c_str(), stdout); return 0;
    case cli::Action::Fail: fprintf(stderr, "%s\n", choice.error.c_str()); return 2;
    case cli::Action::Start: break;
  }
  // Ignoring SIGPIPE turns a write to a closed connection into an EPIPE error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  platform::returnLargeBlocksToSystem();
  // Blocked in every thread, so that only the stopping thread receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Must run before any thread is started, since a new thread inherits the signal mask of the
  // thread that creates it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const assets::AssetTree& appAssets = assets::prodAppAssets();

  // Leaves this process and whatever it starts with an empty PATH.
  setenv("PATH", "", 1);
  session::Registry terminals;
  config::Configuration config = config::loadConfiguration();
  log::toFile(openLogFile(config.logPath));

  const std::string dbPath = config.configDir + "/data.db";
  // The database is created private; one that exists keeps its mode.
  log::logAnyError(platform::createPrivateFile(dbPath), "creating the database");
  // Only warns in the log; start-up goes on either way.
  for (const auto& path : {config.configDir, dbPath}) {
    if (auto warning = platform::readableByOthers(path)) log::line(*warning);
  }
  auto db = store::initDB(dbPath);
  if (!db) failDatabase("failed to open db: " + db.error().text());
  auto history = store::CommandHistory::init(*db);
  if (!history) failDatabase("failed to initialize db: " + history.error().text());
  auto labels = store::CommandLabels::init(*db);
  if (!labels) failDatabase("failed to initialize command labels: " + labels.error().text());

  printf("%s\nUsing murvel server at %s\n", kGreeting, config.murvelHost.c_str());
  fflush(stdout);

  // The thread takes its own copy of the shared database handle, so it can close the database
  // whenever a signal arrives.
  std::thread(stopOnSignal, stopSignals, std::ref(terminals), *db).detach();
  std::thread(removeIdleSessions, std::ref(terminals)).detach();

  cloud::Account account(config, net::fetch, cloud::systemOpener(config));
  cloud::Sharing sharing(config, terminals);
  routes::Daemon daemon{config, terminals, *history, *labels, appAssets, account, sharing};
  http::Router router;
  routes::registerRoutes(router, daemon);
  http::Server server(router, platform::connectionPeerOwner);
  if (auto err = server.listen(cli::kPort)) {
    log::line(err->text());
    fputs(cli::listenFailureLine(err->text()).c_str(), stderr);
    return 1;
  }
  fputs(cli::openLine().c_str(), stdout);
  fflush(stdout);
  // serve returns only with an error, which is logged; the process then exits with status 1, as
  // for a failed listen.
  log::line(server.serve().text());
  return 1;
}
