#include "http/workers.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace murvel::http {

// One slot per idle thread, so that a task wakes exactly one thread.
struct Slot {
  std::condition_variable wake;
  std::function<void()> task;
};

struct Workers::State {
  State(size_t maxIdle, std::chrono::steady_clock::duration idleTime) : maxIdle(maxIdle), idleTime(idleTime) {}

  // Runs tasks until none comes within idleTime or enough threads wait already.
  void loop(std::function<void()> task) {
    Slot slot;
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mutex);
      if (idle.size() >= maxIdle) return;
      idle.push_back(&slot);
      // The newest idle thread is handed work first: its stack is warm, and the others age out.
      if (!slot.wake.wait_for(lock, idleTime, [&] { return slot.task != nullptr; })) {
        std::erase(idle, &slot);
        return;
      }
      task = std::move(slot.task);
    }
  }

  const size_t maxIdle;
  const std::chrono::steady_clock::duration idleTime;
  mutable std::mutex mutex;
  std::vector<Slot*> idle;
};

Workers::Workers(size_t maxIdle, std::chrono::steady_clock::duration idleTime)
    : state_(std::make_shared<State>(maxIdle, idleTime)) {}

Workers::~Workers() = default;

void Workers::run(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->idle.empty()) {
      Slot* slot = state_->idle.back();
      state_->idle.pop_back();
      slot->task = std::move(task);
      slot->wake.notify_one();
      return;
    }
  }
  std::thread([state = state_, task = std::move(task)]() mutable { state->loop(std::move(task)); }).detach();
}

size_t Workers::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

}  // namespace murvel::http
