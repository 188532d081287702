// Threads for request handlers. A handler may block (a command runs on its request's thread to
// its end), so each one gets a thread of its own; a thread that is done waits a while for the
// next handler, so that a request usually starts without a thread being made for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace murvel::http {

class Workers {
 public:
  // At most `maxIdle` threads wait for work, each for at most `idleTime` (short: a burst of
  // requests keeps them, and a daemon left alone soon holds only the threads it needs).
  explicit Workers(size_t maxIdle = 8, std::chrono::steady_clock::duration idleTime = std::chrono::seconds(2));
  // Idle threads end once they have waited out their time, also after the pool is gone.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `task` at once on an idle thread, or on a new one; throws std::system_error when no
  // thread can be started. The task must not throw.
  void run(std::function<void()> task);

  // Threads waiting for work now.
  size_t idle() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace murvel::http
