/*
 * Helpers for talking to the cloud service. Api::post sends JSON through the injected fetch,
 * adding an Authorization header when a token is given. apiReqRaw prefixes a failure according to
 * the stage where it happened, and apiReq additionally decodes the body as an account answer.
 * decodeAccountAnswer reads members in any letter case and treats missing or null members as
 * absent. withoutSecrets prepares bodies for the log, and withoutToken prepares them for the page.
 */
#include "cloud/api.h"

#include <algorithm>
#include <cctype>

#include "cloud/urls.h"
#include "core/log.h"

namespace murvel::cloud {
namespace {

using Ordered = nlohmann::ordered_json;

// Each byte is lowercased on its own, cast to unsigned char first as std::tolower requires.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The lowered name must equal one of the four words exactly, so "Password" and "NONCE" match, but
// "userToken" does not.
bool isSecretName(std::string_view name) {
  const std::string l = lower(name);
  return l == "token" || l == "passwd" || l == "password" || l == "nonce";
}

// This recurses through objects and arrays. erase returns the next member, so no member is skipped
// after a removal.
void dropSecrets(Ordered& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (isSecretName(it.key())) {
        it = value.erase(it);
      } else {
        dropSecrets(it.value());
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) dropSecrets(element);
  }
}

// The output is compact, on one line, and invalid UTF-8 is replaced rather than throwing.
std::string dump(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

MaybeError readText(const nlohmann::json& object, const char* name, std::string& out) {
  const auto* member = memberIgnoringCase(object, name);
  // A missing or null member leaves out unchanged and is not an error.
  if (!member || member->is_null()) return std::nullopt;
  if (!member->is_string()) return Error(std::string("json: \"") + name + "\" is not a string");
  out = member->get<std::string>();
  return std::nullopt;
}

}  // namespace

const nlohmann::json* memberIgnoringCase(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  // An exact key match is tried first. After that, the first key that matches ignoring case is
  // used, in the object's iteration order.
  if (auto it = value.find(std::string(name)); it != value.end()) return &*it;
  const std::string wanted = lower(name);
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (lower(it.key()) == wanted) return &*it;
  }
  return nullptr;
}

Result<AccountAnswer> decodeAccountAnswer(std::string_view body) {
  // Parsing without exceptions marks syntax errors as discarded, and that case is reported as
  // "invalid JSON".
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return Error("invalid JSON");
  AccountAnswer answer;
  // A body of "null" decodes to a default answer, whose success is false.
  if (value.is_null()) return answer;
  if (!value.is_object()) return Error(std::string("json: cannot decode ") + value.type_name() + " into an answer");
  // "success" follows the same rule: missing or null leaves the default.
  if (const auto* success = memberIgnoringCase(value, "success"); success && !success->is_null()) {
    if (!success->is_boolean()) return Error("json: \"success\" is not a boolean");
    answer.success = success->get<bool>();
  }
  if (auto err = readText(value, "error", answer.error)) return *err;
  if (auto err = readText(value, "token", answer.token)) return *err;
  if (const auto* user = memberIgnoringCase(value, "user"); user && !user->is_null()) {
    if (!user->is_object()) return Error("json: \"user\" is not an object");
    // Each of the three user fields must be a string or absent. Any other type fails the whole
    // decode.
    for (auto [name, field] : {std::pair{"id", &answer.user.id}, std::pair{"username", &answer.user.username},
                               std::pair{"email", &answer.user.email}}) {
      if (auto err = readText(*user, name, *field)) return *err;
    }
  }
  return answer;
}

std::string withoutSecrets(std::string_view body) {
  // Ordered JSON keeps the members in the logged text in their original order.
  auto value = Ordered::parse(body, nullptr, false);
  if (!value.is_discarded()) {
    dropSecrets(value);
    return dump(value);
  }
  // A non-JSON body is withheld entirely if it contains any of the words, in any case ("passw"
  // covers both password and passwd). Otherwise it is clipped.
  const std::string l = lower(body);
  for (const char* word : {"token", "passw", "nonce"}) {
    if (l.find(word) != std::string::npos) return "(" + std::to_string(body.size()) + " bytes, not shown)";
  }
  return log::clip(body);
}

std::string withoutToken(std::string_view body) {
  auto value = Ordered::parse(body, nullptr, false);
  // Anything that is not a JSON object, including invalid JSON, is returned unchanged.
  if (!value.is_object()) return std::string(body);
  for (auto it = value.begin(); it != value.end();) {
    // Only top-level members named token in any letter case are removed, and nested ones stay.
    it = lower(it.key()) == "token" ? value.erase(it) : std::next(it);
  }
  return dump(value);
}

net::HttpOutcome Api::post(const std::string& url, std::string body, std::optional<std::string> token) const {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  // The header uses the "Token" scheme followed by the raw token.
  if (token) request.headers.emplace_back("Authorization", "Token " + *token);
  request.body = std::move(body);
  return fetch_(request);
}

Result<Answer> Api::apiReqRaw(std::string_view path, std::string body) const {
  auto url = endpoint(config_.murvelHost, path);
  if (!url) return prependError(url.error(), "error constructing request");
  // The stored token is always passed, so the header is sent even when the token is empty.
  auto outcome = post(*url, std::move(body), config_.token());
  if (outcome.failure) {
    switch (outcome.failure->stage) {
      case net::Stage::building: return prependError(outcome.failure->reason, "error constructing request");
      case net::Stage::sending: return prependError(outcome.failure->reason, "error posting request");
      case net::Stage::reading: return prependError(outcome.failure->reason, "unable to read upstream response body");
    }
  }
  // The status is passed through unchanged: a non-200 answer is not an error at this level.
  return Answer{std::move(outcome.response.body), outcome.response.status};
}

Result<std::string> Api::apiReq(std::string_view path, std::string body, AccountAnswer& record) const {
  auto answer = apiReqRaw(path, std::move(body));
  if (!answer) return answer.error();
  // An empty body is rejected before decoding, whereas decoding alone would fail it as invalid
  // JSON.
  if (answer->body.empty()) return Error("empty response");
  auto decoded = decodeAccountAnswer(answer->body);
  if (!decoded) {
    log::line("Failed to parse this:");
    // The body is logged only after its secrets are removed.
    log::line(withoutSecrets(answer->body));
    return decoded.error();
  }
  // record is filled only when decoding succeeds, and the caller receives the raw body.
  record = std::move(*decoded);
  return std::move(answer->body);
}

}  // namespace murvel::cloud
