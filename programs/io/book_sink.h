// What the engine says and makes during a run, on the console and into
// the run's output: each kind of message laid out as the program has
// always printed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/book.h"
#include "io/workers.h"

namespace quillon {

class ConsoleSink : public BookSink {
 public:
  // path: the file the messages are about; out: where the bytes go (may
  // be null when the run makes none through the engine).
  ConsoleSink(const char* path, BatchWriter* out) : path_(path), out_(out) {}
  void setOutput(BatchWriter* out) { out_ = out; }
  // The start of each progress line ("\rreconverting NAME: ").
  void setProgressLead(std::string lead) { lead_ = std::move(lead); }

  void message(MessageKind kind, std::string_view text) override;
  bool write(const std::uint8_t* bytes, std::size_t n) override;
  void recordDone(std::size_t record, std::size_t of) override;
  // The error of the write that failed.
  int writeError() const { return writeError_; }

 private:
  const char* path_;
  BatchWriter* out_;
  std::string lead_;
  int writeError_ = 0;
};

}  // namespace quillon
