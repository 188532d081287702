/*
 * Connects sockets under a deadline and prepares TLS for the client. Each connect path runs one or
 * two runStep calls whose cancel closes the socket or cancels the resolver; clientContext builds a
 * fresh verifying context on each call; expectHost sets the name or address the certificate must
 * carry; and the two error helpers format failures for HttpFailure.
 */
#include "net/dial.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

namespace murvel::net::detail {

beast::error_code dial(asio::io_context& io, tcp::socket& socket, const Url& url, Clock::time_point deadline) {
  tcp::resolver resolver(io);
  tcp::resolver::results_type endpoints;
  // Resolving and connecting share one deadline; the handler fills endpoints before done records
  // the result.
  auto ec = runStep(
      io, deadline,
      [&](Done done) {
        resolver.async_resolve(url.host, std::to_string(url.port),
                               [&endpoints, done](beast::error_code ec, tcp::resolver::results_type found) {
                                 endpoints = std::move(found);
                                 done(ec);
                               });
      },
      [&] { resolver.cancel(); });
  if (ec) return ec;
  return runStep(
      io, deadline,
      [&](Done done) {
        // async_connect tries the resolved endpoints in turn until one accepts.
        asio::async_connect(socket, endpoints, [done](beast::error_code ec, const tcp::endpoint&) { done(ec); });
      },
      [&] {
        beast::error_code ignored;
        socket.close(ignored);
      });
}

beast::error_code dial(asio::io_context& io, local::socket& socket, const std::string& path, Clock::time_point deadline) {
  return runStep(
      io, deadline, [&](Done done) { socket.async_connect(local::endpoint(path), done); },
      [&] {
        beast::error_code ignored;
        socket.close(ignored);
      });
}

Result<std::shared_ptr<ssl::context>> clientContext() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return Error("loading the trust store: " + ec.message());
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return Error("requiring peer verification: " + ec.message());
  // Refuses TLS versions below 1.2.
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

MaybeError expectHost(SSL* ssl, const std::string& host) {
  // An address is matched against the certificate's IP entries and gets no SNI; a name is sent as
  // SNI and matched against its DNS names.
  if (isIPAddress(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return Error("cannot check the certificate for address " + host);
    }
    return std::nullopt;
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return Error("cannot check the certificate for host " + host);
  }
  return std::nullopt;
}

Error stepError(std::string_view what, const Url& url, const beast::error_code& ec) {
  // runStep's own time-out is reported as "timed out", e.g. "connecting to example.test:443: timed
  // out"; any other error keeps its message.
  std::string reason = ec == asio::error::timed_out ? "timed out" : ec.message();
  return Error(fmt::format("{} {}:{}: {}", what, url.host, url.port, reason));
}

Error unixError(std::string_view what, const std::string& path, const beast::error_code& ec) {
  std::string reason = ec == asio::error::timed_out ? "timed out" : ec.message();
  return Error(fmt::format("{} unix socket {}: {}", what, path, reason));
}

}  // namespace murvel::net::detail
