// The pauses between attempts to reach the share relay again: the first attempt after a
// connection that ended is immediate; while attempts keep failing, or connections keep ending
// quickly, the pause starts at `first` and doubles up to `limit`, each drawn a little shorter at
// random so that many daemons cut off together do not come back in step.
#pragma once

#include <chrono>
#include <functional>
#include <random>

namespace murvel::cloud {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;
  // Gives a factor in [0.75, 1]; the default draws it from a seeded generator.
  using Jitter = std::function<double()>;

  explicit Backoff(Duration first = std::chrono::seconds(1), Duration limit = std::chrono::seconds(60),
                   Jitter jitter = {});

  // The pause before the next attempt; each call counts one more attempt.
  Duration next();
  // A connection held long enough: the next attempt is immediate again.
  void reset() { attempts_ = 0; }

 private:
  Duration first_, limit_;
  Jitter jitter_;
  int attempts_ = 0;
  std::minstd_rand random_;
};

}  // namespace murvel::cloud
