/*
 * Wraps SQLite's C API: Database owns one connection opened in serialized mode and hands out
 * Statements, which finalize their handle on destruction or move. Each call that can fail holds
 * ConnectionLock across the API call and the read of the error message, change count or row id, so
 * those stay the ones produced by that call. Column readers turn NULL and mismatched types into
 * Errors.
 */
#include "store/database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>

namespace murvel::store {
namespace {

// Holds the connection's mutex (a no-op outside serialized mode); it is recursive, so the
// API calls made while holding it take it again without blocking.
class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) {
    sqlite3_mutex_enter(mutex_);
  }
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// The message of the connection's last failure; call it under ConnectionLock.
Error lastError(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The old handle is finalized before taking the other's; a moved-from Statement holds null
// handles, which finalize ignores.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

MaybeError Statement::bind(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty text must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  ConnectionLock lock(db_);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end once bind returns.
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return lastError(db_);
  return std::nullopt;
}

MaybeError Statement::bind(int index, std::int64_t value) {
  ConnectionLock lock(db_);
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return lastError(db_);
  return std::nullopt;
}

Result<bool> Statement::step() {
  ConnectionLock lock(db_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return lastError(db_);
}

Result<std::string_view> Statement::textView(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
    return Error(fmt::format("column {}: NULL is not a text", column));
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // A non-NULL column with a null text pointer is read as an empty text.
  if (data == nullptr) return std::string_view();
  return std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::string> Statement::text(int column) const {
  auto view = textView(column);
  if (!view) return view.error();
  return std::string(*view);
}

Result<std::int64_t> Statement::integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_INTEGER) return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
  if (type == SQLITE_NULL) return Error(fmt::format("column {}: NULL is not an integer", column));
  // Anything else is read as text and must parse whole: '42' gives 42, while 1.5 reads as "1.5"
  // and from_chars stops at the dot, so it is an error.
  auto textForm = text(column);
  if (!textForm) return textForm.error();
  std::int64_t value = 0;
  const std::string& s = *textForm;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return Error(fmt::format("column {}: {:?} is not an integer", column, s));
  }
  return value;
}

Result<WriteResult> Statement::execute() {
  ConnectionLock lock(db_);
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return lastError(db_);
  // Read under the same lock as the step, so another thread's write cannot change these counts in
  // between.
  return WriteResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

Result<std::shared_ptr<Database>> Database::open(const std::string& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may return a handle even on failure; its message is taken before closing it, and the
    // code's generic text is used when there is none.
    Error err(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return err;
  }
  // Built with new because the constructor is private and out of std::make_shared's reach.
  return std::shared_ptr<Database>(new Database(db));
}

Database::~Database() { sqlite3_close_v2(db_); }

Result<Statement> Database::prepare(std::string_view sql) {
  ConnectionLock lock(db_);
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the text need not end in a null byte; no tail pointer is asked for,
  // so only the first statement in sql is prepared.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return lastError(db_);
  }
  return Statement(db_, stmt);
}

MaybeError Database::exec(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return stmt.error();
  auto done = stmt->execute();
  if (!done) return done.error();
  return std::nullopt;
}

std::string likeContaining(std::string_view text) {
  std::string pattern;
  pattern.reserve(text.size() + 2);
  pattern += '%';
  pattern += text;
  pattern += '%';
  return pattern;
}

void Database::closeAtExit() { sqlite3_close_v2(db_); }

Result<std::shared_ptr<Database>> initDB(const std::string& path) { return Database::open(path); }

}  // namespace murvel::store
