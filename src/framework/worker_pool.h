#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skiff {

// The asynchronous runtime: a fixed set of worker threads that run tasks in the order they were
// spawned. Tasks must not touch GTK; they reach the main thread through AppHandle.
class WorkerPool {
 public:
  using Task = std::function<void()>;

  // `threads` 0 picks one per processor (at least two).
  explicit WorkerPool(std::size_t threads = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Tasks already spawned still run; the destructor waits for them.
  ~WorkerPool();

  // Queues a task and returns at once. Nobody waits for it; a task that throws ends alone, with
  // one line on standard error.
  void spawn(Task task);

  std::size_t thread_count() const { return threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace skiff
