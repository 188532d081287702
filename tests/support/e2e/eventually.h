// Waiting for a condition that another process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace murvel::e2e {

// Checks `holds` every 20 ms until it is true or `timeoutMs` have passed; tells whether it held.
template <class Pred>
bool eventually(Pred holds, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace murvel::e2e
