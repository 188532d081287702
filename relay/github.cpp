/*
 * Runs the browser side of a GitHub sign-in that a daemon polls for. init records a nonce as
 * pending for ten minutes and redirects to GitHub's authorize page with the nonce as `state`.
 * callback then exchanges GitHub's code for an access token, looks the user up, and stores either
 * a relay token for a linked account or a sign-up prefill after marking the GitHub id verified.
 * check, polled with the same nonce, hands that stored answer over. All three share `pending_`
 * under `mutex_`, and callback's network calls run outside the lock.
 */
#include "github.h"

#include <algorithm>
#include <cctype>

#include "core/log.h"

namespace murvel::relay {
namespace {

// A pending sign-in lives ten minutes, and at most 10000 may be pending at once.
constexpr auto kSignInTime = std::chrono::minutes(10);
constexpr size_t kMaxPending = 10000;

// Percent-encodes everything except unreserved characters, so a space becomes "%20" and ':'
// becomes "%3A".
std::string formEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Messages go into the page body through this escape of <, >, & and ".
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

PageReply page(int status, std::string_view message) {
  return {status,
          "<!doctype html><meta charset=\"utf-8\"><title>murvel relay</title><p>" + htmlEscape(message) + "</p>\n",
          ""};
}

// A nonce as the daemon draws them: a few dozen letters, digits and hyphens.
bool validNonce(std::string_view nonce) {
  // The nonce is checked before it is stored as a map key or placed in the redirect: 1 to 64
  // characters, letters, digits or hyphens only.
  return !nonce.empty() && nonce.size() <= 64 &&
         std::all_of(nonce.begin(), nonce.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

}  // namespace

GithubSignIn::GithubSignIn(std::optional<GithubApp> app, std::string publicURL, Accounts& accounts, Store& store,
                           Fetch fetch)
    : app_(std::move(app)), publicURL_(std::move(publicURL)), accounts_(accounts), store_(store), fetch_(std::move(fetch)) {}

PageReply GithubSignIn::init(const std::string& nonce) {
  if (!app_) return page(404, kGithubNotSetUp);
  if (!validNonce(nonce)) return page(400, "this sign-in link is not valid: start the GitHub sign-in again from murvel");
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Expired entries are removed on every init before the cap is checked, so the cap counts only
    // live sign-ins. An init with a nonce already present resets its expiry and clears any answer.
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.expires < now; });
    if (pending_.size() >= kMaxPending) return page(503, "too many sign-ins at once: try again in a few minutes");
    pending_[nonce] = Pending{now + kSignInTime, std::nullopt};
  }
  PageReply reply;
  reply.status = 302;
  // The scope string is "read:user user:email" percent-encoded, and the nonce travels as `state`
  // for callback to match.
  reply.location = app_->webURL + "/login/oauth/authorize?client_id=" + formEscape(app_->clientID) +
                   "&redirect_uri=" + formEscape(redirectURI()) + "&scope=read%3Auser%20user%3Aemail&state=" +
                   formEscape(nonce);
  return reply;
}

// Accept: application/json makes the token answer parseable as JSON. Parsing with exceptions off
// turns bad JSON into a value that is not an object, which fails the next check.
Result<std::string> GithubSignIn::exchangeCode(const std::string& code) {
  net::HttpRequest req;
  req.url = app_->webURL + "/login/oauth/access_token";
  req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = "client_id=" + formEscape(app_->clientID) + "&client_secret=" + formEscape(app_->clientSecret) +
             "&code=" + formEscape(code) + "&redirect_uri=" + formEscape(redirectURI());
  auto outcome = fetch_(req);
  if (outcome.failure) return prependError(outcome.failure->reason, "exchanging the code");
  if (outcome.response.status != 200) return Error(fmt::format("exchanging the code: status {}", outcome.response.status));
  auto answer = nlohmann::json::parse(outcome.response.body, nullptr, false);
  if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string()) {
    return Error("exchanging the code: no access token in the answer");
  }
  return answer["access_token"].get<std::string>();
}

// The access token goes as a Bearer header, and the answer must hold an integer "id", which
// callback reads unchecked afterwards.
Result<nlohmann::json> GithubSignIn::lookUpUser(const std::string& accessToken) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = app_->apiURL + "/user";
  req.headers = {{"Accept", "application/vnd.github+json"}, {"Authorization", "Bearer " + accessToken},
                 {"User-Agent", "murvel-relay"}};
  auto outcome = fetch_(req);
  if (outcome.failure) return prependError(outcome.failure->reason, "looking the user up");
  if (outcome.response.status != 200) return Error(fmt::format("looking the user up: status {}", outcome.response.status));
  auto user = nlohmann::json::parse(outcome.response.body, nullptr, false);
  if (!user.is_object() || !user.contains("id") || !user["id"].is_number_integer()) {
    return Error("looking the user up: no id in the answer");
  }
  return user;
}

