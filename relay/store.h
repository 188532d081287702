// What the relay keeps: accounts, log-in tokens (as digests) and share registrations. Behind
// this small interface so that a relay cluster can put them in a shared database instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace murvel::relay {

struct User {
  std::string id;
  std::string username;
  std::string email;         // stored lower case
  std::string passwordHash;  // Argon2id; empty for none
  std::string githubID;      // empty when not linked
};

struct ShareRecord {
  std::string shareID;
  std::string userID;
  std::string termID;
  bool ended = false;
};

// Why adding or changing a user was refused.
enum class Conflict { none, username, email, githubID };

class Store {
 public:
  virtual ~Store() = default;

  virtual Result<Conflict> addUser(const User& user) = 0;
  virtual Result<Conflict> updateUser(const User& user) = 0;
  virtual Result<std::optional<User>> userByID(const std::string& id) = 0;
  // By user name (any case) or e-mail address.
  virtual Result<std::optional<User>> userByIdentifier(const std::string& identifier) = 0;
  virtual Result<std::optional<User>> userByGithubID(const std::string& githubID) = 0;

  virtual MaybeError addToken(const std::string& digest, const std::string& userID) = 0;
  virtual Result<std::optional<std::string>> userForToken(const std::string& digest) = 0;
  virtual MaybeError removeToken(const std::string& digest) = 0;

  virtual MaybeError addShare(const ShareRecord& share) = 0;
  virtual Result<std::optional<ShareRecord>> shareByID(const std::string& shareID) = 0;
  // The share of this terminal that has not ended, if any.
  virtual Result<std::optional<ShareRecord>> liveShareOfTerminal(const std::string& termID) = 0;
  virtual MaybeError endShare(const std::string& shareID) = 0;
};

// The store in one SQLite file, made with its tables when new.
Result<std::unique_ptr<Store>> openSqliteStore(const std::string& path);

}  // namespace murvel::relay
