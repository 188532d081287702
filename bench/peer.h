// The benchmark's peer: Debian's terminado (bench/terminado_peer.py) on the same workloads, so
// that bench/streaming can print murveld's times beside it. A command runs in a named terminal's
// bash followed by a marker that only its output contains; a watcher's time ends at the marker.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peer {

namespace net = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kPort = 6625;
// Printed by `echo $((6*7))DONE`; the echoed command line holds "$((6*7))DONE" instead.
inline const std::string kMarker = "42DONE";

class Server {
 public:
  explicit Server(const std::string& script) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], 1);
      const int quiet = open("/dev/null", O_WRONLY);  // its complaints about closed sockets
      dup2(quiet, 2);
      execl("/usr/bin/python3", "python3", script.c_str(), std::to_string(kPort).c_str(), (char*)nullptr);
      _exit(127);
    }
    close(ready[1]);
    char line[16] = {};
    ok_ = read(ready[0], line, sizeof line - 1) > 0 && std::string(line).rfind("ready", 0) == 0;
    close(ready[0]);
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

class Watcher {
 public:
  explicit Watcher(const std::string& term) {
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), kPort});
    ws_.next_layer().set_option(net::ip::tcp::no_delay(true));
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1", "/websocket/" + term);
    reader_ = std::thread([this] { readLoop(); });
  }
  ~Watcher() {
    beast::error_code ec;
    ws_.next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    reader_.join();
  }

  // Types the text into the terminal.
  void send(const std::string& text) {
    std::string escaped;
    for (char c : text) {
      if (c == '"' || c == '\\') escaped += '\\';
      if (c == '\r') escaped += "\\r";
      else escaped += c;
    }
    ws_.write(net::buffer("[\"stdin\", \"" + escaped + "\"]"));
  }

  // Resets the counters and waits until output has been quiet for the given time.
  void settle(std::chrono::milliseconds quiet) {
    for (;;) {
      const size_t before = bytes();
      std::this_thread::sleep_for(quiet);
      if (bytes() == before) break;
    }
    std::lock_guard lock(mutex_);
    bytes_ = 0;
    seen_ = false;
    tail_.clear();
  }

  // When the marker arrived, or nothing once the timeout passed.
  std::optional<Clock::time_point> waitForMarker(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return seen_ || closed_; }) || !seen_) return std::nullopt;
    return seenAt_;
  }

  size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  void readLoop() {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      ws_.read(buffer, ec);
      std::lock_guard lock(mutex_);
      if (ec) {
        closed_ = true;
        changed_.notify_all();
        return;
      }
      const auto data = buffer.data();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      bytes_ += text.size();
      // The marker may straddle two messages: keep the end of the last one.
      tail_ += text.substr(0, std::min<size_t>(text.size(), 64));
      if (!seen_ && (tail_.find(kMarker) != std::string::npos || text.find(kMarker) != std::string::npos)) {
        seen_ = true;
        seenAt_ = Clock::now();
        changed_.notify_all();
      }
      tail_ = std::string(text.substr(text.size() > 64 ? text.size() - 64 : 0));
      buffer.consume(buffer.size());
    }
  }

  net::io_context io_;
  beast::websocket::stream<net::ip::tcp::socket> ws_{io_};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t bytes_ = 0;
  bool seen_ = false;
  bool closed_ = false;
  Clock::time_point seenAt_;
  std::string tail_;
};

struct Result {
  double first = -1;  // seconds to the first watcher's marker, -1 if it never came
  double all = -1;    // to the last watcher's
  size_t bytes = 0;   // received by the first watcher
};

// Runs the shell line in a new terminal watched by `watchers` connections.
inline Result run(const std::string& line, size_t watchers) {
  static int terminals = 0;
  const std::string term = "t" + std::to_string(++terminals);
  std::vector<std::unique_ptr<Watcher>> ws;
  for (size_t i = 0; i < watchers; ++i) ws.push_back(std::make_unique<Watcher>(term));
  for (auto& w : ws) w->settle(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  ws[0]->send(line + "; echo $((6*7))DONE\r");
  Result result;
  for (size_t i = 0; i < ws.size(); ++i) {
    auto at = ws[i]->waitForMarker(std::chrono::seconds(600));
    if (!at) return result;
    const double t = std::chrono::duration<double>(*at - start).count();
    if (i == 0) result.first = t;
    result.all = std::max(result.all, t);
  }
  result.bytes = ws[0]->bytes();
  ws[0]->send("exit\r");
  return result;
}

}  // namespace peer
