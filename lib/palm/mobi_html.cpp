/*
 * Turns a Mobipocket book's HTML into plain text in a PalmText, together with a sorted list of
 * bookmarks. A first pass collects the byte positions that filepos attributes name; a second walks
 * the HTML once, writing text and noting how long the text is when each position is passed.
 * Characters, entities and tags share one pending-space flag, so white space collapses across
 * them. Links inside the contents page become bookmarks through those noted offsets, and h1/h2
 * headings serve when no such link was found. The end of the text is trimmed last, and the
 * bookmarks are then clamped to it.
 */
#include "palm/mobi_html.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace quillon {

namespace {

struct Tag {
  std::string name;  // lower case, without the '/' of a closing tag
  bool closing = false;
  std::vector<std::pair<std::string, std::string>> attributes;  // names lower case
  std::size_t end = 0;                                          // just past the '>'

  // The first attribute of that name wins. The view points into this Tag, so it must not outlive
  // it, and a missing attribute looks the same as an empty one.
  std::string_view attribute(std::string_view key) const {
    for (auto& [k, v] : attributes) {
      if (k == key) return v;
    }
    return {};
  }
};

char lower(std::uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }
bool isSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The tag at html[i] == '<'; false when it is no tag (a '<' of the text).
bool parseTag(std::span<const std::uint8_t> html, std::size_t i, Tag& tag) {
  const std::size_t n = html.size();
  std::size_t p = i + 1;
  tag = Tag{};
  if (p < n && html[p] == '/') {
    tag.closing = true;
    ++p;
  }
  while (p < n && (std::isalnum(html[p]) || html[p] == ':' || html[p] == '-' || html[p] == '_')) {
    tag.name += lower(html[p++]);
  }
  if (tag.name.empty()) return false;
  // Each turn consumes at least one byte. A '/' is skipped like a space, so "<br/>" gives the name
  // "br" and no attributes.
  while (p < n && html[p] != '>') {
    if (isSpace(html[p]) || html[p] == '/') {
      ++p;
      continue;
    }
    std::string key;
    while (p < n && !isSpace(html[p]) && html[p] != '=' && html[p] != '>' && html[p] != '/') {
      key += lower(html[p++]);
    }
    // Reached on a '=' with no name before it; without the step forward the loop would stand still
    // here.
    if (key.empty()) {
      ++p;
      continue;
    }
    while (p < n && isSpace(html[p])) ++p;
    std::string value;
    if (p < n && html[p] == '=') {
      ++p;
      while (p < n && isSpace(html[p])) ++p;
      if (p < n && (html[p] == '"' || html[p] == '\'')) {
        // A quoted value may hold '>' and spaces; it ends only at the same quote or at the end of
        // the HTML.
        std::uint8_t q = html[p++];
        while (p < n && html[p] != q) value += static_cast<char>(html[p++]);
        if (p < n) ++p;
      } else {
        while (p < n && !isSpace(html[p]) && html[p] != '>') value += static_cast<char>(html[p++]);
      }
    }
    tag.attributes.emplace_back(std::move(key), std::move(value));
  }
  tag.end = p < n ? p + 1 : n;
  return true;
}

// The end of the element whose content is left out, from i: past
// </name ...>, or the end of the text.
std::size_t skipElement(std::span<const std::uint8_t> html, std::size_t i, std::string_view name) {
  // The loop's bound keeps the reads of html[p + 2 + k] inside the HTML. The name must be given in
  // lower case, since only the HTML's side is lowered.
  for (std::size_t p = i; p + 2 + name.size() <= html.size(); ++p) {
    if (html[p] != '<' || html[p + 1] != '/') continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(html[p + 2 + k]) == name[k];
    if (!same) continue;
    const std::uint8_t* close =
        static_cast<const std::uint8_t*>(std::memchr(html.data() + p, '>', html.size() - p));
    return close ? static_cast<std::size_t>(close - html.data()) + 1 : html.size();
  }
  return html.size();
}

// Decimal digits only, leading zeros allowed: "0000012345" gives 12345. The limit of 12 digits
// keeps v far below 2^64, so the sum needs no overflow check. After false, v may hold a partial
// value.
bool parseNumber(std::string_view s, std::uint64_t& v) {
  v = 0;
  if (s.empty() || s.size() > 12) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

struct Entity {
  const char* name;
  char32_t c;
};
// Names are matched with their case ("auml" and "Auml" differ). A code of 0 marks an entity that
// is known but writes nothing.
constexpr Entity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", ' '},     {"shy", 0},        {"mdash", 0x2014}, {"ndash", 0x2013}, {"hellip", 0x2026},
    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bull", 0x2022},
    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"deg", 0xB0},     {"middot", 0xB7},
    {"laquo", 0xAB},   {"raquo", 0xBB},   {"eacute", 0xE9},  {"egrave", 0xE8},  {"ecirc", 0xEA},
    {"aacute", 0xE1},  {"agrave", 0xE0},  {"acirc", 0xE2},   {"auml", 0xE4},    {"ouml", 0xF6},
    {"uuml", 0xFC},    {"szlig", 0xDF},   {"ccedil", 0xE7},  {"iacute", 0xED},  {"oacute", 0xF3},
    {"uacute", 0xFA},  {"ntilde", 0xF1},  {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},
    {"Eacute", 0xC9},  {"euro", 0x20AC},  {"pound", 0xA3},   {"sect", 0xA7},    {"para", 0xB6},
};

