/*
 * Checks the local RFC 3339 formatting under fixed TZ values, the downward rounding of
 * unixSeconds, and the JSON written for completions and labelled commands. Each time zone is set
 * through ScopedTimeZone, so the process-wide TZ is restored after every case.
 */
#include "store/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "store/history.h"
#include "store/labels.h"

namespace murvel::store {
namespace {

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied, because the pointer getenv returned may be invalidated by the setenv below.
    if (const char* old = getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    // tzset rereads TZ so that the next localtime_r sees the new zone.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // TZ was unset before the test, so it is removed rather than left with the test's zone.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

constexpr std::int64_t march14At091502Utc = 1741943702;
constexpr std::int64_t july1AtNoonUtc = 1751371200;

TEST(FormatLocalRFC3339, WritesLocalTimeWithItsOffset) {
  struct Case {
    const char* zone;
    std::int64_t seconds;
    const char* expected;
  };
  // POSIX TZ offsets count west as positive: "CET-1" is one hour east, written +01:00, and "EST5"
  // five hours west, -05:00.
  const Case cases[] = {
      {"UTC0", march14At091502Utc, "2025-03-14T09:15:02Z"},
      {"CET-1", march14At091502Utc, "2025-03-14T10:15:02+01:00"},
      {"EST5", march14At091502Utc, "2025-03-14T04:15:02-05:00"},
      {"IST-5:30", march14At091502Utc, "2025-03-14T14:45:02+05:30"},
      {"NST3:30", march14At091502Utc, "2025-03-14T05:45:02-03:30"},
      // Zero offset under another zone name is still written with Z.
      {"GMT0", july1AtNoonUtc, "2025-07-01T12:00:00Z"},
      {"UTC0", 0, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(formatLocalRFC3339(c.seconds), c.expected) << c.zone;
  }
}

TEST(FormatLocalRFC3339, FollowsDaylightSavingOfNamedZones) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no tzdata";
  ScopedTimeZone zone("Europe/Berlin");
  EXPECT_EQ(formatLocalRFC3339(march14At091502Utc), "2025-03-14T10:15:02+01:00");
  EXPECT_EQ(formatLocalRFC3339(july1AtNoonUtc), "2025-07-01T14:00:00+02:00");
}

TEST(UnixSeconds, DropsFractionsDownward) {
  using namespace std::chrono;
  EXPECT_EQ(unixSeconds(system_clock::time_point(milliseconds(1999))), 1);
  // Floor, not truncation: -1 ms lands in the second before the epoch, -1, rather than 0.
  EXPECT_EQ(unixSeconds(system_clock::time_point(milliseconds(-1))), -1);
}

TEST(CompletionJson, HasCommandAndLocalLastUsed) {
  ScopedTimeZone zone("CET-1");
  json::Writer w;
  writeCompletion(w, Completion{"grep <a> & b", march14At091502Utc});
  EXPECT_EQ(w.text(),
            R"({"command":"grep \u003ca\u003e \u0026 b","lastUsed":"2025-03-14T10:15:02+01:00"})");
}

TEST(LabelledCommandJson, HasCommandThenLabel) {
  json::Writer w;
  w.beginArray();
  writeLabelledCommand(w, LabelledCommand{"make deploy", "dep\"loy"});
  writeLabelledCommand(w, LabelledCommand{"", ""});
  w.endArray();
  EXPECT_EQ(w.text(),
            R"([{"command":"make deploy","label":"dep\"loy"},{"command":"","label":""}])");
}

}  // namespace
}  // namespace murvel::store
