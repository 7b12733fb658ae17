#include "io/workers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "io/platform.h"

namespace quillon {

namespace {

// More helpers than this gain little: reading and writing the file, on
// the calling thread, then dominate.
constexpr unsigned kMaxHelpers = 5;

}  // namespace

unsigned helpersFor(std::size_t records, std::size_t threshold, std::size_t recordsPerHelper) {
  if (records < threshold) return 0;
  // Each helper costs its start and a wake-up per batch: one for every
  // recordsPerHelper records, up to the cores there are.
  unsigned cores = platform::usableCores();
  std::size_t worth = records / recordsPerHelper;
  return cores > 1 ? static_cast<unsigned>(std::min<std::size_t>({cores - 1, kMaxHelpers, worth}))
                   : 0;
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

void WorkerPool::takeRecords(Batch& batch, TransformRecord transform, const void* context) {
  // Records are taken without the lock: a batch is handed out only once
  // no helper is left in the one before, so next_ counts this batch's.
  for (std::size_t k; (k = next_.fetch_add(1, std::memory_order_relaxed)) < batch.count;) {
    transform(context, batch, k);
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
    if (!batch_) continue;  // finished before this helper woke
    Batch& batch = *batch_;
    const TransformRecord transform = transform_;
    const void* context = context_;
    ++busy_;
    lock.unlock();
    takeRecords(batch, transform, context);
    lock.lock();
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
    next_.store(0, std::memory_order_relaxed);
    ++generation_;
  }
  if (!threads_.empty() && batch.count > 1) wake_.notify_all();
}

void WorkerPool::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!batch_) return;
  Batch& batch = *batch_;
  const TransformRecord transform = transform_;
  const void* context = context_;
  lock.unlock();
  takeRecords(batch, transform, context);
  lock.lock();
  done_.wait(lock, [&] { return busy_ == 0; });
  batch_ = nullptr;
}

}  // namespace quillon