bool isBlock(std::string_view n) {
  static constexpr const char* kBlocks[] = {"p",          "div",
                                            "h1",         "h2",
                                            "h3",         "h4",
                                            "h5",         "h6",
                                            "blockquote", "ul",
                                            "ol",         "dl",
                                            "dt",         "dd",
                                            "table",      "tr",
                                            "center",     "section",
                                            "article",    "header",
                                            "footer",     "nav",
                                            "address",    "hr",
                                            "pre",        "mbp:pagebreak",
                                            "body",       "html",
                                            "figure",     "aside"};
  for (const char* b : kBlocks) {
    if (n == b) return true;
  }
  return false;
}

// Good for one run(): the target cursor, the pending space and the contents range are never set
// back. The HTML, the text and the bookmark list are borrowed and must outlive it.
class HtmlRenderer {
 public:
  HtmlRenderer(std::span<const std::uint8_t> html, PalmText& text, std::vector<PalmBookmark>& marks)
      : html_(html), text_(text), marks_(marks) {}

  void run() {
    findTargets();
    std::size_t i = 0;
    while (i < html_.size() && !text_.full()) {
      // Done before the byte at i is handled, so a target gets the offset where its own content
      // begins. A target inside a tag is mapped at the next stop: with a tag at 100 to 109, target
      // 105 is mapped at 110, after the tag's effect.
      mapTargets(i);
      std::uint8_t c = html_[i];
      if (c == '<') {
        i = markup(i);
      } else if (c == '&') {
        i = entity(i);
      } else {
        character(c);
        ++i;
      }
    }
    // If the text filled up early, the targets not yet reached within the HTML get the text's
    // present size. This has to come before finishBookmarks(), which reads the offsets.
    mapTargets(html_.size());
    finishBookmarks();
  }

 private:
  // Every filepos a link names, and where the guide's contents page starts.
  void findTargets() {
    Tag tag;
    for (std::size_t i = 0; i < html_.size(); ++i) {
      if (html_[i] != '<' || !parseTag(html_, i, tag)) continue;
      std::uint64_t v;
      if (parseNumber(tag.attribute("filepos"), v)) {
        targets_.push_back(v);
        if (tag.name == "reference" && tag.attribute("type") == "toc" && tocStart_ == kNone)
          tocStart_ = v;
      }
      // The loop's ++i then lands just past the tag.
      i = tag.end - 1;
    }
    // mapTargets() moves one cursor forward and offsetOf() searches by halves, so both need the
    // targets in ascending order; offsets_ runs parallel to them.
    std::sort(targets_.begin(), targets_.end());
    targets_.erase(std::unique(targets_.begin(), targets_.end()), targets_.end());
    offsets_.assign(targets_.size(), 0);
  }

  void mapTargets(std::size_t position) {
    while (nextTarget_ < targets_.size() && targets_[nextTarget_] <= position) {
      offsets_[nextTarget_++] = text_.size();
    }
  }

  // Meaningful only once the walk is over, as a link may point forward to a place not yet mapped.
  // A target above all those collected gives the end of the text.
  std::uint64_t offsetOf(std::uint64_t target) const {
    auto it = std::lower_bound(targets_.begin(), targets_.end(), target);
    if (it == targets_.end()) return text_.size();
    return offsets_[static_cast<std::size_t>(it - targets_.begin())];
  }

