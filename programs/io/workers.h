// Records are independent of one another, so a run transforms a batch of
// them on several cores while it writes the batch before and reads the
// batch after: the bytes and messages are those of a record-by-record run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "io/status.h"
#include "record/record_buffer.h"

namespace quillon {

// Records in one batch: enough to keep the cores busy, few enough that
// memory stays flat. A decoded record needs more blocks than an encoded
// one, so the reader fills its batches with fewer.
inline constexpr std::size_t kBatchCapacity = 16;
inline constexpr std::size_t kEncodeBatch = 16;
inline constexpr std::size_t kDecodeBatch = 10;

// One batch of records in flight, for either direction. Each record keeps
// the figures its run reports about it.
struct Batch {
  struct Note {
    std::size_t readLength = 0;     // bytes read for the record
    bool lfFollows = false;         // the next piece of the text begins with LF
    std::size_t textLength = 0;     // bytes of text the record holds
    std::size_t decodedLength = 0;  // bytes the decoder produced
    bool decodedStartsWithLf = false;
    bool decodedEndsWithCr = false;
    DecodeOutcome outcome = DecodeOutcome::sound;
  };
  RecordBuffer records[kBatchCapacity];
  Note notes[kBatchCapacity];
  std::size_t count = 0;
};

// Transforms record k of a batch; called on any thread, never for the same
// k twice at once.
using TransformRecord = void (*)(const void* context, Batch& batch, std::size_t k);

class WorkerPool {
 public:
  // At most `helpers` threads beside the calling one, started with the
  // first batch of more than one record. A helper that cannot be started
  // leaves its share to the others and to the calling thread.
  explicit WorkerPool(unsigned helpers);
  ~WorkerPool();  // waits for the work handed out
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands out the records of batch; returns at once.
  void start(Batch& batch, TransformRecord transform, const void* context);
  // Transforms what no helper has taken on the calling thread, then waits
  // for the helpers.
  void finish();

 private:
  void work();
  void takeRecords(Batch& batch, TransformRecord transform, const void* context);

  unsigned wanted_;
  bool started_ = false;
  std::vector<std::thread> threads_;

  // The batch being handed out and the next record to take. A helper
  // sleeps on wake_ between batches; the caller sleeps on done_ until no
  // helper is in the batch.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Batch* batch_ = nullptr;
  TransformRecord transform_ = nullptr;
  const void* context_ = nullptr;
  std::atomic<std::size_t> next_{0};
  unsigned busy_ = 0;             // helpers inside the current batch
  std::uint64_t generation_ = 0;  // raised for each batch handed out
  bool stopping_ = false;
};

// Helpers worth starting for a run of `records` records in one direction:
// none below `threshold` records, where starting threads costs more than
// they give, then one for each `recordsPerHelper` records, and none on a
// single core.
unsigned helpersFor(std::size_t records, std::size_t threshold, std::size_t recordsPerHelper);

// Drives a run's batches through its three stages: run.load(batch) fills
// a batch on the calling thread, in order (count 0 at the end);
// run.transform(batch, k) transforms one record on any thread;
// run.store(batch) writes a batch on the calling thread, in order. Batch
// b + 1 is loaded and batch b - 1 stored while batch b is transformed,
// alternating between the two batches given. A load or store that fails
// returns its status, which ends the run once the helpers are out.
template <class Run>
ExitStatus runBatches(WorkerPool& pool, Batch& first, Batch& second, Run& run) {
  const TransformRecord transform = [](const void* context, Batch& batch, std::size_t k) {
    static_cast<const Run*>(context)->transform(batch, k);
  };
  Batch* current = &first;
  Batch* next = &second;
  ExitStatus status = run.load(*current);
  if (status != ExitStatus::success) return status;
  if (current->count != 0) pool.start(*current, transform, &run);
  while (current->count != 0) {
    status = run.load(*next);
    pool.finish();
    if (status != ExitStatus::success) return status;
    if (next->count != 0) pool.start(*next, transform, &run);
    status = run.store(*current);
    if (status != ExitStatus::success) {
      pool.finish();
      return status;
    }
    std::swap(current, next);
  }
  return ExitStatus::success;
}

}  // namespace quillon
