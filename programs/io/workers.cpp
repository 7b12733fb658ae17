#include "io/workers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "io/failures.h"
#include "io/platform.h"

namespace quillon {

namespace {

// Bytes written between two write-backs: a few calls for a large text,
// none for a book.
constexpr std::size_t kWriteBackStep = std::size_t{4} << 20;

}  // namespace

BatchWriter::BatchWriter(std::FILE* out, std::uint64_t at, bool writeBack)
    : out_(out), at_(at), writeBack_(writeBack), kept_(new (std::nothrow) std::uint8_t[kBlock]) {}

bool BatchWriter::write(const std::uint8_t* bytes, std::size_t n) {
  // The kept bytes and the new ones go up to the last block boundary they
  // reach; the rest, less than a block, is kept. Only the first call can
  // start off a boundary.
  const std::uint64_t start = at_ + keptLength_;
  const std::uint64_t boundary = kept_ ? (start + n) / kBlock * kBlock : start + n;
  std::size_t passed = 0;
  if (boundary > at_) {
    passed = static_cast<std::size_t>(boundary - start);
    if (!platform::writeThrough(out_, kept_.get(), keptLength_, bytes, passed)) return false;
    unsent_ += keptLength_ + passed;
    keptLength_ = 0;
    at_ = boundary;
  }
  if (n != passed) std::memcpy(kept_.get() + keptLength_, bytes + passed, n - passed);
  keptLength_ += n - passed;
  if (writeBack_ && unsent_ >= kWriteBackStep) {
    due_.store(true, std::memory_order_relaxed);
    unsent_ = 0;
  }
  return true;
}

bool BatchWriter::finish() {
  if (keptLength_ == 0) return true;
  const bool ok = platform::writeThrough(out_, kept_.get(), keptLength_, nullptr, 0);
  at_ += keptLength_;
  keptLength_ = 0;
  return ok;
}

void BatchWriter::sendWritten() {
  if (due_.exchange(false, std::memory_order_relaxed)) platform::startWriteBack(out_);
}

unsigned helpersFor(std::size_t records, std::size_t threshold, std::size_t recordsPerHelper,
                    unsigned most) {
  if (records < threshold) return 0;
  // Each helper costs its start and its wake-ups: one for every
  // recordsPerHelper records, up to the cores there are.
  unsigned cores = platform::usableCores();
  std::size_t worth = records / recordsPerHelper;
  return cores > 1 ? static_cast<unsigned>(std::min<std::size_t>({cores - 1, most, worth})) : 0;
}

ExitStatus WorkerPool::run(const Stages& stages, std::size_t slots) {
  stages_ = stages;
  slots_ = std::max<std::size_t>(slots, 1);
  try {
    transformed_.assign(slots_, 0);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  std::vector<std::thread> threads;
  if (slots_ > 1) {
    // Thread stacks are address space too: where a helper cannot be had,
    // the run goes on with the ones it has, or on this thread alone.
    try {
      threads.reserve(wanted_);
      for (unsigned h = 0; h < wanted_; ++h) threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  work();
  for (auto& t : threads) t.join();
  // Said once, whichever threads ran short.
  if (memoryFailed_) return outOfMemory();
  return status_;
}

bool WorkerPool::finished() const {
  return status_ != ExitStatus::success || (ended_ && !loading_ && stored_ == loaded_);
}

bool WorkerPool::storeReady() const {
  return !storing_ && stored_ < loaded_ && transformed_[stored_ % slots_];
}

bool WorkerPool::loadReady() const { return !loading_ && !ended_ && loaded_ - stored_ < slots_; }

WorkerPool::Task WorkerPool::choose(std::uint64_t& batch) {
  if (status_ != ExitStatus::success) return Task::none;
  // Storing first: it frees a slot and keeps the output moving; then
  // loading, so that the transforms never wait for input.
  if (storeReady()) {
    storing_ = true;
    batch = stored_;
    return Task::store;
  }
  if (loadReady()) {
    loading_ = true;
    batch = loaded_;
    return Task::load;
  }
  if (taken_ < loaded_) {
    batch = taken_++;
    return Task::transform;
  }
  return Task::none;
}

ExitStatus WorkerPool::perform(Task task, std::size_t slot, bool& ended, bool& memoryFailed) {
  // An exception leaving a helper's thread ends the process; leaving the
  // calling one, it would pass the helpers still running. A stage that
  // runs out of memory fails as any other does.
  try {
    switch (task) {
      case Task::load:
        return stages_.load(stages_.run, slot, ended);
      case Task::transform:
        stages_.transform(stages_.run, slot);
        break;
      case Task::store:
        return stages_.store(stages_.run, slot);
      case Task::none:
        break;
    }
  } catch (const std::bad_alloc&) {
    memoryFailed = true;
    return ExitStatus::ioFailure;
  }
  return ExitStatus::success;
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::uint64_t batch = 0;
    const Task task = choose(batch);
    if (task == Task::none) {
      if (finished()) break;
      ++idle_;
      wake_.wait(lock);
      --idle_;
      continue;
    }
    // Work left beside this task goes to a sleeping thread: one wake-up
    // per batch at most, and none while every thread is busy.
    if (idle_ != 0 && (storeReady() || loadReady() || taken_ < loaded_)) wake_.notify_one();
    const std::size_t slot = static_cast<std::size_t>(batch % slots_);
    lock.unlock();
    bool ended = false;
    bool memoryFailed = false;
    const ExitStatus status = perform(task, slot, ended, memoryFailed);
    lock.lock();
    if (memoryFailed && status_ == ExitStatus::success) memoryFailed_ = true;
    if (task == Task::load) {
      loading_ = false;
      if (ended) {
        ended_ = true;
      } else if (status == ExitStatus::success) {
        ++loaded_;
      }
    } else if (task == Task::transform) {
      transformed_[slot] = 1;
    } else if (task == Task::store) {
      storing_ = false;
      transformed_[slot] = 0;
      ++stored_;
    }
    if (status != ExitStatus::success && status_ == ExitStatus::success) status_ = status;
  }
  // The run is over: threads still asleep wake to find it so.
  wake_.notify_all();
}

}  // namespace quillon
