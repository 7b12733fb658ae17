// PML, the eReader's markup, to plain text. Paragraphs and line ends stay
// as the markup has them (CR LF and CR become LF); a page break (\p, and
// the break before a \x chapter) ends the line; chapter marks (\x, \Xn and
// \Cn="title") become bookmarks at the start of their title; emphasis, font
// changes, alignment, indents, links, anchors, images, rules and soft
// hyphens are dropped, keeping the text they enclose; invisible text (\v)
// is left out; \aNNN (a windows-1252 code, decimal) and \UXXXX (a Unicode
// code point, hexadecimal) become their characters. The footnotes and
// sidebars that follow the text (<footnote ...>, <sidebar ...>) are left
// out, as is everything after the first of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "palm/palm_book.h"
#include "palm/palm_records.h"

namespace quillon {

struct PmlResult {
  bool notesLeftOut = false;  // footnotes or sidebars after the text
  bool openAtEnd = false;     // a tag or \v left open where the markup ends
};

// Converts the PML bytes (windows-1252) into text, appending bookmarks.
PmlResult pmlToText(std::span<const std::uint8_t> pml, PalmText& text,
                    std::vector<PalmBookmark>& bookmarks);

}  // namespace quillon
