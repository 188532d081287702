/*
 * Keeps, under one mutex, each distinct line's newest (timestamp, row id) and a newest-first map
 * whose views point at those line keys; search walks that map in order through likeMatches.
 */
#include "store/history_index.h"

#include "store/history.h"
#include "store/like.h"

namespace murvel::store {

void HistoryIndex::add(std::string_view command, std::int64_t timestamp, std::int64_t rowId) {
  const Newest newest{timestamp, rowId};
  std::lock_guard lock(mutex_);
  auto [line, added] = lines_.try_emplace(std::string(command), newest);
  if (!added) {
    // Equal or older rows are ignored; a newer one replaces the line's old byTime_ entry.
    if (!(line->second < newest)) return;
    byTime_.erase(line->second);
    line->second = newest;
  }
  byTime_.emplace(newest, line->first);
}

std::vector<Completion> HistoryIndex::search(std::string_view pattern) const {
  std::vector<Completion> found;
  std::lock_guard lock(mutex_);
  for (const auto& [newest, command] : byTime_) {
    if (likeMatches(pattern, command)) found.push_back(Completion{std::string(command), newest.timestamp});
  }
  return found;
}

size_t HistoryIndex::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

}  // namespace murvel::store
