// XHTML and HTML to text, as text_layout.h lays it out, read by libxml2's
// event (SAX) parsers: no tree is built, so a document costs its bytes
// and its text, at any depth of nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "markup/text_layout.h"

namespace quillon {

struct RenderedAnchor {
  std::string id;    // an element's id (or an a element's name)
  std::size_t mark;  // in the layout
};

struct RenderedHeading {
  int level;          // 1..3
  std::size_t mark;   // in the layout, at the heading's first character
  std::string title;  // its text, folded
};

class MarkupRenderer {
 public:
  explicit MarkupRenderer(TextLayout& layout) : layout_(layout) {}

  // A book's document: read as XML when it is well formed, else again,
  // from where it began, by the HTML parser (see MarkupDocument::xhtml).
  void renderXhtml(std::span<const std::uint8_t> bytes);
  // An HTML page, in UTF-8 (htmlToUtf8).
  void renderHtml(std::span<const std::uint8_t> utf8);

  // Of the documents rendered so far, in order.
  const std::vector<RenderedAnchor>& anchors() const { return anchors_; }
  const std::vector<RenderedHeading>& headings() const { return headings_; }
  // The text of the first title element (in a page's head), folded.
  const std::string& title() const { return title_; }

  // The event handlers' way in; not for other callers.
  struct Events;

 private:
  bool renderXml(std::span<const std::uint8_t> bytes);

  enum class Kind : std::uint8_t {
    inline_,
    skipped,
    block,
    line,
    pre,
    list,
    orderedList,
    item,
    row,
    cell,
    heading
  };
  struct Open {
    Kind kind;
    std::size_t mark;  // headings: where they start
    int level;
  };
  struct ListState {
    bool ordered;
    long long next;
  };

  void start(const char* name, const char* id, const char* alt, const char* start);
  void end();
  void characters(const char* text, int length);
  void entity(const char* name);

  TextLayout& layout_;
  std::vector<Open> open_;
  std::vector<ListState> lists_;
  std::vector<int> rowCells_;
  std::vector<RenderedAnchor> anchors_;
  std::vector<RenderedHeading> headings_;
  std::string title_;
  bool onlyEntityFaults_ = true;  // of the XML parse under way
  int skipped_ = 0;
  int pre_ = 0;
  bool inTitle_ = false;
  bool titleSpace_ = false;
};

}  // namespace quillon
