/*
 * Turns the events of libxml2's parsers into laid-out text, with anchors, headings and a page
 * title beside it. The handlers in Events pass elements to start and end, and character runs and
 * entities to characters, which writes to the shared TextLayout. Every start pushes one entry on
 * open_, and the matching end pops it to undo what that start did to lists_, rowCells_, skipped_
 * and pre_. renderXhtml tries the XML parser first; if that fails, it takes the layout, anchors
 * and headings back to where the document began before the HTML parser reads it again.
 */
#include "markup/html_render.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>

#include "markup/markup_document.h"
#include "markup/markup_safety.h"

namespace quillon {

namespace {

// Folds ASCII letters alone, so the result does not change with the locale as that of tolower can.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both strings must end together to match: "th" and "thead" agree for two letters, then fail the
// last test.
bool sameName(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == 0 && *b == 0;
}

struct ElementRule {
  const char* name;
  int kind;  // MarkupRenderer::Kind, as a number
};

// What each element is to the layout; any other is inline.
enum : int {
  kInline,
  kSkipped,
  kBlock,
  kLine,
  kPre,
  kList,
  kOrderedList,
  kItem,
  kRow,
  kCell,
  kHeading,
  kBreak,
  kImage
};
// h4 to h6 are plain blocks, so just h1 to h3 reach headings_. Naming object as kInline gives the
// answer ruleOf has for unknown names, so what stands inside it is laid out.
constexpr ElementRule kRules[] = {
    {"p", kBlock},         {"div", kBlock},        {"blockquote", kBlock}, {"section", kBlock},
    {"article", kBlock},   {"header", kBlock},     {"footer", kBlock},     {"aside", kBlock},
    {"nav", kBlock},       {"figure", kBlock},     {"address", kBlock},    {"center", kBlock},
    {"main", kBlock},      {"table", kBlock},      {"dl", kBlock},         {"hr", kBlock},
    {"h4", kBlock},        {"h5", kBlock},         {"h6", kBlock},         {"body", kBlock},
    {"fieldset", kBlock},  {"form", kBlock},       {"hgroup", kBlock},     {"details", kBlock},
    {"figcaption", kLine}, {"caption", kLine},     {"dt", kLine},          {"dd", kLine},
    {"summary", kLine},    {"legend", kLine},      {"option", kLine},      {"thead", kLine},
    {"tbody", kLine},      {"tfoot", kLine},       {"pre", kPre},          {"listing", kPre},
    {"xmp", kPre},         {"plaintext", kPre},    {"ul", kList},          {"menu", kList},
    {"dir", kList},        {"ol", kOrderedList},   {"li", kItem},          {"tr", kRow},
    {"td", kCell},         {"th", kCell},          {"h1", kHeading},       {"h2", kHeading},
    {"h3", kHeading},      {"br", kBreak},         {"img", kImage},        {"head", kSkipped},
    {"script", kSkipped},  {"style", kSkipped},    {"title", kSkipped},    {"template", kSkipped},
    {"svg", kSkipped},     {"noscript", kSkipped}, {"iframe", kSkipped},   {"object", kInline},
};

int ruleOf(const char* name) {
  for (const ElementRule& r : kRules) {
    if (sameName(name, r.name)) return r.kind;
  }
  return kInline;
}

// Null and empty strings count as blank too, so an image without alt text adds nothing.
bool blank(const char* s) {
  for (; s != nullptr && *s != 0; ++s) {
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r' && *s != '\f') return false;
  }
  return true;
}

}  // namespace

// The parsers call these with the renderer as their user data.
struct MarkupRenderer::Events {
  static MarkupRenderer& of(void* ctx) { return *static_cast<MarkupRenderer*>(ctx); }

