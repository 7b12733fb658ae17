// The worker pool when a stage runs out of memory: on the calling thread
// or on a helper, in any of the three stages, the run ends with status 4
// and "out of memory" said once, however many threads ran short.
#include "io/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "io/status.h"

namespace quillon::test {
namespace {

enum class Stage { load, transform, store };

// 64 batches; the chosen stage throws std::bad_alloc whenever it runs on
// the chosen side (the calling thread or a helper).
struct ShortOfMemory {
  Stage stage;
  bool onHelper;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> thrown{0};
  int loaded = 0;

  void maybeFail(Stage s) {
    if (s != stage || (std::this_thread::get_id() != caller) != onHelper) return;
    ++thrown;
    throw std::bad_alloc();
  }
  ExitStatus load(std::size_t, bool& ended) {
    ended = loaded == 64;
    if (!ended) ++loaded;
    maybeFail(Stage::load);
    return ExitStatus::success;
  }
  void transform(std::size_t) {
    // Long enough that every thread takes a share.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    maybeFail(Stage::transform);
  }
  ExitStatus store(std::size_t) {
    maybeFail(Stage::store);
    return ExitStatus::success;
  }
};

TEST(Workers, StageOutOfMemoryEndsTheRunWithStatus4) {
  const struct {
    const char* label;
    Stage stage;
    bool onHelper;
    unsigned helpers;
  } cases[] = {
      {"load, alone", Stage::load, false, 0},
      {"transform, alone", Stage::transform, false, 0},
      {"store, alone", Stage::store, false, 0},
      {"load, calling thread", Stage::load, false, 3},
      {"transform, calling thread", Stage::transform, false, 3},
      {"store, calling thread", Stage::store, false, 3},
      {"load, helper", Stage::load, true, 3},
      {"transform, helper", Stage::transform, true, 3},
      {"store, helper", Stage::store, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ShortOfMemory run{c.stage, c.onHelper};
    WorkerPool pool(c.helpers);
    testing::internal::CaptureStdout();
    const ExitStatus status = runPipeline(pool, run, c.helpers + 3);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_GT(run.thrown.load(), 0) << "the stage never ran there";
    EXPECT_EQ(status, ExitStatus::ioFailure);
    EXPECT_EQ(said, "out of memory\n");
  }
}

}  // namespace
}  // namespace quillon::test
