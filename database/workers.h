// Records are independent of one another, so a run transforms a batch of
// them on several cores while it writes the batch before and reads the
// batch after: the bytes and messages are those of a record-by-record run.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quillon {

// Records in one batch: enough to keep the cores busy, few enough that
// memory stays flat. A decoded record needs more blocks than an encoded one.
inline constexpr std::size_t kEncodeBatch = 16;
inline constexpr std::size_t kDecodeBatch = 10;

class WorkerPool {
 public:
  // Helpers beside the calling thread, by the machine's cores; none on a
  // single core. They start with the first batch of more than one record.
  WorkerPool();
  ~WorkerPool();  // waits for the tasks started
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts task(i) for each i < count on the helpers and returns; task
  // must live until finish.
  void start(std::size_t count, const std::function<void(std::size_t)>& task);
  // Runs what no helper has taken yet on the calling thread, then waits
  // for all. An exception from a task (an allocation that failed) is
  // thrown again here.
  void finish();

 private:
  void work();
  void takeTasks();

  unsigned helpers_;
  std::vector<std::thread> threads_;
  // A batch is handed out by raising the generation; the helpers and the
  // caller take task numbers from next_ until count_. Waiting is done on
  // the atomics themselves, which spin briefly before sleeping: batches
  // follow each other within microseconds.
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<unsigned> running_{0};  // helpers still in the current batch
  std::atomic<unsigned> generation_{0};
  std::atomic<bool> stopping_{false};
  std::mutex failureMutex_;
  std::exception_ptr failure_;
};

// Drives a run's batches through load (on this thread, in order: fills a
// batch and sets its count, 0 at the end), transform (on the helpers, one
// call per record) and store (on this thread, in order). Batch b + 1 is
// loaded and batch b - 1 stored while batch b is transformed. load and
// store return false to stop the run; so does runBatches. batches points
// to two batches.
template <class Batch, class Load, class Transform, class Store>
bool runBatches(WorkerPool& pool, Batch* batches, Load load, Transform transform, Store store) {
  const std::function<void(std::size_t)> tasks[2] = {
      [&](std::size_t k) { transform(batches[0], k); },
      [&](std::size_t k) { transform(batches[1], k); },
  };
  int current = 0;
  try {
    if (!load(batches[current])) return false;
    if (batches[current].count != 0) pool.start(batches[current].count, tasks[current]);
    while (batches[current].count != 0) {
      const int next = 1 - current;
      const bool loaded = load(batches[next]);
      pool.finish();
      if (!loaded) return false;
      if (batches[next].count != 0) pool.start(batches[next].count, tasks[next]);
      if (!store(batches[current])) {
        pool.finish();
        return false;
      }
      current = next;
    }
  } catch (...) {
    // The helpers may still be using tasks and batches: let them end first.
    try {
      pool.finish();
    } catch (...) {
    }
    throw;
  }
  return true;
}

}  // namespace quillon
