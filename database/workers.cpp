#include "database/workers.h"

#include <algorithm>
#include <utility>

namespace quillon {

namespace {

// More helpers than this gain little: reading and writing the file, on
// the calling thread, then dominate.
constexpr unsigned kMaxHelpers = 7;

}  // namespace

WorkerPool::WorkerPool() {
  unsigned cores = std::thread::hardware_concurrency();
  helpers_ = cores > 1 ? std::min(cores - 1, kMaxHelpers) : 0;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::takeTasks(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    std::size_t i = next_++;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*task_)(i);
    } catch (...) {
      // An exception must not end a helper thread; the caller gets it.
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
  }
}

void WorkerPool::work() {
  unsigned seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    takeTasks(lock);
    if (--running_ == 0) done_.notify_one();
  }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count <= 1 || helpers_ == 0) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  if (threads_.empty()) {
    for (unsigned h = 0; h < helpers_; ++h) threads_.emplace_back([this] { work(); });
  }
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  running_ = helpers_;
  ++generation_;
  start_.notify_all();
  takeTasks(lock);
  done_.wait(lock, [&] { return running_ == 0; });
  task_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace quillon
