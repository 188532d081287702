// For the tests: a stand-in for a remote daemon on a Unix socket. It answers HTTP requests as
// the test scripts them and records them; a websocket upgrade is accepted and fed the frames the
// test sends, until the test closes it or drops it.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murvel::remote::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using local = asio::local::stream_protocol;

struct Frame {
  enum Kind { text, binary, close, drop } kind = text;
  std::string data;
};

class StubRemote {
 public:
  explicit StubRemote(std::string socketPath) : path_(std::move(socketPath)), acceptor_(io_) {
    ::unlink(path_.c_str());
    acceptor_.open(local());
    acceptor_.bind(local::endpoint(path_));
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~StubRemote() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      frames_.push_back({Frame::drop, ""});
    }
    changed_.notify_all();
    // Wakes an accept that is waiting, even when the socket's name is gone already.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    for (auto& handler : handlers_) handler.join();
    beast::error_code ignored;
    acceptor_.close(ignored);
    ::unlink(path_.c_str());
  }

  // How plain requests are answered from now on.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  void send(Frame frame) {
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
  }
  std::vector<bhttp::request<bhttp::string_body>> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool waitForUpgrade(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return upgraded_; });
  }

 private:
  void serve() {
    for (;;) {
      local::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (ec) continue;
      // A websocket stays open while plain requests come beside it.
      std::lock_guard lock(mutex_);
      handlers_.emplace_back([this, socket = std::move(socket)]() mutable { handle(std::move(socket)); });
    }
  }

  void handle(local::socket socket) {
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    beast::error_code ec;
    bhttp::read(socket, buffer, req, ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    if (websocket::is_upgrade(req)) return feed(std::move(socket), req);
    bhttp::response<bhttp::string_body> res;
    {
      std::lock_guard lock(mutex_);
      res.result(status_);
      res.body() = body_;
    }
    res.set(bhttp::field::content_type, "application/json");
    res.prepare_payload();
    res.keep_alive(false);
    bhttp::write(socket, res, ec);
  }

  // Sends the scripted frames until a close or a drop.
  void feed(local::socket socket, const bhttp::request<bhttp::string_body>& req) {
    websocket::stream<local::socket> ws(std::move(socket));
    beast::error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex_);
      upgraded_ = true;
    }
    changed_.notify_all();
    for (;;) {
      Frame frame;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !frames_.empty(); });
        frame = std::move(frames_.front());
        frames_.pop_front();
      }
      if (frame.kind == Frame::drop) return;
      if (frame.kind == Frame::close) {
        ws.close(websocket::close_code::normal, ec);
        return;
      }
      ws.binary(frame.kind == Frame::binary);
      ws.write(asio::buffer(frame.data), ec);
      if (ec) return;
    }
  }

  std::string path_;
  asio::io_context io_;
  local::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> handlers_;  // joined once thread_ has ended
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool upgraded_ = false;
  int status_ = 200;
  std::string body_ = "{}";
  std::deque<Frame> frames_;
  std::vector<bhttp::request<bhttp::string_body>> requests_;
};

}  // namespace murvel::remote::testing
