/*
 * Handles relay accounts: signup, login with lockout, logout, token sign-in and user updates. Each
 * request body goes through readFields, then name, e-mail and password checks, then a Store call,
 * and the outcome is an ApiReply with a status and JSON text. The client gets a random token once;
 * the store keeps only its tokenDigest. Two maps, verifiedGithub_ (GitHub ids marked verified,
 * with an expiry) and failures_ (login failures per identifier), are shared between calls and
 * guarded by mutex_. Times come from the injected clock_.
 */
#include "accounts.h"

#include <algorithm>
#include <cctype>

#include "core/log.h"

namespace murvel::relay {
namespace {

// Applied at signup and update, and also at login before any hash is checked.
constexpr size_t kMaxPasswordBytes = 1024;

// Lowercases byte by byte. The unsigned char parameter keeps bytes at 0x80 and above from reaching
// tolower as negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" (C3 A9) counts once.
// Invalid UTF-8 is not rejected.
size_t codePoints(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// 1 to 39 bytes, each an ASCII letter, digit, '.', '_' or '-'.
bool validUsername(std::string_view name) {
  return !name.empty() && name.size() <= 39 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

// Accepts 3 to 254 bytes with exactly one '@', neither first nor last, and no space, control byte
// or DEL. For example, "a@b" passes and "@ab" fails.
bool validEmail(std::string_view email) {
  const size_t at = email.find('@');
  if (email.size() < 3 || email.size() > 254 || at == 0 || at == std::string_view::npos || at + 1 == email.size()) {
    return false;
  }
  if (email.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// The request's fields, each a text when present; the first refusal if the body is bad.
struct Fields {
  // Only members that were present and not null.
  std::map<std::string, std::string> values;
  std::optional<ApiReply> refused;
  bool has(const std::string& name) const { return values.count(name) != 0; }
  // Returns "" for an absent member, so callers that must tell absent from empty, like updateUser,
  // use has().
  std::string get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
  }
};

// Reads the named members; "githubID" may also be a whole number.
Fields readFields(std::string_view body, std::initializer_list<const char*> names) {
  Fields fields;
  auto object = json::parseObject(body);
  if (!object) {
    fields.refused = refusal(400, "the request body is not a JSON object");
    return fields;
  }
  // Unlisted members are ignored and JSON null counts as absent. The first member of another type
  // refuses the whole body, except that an integer githubID is kept as decimal text.
  for (const char* name : names) {
    auto it = object->find(name);
    if (it == object->end() || it->is_null()) continue;
    if (it->is_string()) {
      fields.values[name] = it->get<std::string>();
    } else if (std::string_view(name) == "githubID" && it->is_number_integer()) {
      fields.values[name] = std::to_string(it->get<std::int64_t>());
    } else {
      fields.refused = refusal(400, fmt::format("\"{}\" must be a text", name));
      return fields;
    }
  }
  return fields;
}

// Length is checked in code points, the limit in bytes. Eight "é" (16 bytes) pass; seven ASCII
// letters fail.
std::optional<ApiReply> checkPassword(std::string_view password) {
  if (codePoints(password) < 8) return refusal(400, refusals::kShortPassword);
  if (password.size() > kMaxPasswordBytes) return refusal(400, "the password is too long (1024 bytes at most)");
  return std::nullopt;
}

std::optional<ApiReply> checkNameAndEmail(const User& u) {
  if (!validUsername(u.username)) return refusal(400, "a user name has 1 to 39 letters, digits, '.', '_' or '-'");
  if (!validEmail(u.email)) return refusal(400, "that is not an e-mail address");
  return std::nullopt;
}

// Conflict::none means there is nothing to refuse, so it falls through to a 500.
ApiReply conflictReply(Conflict conflict) {
  switch (conflict) {
    case Conflict::username: return refusal(409, refusals::kUsernameTaken);
    case Conflict::email: return refusal(409, refusals::kEmailTaken);
    case Conflict::githubID: return refusal(409, "that GitHub account is linked to another account");
    case Conflict::none: break;
  }
  return refusal(500, "internal error");
}

// The store's error text goes only to the log; the client sees a fixed message. Hashing failures
// use this reply too.
ApiReply storeFailure(const Error& err) {
  log::printf("store: {}", err.text());
  return refusal(500, "the relay could not reach its database");
}

}  // namespace

// Only id, username and e-mail are written, never the password hash or the GitHub id.
std::string userJSON(const User& u) {
  return json::Writer().beginObject().member("id", u.id).member("username", u.username).member("email", u.email).endObject().take();
}

// The prefix check is case-sensitive. Anything else gives "", which logout and authenticate treat
// as no token.
std::string bearerToken(std::string_view authorization) {
  constexpr std::string_view kPrefix = "Token ";
  if (authorization.substr(0, kPrefix.size()) != kPrefix) return {};
  return std::string(authorization.substr(kPrefix.size()));
}

Accounts::Accounts(Store& store, PasswordCost cost, LockoutRule rule, Clock clock)
    : store_(store), cost_(cost), rule_(rule), clock_(std::move(clock)) {
  // A hash of a random password at the same cost, checked by login when no account matches so that
  // a password check runs either way.
  dummyHash_ = hashPassword(randomHex(16), cost_).value();
}

// Only the digest is stored. If storing fails, no token is sent.
ApiReply Accounts::signedIn(const User& user) {
  const std::string token = randomHex(32);
  if (auto err = store_.addToken(tokenDigest(token), user.id)) return storeFailure(*err);
  return {200, json::Writer()
                   .beginObject()
                   .member("success", true)
                   .member("error", "")
                   .member("token", token)
                   .key("user")
                   .raw(userJSON(user))
                   .endObject()
                   .take()};
}

// Prunes expired entries, then marks the id verified for 30 minutes. When the map is still at
// rule_.maxTracked, nothing is recorded, not even a renewal of an id already present.
void Accounts::verifiedGithubUser(const std::string& githubID) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  std::erase_if(verifiedGithub_, [&](const auto& entry) { return entry.second < now; });
  if (verifiedGithub_.size() < rule_.maxTracked) verifiedGithub_[githubID] = now + std::chrono::minutes(30);
}

// Order: parse, name and e-mail, password, GitHub check, hash, store. The e-mail is lowercased
// before it is checked and stored.
ApiReply Accounts::signup(std::string_view body) {
  Fields f = readFields(body, {"username", "email", "passwd", "githubID"});
  if (f.refused) return *f.refused;
  User user{randomHex(16), f.get("username"), lower(f.get("email")), "", f.get("githubID")};
  if (auto refused = checkNameAndEmail(user)) return *refused;
  if (auto refused = checkPassword(f.get("passwd"))) return *refused;
  if (!user.githubID.empty()) {
    std::lock_guard lock(mutex_);
    auto it = verifiedGithub_.find(user.githubID);
    // An expired entry is refused even if it has not yet been pruned.
    if (it == verifiedGithub_.end() || it->second < clock_()) return refusal(403, refusals::kGithubUnverified);
  }
  auto hash = hashPassword(f.get("passwd"), cost_);
  if (!hash) return storeFailure(hash.error());
  user.passwordHash = *hash;
  auto added = store_.addUser(user);
  if (!added) return storeFailure(added.error());
  if (*added != Conflict::none) return conflictReply(*added);
  log::printf("new account {}", user.id);
  return signedIn(user);
}

bool Accounts::lockedOut(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(identifier);
  return it != failures_.end() && it->second.lockedUntil > clock_();
}

// Sets up a slot for a new identifier when the map is full, then counts the failure. Reaching
// rule_.failures within rule_.window sets a lock for rule_.lockout and restarts the count at 0.
void Accounts::failedLogin(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (!failures_.count(identifier) && failures_.size() >= rule_.maxTracked) {
    // Full: forget the entries that no longer matter, or the oldest one.
    std::erase_if(failures_, [&](const auto& e) { return e.second.first + rule_.window < now && e.second.lockedUntil < now; });
    if (failures_.size() >= rule_.maxTracked) {
      failures_.erase(std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
        return a.second.first < b.second.first;
      }));
    }
  }
  Failures& f = failures_[identifier];
  // A count of 0 covers new entries and entries restarted after a lockout; a passed window also
  // starts a fresh count from now.
  if (f.count == 0 || f.first + rule_.window < now) f = Failures{0, now, {}};
  if (++f.count >= rule_.failures) {
    f = Failures{0, now, now + rule_.lockout};
  }
}

// Empty or oversized input is refused without counting a failure. Lockout is checked before the
// store is read. Unknown accounts and wrong passwords get the same 401 and are both counted
// against the identifier.
ApiReply Accounts::login(std::string_view body) {
  Fields f = readFields(body, {"identifier", "passwd"});
  if (f.refused) return *f.refused;
  const std::string identifier = lower(f.get("identifier"));
  const std::string password = f.get("passwd");
  if (identifier.empty() || identifier.size() > 254 || password.size() > kMaxPasswordBytes) {
    return refusal(401, refusals::kBadLogin);
  }
  if (lockedOut(identifier)) return refusal(429, refusals::kLockedOut);
  auto user = store_.userByIdentifier(identifier);
  if (!user) return storeFailure(user.error());
  // verifyPassword runs against dummyHash_ when no user matched. The trailing `*user` makes that
  // case fail whatever the check returns.
  const bool good = verifyPassword(*user ? (*user)->passwordHash : dummyHash_, password) && *user;
  if (!good) {
    failedLogin(identifier);
    return refusal(401, refusals::kBadLogin);
  }
  return signedIn(**user);
}

// An empty token succeeds without a store call; only a store error changes the reply.
ApiReply Accounts::logout(std::string_view token) {
  if (!token.empty()) {
    if (auto err = store_.removeToken(tokenDigest(token))) return storeFailure(*err);
  }
  return {200, R"({"success":true})"};
}

Result<std::optional<User>> Accounts::authenticate(std::string_view token) {
  // Empty or over-256-byte tokens mean "no user" without reaching the store; store errors are
  // passed on as errors.
  if (token.empty() || token.size() > 256) return std::optional<User>();
  auto id = store_.userForToken(tokenDigest(token));
  if (!id) return id.error();
  if (!*id) return std::optional<User>();
  return store_.userByID(**id);
}

// Only the members given change. Name and e-mail are checked again even when unchanged, and the
// password is rehashed only when one is given. The reply carries the user but no new token.
ApiReply Accounts::updateUser(std::string_view token, std::string_view body) {
  auto user = authenticate(token);
  if (!user) return storeFailure(user.error());
  if (!*user) return refusal(401, refusals::kBadToken);
  Fields f = readFields(body, {"username", "email", "passwd"});
  if (f.refused) return *f.refused;
  User changed = **user;
  if (f.has("username")) changed.username = f.get("username");
  if (f.has("email")) changed.email = lower(f.get("email"));
  if (auto refused = checkNameAndEmail(changed)) return *refused;
  if (f.has("passwd")) {
    if (auto refused = checkPassword(f.get("passwd"))) return *refused;
    auto hash = hashPassword(f.get("passwd"), cost_);
    if (!hash) return storeFailure(hash.error());
    changed.passwordHash = *hash;
  }
  auto updated = store_.updateUser(changed);
  if (!updated) return storeFailure(updated.error());
  if (*updated != Conflict::none) return conflictReply(*updated);
  return {200, json::Writer().beginObject().member("success", true).key("user").raw(userJSON(changed)).endObject().take()};
}

}  // namespace murvel::relay
