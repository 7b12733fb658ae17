#include "database/workers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "database/platform.h"

namespace quillon {

namespace {

// More helpers than this gain little: reading and writing the file, on
// the calling thread, then dominate.
constexpr unsigned kMaxHelpers = 5;

}  // namespace

unsigned helpersFor(std::size_t records, std::size_t threshold) {
  if (records < threshold) return 0;
  // The cores this process may run on: helpers beyond them only take turns.
  unsigned cores = platform::usableCores();
  return cores > 1 ? std::min(cores - 1, kMaxHelpers) : 0;
}

WorkerPool::WorkerPool(unsigned helpers) : wanted_(helpers) {}

WorkerPool::~WorkerPool() {
  finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::takeRecords(std::unique_lock<std::mutex>& lock) {
  // The lock is held between records, dropped while one is transformed.
  while (batch_ && next_ < batch_->count) {
    Batch& batch = *batch_;
    const std::size_t k = next_++;
    const TransformRecord transform = transform_;
    const void* context = context_;
    lock.unlock();
    transform(context, batch, k);
    lock.lock();
  }
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::uint64_t seen = 0;
  for (;;) {
    // The generation, not a flag, says that a batch is new, so a helper
    // that was busy while the batch was handed out still takes part.
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    ++busy_;
    takeRecords(lock);
    if (--busy_ == 0) done_.notify_one();
  }
}

void WorkerPool::start(Batch& batch, TransformRecord transform, const void* context) {
  if (batch.count > 1 && !started_) {
    started_ = true;
    // Thread stacks are address space too: where a helper cannot be had,
    // the run goes on with the ones it has, or on this thread alone.
    try {
      threads_.reserve(wanted_);
      for (unsigned h = 0; h < wanted_; ++h) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch_ = &batch;
    transform_ = transform;
    context_ = context;
    next_ = 0;
    ++generation_;
  }
  if (!threads_.empty() && batch.count > 1) wake_.notify_all();
}

void WorkerPool::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!batch_) return;
  takeRecords(lock);
  done_.wait(lock, [&] { return busy_ == 0; });
  batch_ = nullptr;
}

}  // namespace quillon
