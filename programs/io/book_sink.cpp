/*
 * Lays out the engine's messages for the console by kind, passes its bytes to the output and keeps
 * the errno of a failed write for writeError().
 */
#include "io/book_sink.h"

#include <cerrno>
#include <string>

#include "io/console.h"

namespace quillon {

void ConsoleSink::message(MessageKind kind, std::string_view text) {
  // A string_view need not end in a NUL, which %s relies on, so the text is copied.
  const std::string t(text);
  switch (kind) {
    case MessageKind::refusal:
      warn("%s", t.c_str());
      return;
    case MessageKind::reason:
    case MessageKind::note:
      warn("\n%s\n", t.c_str());
      return;
    case MessageKind::identity:
      warn("\n%s: %s\n", path_, t.c_str());
      return;
    case MessageKind::warning:
      warn("\n%s", t.c_str());
      return;
    case MessageKind::problem:
      // sayProblem supplies the line feeds itself, so the format has none.
      sayProblem("%s: %s", path_, t.c_str());
      return;
    case MessageKind::general:
      sayProblem("%s", t.c_str());
      return;
    case MessageKind::name:
      warn("%s\n", t.c_str());
      return;
  }
}

bool ConsoleSink::write(const std::uint8_t* bytes, std::size_t n) {
  if (out_ && out_->write(bytes, n)) return true;
  writeError_ = errno;
  return false;
}

void ConsoleSink::recordDone(std::size_t record, std::size_t of) {
  sayRecordOf(lead_.c_str(), static_cast<int>(record), static_cast<int>(of));
}

}  // namespace quillon