// `state` must be pending, unexpired and not yet answered, so a second callback for the same
// sign-in is refused. The lock is released before the network calls, so other sign-ins are not
// held up.
PageReply GithubSignIn::callback(const std::string& code, const std::string& state) {
  if (!app_) return page(404, kGithubNotSetUp);
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(state);
    if (it == pending_.end() || it->second.expires < std::chrono::steady_clock::now() || it->second.answer) {
      return page(400, "this sign-in is unknown or has expired: start the GitHub sign-in again from murvel");
    }
  }
  if (code.empty() || code.size() > 512) return page(400, "GitHub sent no code: start the GitHub sign-in again");
  auto accessToken = exchangeCode(code);
  // A failed exchange passes its error along, so one check covers both steps.
  auto user = accessToken ? lookUpUser(*accessToken) : Result<nlohmann::json>(accessToken.error());
  if (!user) {
    log::printf("github sign-in: {}", user.error().text());
    return page(502, "GitHub sign-in failed: GitHub did not confirm who you are");
  }
  // The integer id is turned into decimal text, the form used by the store and by sign-up's
  // "githubID".
  const std::string githubID = std::to_string((*user)["id"].get<std::int64_t>());
  auto linked = store_.userByGithubID(githubID);
  if (!linked) {
    log::printf("store: {}", linked.error().text());
    return page(500, "the relay could not reach its database");
  }
  std::string answer;
  if (*linked) {
    // An account linked to this GitHub id gets a new relay token at once, marked "Complete".
    ApiReply signedIn = accounts_.signedIn(**linked);
    if (signedIn.status != 200) return page(500, "the relay could not reach its database");
    auto body = nlohmann::json::parse(signedIn.body);
    body["accountState"] = "Complete";
    answer = body.dump();
  } else {
    // For an unlinked id, the id is marked verified so a later sign-up may link to it. The prefill
    // carries GitHub's login and, when GitHub gives one as text, the e-mail. The token stays empty
    // and the state is "GithubOnly".
    accounts_.verifiedGithubUser(githubID);
    nlohmann::json prefill = {{"username", (*user).value("login", "")}, {"githubID", githubID}, {"email", ""}};
    if ((*user).contains("email") && (*user)["email"].is_string()) prefill["email"] = (*user)["email"];
    answer = nlohmann::json{{"success", true}, {"error", ""}, {"token", ""}, {"accountState", "GithubOnly"}, {"prefill", prefill}}.dump();
  }
  {
    // The entry is looked up again because it may have been removed meanwhile; if it is gone, the
    // answer is dropped.
    std::lock_guard lock(mutex_);
    auto it = pending_.find(state);
    if (it != pending_.end()) it->second.answer = answer;
  }
  log::printf("github sign-in: {} GitHub user", *linked ? "linked" : "new");
  return page(200, "Signed in with GitHub. You can close this tab and go back to murvel.");
}

// The answer is 202 when the nonce is missing, expired or still under way, and 200 with the stored
// JSON once callback has finished.
ApiReply GithubSignIn::check(std::string_view body) {
  if (!app_) return refusal(404, kGithubNotSetUp);
  auto object = json::parseObject(body);
  if (!object) return refusal(400, "the request body is not a JSON object");
  auto nonce = object->find("nonce");
  if (nonce == object->end() || !nonce->is_string()) return refusal(400, "\"nonce\" must be a text");
  std::lock_guard lock(mutex_);
  auto it = pending_.find(nonce->get<std::string>());
  // Not begun (the browser has not opened the page yet), under way, or expired: the daemon
  // asks again each second, and an expired one never finishes.
  if (it == pending_.end() || it->second.expires < std::chrono::steady_clock::now() || !it->second.answer) {
    return refusal(202, "the GitHub sign-in has not finished yet");
  }
  std::string answer = *it->second.answer;
  // A token is handed out once; a prefill may be asked for again.
  if (answer.find("\"Complete\"") != std::string::npos) pending_.erase(it);
  return {200, answer};
}

}  // namespace murvel::relay
