// The worker pool when a stage runs out of memory: in any of the three
// stages, alone on the calling thread or beside helpers (where it may be
// any thread that runs short, or several at once), the run ends with
// status 4 and "out of memory" said once.
#include "io/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>

#include "io/status.h"

namespace quillon::test {
namespace {

enum class Stage { load, transform, store };

// 64 batches; the chosen stage throws std::bad_alloc from its fifth call
// on, on whichever thread runs it.
struct ShortOfMemory {
  Stage stage;
  std::atomic<int> calls{0};
  std::atomic<int> thrown{0};
  int loaded = 0;

  void maybeFail(Stage s) {
    if (s != stage || ++calls < 5) return;
    ++thrown;
    throw std::bad_alloc();
  }
  ExitStatus load(std::size_t, bool& ended) {
    ended = loaded == 64;
    if (ended) return ExitStatus::success;
    ++loaded;
    maybeFail(Stage::load);
    return ExitStatus::success;
  }
  void transform(std::size_t) { maybeFail(Stage::transform); }
  ExitStatus store(std::size_t) {
    maybeFail(Stage::store);
    return ExitStatus::success;
  }
};

TEST(Workers, StageOutOfMemoryEndsTheRunWithStatus4) {
  const struct {
    const char* label;
    Stage stage;
    unsigned helpers;
  } cases[] = {
      {"load, alone", Stage::load, 0},
      {"transform, alone", Stage::transform, 0},
      {"store, alone", Stage::store, 0},
      {"load, helpers", Stage::load, 3},
      {"transform, helpers", Stage::transform, 3},
      {"store, helpers", Stage::store, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ShortOfMemory run{c.stage};
    WorkerPool pool(c.helpers);
    testing::internal::CaptureStdout();
    const ExitStatus status = runPipeline(pool, run, c.helpers + 3);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_GT(run.thrown.load(), 0);
    EXPECT_EQ(status, ExitStatus::ioFailure);
    EXPECT_EQ(said, "out of memory\n");
  }
}

}  // namespace
}  // namespace quillon::test
