/*
 * Stores pairs of command line and label in the command_labels table and searches them by label.
 * init must run first: it creates the table and is the only way to build a CommandLabels, since
 * the constructor is private. Each later call goes through the shared database handle and the
 * injected clock. saveLabel stamps every row with a time-based id and a creation second taken from
 * one clock reading. getLabels returns matching pairs in the order the query steps them, and
 * writeLabelledCommand serialises one pair as a JSON object.
 */
#include "store/labels.h"

#include "core/log.h"
#include "store/snowflake.h"

namespace murvel::store {
namespace {

constexpr std::string_view createTable =
    "CREATE TABLE IF NOT EXISTS command_labels (id TEXT PRIMARY KEY, command TEXT, label TEXT, "
    "created_at INTEGER)";
constexpr std::string_view insertRow =
    "INSERT INTO command_labels(id, command, label, created_at) VALUES(?, ?, ?, ?)";
constexpr std::string_view searchRows =
    "SELECT command, label FROM command_labels WHERE label LIKE ?";

}  // namespace

Result<CommandLabels> CommandLabels::init(std::shared_ptr<Database> db, Clock clock) {
  // IF NOT EXISTS lets init run again on a database that already has the table; a failure returns
  // before any object exists.
  if (auto err = db->exec(createTable)) return *err;
  return CommandLabels(std::move(db), std::move(clock));
}

MaybeError CommandLabels::saveLabel(std::string_view command, std::string_view label) {
  // One clock reading feeds both the id's minute prefix and created_at, so the two always agree.
  auto now = clock_();
  auto stmt = db_->prepare(insertRow);
  if (!stmt) return stmt.error();
  // Placeholders count from 1; each bind runs only while the earlier ones succeeded, so the first
  // failure is the one returned.
  MaybeError err = stmt->bind(1, makeSnowflake(now));
  if (!err) err = stmt->bind(2, command);
  if (!err) err = stmt->bind(3, label);
  if (!err) err = stmt->bind(4, unixSeconds(now));
  if (err) return err;
  auto written = stmt->execute();
  if (!written) return written.error();
  // lastInsertId is the database's own row counter, not the text id bound above; three saves log
  // 1, 2 and 3.
  log::printf("<db> wrote {} rows with last id {}", written->rowsAffected, written->lastInsertId);
  return std::nullopt;
}

Result<std::vector<LabelledCommand>> CommandLabels::getLabels(std::string_view text) const {
  std::vector<LabelledCommand> labels;
  // Empty text returns before touching the database, so it succeeds even when the file is
  // unreadable.
  if (text.empty()) return labels;
  auto stmt = db_->prepare(searchRows);
  if (!stmt) return prependError(stmt.error(), "failed to search db for labels");
  if (auto err = stmt->bind(1, likeContaining(text)))
    return prependError(*err, "failed to search db for labels");
  for (;;) {
    auto hasRow = stmt->step();
    // A corrupt file surfaces here rather than at prepare, giving "row final error: file is not a
    // database".
    if (!hasRow) return prependError(hasRow.error(), "row final error");
    if (!*hasRow) break;
    auto command = stmt->text(0);
    if (!command) return prependError(command.error(), "failed to scan row");
    auto label = stmt->text(1);
    if (!label) return prependError(label.error(), "failed to scan row");
    // No deduplication: a pair saved twice comes back twice.
    labels.push_back(LabelledCommand{std::move(*command), std::move(*label)});
  }
  return labels;
}

void writeLabelledCommand(json::Writer& w, const LabelledCommand& l) {
  w.beginObject();
  w.member("command", l.command);
  w.member("label", l.label);
  w.endObject();
}

}  // namespace murvel::store
