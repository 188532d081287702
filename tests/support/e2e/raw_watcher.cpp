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

struct RawWatcher::Impl : std::enable_shared_from_this<Impl> {
  net::io_context io;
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
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
      std::lock_guard lock(self->mutex);
      if (ec) {
        self->closed = true;
      } else if (self->ws.got_text()) {
        self->texts.push_back(beast::buffers_to_string(self->buffer.data()));
      }
      self->buffer.consume(self->buffer.size());
      self->changed.notify_all();
      if (!ec) self->readNext();
    });
  }

  // Runs op on the I/O thread; op calls done(ec) when its write has finished.
  template <class Op>
  bool onIoThread(Op op) {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto result = done->get_future();
    net::post(io, [op, done] { op([done](beast::error_code ec) { done->set_value(ec); }); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    return !result.get();
  }

  template <class Pred>
  bool waitUntil(int timeoutMs, Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }
};

RawWatcher::RawWatcher(const std::string& termID) : impl_(std::make_shared<Impl>()) {
  try {
    impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 6624));
    impl_->ws.handshake("127.0.0.1:6624", "/1/connect?termID=" + termID);
    impl_->ws.read_message_max(0);
    impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
      std::lock_guard lock(impl->mutex);
      if (kind == websocket::frame_type::pong) ++impl->pongs;
      impl->changed.notify_all();
    });
    impl_->connected = true;
  } catch (const std::exception&) {
    return;
  }
  impl_->readNext();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

RawWatcher::~RawWatcher() {
  if (!impl_->thread.joinable()) return;
  vanish();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

bool RawWatcher::connected() const { return impl_->connected; }

bool RawWatcher::sendText(const std::string& text) {
  return impl_->onIoThread([impl = impl_, text](auto done) {
    impl->ws.text(true);
    impl->ws.async_write(net::buffer(text), [done](beast::error_code ec, size_t) { done(ec); });
  });
}

bool RawWatcher::sendBinary(const std::string& bytes) {
  return impl_->onIoThread([impl = impl_, bytes](auto done) {
    impl->ws.binary(true);
    impl->ws.async_write(net::buffer(bytes), [done](beast::error_code ec, size_t) { done(ec); });
  });
}

bool RawWatcher::sendPing() {
  return impl_->onIoThread([impl = impl_](auto done) { impl->ws.async_ping({}, done); });
}

bool RawWatcher::sendRawBytes(const std::string& bytes) {
  return impl_->onIoThread([impl = impl_, bytes](auto done) {
    net::async_write(impl->ws.next_layer(), net::buffer(bytes), [done](beast::error_code ec, size_t) { done(ec); });
  });
}

bool RawWatcher::closeHandshake() {
  bool sent =
      impl_->onIoThread([impl = impl_](auto done) { impl->ws.async_close(websocket::close_code::normal, done); });
  return sent && waitForClosed(5000);
}

void RawWatcher::vanish() {
  if (!impl_->connected) return;
  impl_->onIoThread([impl = impl_](auto done) {
    beast::error_code ec;
    impl->ws.next_layer().close(ec);
    done({});
  });
}

bool RawWatcher::waitForPong(int timeoutMs) {
  return impl_->waitUntil(timeoutMs, [&] { return impl_->pongs > 0; });
}

bool RawWatcher::waitForMessages(size_t count, int timeoutMs) {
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
