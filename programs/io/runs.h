// The two conversion runs. Each opens its files, converts record by record,
// prints its progress, and returns the status the process ends with.
#pragma once

#include <cstdint>
#include <string>

#include "io/status.h"

namespace quillon {

struct RunOptions {
  bool decode = false;
  bool binary = false;  // no line-end or control-byte handling
  bool report = false;  // print each record's compression ratio
  bool compress = true;
  std::int16_t category = 0;  // only its low four bits are stored
  bool quiet = false;         // no banner, progress or ratio lines
  bool utf8 = false;          // the text side is UTF-8, the records the handheld's set
  std::string charset;        // the handheld's set by name; empty: the default set
  bool unwrap = false;        // re-flow hard-wrapped paragraphs
};

// Text file to database.
ExitStatus encodeFile(const char* textPath, const char* databasePath, const char* storyName,
                      const RunOptions& options);

// Database to text file. Of the options, binary, utf8 and charset count.
ExitStatus decodeFile(const char* databasePath, const char* textPath, const RunOptions& options);
inline ExitStatus decodeFile(const char* databasePath, const char* textPath, bool binary) {
  RunOptions options;
  options.decode = true;
  options.binary = binary;
  return decodeFile(databasePath, textPath, options);
}

// The handheld's character set the options name (--charset, or the
// default), or null when the name is unknown or not a single-byte set.
struct Charset;
const Charset* charsetOf(const RunOptions& options);

}  // namespace quillon
