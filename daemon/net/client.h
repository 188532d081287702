// The outbound HTTP(S) client: one request on a connection of its own, within time limits,
// TLS with the peer's certificate checked against the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR honoured) and its name against the URL's host, SNI sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace murvel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};  // resolving, connecting, TLS
  std::chrono::milliseconds total{std::chrono::seconds(30)};    // the whole exchange
  size_t maxBody = 16u << 20;  // a longer answer is a read failure
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  // Sent as given; Host comes from the URL unless given here. No Origin is added.
  Headers headers;
  std::string body;
  Limits limits;
  // When set, the request goes over this Unix socket instead of to the URL's host; the URL still
  // gives the Host header and the target.
  std::string unixSocket;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::string header(std::string_view name) const;
};

// Where a request failed: its text could not be made (a bad URL), it could not be sent (no
// connection, TLS refused, no answer within the limit), or the answer's body could not be read.
enum class Stage { building, sending, reading };

struct HttpFailure {
  Stage stage;
  Error reason;
};

struct HttpOutcome {
  std::optional<HttpFailure> failure;
  HttpResponse response;  // when there is no failure
  bool ok() const { return !failure.has_value(); }
};

// Sends the request and reads the whole answer, whatever its status. Redirects are not followed.
HttpOutcome fetch(const HttpRequest& request);

}  // namespace murvel::net
