// Records are independent of one another, so a run transforms a batch of
// them on several cores at once, then writes them in order: the bytes and
// messages are those of a record-by-record run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon {

// Records a run reads before transforming them together: enough to keep
// the cores busy, few enough that memory stays flat.
inline constexpr std::size_t kBatchRecords = 32;

class WorkerPool {
 public:
  // Helpers beside the calling thread, by the machine's cores; none on a
  // single core. They start on the first batch of more than one record.
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls task(i) once for each i < count, on the helpers and the calling
  // thread; returns when every call has returned. An exception from a task
  // (an allocation that failed) is thrown again here.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  void work();
  void takeTasks(std::unique_lock<std::mutex>& lock);

  unsigned helpers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;     // next task to hand out
  std::size_t running_ = 0;  // helpers still in the current batch
  unsigned generation_ = 0;
  std::exception_ptr failure_;
  bool stopping_ = false;
};

}  // namespace quillon
