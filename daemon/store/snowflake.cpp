#include "store/snowflake.h"

#include <ctime>
#include <mutex>
#include <random>
#include <string_view>

namespace murvel::store {
namespace {

// Digits and lower-case letters that cannot be mistaken for one another (no 0, 1, l, o).
constexpr std::string_view readableLetters = "23456789abcdefghijkmnpqrstuvwxyz";
static_assert(readableLetters.size() == readableLettersCount);

struct SharedGenerator {
  std::mutex mutex;
  std::mt19937_64 engine{static_cast<std::uint64_t>(std::time(nullptr))};
};

// Built during static initialisation, so the seed is the start time of the process.
SharedGenerator generator;

}  // namespace

std::string readableRandomString(int n) {
  std::uniform_int_distribution<int> pick(0, readableLettersCount - 1);
  std::string out;
  out.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  std::lock_guard lock(generator.mutex);
  for (int i = 0; i < n; ++i) out += readableLetters[static_cast<size_t>(pick(generator.engine))];
  return out;
}

std::string makeSnowflake(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y%m%d-%H%M:", &utc);
  return prefix + readableRandomString(6);
}

std::string makeSnowflake() { return makeSnowflake(std::chrono::system_clock::now()); }

}  // namespace murvel::store
