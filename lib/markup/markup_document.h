// Markup parsed by libxml2 into a tree, read safely: no entity is
// expanded, no DTD loaded, nothing fetched from a file or the network;
// the parser's own messages are kept quiet.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

class MarkupDocument {
 public:
  MarkupDocument() = default;
  ~MarkupDocument();
  MarkupDocument(MarkupDocument&& other) noexcept;
  MarkupDocument& operator=(MarkupDocument&& other) noexcept;
  MarkupDocument(const MarkupDocument&) = delete;
  MarkupDocument& operator=(const MarkupDocument&) = delete;

  bool parsed() const { return doc_ != nullptr; }
  _xmlNode* root() const;

  // XML (the archive's package files): a document that is not well formed
  // gives none, unless repair, when the parser's recovery gives what it
  // can (package documents with a stray '&' are common).
  static MarkupDocument xml(std::span<const std::uint8_t> bytes, bool repair = false);
  // HTML by the HTML parser, which repairs what it finds, as browsers do:
  // bytes in UTF-8 (see htmlToUtf8).
  static MarkupDocument html(std::span<const std::uint8_t> utf8);
  // A book's XHTML: as XML where it is well formed (so that <script/> and
  // the like close where they stand), else as HTML (undeclared entities
  // such as &nbsp;, tags left open, nesting too deep for the XML parser).
  static MarkupDocument xhtml(std::span<const std::uint8_t> bytes);

 private:
  explicit MarkupDocument(_xmlDoc* doc) : doc_(doc) {}
  _xmlDoc* doc_ = nullptr;
};

// The encoding of an HTML file as browsers find it: a byte order mark, a
// charset named near the start (meta, or an XML declaration's encoding),
// valid UTF-8, else windows-1252; and the file turned into UTF-8 by it.
// A set this program does not know is read as windows-1252.
std::string htmlToUtf8(std::span<const std::uint8_t> bytes);

// Local name of an element (no prefix), lower case for comparisons.
bool isElement(const _xmlNode* node, std::string_view name);
// An attribute's value by local name (any namespace), "" when missing.
std::string attribute(const _xmlNode* node, std::string_view name);
// The text below node, whitespace folded to single spaces and trimmed.
// Iterative: any depth.
std::string foldedText(const _xmlNode* node);

// Visits the elements at and below top in document order, without
// recursion (any depth): enter(node) says whether to visit its children,
// leave(node) comes after them. The children of entity references (their
// declarations' content) are never visited.
template <class Enter, class Leave>
void walkElements(const xmlNode* top, Enter enter, Leave leave) {
  if (top == nullptr) return;
  const xmlNode* n = top;
  for (;;) {
    const bool element = n->type == XML_ELEMENT_NODE;
    if (element && enter(n) && n->children != nullptr) {
      n = n->children;
      continue;
    }
    // n is done: leave it and each parent whose last child it is.
    for (;;) {
      if (n->type == XML_ELEMENT_NODE) leave(n);
      if (n == top) return;
      if (n->next != nullptr) {
        n = n->next;
        break;
      }
      n = n->parent;
    }
  }
}

}  // namespace quillon
