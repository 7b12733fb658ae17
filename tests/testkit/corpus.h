// The public-domain corpus that tests and benchmarks use when it is there:
// the .txt files of the folder QUILLON_CORPUS names, else of
// ../shared/corpus beside the source tree. Nothing may need it.
#pragma once

#include <string>
#include <vector>

#include "testkit/bytes.h"

namespace quillon::testkit {

struct NamedText {
  std::string name;  // the file's name
  Bytes bytes;
};

// The folder the corpus is looked for in, for messages.
std::string corpusFolder(const std::string& sourceDir);

// Its non-empty texts in name order; none when the folder is missing.
std::vector<NamedText> corpusTexts(const std::string& sourceDir);

}  // namespace quillon::testkit
