/*
 * Turns the page's account requests into cloud calls made through Api, and records their outcome
 * in the configuration. Sign-up, log-in and the GitHub check save the token and user. Log-out
 * always clears the local login state, even when the cloud call fails. Replies to the page either
 * pass through withoutToken or are rebuilt, so the token does not reach the page. GitHub sign-in
 * takes two steps: initGitHubAuth stores a fresh nonce and opens the browser, and
 * checkGitHubUserReady later sends that nonce. The nonce is guarded by its own mutex.
 */
#include "cloud/account.h"

#include <fmt/format.h>

#include "cloud/urls.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/random.h"

namespace murvel::cloud {
namespace {

// This is the body of every successful logout and GitHub init reply.
constexpr std::string_view kSuccessJSON = R"({"success":true})";
using Ordered = nlohmann::ordered_json;

// The status is 200, with no error or detail.
Reply success(std::string body) { return Reply{200, std::move(body), {}, {}}; }
// A refusal has no body: the error text is for the page and the detail is for the log.
Reply refuse(int status, std::string error, std::string detail = {}) {
  return Reply{status, {}, std::move(error), std::move(detail)};
}

// Only the id, username and email are written, so no token can appear.
std::string userJSON(const config::MurvelUser& user) {
  return json::Writer()
      .beginObject()
      .member("id", user.id)
      .member("username", user.username)
      .member("email", user.email)
      .endObject()
      .take();
}

// The answer's bytes as a list of byte values, for a log line about a bad answer.
std::string byteList(std::string_view body) {
  // At most 256 bytes are listed, and a longer body gets its total length appended. For example,
  // "ok" becomes "[111 107]".
  constexpr size_t kShown = 256;
  std::string out = "[";
  for (size_t i = 0; i < body.size() && i < kShown; ++i) {
    out += (i ? " " : "") + std::to_string(static_cast<unsigned char>(body[i]));
  }
  if (body.size() > kShown) out += fmt::format(" ... ({} bytes)", body.size());
  return out + "]";
}

}  // namespace

Account::Account(config::Configuration& config, Fetch fetch, Opener opener)
    : config_(config), api_(config, std::move(fetch)), opener_(std::move(opener)) {}

std::string Account::nonce() const {
  std::lock_guard lock(nonceMutex_);
  return oauthNonce_;
}

void Account::setNonce(std::string nonce) {
  std::lock_guard lock(nonceMutex_);
  oauthNonce_.swap(nonce);
}

Reply Account::signup(std::string body) {
  auto url = endpoint(config_.murvelHost, "/signup");
  if (!url) return refuse(500, "error constructing request", url.error().text());
  // Sign-up is sent with no Authorization header.
  auto outcome = api_.post(*url, std::move(body), std::nullopt);
  // Failures while building or sending get one text, and a failure while reading the answer gets
  // another.
  if (outcome.failure && outcome.failure->stage != net::Stage::reading) {
    return refuse(500, "error making signup request", outcome.failure->reason.text());
  }
  if (outcome.failure) return refuse(500, "unable to read signup response body", outcome.failure->reason.text());
  auto answer = decodeAccountAnswer(outcome.response.body);
  if (!answer) return refuse(500, "couldn't parse signup response body", answer.error().text());
  if (!answer->success) {
    // A refusal the cloud reports becomes a 400 that carries the cloud's own error text.
    return refuse(400, answer->error.empty() ? "signup failed (no error message)" : answer->error);
  }
  // The token and user are saved only after both checks pass, so an incomplete answer changes
  // nothing.
  if (answer->user.id.empty()) return refuse(500, "bad backend response: no user");
  if (answer->token.empty()) return refuse(500, "bad backend response: no token");
  config_.saveToken(answer->token);
  config_.saveUser(answer->user);
  // The cloud's body is relayed with its top-level token member removed.
  return success(withoutToken(outcome.response.body));
}

Reply Account::login(std::string body) {
  auto url = endpoint(config_.murvelHost, "/login");
  if (!url) return refuse(500, "error constructing request", url.error().text());
  auto outcome = api_.post(*url, std::move(body), std::nullopt);
  if (outcome.failure && outcome.failure->stage != net::Stage::reading) {
    return refuse(500, "login error from backend", outcome.failure->reason.text());
  }
  if (outcome.failure) return refuse(500, "couldn't parse backend login response", outcome.failure->reason.text());
  // Parsing without exceptions turns invalid JSON, including an empty body, into a discarded
  // value, which fails the object check below. A body of "null" becomes an empty object and then
  // fails as "login failed (no error message)".
  auto answer = Ordered::parse(outcome.response.body, nullptr, false);
  if (answer.is_null()) answer = Ordered::object();
  if (!answer.is_object()) return refuse(500, "couldn't parse backend login response", "not a JSON object");
  // Member names here must match exactly, unlike decodeAccountAnswer, which also accepts other
  // letter cases.
  auto member = [&answer](const char* name) -> const Ordered* {
    auto it = answer.find(name);
    return it == answer.end() ? nullptr : &*it;
  };
  const Ordered* succeeded = member("success");
  // Only a boolean true counts as success. A missing or non-boolean "success" is treated as a
  // failure.
  if (!succeeded || !succeeded->is_boolean() || !succeeded->get<bool>()) {
    const Ordered* error = member("error");
    if (error && error->is_string()) return refuse(400, error->get<std::string>());
    return refuse(500, "login failed (no error message)");
  }
  const Ordered* user = member("user");
  if (!user || !user->is_object()) return refuse(500, "bad backend response: no user");
  // The user is saved before the token is checked, so an answer with a user but no token still
  // replaces the saved user.
  config_.saveUser(nlohmann::json::parse(user->dump()));
  const Ordered* token = member("token");
  if (!token || !token->is_string()) return refuse(500, "bad backend response: no token");
  config_.saveToken(token->get<std::string>());
  // The reply is rebuilt from the user alone, so the token is never copied into it. Invalid UTF-8
  // in the user is replaced rather than throwing.
  return success(json::Writer()
                     .beginObject()
                     .member("success", true)
                     .key("user")
                     .raw(user->dump(-1, ' ', false, Ordered::error_handler_t::replace))
                     .endObject()
                     .take());
}

Reply Account::logout() {
  // The token is read before config_.logout() clears it.
  const std::string token = config_.token();
  auto url = endpoint(config_.murvelHost, "/logout");
  if (!url) {
    // A failure here is only logged, and the logout still goes ahead.
    log::printf("logout error from backend: {}", url.error().text());
  } else {
    // The token about to be forgotten goes along, so that the cloud can end it too.
    auto outcome = api_.post(*url, "", token.empty() ? std::nullopt : std::optional(token));
    if (outcome.failure && outcome.failure->stage != net::Stage::reading) {
      log::printf("logout error from backend: {}", outcome.failure->reason.text());
    } else if (outcome.failure) {
      // The HTTP status is logged alongside the read failure.
      log::printf("bad logout response from backend: {}: unable to read response: {}", outcome.response.status,
                  outcome.failure->reason.text());
    } else if (outcome.response.status != 200) {
      // A non-200 answer body is logged as byte values rather than as text.
      log::printf("bad logout response from backend: {}: {}", outcome.response.status,
                  byteList(outcome.response.body));
    }
  }
  // The local login state is cleared whatever the cloud answered.
  config_.logout();
  return success(std::string(kSuccessJSON));
}

Reply Account::currentUser() const {
  json::Writer out;
  // "authenticated" only reflects whether a token is stored. It does not ask the cloud.
  out.beginObject().member("authenticated", !config_.token().empty()).member("success", true).key("user");
  if (auto user = config_.murvelUser()) {
    out.raw(userJSON(*user));
  } else {
    // "user" is null when no user is saved.
    out.null();
  }
  return success(out.endObject().take());
}

Reply Account::updateUser(std::string body) {
  AccountAnswer record;
  // apiReq sends the stored token and fills record from the decoded answer.
  auto answer = api_.apiReq("/updateUser", std::move(body), record);
  if (!answer) return refuse(500, "error making user update request", answer.error().text());
  // An answer without a user leaves the one held.
  if (record.success && !record.user.id.empty()) config_.saveUser(record.user);
  return success(withoutToken(*answer));
}

Reply Account::initGitHubAuth() {
  // Each init makes a new UUID and replaces the previous nonce, so a later check always sends the
  // latest one.
  auto nonce = platform::newUUID();
  if (!nonce) return refuse(500, "unable to make nonce", nonce.error().text());
  setNonce(*nonce);
  auto url = webpage(config_.murvelHost, "/oauth/github/init?redirect=app&nonce=" + *nonce);
  if (!url) return refuse(500, "error constructing request", url.error().text());
  // The opener yields either the browser command's exit code or an error.
  auto exitCode = opener_(*url);
  if (!exitCode) return refuse(500, "unable to open browser", exitCode.error().text());
  // A non-zero exit code is also reported as a failure.
  if (*exitCode != 0) return refuse(500, fmt::format("unable to open browser: exit code{}", *exitCode));
  return success(std::string(kSuccessJSON));
}

Reply Account::checkGitHubUserReady() {
  // The nonce sent is whatever initGitHubAuth last stored, and it is empty if that never ran.
  std::string body = json::Writer().beginObject().member("nonce", nonce()).endObject().take();
  auto url = webpage(config_.murvelHost, "/oauth/github/check");
  if (!url) return refuse(500, "error constructing request", url.error().text());
  auto outcome = api_.post(*url, std::move(body), std::nullopt);
  if (outcome.failure && outcome.failure->stage != net::Stage::reading) {
    return refuse(500, "error checking github user on backend", outcome.failure->reason.text());
  }
  if (outcome.failure) {
    return refuse(500, "unable to read backend response body for github user", outcome.failure->reason.text());
  }
  auto answer = decodeAccountAnswer(outcome.response.body);
  if (!answer) return refuse(500, "couldn't parse github check response body", answer.error().text());
  if (!answer->success) {
    return refuse(400, answer->error.empty() ? "github check failed (no error message)" : answer->error);
  }
  // An answer without a token is still relayed as a success, but nothing is saved.
  if (!answer->token.empty()) {
    log::printf("github user ready: {}", userJSON(answer->user));
    config_.saveToken(answer->token);
    config_.saveUser(answer->user);
  }
  return success(withoutToken(outcome.response.body));
}

Opener systemOpener(const config::Configuration& config) {
  // The configuration is captured by reference, so it must outlive the opener. The system path is
  // resolved again on each call.
  return [&config](const std::string& url) { return openInBrowser(url, config::getSystemPath(config.systemPathSource)); };
}

}  // namespace murvel::cloud