  // Gathers the attributes start needs. An id wins over a name in either order: name is taken
  // while id is still empty, and a later id overwrites it.
  static void startNs(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int count, int, const xmlChar** attributes) {
    // Five pointers an attribute: local name, prefix, URI, value, value's end.
    std::string id, alt, start;
    for (int i = 0; i < count; ++i) {
      const xmlChar** a = attributes + 5 * i;
      const char* name = reinterpret_cast<const char*>(a[0]);
      // SAX2 values point into the parser's buffer and have no terminating zero, so the length
      // must come from the end pointer.
      std::string value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
      if (sameName(name, "id") || (sameName(name, "name") && id.empty()))
        id = value;
      else if (sameName(name, "alt"))
        alt = value;
      else if (sameName(name, "start"))
        start = value;
    }
    of(ctx).start(reinterpret_cast<const char*>(localname), id.c_str(), alt.c_str(), start.c_str());
  }
  static void endNs(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { of(ctx).end(); }

  // The HTML parser's attributes are name and value pairs ended by a null name. The array itself
  // is null when there are none, and a value is null for a bare attribute, which is read here as
  // "".
  static void startHtml(void* ctx, const xmlChar* name, const xmlChar** atts) {
    const char* id = "";
    const char* alt = "";
    const char* start = "";
    for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
      const char* n = reinterpret_cast<const char*>(a[0]);
      const char* v = a[1] != nullptr ? reinterpret_cast<const char*>(a[1]) : "";
      if (sameName(n, "id") || (sameName(n, "name") && *id == 0))
        id = v;
      else if (sameName(n, "alt"))
        alt = v;
      else if (sameName(n, "start"))
        start = v;
    }
    of(ctx).start(reinterpret_cast<const char*>(name), id, alt, start);
  }
  static void endHtml(void* ctx, const xmlChar*) { of(ctx).end(); }

  static void characters(void* ctx, const xmlChar* text, int length) {
    of(ctx).characters(reinterpret_cast<const char*>(text), length);
  }
  static void reference(void* ctx, const xmlChar* name) {
    of(ctx).entity(reinterpret_cast<const char*>(name));
  }

  // An entity the document names but does not declare (all of them here:
  // declarations are dropped) is read by its HTML name: where the parser
  // reports it as an error it passes no reference on, so it comes in
  // here. Any other fault sends the document to the HTML parser.
  static void fault(void* ctx, xmlErrorPtr e) {
    if (e == nullptr || e->level == XML_ERR_WARNING) return;
    if (e->code == XML_ERR_UNDECLARED_ENTITY) {
      if (e->str1 != nullptr) of(ctx).entity(e->str1);
    } else if (e->code != XML_WAR_UNDECLARED_ENTITY) {
      // renderXml reads this flag after the parse: one real fault is enough to have the document
      // read again as HTML.
      of(ctx).onlyEntityFaults_ = false;
    }
  }

