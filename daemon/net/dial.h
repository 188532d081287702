// Inside the client only (its .cpp files include this): running one asynchronous step within a
// deadline, connecting, and TLS set-up with peer verification, host name check and SNI.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>

#include <chrono>
#include <optional>

#include "core/error.h"
#include "net/url.h"

namespace murvel::net::detail {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;

// Where a step's completion lands.
struct Done {
  std::optional<beast::error_code>* slot;
  void operator()(beast::error_code ec) const { *slot = ec; }
};

// Starts one asynchronous step on `io` and runs it until it completes or `deadline` passes; then
// `cancel` stops it and the step fails with timed_out.
template <class Start, class Cancel>
beast::error_code runStep(asio::io_context& io, Clock::time_point deadline, Start start, Cancel cancel) {
  std::optional<beast::error_code> result;
  start(Done{&result});
  io.restart();
  io.run_until(deadline);
  if (!result) {
    cancel();
    io.restart();
    io.run();
    return asio::error::timed_out;
  }
  return *result;
}

// Resolves the URL's host and connects the socket before the deadline.
beast::error_code dial(asio::io_context& io, tcp::socket& socket, const Url& url, Clock::time_point deadline);

// Connects the socket to the Unix socket at `path` before the deadline.
beast::error_code dial(asio::io_context& io, local::socket& socket, const std::string& path, Clock::time_point deadline);

// A client context that verifies peers against the default trust store, which OpenSSL takes from
// SSL_CERT_FILE and SSL_CERT_DIR when they are set.
Result<std::shared_ptr<ssl::context>> clientContext();

// Asks for the URL's host in the peer's certificate, and sends it as SNI when it is a name.
MaybeError expectHost(SSL* ssl, const std::string& host);

// "what host:port: reason", with time-outs named as such.
Error stepError(std::string_view what, const Url& url, const beast::error_code& ec);
// "what unix socket path: reason"
Error unixError(std::string_view what, const std::string& path, const beast::error_code& ec);

}  // namespace murvel::net::detail
