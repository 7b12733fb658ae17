// A Mobipocket book's HTML to text. Block elements (p, div, headings,
// list items, blockquote, table rows, mbp:pagebreak) end a paragraph, with
// an empty line between paragraphs; br ends a line; list items start with
// "• "; table cells are set apart by a tab; pre keeps its lines; head,
// script and style are left out; entities and character references are
// decoded; white space is folded as HTML does.
//
// The table of contents becomes bookmarks: the links (<a filepos=N>) of
// the page the guide names as the contents (<reference type="toc"
// filepos=N>), each at the text where its target lies; a book without one
// gets its h1 and h2 headings.
//
// This is the book's one way from HTML to text, behind a single call, so
// that the renderer of EPUB and HTML books can take its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "palm/palm_book.h"
#include "palm/palm_records.h"

namespace quillon {

// html: the book's text records decoded; its bytes are those of the
// PalmText's set (or UTF-8 where it has none).
void renderMobiHtml(std::span<const std::uint8_t> html, PalmText& text,
                    std::vector<PalmBookmark>& bookmarks);

}  // namespace quillon
