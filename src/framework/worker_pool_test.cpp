/*
 * Checks that the pool runs two tasks at once on threads other than the caller's. Also checks that
 * a throwing task neither stops its worker nor drops the tasks queued behind it.
 */
#include "framework/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace skiff {
namespace {

TEST(WorkerPool, RunsTasksAtTheSameTimeOffTheCallingThread) {
  WorkerPool pool(2);
  // With a single worker this latch would never open; the ten-second waits turn that deadlock into
  // a failure rather than a hang.
  std::latch both_running(2);
  std::promise<std::thread::id> first;
  std::promise<std::thread::id> second;
  // Each task waits for the other: they finish only if two threads run them at once.
  pool.spawn([&] {
    both_running.arrive_and_wait();
    first.set_value(std::this_thread::get_id());
  });
  pool.spawn([&] {
    both_running.arrive_and_wait();
    second.set_value(std::this_thread::get_id());
  });
  auto first_id = first.get_future();
  auto second_id = second.get_future();
  ASSERT_EQ(first_id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(second_id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto a = first_id.get();
  const auto b = second_id.get();
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::this_thread::get_id());
}

TEST(WorkerPool, AFailingTaskEndsAloneAndEveryQueuedTaskStillRuns) {
  std::atomic<int> ran = 0;
  {
    // One worker forces all fifty counting tasks onto the very thread whose first task threw.
    WorkerPool pool(1);
    pool.spawn([] { throw std::runtime_error("task failed"); });
    for (int i = 0; i < 50; ++i) pool.spawn([&] { ++ran; });
  }  // the destructor waits for the queue
  EXPECT_EQ(ran, 50);
}

}  // namespace
}  // namespace skiff
