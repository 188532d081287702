// The command history: every command line the daemon starts, in table command_history,
// searched while the user types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/clock.h"
#include "store/database.h"

namespace murvel::store {

// What the history keeps of an execution.
struct HistoryEntry {
  std::string invocation;  // the command line as submitted
  std::string dir;
  std::string hostname;
};

struct Completion {
  std::string command;
  std::int64_t lastUsed = 0;  // seconds since the epoch
  bool operator==(const Completion&) const = default;
};

class HistoryIndex;

// `commandHistoryManager`; shared by all threads. Completions come from an index of the
// distinct lines, loaded at start and kept up to date by every insert; when the table holds a
// row the index cannot mirror (one written by another program), they come from the table.
class CommandHistory {
 public:
  // `initCommandHistory`: creates the table if needed and loads the index.
  static Result<CommandHistory> init(std::shared_ptr<Database> db, Clock clock = systemClock());

  // Stores the line with the current time; an empty line is not stored.
  MaybeError pushHistory(const HistoryEntry& entry);

  // Distinct command lines containing text, newest first, each with its latest time. The text
  // is a LIKE pattern fragment: "%" and "_" act as wildcards, ASCII letters ignore case.
  Result<std::vector<Completion>> getCompletions(std::string_view text) const;

 private:
  CommandHistory(std::shared_ptr<Database> db, Clock clock, std::shared_ptr<HistoryIndex> index)
      : db_(std::move(db)), clock_(std::move(clock)), index_(std::move(index)) {}

  Result<std::vector<Completion>> queryCompletions(std::string_view text) const;

  std::shared_ptr<Database> db_;
  Clock clock_;
  std::shared_ptr<HistoryIndex> index_;  // null: answer from the table
};

// {"command":..,"lastUsed":"2025-03-14T09:15:02+01:00"}
void writeCompletion(json::Writer& w, const Completion& c);

}  // namespace murvel::store