  // Only these handlers: the parser's own would take the renderer for
  // the parser context they expect as user data. Without them no tree is
  // built and no entity is looked up (so none is ever declared).
  static void fill(xmlSAXHandler& sax, bool html) {
    // Clearing the struct first leaves every handler not named below null, so libxml2 skips those
    // events.
    sax = xmlSAXHandler{};
    if (html) {
      sax.initialized = 1;
      sax.startElement = startHtml;
      sax.endElement = endHtml;
    } else {
      // libxml2 calls the namespace handlers and serror just when initialized holds this value;
      // with 1 it uses startElement and endElement.
      sax.initialized = XML_SAX2_MAGIC;
      sax.startElementNs = startNs;
      sax.endElementNs = endNs;
    }
    sax.characters = characters;
    sax.ignorableWhitespace = characters;
    sax.cdataBlock = characters;
    sax.reference = reference;
    makeSafe(sax);
    // Set after makeSafe, so that fault is the handler in force for XML whatever makeSafe put
    // there.
    if (!html) sax.serror = fault;
  }
};

// Each path through here pushes exactly one Open, because end pops one for each closing event. A
// return without a push would make later ends close the wrong elements.
void MarkupRenderer::start(const char* name, const char* id, const char* alt, const char* startAt) {
  const int rule = ruleOf(name);
  if (rule == kBreak) {
    // A br is pushed as inline even inside skipped content, so its end does not lower skipped_,
    // which it did not raise.
    if (skipped_ == 0) layout_.lineEnd();
    open_.push_back({Kind::inline_, 0, 0});
    return;
  }
  if (skipped_ > 0 || rule == kSkipped) {
    // Once title_ has text, a later title, such as one inside an svg, is not collected.
    inTitle_ = title_.empty() && sameName(name, "title");
    // Counts nesting: an element inside a skipped one is skipped as well, whatever its rule, until
    // the outermost one ends.
    ++skipped_;
    open_.push_back({Kind::skipped, 0, 0});
    return;
  }
  Open o{Kind::inline_, 0, 0};
  switch (rule) {
    case kBlock:
      o.kind = Kind::block;
      layout_.breakBefore(2);
      break;
    case kLine:
      o.kind = Kind::line;
      layout_.breakBefore(1);
      break;
    case kPre:
      o.kind = Kind::pre;
      layout_.breakBefore(2);
      ++pre_;
      break;
    case kList:
    case kOrderedList: {
      o.kind = rule == kList ? Kind::list : Kind::orderedList;
      // A list in an item goes on the item's next line; others stand apart.
      layout_.breakBefore(lists_.empty() ? 2 : 1);
      // Numbering begins at 1 unless start holds a number within a thousand million either way.
      // start="5" labels the items "5. " and "6. "; text that is no number keeps 1.
      long long first = 1;
      if (*startAt != 0) {
        char* end = nullptr;
        const long long n = std::strtoll(startAt, &end, 10);
        if (end != startAt && n > -1000000000LL && n < 1000000000LL) first = n;
      }
      lists_.push_back({rule == kOrderedList, first});
      break;
    }
    case kItem: {
      o.kind = Kind::item;
      layout_.breakBefore(1);
      if (!lists_.empty() && lists_.back().ordered) {
        // The number is used and then raised, so each ordered list on the stack keeps its own
        // count while a nested list runs.
        layout_.marker(std::to_string(lists_.back().next++) + ". ");
      } else {
        layout_.marker("\xE2\x80\xA2 ");  // U+2022 BULLET
      }
      break;
    }
    case kRow:
      o.kind = Kind::row;
      layout_.breakBefore(1);
      rowCells_.push_back(0);
      break;
    case kCell:
      o.kind = Kind::cell;
      // The count is tested before it is raised: the first cell sees 0 and adds nothing, the
      // second sees 1 and writes " | " ahead of itself. A cell outside any row gets no separator.
      if (!rowCells_.empty() && rowCells_.back()++ > 0) layout_.flow(" | ");
      break;
    case kHeading:
      o.kind = Kind::heading;
      // kHeading is given to h1, h2 and h3 alone, so the second character is a digit: "h2" gives
      // '2' - '0' = 2.
      o.level = name[1] - '0';
      layout_.breakBefore(2);
      break;
    case kImage:
      if (!blank(alt)) {
        // The spaces keep the alt text apart from words that touch the image.
        layout_.flow(" ");
        layout_.flow(alt);
        layout_.flow(" ");
      }
      break;
    default:
      break;
  }
  // Taken after the break was asked for. The mark settles on the next character laid out, so a
  // heading with no text leaves it unresolved, which end tests.
  if (o.kind == Kind::heading) o.mark = layout_.mark();
  if (*id != 0) anchors_.push_back({id, layout_.mark()});
  open_.push_back(o);
}

// Closes the newest open element by the kind its start recorded, not by the name in the event. An
// end with nothing open is ignored.
void MarkupRenderer::end() {
  if (open_.empty()) return;
  const Open o = open_.back();
  open_.pop_back();
  switch (o.kind) {
    case Kind::skipped:
      --skipped_;
      inTitle_ = false;
      break;
    case Kind::block:
    case Kind::pre:
    case Kind::heading:
      if (o.kind == Kind::pre) --pre_;
      if (o.kind == Kind::heading) {
        // A heading with no text has nothing to name it by.
        if (layout_.resolved(o.mark)) {
          std::string title;
          bool space = false;
          // The heading is the newest text in the layout, so its own text runs from its mark to
          // the end.
          const std::string raw =
              layout_.text().substr(static_cast<std::size_t>(layout_.offset(o.mark)));
          appendFolded(title, space, raw.c_str());
          if (!title.empty()) headings_.push_back({o.level, o.mark, title});
        }
      }
      layout_.breakBefore(2);
      break;
    case Kind::list:
    case Kind::orderedList:
      lists_.pop_back();
      // Tested after the pop, as start tests before its push, so an outermost list asks for the
      // same break on both sides and a nested one for the smaller.
      layout_.breakBefore(lists_.empty() ? 2 : 1);
      break;
    case Kind::line:
    case Kind::item:
      layout_.breakBefore(1);
      break;
    case Kind::row:
      rowCells_.pop_back();
      layout_.breakBefore(1);
      break;
    default:
      break;
  }
}

// Also takes entity text, so a reference in a title or a pre element is treated like the
// characters around it.
void MarkupRenderer::characters(const char* text, int length) {
  if (length <= 0) return;
  const std::string_view s(text, static_cast<std::size_t>(length));
  // Title text is collected before the skip test below, since title is itself a skipped element.
  // The size is tested before appending, so the last run added may carry it past 4096.
  if (inTitle_ && title_.size() < 4096) {
    appendFolded(title_, titleSpace_, std::string(s).c_str());
  }
  if (skipped_ > 0) return;
  // A count, not a flag: after an inner pre ends, the outer one still keeps its line breaks.
  if (pre_ > 0) {
    layout_.preformatted(s);
  } else {
    layout_.flow(s);
  }
}

void MarkupRenderer::entity(const char* name) {
  const std::string text = htmlEntityText(name);
  characters(text.data(), static_cast<int>(text.size()));
}

// Returns whether the events can be kept: the document was well formed, or its faults were
// undeclared entities alone. The text may hold part of the document when this returns false.
bool MarkupRenderer::renderXml(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxMarkupBytes) return false;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return false;
  // Both the handlers and userData must be in place before the read, because the events arrive
  // during it and each casts userData back to the renderer.
  Events::fill(*ctxt->sax, false);
  ctxt->userData = this;
  const std::size_t openAt = open_.size();
  onlyEntityFaults_ = true;
  // Recovery keeps the events coming past an undeclared entity.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<int>(bytes.size()), nullptr, nullptr,
                                    kXmlOptions | XML_PARSE_RECOVER);
  const bool wellFormed = ctxt->wellFormed != 0 || onlyEntityFaults_;
  if (doc != nullptr) xmlFreeDoc(doc);
  // xmlFreeParserCtxt does not free a document still held in myDoc, so it is freed here unless it
  // is the one just freed through doc.
  if (ctxt->myDoc != nullptr && ctxt->myDoc != doc) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  // Drops entries a broken-off parse left open without running end for them; renderXhtml then
  // resets the counters they had raised.
  open_.resize(openAt);
  return wellFormed;
}