  // Outside pre, white space is only remembered and is written as one space before the next
  // visible character: "a \n b" becomes "a b". Inside pre, bytes pass as they are, except carriage
  // returns.
  void character(std::uint8_t c) {
    if (pre_ > 0) {
      if (c == '\r') return;
      text_.addByte(c);
      return;
    }
    if (isSpace(c)) {
      space_ = true;
      return;
    }
    flushSpace();
    text_.addByte(c);
  }

  void flushSpace() {
    // The order of the tests matters: back() must not be called on an empty buffer, so endsLine()
    // comes first. No space is written at the start of a line or after a space or a cell's tab.
    if (space_ && !text_.endsLine() && text_.bytes().back() != ' ' &&
        text_.bytes().back() != '\t') {
      text_.addByte(' ');
    }
    space_ = false;
  }

  std::size_t entity(std::size_t i) {
    std::size_t p = i + 1;
    // The ';' must come at most 11 bytes after the '&', which allows names of up to 10 characters.
    // Otherwise the '&' is text and the bytes after it are read again as usual, so "AT&T" stays
    // whole.
    std::size_t stop = std::min(html_.size(), i + 12);
    while (p < stop && html_[p] != ';' && (std::isalnum(html_[p]) || html_[p] == '#')) ++p;
    if (p >= stop || html_[p] != ';') {
      character('&');
      return i + 1;
    }
    std::string name(reinterpret_cast<const char*>(html_.data() + i + 1), p - i - 1);
    char32_t c = 0;
    bool known = false;
    if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      const char* digits = name.c_str() + (hex ? 2 : 1);
      char* end = nullptr;
      // "#8212" and "#x2014" both give U+2014. With 10 characters at most there are no more than 8
      // hex or 9 decimal digits, which fit even a 32-bit unsigned long. "#x" alone fails because
      // end does not move.
      unsigned long v = std::strtoul(digits, &end, hex ? 16 : 10);
      known = end != digits && *end == 0 && v <= 0x10FFFF;
      c = static_cast<char32_t>(v);
    } else {
      for (const Entity& e : kEntities) {
        if (name == e.name) {
          c = e.c;
          known = true;
        }
      }
    }
    if (!known) {
      character('&');
      return i + 1;
    }
    // A space, &nbsp; included, joins the pending one, so "a &nbsp;b" gives a single space. Soft
    // hyphens (0xAD, or 0 from the table) vanish.
    if (c == ' ') {
      space_ = true;
    } else if (c != 0 && c != 0xAD) {
      flushSpace();
      text_.addCodePoint(c);
    }
    return p + 1;
  }

  std::size_t markup(std::size_t i) {
    // Tested before the general "<!" case, because a comment may hold '>' and ends only at "-->".
    // A comment left open swallows the rest of the HTML.
    if (html_.size() - i >= 4 && std::memcmp(html_.data() + i, "<!--", 4) == 0) {
      for (std::size_t p = i + 4; p + 3 <= html_.size(); ++p) {
        if (std::memcmp(html_.data() + p, "-->", 3) == 0) return p + 3;
      }
      return html_.size();
    }
    if (i + 1 < html_.size() && (html_[i + 1] == '!' || html_[i + 1] == '?')) {
      const std::uint8_t* close =
          static_cast<const std::uint8_t*>(std::memchr(html_.data() + i, '>', html_.size() - i));
      return close ? static_cast<std::size_t>(close - html_.data()) + 1 : html_.size();
    }
    Tag tag;
    if (!parseTag(html_, i, tag)) {
      character('<');
      return i + 1;
    }
    element(tag, i);
    if (!tag.closing && (tag.name == "head" || tag.name == "script" || tag.name == "style")) {
      return skipElement(html_, tag.end, tag.name);
    }
    return tag.end;
  }

  void element(const Tag& tag, std::size_t at) {
    const std::string& n = tag.name;
    if (n == "br") {
      text_.addByte('\n');
      space_ = false;
      return;
    }
    if (n == "li") {
      text_.endLine();
      space_ = false;
      if (!tag.closing) text_.addCodePoint(0x2022), text_.addByte(' ');
      return;
    }
    if (n == "td" || n == "th") {
      // The tab goes between cells, not before the first: a row with cells a and b gives "a\tb".
      if (!tag.closing && !text_.endsLine()) text_.addByte('\t');
      space_ = false;
      return;
    }
    if (n == "img" && !tag.closing) {
      std::string_view alt = tag.attribute("alt");
      if (!alt.empty()) {
        flushSpace();
        text_.addBytes(reinterpret_cast<const std::uint8_t*>(alt.data()), alt.size());
      }
      return;
    }
    if (n == "a") {
      link(tag, at);
      return;
    }
    // A depth rather than a flag, so nested pre elements work; a stray closing tag cannot take it
    // below 0.
    if (n == "pre") pre_ += tag.closing ? (pre_ > 0 ? -1 : 0) : 1;
    // The contents page ends at the first page break strictly after its start; a break exactly at
    // tocStart_ belongs to it.
    if (n == "mbp:pagebreak" && tocStart_ != kNone && at > tocStart_ && tocEnd_ == kNone)
      tocEnd_ = at;
    if (isBlock(n)) {
      text_.endParagraph();
      space_ = false;
    }
    // Follows the block handling above, so that an opening tag notes the text's size after the
    // paragraph break, where the heading's own words start.
    if (n == "h1" || n == "h2") {
      if (!tag.closing) {
        headingStart_ = text_.size();
      } else if (headingStart_ != kNone) {
        std::string name = text_.nameFrom(headingStart_);
        if (!name.empty()) headings_.push_back({headingStart_, name});
        headingStart_ = kNone;
      }
    }
  }

  void link(const Tag& tag, std::size_t at) {
    if (!tag.closing) {
      std::uint64_t target;
      bool inToc = tocStart_ != kNone && at >= tocStart_ && (tocEnd_ == kNone || at < tocEnd_);
      if (inToc && parseNumber(tag.attribute("filepos"), target)) {
        // The pending space is written first, so that the link's name starts at its first
        // character and not at the space before it.
        flushSpace();
        linkStart_ = text_.size();
        linkTarget_ = target;
      }
      return;
    }
    if (linkStart_ == kNone) return;
    std::string name = text_.nameFrom(linkStart_);
    // The target is still a position in the HTML here; finishBookmarks() turns it into a text
    // offset. A link without text, such as one around an image with no alt, gives no bookmark.
    if (!name.empty()) toc_.push_back({linkTarget_, name});
    linkStart_ = kNone;
  }

  void finishBookmarks() {
    std::vector<PalmBookmark> found;
    if (!toc_.empty()) {
      for (auto& entry : toc_) found.push_back({offsetOf(entry.offset), entry.name});
    } else {
      found = headings_;
    }
    // Stable, so that entries with the same offset, such as a part and its first chapter, keep the
    // book's order.
    std::stable_sort(found.begin(), found.end(), [](const PalmBookmark& a, const PalmBookmark& b) {
      return a.offset < b.offset;
    });
    marks_.insert(marks_.end(), found.begin(), found.end());
  }

  // Stands for "not set", as 0 is a valid position. A parsed filepos has at most 12 digits and
  // cannot equal it.
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::span<const std::uint8_t> html_;
  PalmText& text_;
  std::vector<PalmBookmark>& marks_;
  std::vector<std::uint64_t> targets_;
  std::vector<std::uint64_t> offsets_;
  std::size_t nextTarget_ = 0;
  bool space_ = false;
  int pre_ = 0;
  // tocStart_ and tocEnd_ are positions in the HTML, while linkStart_ and headingStart_ are
  // offsets in the text; the two kinds must not be compared.
  std::uint64_t tocStart_ = kNone;
  std::uint64_t tocEnd_ = kNone;
  std::uint64_t linkStart_ = kNone;
  std::uint64_t linkTarget_ = 0;
  std::uint64_t headingStart_ = kNone;
  std::vector<PalmBookmark> toc_;  // offset: the link's target in the HTML
  std::vector<PalmBookmark> headings_;
};

}  // namespace

void renderMobiHtml(std::span<const std::uint8_t> html, PalmText& text,
                    std::vector<PalmBookmark>& bookmarks) {
  HtmlRenderer(html, text, bookmarks).run();
  // The text ends with its last line's line feed, not the empty line after it.
  auto& b = text.bytes();
  while (b.size() >= 2 && b[b.size() - 1] == '\n' && b[b.size() - 2] == '\n') b.pop_back();
  // Comes after the trimming, since a bookmark may point into the line feeds just removed.
  for (PalmBookmark& m : bookmarks) m.offset = std::min<std::uint64_t>(m.offset, b.size());
}

}  // namespace quillon
