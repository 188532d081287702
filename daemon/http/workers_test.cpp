#include "http/workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace murvel::http {
namespace {

using namespace std::chrono_literals;

std::thread::id runAndWait(Workers& workers) {
  std::promise<std::thread::id> ran;
  workers.run([&] { ran.set_value(std::this_thread::get_id()); });
  return ran.get_future().get();
}

void waitForIdle(const Workers& workers, size_t count) {
  for (int i = 0; i < 2000 && workers.idle() != count; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(workers.idle(), count);
}

// A thread that is done takes the next task; none is made for it.
TEST(Workers, AnIdleThreadTakesTheNextTask) {
  Workers workers;
  const auto first = runAndWait(workers);
  waitForIdle(workers, 1);
  EXPECT_EQ(runAndWait(workers), first);
  waitForIdle(workers, 1);
}

// Tasks never wait for each other: each blocked one holds its own thread, and only maxIdle of
// them stay once they are done; an idle thread ends after its time.
TEST(Workers, BlockingTasksEachGetAThreadAndIdleThreadsAreBounded) {
  Workers workers(2, 200ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::promise<void>> started(4);
  for (auto& s : started) {
    workers.run([&s, released] {
      s.set_value();
      released.wait();
    });
  }
  for (auto& s : started) ASSERT_EQ(s.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
  waitForIdle(workers, 2);
  waitForIdle(workers, 0);
}

}  // namespace
}  // namespace murvel::http
