// The two conversion runs. Each opens its files, converts record by record,
// prints its progress, and returns the status the process ends with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/status.h"

namespace quillon {

struct RunOptions {
  bool decode = false;
  bool binary = false;  // no line-end or control-byte handling
  bool report = false;  // print each record's compression ratio
  bool compress = true;
  std::int16_t category = 0;      // only its low four bits are stored
  bool quiet = false;             // no banner, progress or ratio lines
  bool utf8 = false;              // the text side is UTF-8, the records the handheld's set
  std::string charset;            // the handheld's set by name; empty: the default set
  bool unwrap = false;            // re-flow hard-wrapped paragraphs
  bool unwrapAll = false;         // --unwrap=0: every line end the rule allows joined
  std::uint32_t unwrapWidth = 0;  // the wrap width of --unwrap=N; 0: found from the text
  bool lf = false;                // -d: line ends come back as LF
  bool ztxt = false;              // write a zTXT database instead of an e-text
  bool bookmarks = false;         // --bookmarks: the chapters found
  bool bookmarkLines = false;     // --bookmark-lines=REGEX
  std::string bookmarkExpression;
  std::string bookmarkList;  // --bookmark-list=FILE; empty: none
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

// What each file is, without converting it: one block per file on
// standard output. Status 0 when every file is a readable e-text.
ExitStatus describeFiles(const std::vector<const char*>& paths, const RunOptions& options);

// The handheld's character set the options name (--charset, or the
// default), or null when the name is unknown or not a single-byte set.
struct Charset;
const Charset* charsetOf(const RunOptions& options);

}  // namespace quillon
