// Hostile peers and other users: floods of connections, slow and huge requests, deep nesting,
// long values in the log, other users of this machine, and the modes of the daemon's files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/daemon.h"
#include "e2e/eventually.h"
#include "e2e/process_state.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;

// Another address of this namespace: the daemon treats its senders as other machines.
const std::string kElsewhere = "10.78.0.1";
constexpr uid_t kNobody = 65534;

class Hardening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { (void)!system(("ip addr add " + kElsewhere + "/32 dev lo 2>/dev/null").c_str()); }
  static void TearDownTestSuite() { (void)!system(("ip addr del " + kElsewhere + "/32 dev lo 2>/dev/null").c_str()); }
};

// Connections made with plain sockets, closed when the object dies.
class Connections {
 public:
  ~Connections() {
    for (int fd : fds_) ::close(fd);
  }

  // Opens one connection to the daemon from `source`; false when it could not be made.
  bool open(const std::string& source) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(6624);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return false;
    }
    fds_.push_back(fd);
    return true;
  }

  // Sends text on every connection still open.
  void sendToAll(std::string_view text) {
    for (int fd : fds_) (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // How many the daemon has closed.
  size_t closedByDaemon() const {
    size_t closed = 0;
    for (int fd : fds_) {
      char c;
      ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) ++closed;
    }
    return closed;
  }

  int last() const { return fds_.back(); }

 private:
  std::vector<int> fds_;
};

// Sends a request whose body is `bodyBytes` long (chunked or with its length announced) and
// stops sending once the daemon answers; returns the answer's status line.
std::string sendHugeBody(const std::string& source, const std::string& target, size_t bodyBytes, bool chunked) {
  Connections connection;
  if (!connection.open(source)) return "no connection";
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:6624\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
  const std::string chunk = chunked ? "10000\r\n" + std::string(0x10000, 'a') + "\r\n" : std::string(0x10000, 'a');
  std::string pending = head, answer;
  size_t sent = 0;
  const int fd = connection.last();
  while (answer.find("\r\n") == std::string::npos) {
    pollfd wait{fd, static_cast<short>(POLLIN | (sent < bodyBytes || !pending.empty() ? POLLOUT : 0)), 0};
    if (::poll(&wait, 1, 10000) <= 0) break;
    if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (pending.empty()) {
      pending = chunk;
      sent += 0x10000;
    }
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n < 0) break;
    pending.erase(0, static_cast<size_t>(n));
  }
  return answer.substr(0, answer.find("\r\n"));
}

// Runs `what` in a child process that has become user `uid`; returns what it returned.
std::string asUser(uid_t uid, const std::function<std::string()>& what) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    ::close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
    const std::string result = what();
    (void)!::write(out[1], result.data(), result.size());
    _exit(0);
  }
  ::close(out[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  waitpid(child, nullptr, 0);
  return result;
}

TEST_F(Hardening, IdleConnectionsFromElsewhereLeaveThisMachineServed) {
  DaemonOptions options = withSystemPath();
  options.openFileLimit = 1024;
  Daemon daemon(options);
  Connections idle;
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(idle.open(kElsewhere)) << i;
  // Beyond the bound, new connections are closed at once.
  EXPECT_TRUE(eventually([&] { return idle.closedByDaemon() >= 1100 - 256; }, 10000)) << idle.closedByDaemon();

  EXPECT_EQ(request("GET", "/ping").body, "pong");
  Terminal term;
  Watcher watcher(term.termID);
  ASSERT_TRUE(watcher.connected());
  auto finish = term.runToFinish(watcher, {"echo served", {"echo", "served"}});
  ASSERT_TRUE(finish.is_object());
  EXPECT_EQ(Terminal::lastOutput(watcher, finish["execID"]), "served\r\n");
  EXPECT_TRUE(daemon.running());
}

TEST_F(Hardening, RunningOutOfDescriptorsOnlyPausesAccepting) {
  DaemonOptions options;
  options.openFileLimit = 64;
  Daemon daemon(options);
  {
    Connections idle;
    for (int i = 0; i < 200; ++i) idle.open(kElsewhere);
    ASSERT_TRUE(daemon.waitForLog("accept: Too many open files: pausing", 10000)) << daemon.logText();
  }
  // Once the others end, this machine is served again.
  EXPECT_TRUE(waitForPing(10000)) << daemon.logText() << daemon.stderrText();
  EXPECT_TRUE(daemon.running());
}

// Whether text holds the fragments in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& fragments) {
  size_t at = 0;
  for (const auto& f : fragments) {
    at = text.find(f, at);
    if (at == std::string::npos) return false;
    at += f.size();
  }
  return true;
}

