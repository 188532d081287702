/*
 * Implements Store on SQLite with three tables: users, tokens keyed by digest, and shares. Opening
 * runs every schema statement, and each does nothing once its table or index exists. Each call
 * prepares its statement afresh and binds text parameters by position. A GitHub id is written as
 * NULL when empty and read back as empty, so the partial unique index admits any number of users
 * without one. User writes first look for another user who already holds the same username, email
 * or GitHub id.
 */
#include <ctime>

#include "store.h"
#include "store/database.h"

namespace murvel::relay {
namespace {

// Usernames are unique ignoring case; GitHub ids are unique only among the rows that have one.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, github_id TEXT, created INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS users_github ON users(github_id) WHERE github_id IS NOT NULL",
    "CREATE TABLE IF NOT EXISTS tokens (digest TEXT PRIMARY KEY, user_id TEXT NOT NULL, created INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS shares (share_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, term_id TEXT NOT NULL,"
    " ended INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS shares_term ON shares(term_id)",
};

// The trailing space lets a WHERE clause be appended; the column order is what readUser reads, 0
// to 4.
constexpr const char* kUserColumns = "SELECT id, username, email, password_hash, IFNULL(github_id, '') FROM users ";

// Seconds since the epoch, for every created column.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The first column that cannot be read returns its error.
Result<User> readUser(store::Statement& st) {
  User u;
  for (auto [column, field] : {std::pair{0, &u.id}, {1, &u.username}, {2, &u.email}, {3, &u.passwordHash}, {4, &u.githubID}}) {
    auto value = st.text(column);
    if (!value) return value.error();
    *field = *value;
  }
  return u;
}

class SqliteStore : public Store {
 public:
  explicit SqliteStore(std::shared_ptr<store::Database> db) : db_(std::move(db)) {}

  // bindUser fills parameters 1 to 5 and the creation time goes into 6; the first bind failure is
  // returned.
  Result<Conflict> addUser(const User& u) override {
    if (auto conflict = findConflict(u)) return conflict.value();
    auto st = db_->prepare(
        "INSERT INTO users (id, username, email, password_hash, github_id, created) VALUES (?, ?, ?, ?, NULLIF(?, ''), ?)");
    if (!st) return st.error();
    auto err = bindUser(*st, u);
    if (!err) err = st->bind(6, now());
    if (err) return *err;
    auto done = st->execute();
    if (!done) return prependError(done.error(), "adding a user");
    return Conflict::none;
  }

  Result<Conflict> updateUser(const User& u) override {
    if (auto conflict = findConflict(u)) return conflict.value();
    // The numbered parameters let bindUser's fixed order, with id first, fit both the WHERE and
    // the SET.
    auto st = db_->prepare(
        "UPDATE users SET username = ?2, email = ?3, password_hash = ?4, github_id = NULLIF(?5, '') WHERE id = ?1");
    if (!st) return st.error();
    if (auto err = bindUser(*st, u)) return *err;
    auto done = st->execute();
    if (!done) return prependError(done.error(), "changing a user");
    return Conflict::none;
  }

  Result<std::optional<User>> userByID(const std::string& id) override { return oneUser("WHERE id = ?", id); }
  Result<std::optional<User>> userByIdentifier(const std::string& identifier) override {
    // ?1 is bound once and is matched against the username ignoring case or against the lowercased
    // email.
    return oneUser("WHERE username = ?1 COLLATE NOCASE OR email = lower(?1)", identifier);
  }
  Result<std::optional<User>> userByGithubID(const std::string& githubID) override {
    return oneUser("WHERE github_id = ?", githubID);
  }

  MaybeError addToken(const std::string& digest, const std::string& userID) override {
    return write("INSERT INTO tokens (digest, user_id, created) VALUES (?, ?, ?)", {digest, userID}, now());
  }
  Result<std::optional<std::string>> userForToken(const std::string& digest) override {
    auto st = db_->prepare("SELECT user_id FROM tokens WHERE digest = ?");
    if (!st) return st.error();
    if (auto err = st->bind(1, digest)) return *err;
    auto row = st->step();
    if (!row) return row.error();
    // No row gives an empty optional, which is distinct from an error.
    if (!*row) return std::optional<std::string>();
    auto id = st->text(0);
    if (!id) return id.error();
    return std::optional<std::string>(*id);
  }
  MaybeError removeToken(const std::string& digest) override {
    return write("DELETE FROM tokens WHERE digest = ?", {digest});
  }

