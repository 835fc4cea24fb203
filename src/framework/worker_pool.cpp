/*
 * Runs queued tasks first in, first out on a fixed set of threads started in the constructor.
 * spawn pushes under the mutex and wakes one worker; each worker pops a task under the lock and
 * runs it outside the lock. A worker ends only once stopping_ is set and the queue is empty, so
 * destruction drains the queue before joining.
 */
#include "framework/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace skiff {

WorkerPool::WorkerPool(std::size_t threads) {
  // hardware_concurrency may report 0, and the max turns that into 2; 8 processors give 8 threads.
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // This is reached with an empty queue only when stopping_ is set, because the wait predicate
      // otherwise guarantees a task.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "skiff: a background task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "skiff: a background task failed\n");
    }
  }
}

}  // namespace skiff
