// Requests to the cloud service: JSON over HTTPS with verified TLS and time limits.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "core/error.h"
#include "net/client.h"

namespace murvel::cloud {

using Fetch = std::function<net::HttpOutcome(const net::HttpRequest&)>;

// The cloud's answer: its body and status, whatever the status.
struct Answer {
  std::string body;
  int status = 0;
};

// The answer to sign-up, log-in and the GitHub check as the daemon reads it; keys are matched
// without regard to case.
struct AccountAnswer {
  bool success = false;
  std::string error;
  std::string token;
  config::MurvelUser user;
};

class Api {
 public:
  Api(const config::Configuration& config, Fetch fetch = net::fetch) : config_(config), fetch_(std::move(fetch)) {}

  // POSTs JSON to a cloud URL with Authorization "Token <token>" when `token` is given.
  net::HttpOutcome post(const std::string& url, std::string body, std::optional<std::string> token) const;

  // apiReqRaw: POSTs to endpoint(path) with the current token.
  Result<Answer> apiReqRaw(std::string_view path, std::string body) const;
  // apiReq: apiReqRaw, then the body decoded into `record`.
  Result<std::string> apiReq(std::string_view path, std::string body, AccountAnswer& record) const;

  const config::Configuration& config() const { return config_; }

 private:
  const config::Configuration& config_;
  Fetch fetch_;
};

// The members of `value` matched without regard to case (an exact match first).
const nlohmann::json* memberIgnoringCase(const nlohmann::json& value, std::string_view name);

// Decodes an account answer; a member of the wrong type is an error, as is a body that is not
// JSON or not an object (null decodes to the empty answer).
Result<AccountAnswer> decodeAccountAnswer(std::string_view body);

// The JSON text without its secret members ("token", "passwd", "password", "nonce", in any
// case, at any depth), for the log and for the page. Text that is not JSON is given as a note
// of its length unless it plainly holds none of those words.
std::string withoutSecrets(std::string_view body);

// A JSON object's text without its top-level "token" member (in any case); other members keep
// their order and values. Text that is not an object comes back unchanged.
std::string withoutToken(std::string_view body);

}  // namespace murvel::cloud