  // ended takes its column default of 0.
  MaybeError addShare(const ShareRecord& s) override {
    return write("INSERT INTO shares (share_id, user_id, term_id, created) VALUES (?, ?, ?, ?)",
                 {s.shareID, s.userID, s.termID}, now());
  }
  Result<std::optional<ShareRecord>> shareByID(const std::string& shareID) override {
    return oneShare("WHERE share_id = ?", shareID);
  }
  Result<std::optional<ShareRecord>> liveShareOfTerminal(const std::string& termID) override {
    // Only the first matching row is read.
    return oneShare("WHERE term_id = ? AND ended = 0", termID);
  }
  MaybeError endShare(const std::string& shareID) override {
    return write("UPDATE shares SET ended = 1 WHERE share_id = ?", {shareID});
  }

 private:
  // Which unique field another user already holds.
  std::optional<Conflict> findConflict(const User& u) {
    // An empty value never conflicts. The lookup excludes the user's own row through ?2, so
    // keeping one's own username is not a conflict.
    auto check = [&](const char* where, const std::string& value, Conflict kind) -> std::optional<Conflict> {
      if (value.empty()) return std::nullopt;
      auto other = oneUser(std::string(where) + " AND id != ?2", value, u.id);
      if (other && *other) return kind;
      return std::nullopt;
    };
    // Checked in this order; the first field found taken is the one reported.
    if (auto c = check("WHERE username = ?1 COLLATE NOCASE", u.username, Conflict::username)) return c;
    if (auto c = check("WHERE email = ?1", u.email, Conflict::email)) return c;
    return check("WHERE github_id = ?1", u.githubID, Conflict::githubID);
  }

  MaybeError bindUser(store::Statement& st, const User& u) {
    int index = 1;
    for (const auto* value : {&u.id, &u.username, &u.email, &u.passwordHash, &u.githubID}) {
      if (auto err = st.bind(index++, *value)) return err;
    }
    return std::nullopt;
  }

  // ?2 is bound only when the clause names it. findConflict's "WHERE email = ?1 AND id != ?2"
  // binds both, while userByID's clause binds one.
  Result<std::optional<User>> oneUser(const std::string& where, const std::string& value,
                                      const std::string& second = "") {
    auto st = db_->prepare(std::string(kUserColumns) + where);
    if (!st) return st.error();
    if (auto err = st->bind(1, value)) return *err;
    if (where.find("?2") != std::string::npos) {
      if (auto err = st->bind(2, second)) return *err;
    }
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return std::optional<User>();
    auto user = readUser(*st);
    if (!user) return user.error();
    return std::optional<User>(std::move(*user));
  }

  Result<std::optional<ShareRecord>> oneShare(const std::string& where, const std::string& value) {
    auto st = db_->prepare("SELECT share_id, user_id, term_id, ended FROM shares " + where);
    if (!st) return st.error();
    if (auto err = st->bind(1, value)) return *err;
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return std::optional<ShareRecord>();
    ShareRecord s;
    auto id = st->text(0), user = st->text(1), term = st->text(2);
    auto ended = st->integer(3);
    // A single unreadable column makes the whole row an error.
    if (!id || !user || !term || !ended) return Error("reading a share: bad row");
    s.shareID = *id;
    s.userID = *user;
    s.termID = *term;
    s.ended = *ended != 0;
    return std::optional<ShareRecord>(std::move(s));
  }

  // Texts take parameters 1, 2 and onward in order, and the optional integer takes the next one.
  // For example, addShare binds three texts to 1 to 3 and the time to 4.
  MaybeError write(const char* sql, std::initializer_list<std::string> texts, std::optional<std::int64_t> last = {}) {
    auto st = db_->prepare(sql);
    if (!st) return st.error();
    int index = 1;
    for (const auto& text : texts) {
      if (auto err = st->bind(index++, text)) return err;
    }
    if (last) {
      if (auto err = st->bind(index, *last)) return err;
    }
    auto done = st->execute();
    if (!done) return done.error();
    return std::nullopt;
  }

  std::shared_ptr<store::Database> db_;
};

}  // namespace

Result<std::unique_ptr<Store>> openSqliteStore(const std::string& path) {
  auto db = store::Database::open(path);
  if (!db) return db.error();
  for (const char* sql : kSchema) {
    // The first statement that fails stops the opening, and its error is prefixed.
    if (auto err = (*db)->exec(sql)) return prependError(*err, "preparing the relay's database");
  }
  return std::unique_ptr<Store>(std::make_unique<SqliteStore>(*db));
}

}  // namespace murvel::relay
