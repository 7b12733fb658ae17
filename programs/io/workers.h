// Records are independent of one another, so a run cuts them into batches
// and moves each batch through three stages: load (read it), transform,
// store (write it). Batches are loaded and stored one at a time and in
// order, transformed on any thread and in any order, so the bytes and
// messages are those of a record-by-record run while reading, the
// transforms and writing overlap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/status.h"

namespace quillon {

// What a run does with its batches. Each batch lives in a slot, one of a
// ring the run owns; batch b is in slot b % slots. load fills its slot
// with the next batch, or sets `ended` when the input has no more (the
// slot then holds nothing). transform works on a loaded slot, on any
// thread, several slots at once. store writes a transformed slot, which
// is then free for a later batch. No two loads run at once, nor two
// stores, but a load, a store and transforms may. A load or store that
// fails returns its status, and no stage starts after it; so does a stage
// that runs out of memory (std::bad_alloc), on any thread: the run then
// ends with "out of memory" and status 4.
struct Stages {
  void* run = nullptr;
  ExitStatus (*load)(void* run, std::size_t slot, bool& ended) = nullptr;
  void (*transform)(void* run, std::size_t slot) = nullptr;
  ExitStatus (*store)(void* run, std::size_t slot) = nullptr;
};

class WorkerPool {
 public:
  // At most `helpers` threads beside the calling one.
  explicit WorkerPool(unsigned helpers) : wanted_(helpers) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Moves every batch through the stages (once per pool), with `slots`
  // batches in flight at most, on the calling thread and the helpers;
  // returns once all are stored or a stage has failed, and the helpers
  // are gone. A helper that cannot be started leaves its share to the
  // others.
  ExitStatus run(const Stages& stages, std::size_t slots);

 private:
  enum class Task { none, load, transform, store };

  void work();
  // Runs one task; a memory failure in it sets memoryFailed.
  ExitStatus perform(Task task, std::size_t slot, bool& ended, bool& memoryFailed);
  Task choose(std::uint64_t& batch);
  bool storeReady() const;
  bool loadReady() const;
  bool finished() const;

  unsigned wanted_;
  Stages stages_;
  std::size_t slots_ = 1;

  // Every thread takes the most pressing task there is: storing the next
  // batch when it is transformed, then loading into a free slot, then
  // transforming. Batches [stored_, loaded_) are in slots; those from
  // taken_ on wait for a thread to transform them.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t loaded_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t stored_ = 0;
  std::vector<unsigned char> transformed_;  // by slot
  bool loading_ = false;
  bool storing_ = false;
  bool ended_ = false;
  unsigned idle_ = 0;  // threads asleep on wake_
  ExitStatus status_ = ExitStatus::success;
  bool memoryFailed_ = false;  // status_ came from a stage out of memory, not yet said
};

// Threads worth having beside the calling one for a run of `records`
// records in one direction: none below `threshold` records, where
// starting threads costs more than they give, then one for each
// `recordsPerHelper` records, up to `most`, and none on a single core.
unsigned helpersFor(std::size_t records, std::size_t threshold, std::size_t recordsPerHelper,
                    unsigned most);

// Writes a run's batches to its output in calls past the stream's
// buffer that end on a 64 KiB boundary of the file, keeping the rest for
// the next call: the system writes aligned blocks of that size much faster
// than any others. On a file that is synced at the end, what was written
// is also sent on its way to the disk every few megabytes, so that the
// sync finds little left; the sending is left to the thread that reads,
// which has time to spare, and not to the writing one.
class BatchWriter {
 public:
  // `at`: where in the file the first batch goes.
  BatchWriter(std::FILE* out, std::uint64_t at, bool writeBack);
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // False when the write failed (errno says why).
  bool write(const std::uint8_t* bytes, std::size_t n);
  // Writes what is kept; the stream is then used as before.
  bool finish();
  // Starts the write-back the writing asked for, if any; on any thread.
  void sendWritten();

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::FILE* out_;
  std::uint64_t at_;  // where in the file the kept bytes go
  bool writeBack_;
  std::size_t unsent_ = 0;  // bytes written since the last write-back was asked for
  std::atomic<bool> due_{false};
  std::unique_ptr<std::uint8_t[]> kept_;  // less than a block; none if it could not be had
  std::size_t keptLength_ = 0;
};

// The stages of a run object with load(slot, ended), transform(slot) and
// store(slot) members.
template <class Run>
ExitStatus runPipeline(WorkerPool& pool, Run& run, std::size_t slots) {
  Stages stages;
  stages.run = &run;
  stages.load = [](void* r, std::size_t slot, bool& ended) {
    return static_cast<Run*>(r)->load(slot, ended);
  };
  stages.transform = [](void* r, std::size_t slot) { static_cast<Run*>(r)->transform(slot); };
  stages.store = [](void* r, std::size_t slot) { return static_cast<Run*>(r)->store(slot); };
  return pool.run(stages, slots);
}

}  // namespace quillon
