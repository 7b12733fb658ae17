// A book in markup given where a text goes (an EPUB, an HTML page, found
// by their content): read into the UTF-8 text the writer run then stores
// as under --utf8, its problems reported as the program reports them.
#pragma once

#include <string>

#include "bookmarks/bookmark_list.h"
#include "io/files.h"
#include "io/status.h"
#include "markup/markup_book.h"

namespace quillon {

enum class MarkupKind { none, epub, html };

struct MarkupInput {
  MarkupKind kind = MarkupKind::none;
  MarkupBook book;
};

// Looks at the start of raw (rewound after) and, for an EPUB or an HTML
// page, reads it whole into input.book, leaving raw alone. A ZIP file that
// holds no EPUB is left to the text run, as before. A book that cannot be
// read gives its status (3, or 4 for a text too large) with its message.
ExitStatus readMarkupInput(InputFile& raw, const char* path, MarkupInput& input);

// The messages of a book read: spine files missing, items left out.
void reportMarkupNotes(const char* path, const MarkupInput& input);

// A book's table of contents as a bookmark list: each entry at its place
// in the text, named by its title (UTF-8, as the text is).
std::vector<ListedBookmark> contentsAsList(const MarkupBook& book);

// A story name from a file's path: its last part without the extension.
std::string fileStem(const char* path);

// Whether the file at path is an EPUB or an HTML page by its content (for
// the story name that it may leave out). Standard input is not looked at.
bool isMarkupFile(const char* path);

}  // namespace quillon
