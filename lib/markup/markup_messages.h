// The words of a book read out of its markup, once for the program and
// the library: why a book is refused, and what was left out of one read.
#pragma once

#include <string>
#include <vector>

#include "markup/markup_book.h"

namespace quillon {

// The reason a book is refused, as the line after "PATH: " says it
// ("the book is encrypted (DRM) and cannot be read"); "" for ok.
// textLimit: the limit the text passed, for tooLarge.
std::string markupRefusal(MarkupStatus status, std::uint64_t textLimit);

// A line each, without the path: spine files missing, items left out.
std::vector<std::string> markupNotes(const MarkupBook& book);

}  // namespace quillon