// Reads from fd until `fragments` have all come, in that order, or ten seconds pass.
std::string readUntil(int fd, const std::vector<std::string>& fragments) {
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!inOrder(answer, fragments) && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

// Requests that arrive together are answered one after the other, in order; one that arrives
// in pieces (its header cut in the middle, its body later) is answered once it is whole.
TEST_F(Hardening, RequestsArrivingTogetherOrInPiecesAreAnswered) {
  Daemon daemon;
  Connections connection;
  ASSERT_TRUE(connection.open("127.0.0.1"));
  const int fd = connection.last();
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:6624\r\n\r\n";
  const std::string view =
      "POST /1/view HTTP/1.1\r\nHost: 127.0.0.1:6624\r\nContent-Length: 17\r\n\r\n{\"termID\":\"nope\"}";
  const std::string together = ping + view + ping;
  ASSERT_EQ(::send(fd, together.data(), together.size(), MSG_NOSIGNAL), static_cast<ssize_t>(together.size()));
  const std::vector<std::string> answers = {"HTTP/1.1 200", "pong", "HTTP/1.1 400", "invalid termID provided",
                                            "HTTP/1.1 200", "pong"};
  std::string answer = readUntil(fd, answers);
  EXPECT_TRUE(inOrder(answer, answers)) << answer;
  const size_t headerEnd = view.find("\r\n\r\n") + 4;
  for (const std::string& piece : {view.substr(0, 20), view.substr(20, headerEnd - 20), view.substr(headerEnd)}) {
    ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  answer = readUntil(fd, {"HTTP/1.1 400", "invalid termID provided"});
  EXPECT_TRUE(inOrder(answer, {"HTTP/1.1 400", "invalid termID provided"})) << answer;
}

TEST_F(Hardening, SlowHeadersAndBodiesAreCutByTheirTimeLimits) {
  Daemon daemon;
  Connections slowHeaders, slowBodies;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(slowHeaders.open(kElsewhere));
    ASSERT_TRUE(slowBodies.open(kElsewhere));
  }
  slowHeaders.sendToAll("GET /ping HTTP/1.1\r\n");
  slowBodies.sendToAll("POST /1/view HTTP/1.1\r\nHost: 127.0.0.1:6624\r\nContent-Length: 1000\r\n\r\n{");
  // One byte a second keeps each of them busy until its time limit cuts it.
  const auto start = std::chrono::steady_clock::now();
  while (slowHeaders.closedByDaemon() + slowBodies.closedByDaemon() < 200 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    slowHeaders.sendToAll("a");
    slowBodies.sendToAll(" ");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_EQ(slowHeaders.closedByDaemon(), 100u);
  EXPECT_EQ(slowBodies.closedByDaemon(), 100u);
  EXPECT_EQ(request("GET", "/ping").body, "pong");
}

TEST_F(Hardening, HugeBodiesAndDeepNestingAreRefusedInLittleMemory) {
  Daemon daemon;
  Terminal term;
  // Measured from the daemon's own start-up peak, which an instrumented build raises a lot.
  const size_t startPeak = processState(daemon.pid()).peakResidentBytes;
  constexpr size_t k60MiB = 60u << 20;
  std::vector<std::thread> senders;
  std::vector<std::string> answers(10);
  for (size_t i = 0; i < answers.size(); ++i) {
    senders.emplace_back([&answers, i] {
      const char* target = i % 2 ? "/1/view" : "/1/run";
      answers[i] = sendHugeBody(kElsewhere, target, k60MiB, i >= 5);
    });
  }
  for (auto& sender : senders) sender.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    // An announced length beyond the bound is refused from the header; a chunked body to a route
    // of this machine only is refused before it is read, and to a shared route once it is too long.
    const bool refusedSender = i % 2 == 0 && i >= 5;
    EXPECT_EQ(answers[i], refusedSender ? "HTTP/1.1 403 Forbidden" : "HTTP/1.1 413 Payload Too Large") << i;
  }

  EXPECT_EQ(sendHugeBody("127.0.0.1", "/1/run", k60MiB, false), "HTTP/1.1 413 Payload Too Large");

  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  auto run = post("/1/run", nested);
  EXPECT_EQ(run.status, 400);
  EXPECT_EQ(run.json(), json({{"error", "error parsing request body"}}));
  auto deep = [](int levels) {
    return R"({"termID":"nope","n":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {deep(64), "invalid termID provided"},
      {deep(65), "couldn't parse request"},
      {R"({"termID":"[[[[)" + std::string(1000, '[') + R"("})", "invalid termID provided"},
      {nested, "couldn't parse request"},
  };
  for (const auto& [body, error] : cases) {
    auto res = post("/1/view", body);
    EXPECT_EQ(res.status, 400) << body.substr(0, 80);
    EXPECT_EQ(res.json(), json({{"error", error}})) << body.substr(0, 80);
  }
  EXPECT_LT(processState(daemon.pid()).peakResidentBytes - startPeak, 100u << 20);
  EXPECT_EQ(request("GET", "/ping").body, "pong");
}

TEST_F(Hardening, LongValuesFromRequestsAddLittleToTheLog) {
  Daemon daemon;
  const size_t before = daemon.logText().size();
  EXPECT_EQ(sendHugeBody(kElsewhere, "/1/view", 60'000'000, false), "HTTP/1.1 413 Payload Too Large");
  const std::string longID(1000000 - 100, 'x');
  auto view = request("POST", "/1/view", json({{"termID", longID}}).dump(), {}, "127.0.0.1", kElsewhere);
  EXPECT_EQ(view.status, 400);
  auto connect = request("GET", "/1/connect?termID=" + std::string(6000, 'y'), "", {}, "127.0.0.1", kElsewhere);
  EXPECT_EQ(connect.status, 400);
  auto forged = request("POST", "/1/view", R"({"termID":"a\n2001/01/01 00:00:00 forged"})", {}, "127.0.0.1", kElsewhere);
  EXPECT_EQ(forged.status, 400);
  const std::string log = daemon.logText();
  EXPECT_LT(log.size() - before, 1024u) << log.substr(before);
  EXPECT_NE(log.find("a\\x0a2001/01/01 00:00:00 forged"), std::string::npos) << log.substr(before);
}

TEST_F(Hardening, OtherUsersOfThisMachineAreRefused) {
  Daemon daemon;
  Terminal term;
  ASSERT_EQ(postJSON("/1/shareLocal", {{"termID", term.termID}}).status, 200);
  const json refused = {{"error", "request refused: connection from another user"}};
  auto statusAndBody = [](const HttpResult& res) { return std::to_string(res.status) + " " + res.body; };
  const std::string viewBody = json({{"termID", term.termID}}).dump();
  const std::vector<std::pair<std::string, std::function<HttpResult()>>> cases = {
      {"init", [] { return post("/1/init"); }},
      {"view", [&] { return post("/1/view", viewBody); }},
      {"view over ::1", [&] { return request("POST", "/1/view", viewBody, {{"Host", "[::1]:6624"}}, "::1"); }},
  };
  for (const auto& [name, send] : cases) {
    const std::string answer = asUser(kNobody, [&] { return statusAndBody(send()); });
    EXPECT_EQ(answer, "403 " + refused.dump()) << name;
    EXPECT_NE(statusAndBody(send()).rfind("403 ", 0), 0u) << name;  // the daemon's own user is served
  }
  const std::string watched = asUser(kNobody, [&] {
    Watcher watcher(term.termID);
    return watcher.connected() ? std::string("connected") : watcher.error();
  });
  EXPECT_NE(watched, "connected");
  EXPECT_EQ(asUser(kNobody, [] { return request("GET", "/ping").body; }), "pong");
  EXPECT_TRUE(Watcher(term.termID).connected());
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(Hardening, FilesTheDaemonCreatesArePrivate) {
  Daemon daemon;
  const std::string dir = daemon.hostHome() + "/.murvel";
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/data.db"), 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".log") {
      EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    }
  }
  EXPECT_EQ(daemon.logText().find("readable by other users"), std::string::npos);
}

TEST_F(Hardening, ExistingFilesKeepTheirModesWithAWarning) {
  DaemonOptions options;
  options.homeFiles[".murvel/data.db"] = "";
  options.homeModes = {{".murvel", 0755}, {".murvel/data.db", 0644}};
  Daemon daemon(options);
  const std::string dir = daemon.hostHome() + "/.murvel";
  EXPECT_EQ(modeOf(dir), 0755u);
  EXPECT_EQ(modeOf(dir + "/data.db"), 0644u);
  const std::string log = daemon.logText();
  EXPECT_NE(log.find("warning: " + daemon.home() + "/.murvel is readable by other users (mode 0755)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("warning: " + daemon.home() + "/.murvel/data.db is readable by other users (mode 0644)"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace murvel::e2e
