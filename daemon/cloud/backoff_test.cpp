/*
 * Checks Backoff's exact schedule with a jitter fixed at 1.0, and its bounds and growth with the
 * default random jitter.
 */
#include "cloud/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace murvel::cloud {
namespace {

using namespace std::chrono_literals;
using Ms = Backoff::Duration;

// Draws `count` pauses in order, advancing the backoff's attempt count by that many.
std::vector<Ms> pauses(Backoff& backoff, int count) {
  std::vector<Ms> out;
  for (int i = 0; i < count; ++i) out.push_back(backoff.next());
  return out;
}

TEST(Backoff, ImmediateThenDoublingFromOneSecondToTheLimit) {
  Backoff backoff(1s, 60s, [] { return 1.0; });
  EXPECT_EQ(pauses(backoff, 10),
            (std::vector<Ms>{0ms, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
}

TEST(Backoff, ManyAttemptsStayAtTheLimit) {
  Backoff backoff(1s, 60s, [] { return 1.0; });
  auto all = pauses(backoff, 200);
  EXPECT_EQ(all.back(), 60s);
}

TEST(Backoff, AConnectionHeldLongEnoughMakesTheNextAttemptImmediate) {
  Backoff backoff(1s, 60s, [] { return 1.0; });
  pauses(backoff, 5);
  backoff.reset();
  EXPECT_EQ(pauses(backoff, 3), (std::vector<Ms>{0ms, 1s, 2s}));
}

TEST(Backoff, JitterShortensButKeepsThePausesGrowing) {
  Backoff backoff(1s, 60s);
  Ms earlier = backoff.next();
  EXPECT_EQ(earlier, 0ms);
  for (int i = 1; i < 12; ++i) {
    const Ms pause = backoff.next();
    // Mirrors next(): 1000ms shifted by attempt − 1. Capping the shift at 10 still gives 1024s,
    // above the 60s limit, so the capped result is unchanged.
    const Ms base = std::min<Ms>(60s, Ms(1000 << std::min(i - 1, 10)));
    EXPECT_GE(pause, base * 3 / 4) << "attempt " << i;
    EXPECT_LE(pause, base) << "attempt " << i;
    // Growth is checked only below the limit, because at the cap two random draws in [45s, 60s]
    // can fall in either order.
    if (base < 60s) EXPECT_GT(pause, earlier) << "attempt " << i;
    earlier = pause;
  }
}

}  // namespace
}  // namespace murvel::cloud
