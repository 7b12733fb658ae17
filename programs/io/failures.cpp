/*
 * Reports a failure on the console and returns the exit status for it, so that a caller can do
 * both in one return statement. The temporary-file and text-output cases choose between openFailed
 * and writeFailed.
 */
#include "io/failures.h"

#include <string>

#include "io/console.h"
#include "io/files.h"

namespace quillon {

ExitStatus openFailed(const char* message, const char* path, int error) {
  // warn adds no line feed; if message ends without one, sayProblem puts it in before the path.
  warn("%s", message);
  sayProblem("%s: %s", path, reasonText(error));
  return ExitStatus::cannotOpen;
}

ExitStatus readFailed(const char* path, int error) {
  sayProblem("%s: read failed: %s", path, reasonText(error));
  return ExitStatus::ioFailure;
}

ExitStatus writeFailed(const char* path, int error) {
  sayProblem("%s: write failed: %s", path, reasonText(error));
  return ExitStatus::ioFailure;
}

ExitStatus temporaryFailed(const char* message, TemporaryFault fault, int error) {
  const std::string folder = temporaryFolder();
  if (fault == TemporaryFault::create) return openFailed(message, folder.c_str(), error);
  return writeFailed(folder.c_str(), error);
}

ExitStatus openTextOutput(OutputFile& text, const char* textPath) {
  if (text.open(textPath, OutputFile::Access::append)) return ExitStatus::success;
  // "openin" is the message as it has always read; scripts match it.
  const std::string message = std::string("problem openin output file ") + textPath;
  // The open can fail on a temporary file instead; the reason then belongs to the temporary
  // folder, not to textPath.
  if (text.temporaryFault() != TemporaryFault::none) {
    return temporaryFailed(message.c_str(), text.temporaryFault(), text.error());
  }
  return openFailed(message.c_str(), textPath, text.error());
}

ExitStatus outOfMemory() {
  sayProblem("out of memory");
  return ExitStatus::ioFailure;
}

}  // namespace quillon
