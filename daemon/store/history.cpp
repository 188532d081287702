#include "store/history.h"

#include <deque>
#include <iterator>
#include <unordered_set>

#include "core/log.h"
#include "store/history_index.h"

namespace murvel::store {
namespace {

constexpr std::string_view createTable =
    "CREATE TABLE IF NOT EXISTS command_history (id INTEGER PRIMARY KEY, command TEXT, "
    "workingdir TEXT, hostname TEXT, timestamp INTEGER)";
constexpr std::string_view insertRow =
    "INSERT INTO command_history(command, workingdir, hostname, timestamp) VALUES(?, ?, ?, ?)";
constexpr std::string_view allRows = "SELECT id, command, timestamp FROM command_history";
constexpr std::string_view searchRows =
    "SELECT command, timestamp FROM command_history WHERE command LIKE ? ORDER BY timestamp DESC, id DESC";

Result<WriteResult> insertEntry(Database& db, const HistoryEntry& entry, std::int64_t now) {
  auto stmt = db.prepare(insertRow);
  if (!stmt) return stmt.error();
  MaybeError err = stmt->bind(1, entry.invocation);
  if (!err) err = stmt->bind(2, entry.dir);
  if (!err) err = stmt->bind(3, entry.hostname);
  if (!err) err = stmt->bind(4, now);
  if (err) return *err;
  return stmt->execute();
}

// Every row into a new index; null when a row holds something the table's query would fail
// on or that the index cannot keep, or when the table cannot be read.
std::shared_ptr<HistoryIndex> loadIndex(Database& db) {
  auto stmt = db.prepare(allRows);
  if (!stmt) return nullptr;
  auto index = std::make_shared<HistoryIndex>();
  for (;;) {
    auto hasRow = stmt->step();
    if (!hasRow) return nullptr;
    if (!*hasRow) return index;
    auto command = stmt->textView(1);
    if (!command) continue;  // NULL never matches LIKE
    auto id = stmt->integer(0);
    auto timestamp = stmt->integer(2);
    if (!id || !timestamp) return nullptr;
    index->add(*command, *timestamp, *id);
  }
}

}  // namespace

Result<CommandHistory> CommandHistory::init(std::shared_ptr<Database> db, Clock clock) {
  if (auto err = db->exec(createTable)) return *err;
  // Every command line is written before it runs. A rollback journal waits for the disk four
  // times per row; a write-ahead log with NORMAL syncing waits only at checkpoints and stays
  // consistent after a crash (at worst the newest rows are lost on a power cut).
  if (auto err = db->exec("PRAGMA journal_mode = WAL")) return *err;
  if (auto err = db->exec("PRAGMA synchronous = NORMAL")) return *err;
  auto index = loadIndex(*db);
  if (!index) log::printf("<db> history kept in the table only: it holds rows the index cannot mirror");
  return CommandHistory(std::move(db), std::move(clock), std::move(index));
}

MaybeError CommandHistory::pushHistory(const HistoryEntry& entry) {
  if (entry.invocation.empty()) return std::nullopt;
  const std::int64_t now = unixSeconds(clock_());
  auto written = insertEntry(*db_, entry, now);
  if (!written) return written.error();
  if (index_) index_->add(entry.invocation, now, written->lastInsertId);
  log::printf("<db> wrote {} rows with last id {}", written->rowsAffected, written->lastInsertId);
  return std::nullopt;
}

Result<std::vector<Completion>> CommandHistory::getCompletions(std::string_view text) const {
  if (text.empty()) return std::vector<Completion>{};
  if (index_) return index_->search(likeContaining(text));
  return queryCompletions(text);
}

Result<std::vector<Completion>> CommandHistory::queryCompletions(std::string_view text) const {
  std::vector<Completion> completions;
  auto stmt = db_->prepare(searchRows);
  if (!stmt) return prependError(stmt.error(), "failed to search db for completions");
  if (auto err = stmt->bind(1, likeContaining(text)))
    return prependError(*err, "failed to search db for completions");
  // A deque keeps its elements in place, so the set can point into them and a repeated
  // command line costs no copy.
  std::deque<Completion> found;
  std::unordered_set<std::string_view> seen;
  for (;;) {
    auto hasRow = stmt->step();
    if (!hasRow) return prependError(hasRow.error(), "row final error");
    if (!*hasRow) break;
    auto command = stmt->textView(0);
    if (!command) return prependError(command.error(), "failed to scan row");
    auto timestamp = stmt->integer(1);
    if (!timestamp) return prependError(timestamp.error(), "failed to scan row");
    if (seen.contains(*command)) continue;
    found.push_back(Completion{std::string(*command), *timestamp});
    seen.insert(found.back().command);
  }
  completions.assign(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return completions;
}

void writeCompletion(json::Writer& w, const Completion& c) {
  w.beginObject();
  w.member("command", c.command);
  w.member("lastUsed", formatLocalRFC3339(c.lastUsed));
  w.endObject();
}

}  // namespace murvel::store
