// getRetry: GET until a request gets any HTTP answer, with growing pauses between attempts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "core/error.h"
#include "net/client.h"

namespace murvel::remote {

struct RetryPlan {
  int maxAttempts = 10;
  std::chrono::milliseconds firstPause{250};  // doubled after each failed attempt
  std::chrono::milliseconds attemptLimit{std::chrono::seconds(10)};
  // Asked after a failed attempt; an error ends the retries with it (the way is gone for good).
  std::function<MaybeError()> giveUp;
};

// The first answer, whatever its status, or the last failure.
Result<net::HttpResponse> getRetry(net::HttpRequest request, const RetryPlan& plan);

}  // namespace murvel::remote
