// The distinct command lines of the history with the newest use of each, in memory, so that
// completions while typing need not scan the table. It answers exactly what the table's LIKE
// query answers (each line once with its newest time, newest first), and breaks ties within a
// second by the later row.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murvel::store {

struct Completion;

class HistoryIndex {
 public:
  // Records a row; an older row of a known line changes nothing.
  void add(std::string_view command, std::int64_t timestamp, std::int64_t rowId);
  // The lines matching the LIKE pattern, newest first.
  std::vector<Completion> search(std::string_view pattern) const;
  size_t size() const;

 private:
  struct Newest {
    std::int64_t timestamp;
    std::int64_t rowId;
    auto operator<=>(const Newest&) const = default;
  };

  mutable std::mutex mutex_;
  // Newest first; the values point at the keys of lines_.
  std::map<Newest, std::string_view, std::greater<>> byTime_;
  std::unordered_map<std::string, Newest> lines_;
};

}  // namespace murvel::store
