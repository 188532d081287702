/*
 * Repeats a GET until any HTTP answer comes, each attempt time-limited, pausing longer after each
 * failure; plan.giveUp can stop it early.
 */
#include "remote/retry.h"

#include <thread>

#include "core/log.h"

namespace murvel::remote {

Result<net::HttpResponse> getRetry(net::HttpRequest request, const RetryPlan& plan) {
  request.method = "GET";
  // Connecting may never take longer than a whole attempt.
  request.limits.connect = std::min(request.limits.connect, plan.attemptLimit);
  request.limits.total = plan.attemptLimit;
  auto pause = plan.firstPause;
  Error last("no attempt made");
  for (int n = 1; n <= plan.maxAttempts; ++n) {
    log::printf("getRetry: attempting to GET '{}', attempt {}/{}", request.url, n, plan.maxAttempts);
    auto outcome = net::fetch(request);
    if (outcome.ok()) return std::move(outcome.response);
    last = outcome.failure->reason;
    log::printf("getRetry error: {}", last.text());
    if (plan.giveUp) {
      if (auto reason = plan.giveUp()) return *reason;
    }
    std::this_thread::sleep_for(pause);
    // Doubling: with the default 250 ms, pauses run 250, 500, 1000 ms and so on.
    pause *= 2;
  }
  return last;
}

}  // namespace murvel::remote
