// Command labels: short names the user attaches to command lines, in table command_labels.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/clock.h"
#include "store/database.h"

namespace murvel::store {

struct LabelledCommand {
  std::string command;
  std::string label;
  bool operator==(const LabelledCommand&) const = default;
};

// `commandLabelsManager`; shared by all threads, it keeps no state besides the handle.
class CommandLabels {
 public:
  // `initCommandLabels`: creates the table if needed.
  static Result<CommandLabels> init(std::shared_ptr<Database> db, Clock clock = systemClock());

  // Adds a row with a new id; saving the same pair again adds another row.
  MaybeError saveLabel(std::string_view command, std::string_view label);

  // Every row whose label contains text, in storage order, duplicates kept. Same wildcard and
  // case rules as the history search.
  Result<std::vector<LabelledCommand>> getLabels(std::string_view text) const;

 private:
  CommandLabels(std::shared_ptr<Database> db, Clock clock)
      : db_(std::move(db)), clock_(std::move(clock)) {}

  std::shared_ptr<Database> db_;
  Clock clock_;
};

// {"command":..,"label":..}
void writeLabelledCommand(json::Writer& w, const LabelledCommand& l);

}  // namespace murvel::store
