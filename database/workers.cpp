#include "database/workers.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace quillon {

namespace {

// More helpers than this gain little: reading and writing the file, on
// the calling thread, then dominate.
constexpr unsigned kMaxHelpers = 5;

// The cores this process may run on: fewer than the machine has when it
// is confined (taskset, a container's cpuset), and helpers beyond them
// only take turns.
unsigned usableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

WorkerPool::WorkerPool() {
  unsigned cores = usableCores();
  helpers_ = cores > 1 ? std::min(cores - 1, kMaxHelpers) : 0;
}

WorkerPool::~WorkerPool() {
  // Tasks already handed out are finished first: they use the run's
  // buffers, which outlive the pool.
  for (unsigned r; (r = running_.load(std::memory_order_acquire)) != 0;) running_.wait(r);
  stopping_.store(true, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::takeTasks() {
  for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) {
    try {
      (*task_)(i);
    } catch (...) {
      // An exception must not end a helper thread; the caller gets it.
      std::lock_guard<std::mutex> lock(failureMutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

void WorkerPool::work() {
  unsigned seen = 0;
  for (;;) {
    generation_.wait(seen, std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    takeTasks();
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_all();
  }
}

void WorkerPool::start(std::size_t count, const std::function<void(std::size_t)>& task) {
  task_ = &task;
  count_ = count;
  next_.store(0, std::memory_order_relaxed);
  if (count <= 1 || helpers_ == 0) return;  // finish runs it here
  if (threads_.empty()) {
    for (unsigned h = 0; h < helpers_; ++h) threads_.emplace_back([this] { work(); });
  }
  running_.store(helpers_, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
}

void WorkerPool::finish() {
  if (!task_) return;
  takeTasks();
  for (unsigned r; (r = running_.load(std::memory_order_acquire)) != 0;) running_.wait(r);
  task_ = nullptr;
  std::lock_guard<std::mutex> lock(failureMutex_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace quillon
