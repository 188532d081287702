#include "e2e/raw_watcher.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace murvel::e2e {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// Handlers hold plain pointers: the destructor stops the I/O thread before anything goes.
struct RawWatcher::Impl {
  net::io_context io;
  // Keeps run() from returning while no operation is pending, so sends posted later still execute.
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  std::thread thread;
  bool connected = false;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;
  size_t pongs = 0;
  bool closed = false;

  void readNext() {
    // Each completion queues the next read, so one read is outstanding at a time. The first error,
    // including the socket being closed by vanish, sets closed and ends the chain.
    ws.async_read(buffer, [this](beast::error_code ec, size_t) {
      std::lock_guard lock(mutex);
      if (ec) {
        closed = true;
      } else if (ws.got_text()) {
        texts.push_back(beast::buffers_to_string(buffer.data()));
      }
      // Emptied after every message, so the next read starts clean; binary frames are dropped
      // here.
      buffer.consume(buffer.size());
      changed.notify_all();
      if (!ec) readNext();
    });
  }

  // Runs op on the I/O thread and waits until op's operation calls done(ec).
  template <class Op>
  bool onIoThread(Op op) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto result = done->get_future();
    // done is shared, so a completion that arrives after the wait gave up still has a live promise
    // to set.
    net::post(io, [op, done] { op([done](beast::error_code ec) { done->set_value(ec); }); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    // False on timeout or when the operation reported an error.
    return !result.get();
  }

  // Writes one message; the payload lives until the write has finished.
  bool write(std::string bytes, bool text) {
    auto payload = std::make_shared<std::string>(std::move(bytes));
    return onIoThread([this, payload, text](auto done) {
      // Sets the opcode of the next frame, text or binary.
      ws.text(text);
      ws.async_write(net::buffer(*payload), [done, payload](beast::error_code ec, size_t) { done(ec); });
    });
  }

  template <class Pred>
  bool waitUntil(int timeoutMs, Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }
};

RawWatcher::RawWatcher(const std::string& termID) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 6624));
    impl_->ws.handshake("127.0.0.1:6624", "/1/connect?termID=" + termID);
    // Zero lifts Beast's limit on incoming message size.
    impl_->ws.read_message_max(0);
    impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
      std::lock_guard lock(impl->mutex);
      if (kind == websocket::frame_type::pong) ++impl->pongs;
      impl->changed.notify_all();
    });
    impl_->connected = true;
  } catch (const std::exception&) {
    // connected stays false and no thread starts, so vanish and the destructor do nothing.
    return;
  }
  impl_->readNext();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

RawWatcher::~RawWatcher() {
  if (!impl_->thread.joinable()) return;
  // Closing the socket first makes the pending read fail, which ends the read chain before the
  // loop is stopped.
  vanish();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

bool RawWatcher::connected() const { return impl_->connected; }

bool RawWatcher::sendText(const std::string& text) { return impl_->write(text, true); }

bool RawWatcher::sendBinary(const std::string& bytes) { return impl_->write(bytes, false); }

bool RawWatcher::sendPing() {
  return impl_->onIoThread([impl = impl_.get()](auto done) { impl->ws.async_ping({}, done); });
}

bool RawWatcher::sendRawBytes(const std::string& bytes) {
  auto payload = std::make_shared<std::string>(bytes);
  return impl_->onIoThread([impl = impl_.get(), payload](auto done) {
    net::async_write(impl->ws.next_layer(), net::buffer(*payload),
                     [done, payload](beast::error_code ec, size_t) { done(ec); });
  });
}

bool RawWatcher::closeHandshake() {
  bool sent =
      impl_->onIoThread([impl = impl_.get()](auto done) { impl->ws.async_close(websocket::close_code::normal, done); });
  // Up to 10 s for the close frame to go out, then up to 5 s for the read chain to mark the
  // connection closed.
  return sent && waitForClosed(5000);
}

void RawWatcher::vanish() {
  if (!impl_->connected) return;
  impl_->onIoThread([impl = impl_.get()](auto done) {
    beast::error_code ec;
    impl->ws.next_layer().close(ec);
    // Reports success whatever close returned; the pending read then fails and sets closed.
    done({});
  });
}

bool RawWatcher::waitForPong(int timeoutMs) {
  return impl_->waitUntil(timeoutMs, [&] { return impl_->pongs > 0; });
}

bool RawWatcher::waitForMessages(size_t count, int timeoutMs) {
  // The wait also ends when the peer closed, so the count is checked again: it is false if fewer
  // messages came before the close.
  return impl_->waitUntil(timeoutMs, [&] { return impl_->texts.size() >= count || impl_->closed; }) &&
         impl_->texts.size() >= count;
}

bool RawWatcher::waitForClosed(int timeoutMs) {
  return impl_->waitUntil(timeoutMs, [&] { return impl_->closed; });
}

size_t RawWatcher::textMessages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->texts.size();
}

std::vector<std::string> RawWatcher::texts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->texts;
}

}  // namespace murvel::e2e
