// Exit statuses, one table for the whole program.
#pragma once

namespace quillon {

enum class ExitStatus : int {
  success = 0,
  usage = 1,        // too few arguments; the usage text was printed
  cannotOpen = 2,   // a file cannot be opened, or both paths name one file
  badDatabase = 3,  // not a text database, or damaged
  ioFailure = 4,    // a read or write failed, or the text is too large
};

}  // namespace quillon
