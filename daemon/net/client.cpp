/*
 * Sends one HTTP request on a connection of its own and reads the whole response. fetch parses the
 * URL, dials a TCP or Unix socket within the connect deadline, adds TLS for secure schemes, and
 * passes the connected stream to exchange, which writes the message from buildMessage and then
 * reads the header and the body. Each asynchronous step runs through runStep on one io_context,
 * and a failure is returned with the stage it happened in.
 */
#include "net/client.h"

#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

#include "net/dial.h"

namespace murvel::net {
namespace {

using namespace detail;
namespace bhttp = boost::beast::http;

HttpOutcome failed(Stage stage, Error reason) { return HttpOutcome{HttpFailure{stage, std::move(reason)}, {}}; }

bhttp::request<bhttp::string_body> buildMessage(const HttpRequest& request, const Url& url) {
  bhttp::request<bhttp::string_body> msg{bhttp::string_to_verb(request.method), url.target, 11};
  msg.set(bhttp::field::host, url.hostHeader());
  msg.set(bhttp::field::user_agent, "murveld");
  // set replaces a field of the same name, so a caller's Host or User-Agent overrides the ones set
  // just above.
  for (const auto& [name, value] : request.headers) msg.set(name, value);
  msg.body() = request.body;
  msg.prepare_payload();
  msg.keep_alive(false);
  return msg;
}

// Writes the request and reads the answer on a connected stream.
template <class Stream, class Socket>
HttpOutcome exchange(asio::io_context& io, Stream& stream, Socket& socket, const Url& url,
                     const HttpRequest& request, Clock::time_point deadline) {
  // Closing the underlying socket also aborts a pending operation on a TLS stream, which is why
  // exchange takes the socket besides the stream.
  auto cancel = [&] {
    beast::error_code ignored;
    socket.close(ignored);
  };
  auto msg = buildMessage(request, url);
  // The write and both reads share one deadline, so together they must finish within limits.total,
  // counted from the start of fetch.
  auto ec = runStep(
      io, deadline, [&](Done done) { bhttp::async_write(stream, msg, [done](beast::error_code ec, size_t) { done(ec); }); },
      cancel);
  if (ec) return failed(Stage::sending, stepError("writing to", url, ec));
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(request.limits.maxBody);
  // An answer to HEAD has no body even when it states a length; skip stops the parser from waiting
  // for one.
  if (request.method == "HEAD") parser.skip(true);
  ec = runStep(
      io, deadline,
      [&](Done done) { bhttp::async_read_header(stream, buffer, parser, [done](beast::error_code ec, size_t) { done(ec); }); },
      cancel);
  // A body too long for the limit can be found while the header is read with it.
  if (ec == bhttp::error::body_limit) return failed(Stage::reading, stepError("reading the answer of", url, ec));
  // Any other failure before a complete header counts as not sent, so a time-out while waiting for
  // the answer is Stage::sending.
  if (ec) return failed(Stage::sending, stepError("waiting for the answer of", url, ec));
  if (!parser.is_done()) {
    ec = runStep(
        io, deadline,
        [&](Done done) { bhttp::async_read(stream, buffer, parser, [done](beast::error_code ec, size_t) { done(ec); }); },
        cancel);
    if (ec) return failed(Stage::reading, stepError("reading the answer of", url, ec));
  }
  auto res = parser.release();
  HttpOutcome outcome;
  outcome.response.status = res.result_int();
  for (const auto& field : res) {
    outcome.response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  outcome.response.body = std::move(res.body());
  return outcome;
}

}  // namespace

// Compares names without regard to case and returns the value of the first match, or an empty
// string when no header matches.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](unsigned char a, unsigned char b) {
          return std::tolower(a) == std::tolower(b);
        })) {
      return value;
    }
  }
  return {};
}

HttpOutcome fetch(const HttpRequest& request) {
  auto url = parseUrl(request.url);
  if (!url) return failed(Stage::building, url.error());
  if (url->websocket()) return failed(Stage::building, Error("not an http URL: " + url->scheme));
  const auto start = Clock::now();
  const auto deadline = start + request.limits.total;
  // E.g. connect 10s and total 30s give a connect deadline 10s after start; 200ms and 300ms give
  // 200ms.
  const auto connectDeadline = std::min(deadline, start + request.limits.connect);
  asio::io_context io;
  if (!request.unixSocket.empty()) {
    if (url->secure()) return failed(Stage::building, Error("no TLS over a Unix socket"));
    local::socket socket(io);
    if (auto ec = dial(io, socket, request.unixSocket, connectDeadline)) {
      return failed(Stage::sending, unixError("connecting to", request.unixSocket, ec));
    }
    return exchange(io, socket, socket, *url, request, deadline);
  }
  tcp::socket socket(io);
  if (auto ec = dial(io, socket, *url, connectDeadline)) return failed(Stage::sending, stepError("connecting to", *url, ec));
  if (!url->secure()) return exchange(io, socket, socket, *url, request, deadline);

  auto context = clientContext();
  if (!context) return failed(Stage::sending, context.error());
  ssl::stream<tcp::socket&> tls(socket, **context);
  // Set before the handshake so that SNI is sent and the certificate's name or address is checked
  // during it.
  if (auto err = expectHost(tls.native_handle(), url->host)) return failed(Stage::sending, *err);
  auto ec = runStep(
      io, connectDeadline, [&](Done done) { tls.async_handshake(ssl::stream_base::client, done); },
      [&] {
        beast::error_code ignored;
        socket.close(ignored);
      });
  if (ec) return failed(Stage::sending, stepError("TLS handshake with", *url, ec));
  return exchange(io, tls, socket, *url, request, deadline);
}

}  // namespace murvel::net
