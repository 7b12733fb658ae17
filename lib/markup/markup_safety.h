// How every parse here is set up: nothing from outside, no entity
// declared (so none is ever expanded, however a document nests them), the
// parser's messages kept quiet.
#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstdint>
#include <string>

namespace quillon {

// No network, no DTD loaded, entities left as references (no
// XML_PARSE_NOENT), no XML_PARSE_HUGE: the parser's own limits stand.
inline constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
inline constexpr int kHtmlOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;

// The parsers take an int size.
inline constexpr std::uint64_t kMaxMarkupBytes = 0x7FFFFFFF;

// Makes a handler (the parser context's own, or one being filled) safe:
// entity declarations dropped, no external subset or entity resolved,
// every message swallowed.
void makeSafe(xmlSAXHandler& sax);

// The UTF-8 of an HTML entity name ("nbsp" gives U+00A0), "" when HTML
// has none of that name. For documents read as XML, whose DTD is never
// loaded, so that &nbsp; still reads as it shows.
std::string htmlEntityText(const char* name);

}  // namespace quillon
