// A small RAII layer over SQLite's C API. One connection is shared by every thread: it is
// opened in serialized mode, and each step that reads per-connection state afterwards
// (error message, changes, last row id) holds the connection's own mutex across both calls
// so another thread cannot overwrite that state in between.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace murvel::store {

// What a statement that returns no rows did.
struct WriteResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

// A prepared statement. It must not outlive the Database that prepared it.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Texts are copied.
  MaybeError bind(int index, std::string_view text);
  MaybeError bind(int index, std::int64_t value);

  // Advances to the next row: true when a row is ready, false when there are no more.
  Result<bool> step();

  // Column readers for the current row, numbered from 0. NULL and values of another type
  // are errors rather than silent defaults.
  Result<std::string> text(int column) const;
  // The text without a copy; valid until the next step.
  Result<std::string_view> textView(int column) const;
  Result<std::int64_t> integer(int column) const;

  // Runs a statement that returns no rows to its end.
  Result<WriteResult> execute();

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating if needed) the file read-write in serialized mode. SQLite reads the
  // file lazily, so a file that is not a database only fails at the first statement.
  static Result<std::shared_ptr<Database>> open(const std::string& path);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Result<Statement> prepare(std::string_view sql);
  // Prepares and runs one statement that returns no rows.
  MaybeError exec(std::string_view sql);
  // Closes the file on the way out of the process; nothing may use the handle afterwards.
  void closeAtExit();

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The LIKE pattern "%text%". The text is not escaped: its own "%" and "_" stay wildcards.
std::string likeContaining(std::string_view text);

// The database handle for the file at path; errors carry SQLite's own text.
Result<std::shared_ptr<Database>> initDB(const std::string& path);

}  // namespace murvel::store
