/*
 * Starts the built murvel-relay as a child process for one test and gives tests HTTPS and
 * WebSocket clients for it. The constructor makes a temporary root, writes a TOML config that uses
 * a certificate from the shared test CA, forks and execs the relay with stderr sent to a log file,
 * and then polls the port until it accepts connections. trustTestCA runs before the fork and
 * before each client, because both sides read their trust settings from the environment.
 * WssClient's network callbacks and its waiting methods share one mutex-guarded Shared record.
 */
#include "relay_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "e2e/built_paths.h"
#include "e2e/daemon.h"

namespace murvel::e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Readiness probe that opens a fresh loopback socket on every call and closes it whatever the
// result, so polling every 10ms leaks no descriptors.
bool portOpen(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return open;
}

// This process and the relay trust only the test CA.
void trustTestCA() {
  setenv("SSL_CERT_FILE", relayCA().caFile().c_str(), 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
}

}  // namespace

// Built on first use and kept for the whole test process, so every relay's certificate and every
// client's trust come from the same CA.
testing::TestCA& relayCA() {
  static testing::TestCA ca("murvel relay test CA");
  return ca;
}

RelayProcess::RelayProcess(RelayOptions options) {
  char tmpl[] = "/tmp/murvel-relay-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  dataDir_ = root_ + "/data";
  auto cert = relayCA().issue();
  trustTestCA();
  // publicURL is built from hostPort(), which is why share links begin with url("/view/").
  // extraConfig is placed before the [tls] header, so plain keys in it stay at top level.
  writeFile(root_ + "/relay.toml", "listen = \"127.0.0.1\"\nport = " + std::to_string(kRelayPort) +
                                       "\npublicURL = \"https://" + hostPort() + "\"\ndataDir = \"" + dataDir_ +
                                       "\"\n" + options.extraConfig + "\n[tls]\ncert = \"" + cert.certFile +
                                       "\"\nkey = \"" + cert.keyFile + "\"\n");
  const std::string log = root_ + "/log";
  pid_ = fork();
  if (pid_ == 0) {
    freopen(log.c_str(), "w", stderr);
    freopen("/dev/null", "w", stdout);
    execl(kRelayPath, "murvel-relay", "--config", (root_ + "/relay.toml").c_str(), (char*)nullptr);
    // Reached only if execl fails; _exit keeps the child from running the parent's atexit handlers
    // and stdio flushes that fork copied.
    _exit(127);
  }
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !portOpen(kRelayPort);) {
    const bool ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
    // The child has already been reaped here, so pid_ is cleared and the destructor will not
    // signal or wait on that pid again.
    if (ended) pid_ = -1;
    if (ended || std::chrono::steady_clock::now() > deadline) throw std::runtime_error("murvel-relay did not start: " + logText());
    std::this_thread::sleep_for(10ms);
  }
}

RelayProcess::~RelayProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string RelayProcess::hostPort() const { return "localhost:" + std::to_string(kRelayPort); }

std::string RelayProcess::logText() const { return readFile(root_ + "/log"); }

// Returns -1 at once when no child is running. Otherwise a normal exit gives its exit code and a
// death by signal gives 128 plus the signal number, e.g. 143 for SIGTERM (15). On timeout pid_ is
// kept, so the destructor still kills the relay.
int RelayProcess::terminate() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

net::HttpResponse relayRequest(const std::string& method, const std::string& url, const std::string& body,
                               const std::string& token) {
  trustTestCA();
  net::HttpRequest req;
  req.method = method;
  req.url = url;
  req.body = body;
  req.headers = {{"Content-Type", "application/json"}};
  if (!token.empty()) req.headers.emplace_back("Authorization", "Token " + token);
  auto outcome = net::fetch(req);
  // A transport failure gives a default HttpResponse with status 0, so callers can check the
  // status alone.
  if (outcome.failure) return {};
  return outcome.response;
}

WssClient::WssClient(const std::string& url, const std::string& token) {
  trustTestCA();
  net::WebSocketRequest req;
  req.url = url;
  if (!token.empty()) req.headers = {{"Authorization", "Token " + token}};
  net::WebSocketHandlers handlers;
  // The lambda captures its own shared_ptr copy, so Shared outlives this WssClient if the
  // connection calls back later. Binary frames are ignored.
  handlers.onMessage = [shared = shared_](std::string_view message, bool binary) {
    if (binary) return;
    std::lock_guard lock(shared->mutex);
    shared->texts.emplace_back(message);
  };
  handlers.onEnd = [shared = shared_](const net::WebSocketEnd&) {
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
  };
  auto conn = net::connectWebSocket(req, std::move(handlers));
  if (conn) {
    conn_ = *conn;
  } else {
    error_ = conn.error().text();
  }
}

WssClient::~WssClient() { close(); }

bool WssClient::send(const std::string& text) { return conn_ && conn_->post(text); }

void WssClient::close() {
  if (conn_) conn_->close();
}

std::vector<std::string> WssClient::texts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->texts;
}

// Each pass rescans all messages from the first, so the earliest match wins, even one received
// before the call. Non-JSON text parses to a discarded value instead of throwing, which is why the
// matchers check is_object.
nlohmann::json WssClient::waitFor(const std::function<bool(const nlohmann::json&)>& pred, int timeoutMs) const {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);;) {
    for (const auto& text : texts()) {
      auto message = nlohmann::json::parse(text, nullptr, false);
      if (pred(message)) return message;
    }
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(10ms);
  }
}

// The lock is scoped to the check, so it is released during the sleep.
bool WssClient::waitForEnd(int timeoutMs) const {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->ended) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace murvel::e2e
