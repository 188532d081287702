/*
 * Computes each reconnect pause from the attempt count: zero for the first, then `first` doubled
 * per attempt and capped at `limit`, scaled by a jitter factor.
 */
#include "cloud/backoff.h"

#include <algorithm>

namespace murvel::cloud {

Backoff::Backoff(Duration first, Duration limit, Jitter jitter)
    : first_(first), limit_(limit), jitter_(std::move(jitter)), random_(std::random_device{}()) {}

Backoff::Duration Backoff::next() {
  const int attempt = attempts_++;
  if (attempt == 0) return Duration::zero();
  // Doubling stops at the limit long before the shift could overflow.
  Duration base = limit_;
  // With first 1s, attempt 3 gives 1s << 2 = 4s; past attempt 30 the base is simply the limit.
  if (attempt <= 30) base = std::min(limit_, first_ * (std::int64_t{1} << (attempt - 1)));
  const double drawn = jitter_ ? jitter_() : std::uniform_real_distribution<double>(0.75, 1.0)(random_);
  // Clamping keeps an injected jitter outside [0, 1] from pushing the pause above base or below
  // zero.
  const double factor = std::clamp(drawn, 0.0, 1.0);
  return Duration(static_cast<Duration::rep>(static_cast<double>(base.count()) * factor));
}

}  // namespace murvel::cloud