void MarkupRenderer::renderXhtml(std::span<const std::uint8_t> bytes) {
  // These sizes are the state to return to. Text and anchors of documents rendered earlier lie
  // below them and stay.
  const std::uint64_t textAt = layout_.text().size();
  const std::size_t marksAt = layout_.markCount();
  const std::size_t anchorsAt = anchors_.size();
  const std::size_t headingsAt = headings_.size();
  // A text already over its limit is not read a second time.
  if (renderXml(bytes) || layout_.tooLarge()) return;
  layout_.rollBack(textAt, marksAt);
  anchors_.resize(anchorsAt);
  headings_.resize(headingsAt);
  // The failed parse may have stopped inside lists, rows, skipped or pre elements; a leftover
  // skipped_ above 0 would hide the whole second reading.
  lists_.clear();
  rowCells_.clear();
  skipped_ = 0;
  pre_ = 0;
  const std::string utf8 = htmlToUtf8(bytes);
  renderHtml({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
}

void MarkupRenderer::renderHtml(std::span<const std::uint8_t> utf8) {
  if (utf8.size() > kMaxMarkupBytes) return;
  htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
  if (ctxt == nullptr) return;
  Events::fill(*ctxt->sax, true);
  ctxt->userData = this;
  const std::size_t openAt = open_.size();
  // The encoding is named because the bytes are already UTF-8, whatever charset the page itself
  // declares.
  htmlDocPtr doc =
      htmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(utf8.data()),
                         static_cast<int>(utf8.size()), nullptr, "UTF-8", kHtmlOptions);
  if (doc != nullptr) xmlFreeDoc(doc);
  htmlFreeParserCtxt(ctxt);
  // Elements the parser left open end with the document.
  while (open_.size() > openAt) end();
  // Cleared after the loop above, not before: end pops lists_ and rowCells_, and popping an empty
  // vector is undefined.
  lists_.clear();
  rowCells_.clear();
  skipped_ = 0;
  pre_ = 0;
}

}  // namespace quillon
