// One HTTP connection of the server. Reading happens on the server's I/O thread under time
// limits, so idle and slow peers hold a descriptor but no thread; access is judged from the
// header before the body is read; each handler runs on a thread of its own.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "http/router.h"
#include "http/server.h"

namespace murvel::http {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

struct ConnectionContext {
  const Router& router;
  PeerOwnerLookup peerOwner;
  // Takes over a connection whose handler accepted a websocket upgrade; `place` is its share
  // of the connection bound, held as long as the connection lives.
  std::function<void(boost::asio::ip::tcp::socket, const BeastRequest&, Response&, std::shared_ptr<void> place)>
      upgrade;
  // The same for a connection over TLS.
  std::function<void(TlsStream, const BeastRequest&, Response&, std::shared_ptr<void> place)> upgradeTLS;
  // The largest request body; 0 for the daemon's rule (more from this machine than from others).
  size_t maxBody = 0;
};

// Serves the requests of an accepted connection until it closes; `remote` is its "ip:port".
void serveConnection(boost::asio::ip::tcp::socket socket, std::string remote, std::shared_ptr<void> place,
                     const ConnectionContext& context);
// The same over TLS: the handshake first, within the time limit of a request's header.
void serveTLSConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, std::string remote,
                        std::shared_ptr<void> place, const ConnectionContext& context);

}  // namespace murvel::http
