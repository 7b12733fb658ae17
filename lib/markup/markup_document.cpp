#include "markup/markup_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cctype>
#include <cstring>

#include "markup/markup_safety.h"
#include "markup/text_layout.h"
#include "text/charset.h"
#include "text/text_transform.h"
#include "text/utf8_to_charset.h"

namespace quillon {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const xmlChar* a, std::string_view b) {
  if (a == nullptr) return false;
  std::size_t i = 0;
  for (; a[i] != 0; ++i) {
    if (i >= b.size() || lower(static_cast<char>(a[i])) != lower(b[i])) return false;
  }
  return i == b.size();
}

}  // namespace

MarkupDocument::~MarkupDocument() {
  if (doc_ != nullptr) xmlFreeDoc(doc_);
}

MarkupDocument::MarkupDocument(MarkupDocument&& other) noexcept : doc_(other.doc_) {
  other.doc_ = nullptr;
}

MarkupDocument& MarkupDocument::operator=(MarkupDocument&& other) noexcept {
  if (this != &other) {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
    doc_ = other.doc_;
    other.doc_ = nullptr;
  }
  return *this;
}

xmlNode* MarkupDocument::root() const {
  return doc_ == nullptr ? nullptr : xmlDocGetRootElement(doc_);
}

MarkupDocument MarkupDocument::xml(std::span<const std::uint8_t> bytes, bool repair) {
  if (bytes.size() > kMaxMarkupBytes) return MarkupDocument();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return MarkupDocument();
  makeSafe(*ctxt->sax);
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<int>(bytes.size()), nullptr, nullptr,
                                    kXmlOptions | (repair ? XML_PARSE_RECOVER : 0));
  if (doc != nullptr && !ctxt->wellFormed && !repair) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return MarkupDocument(doc);
}

MarkupDocument MarkupDocument::html(std::span<const std::uint8_t> utf8) {
  if (utf8.size() > kMaxMarkupBytes) return MarkupDocument();
  htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
  if (ctxt == nullptr) return MarkupDocument();
  makeSafe(*ctxt->sax);
  htmlDocPtr doc =
      htmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(utf8.data()),
                         static_cast<int>(utf8.size()), nullptr, "UTF-8", kHtmlOptions);
  htmlFreeParserCtxt(ctxt);
  return MarkupDocument(doc);
}

MarkupDocument MarkupDocument::xhtml(std::span<const std::uint8_t> bytes) {
  MarkupDocument doc = xml(bytes);
  if (doc.parsed()) return doc;
  const std::string utf8 = htmlToUtf8(bytes);
  return html({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
}

bool isElement(const xmlNode* node, std::string_view name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && sameName(node->name, name);
}

std::string attribute(const xmlNode* node, std::string_view name) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (!sameName(a->name, name)) continue;
    // Only the attribute's own text: an entity in it is not expanded.
    std::string value;
    for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
      if (c->type == XML_TEXT_NODE && c->content != nullptr) {
        value += reinterpret_cast<const char*>(c->content);
      }
    }
    return value;
  }
  return {};
}

std::string foldedText(const xmlNode* top) {
  std::string out;
  if (top == nullptr) return out;
  bool space = false;
  const xmlNode* n = top;
  for (;;) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      appendFolded(out, space, reinterpret_cast<const char*>(n->content));
    } else if (n->type == XML_ENTITY_REF_NODE) {
      appendFolded(out, space, htmlEntityText(reinterpret_cast<const char*>(n->name)).c_str());
    }
    // Entities' children are their declarations' content: never entered.
    if (n->children != nullptr && n->type == XML_ELEMENT_NODE) {
      n = n->children;
      continue;
    }
    while (n != top && n->next == nullptr) n = n->parent;
    if (n == top) break;
    n = n->next;
  }
  return out;
}

namespace {

// A name given near the start for the encoding: after "charset" or
// "encoding", an '=' and perhaps a quote.
std::string declaredCharset(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 1024);
  std::string head(reinterpret_cast<const char*>(bytes.data()), n);
  for (char& c : head) c = lower(c);
  for (const char* key : {"charset", "encoding"}) {
    for (std::size_t at = head.find(key); at != std::string::npos; at = head.find(key, at + 1)) {
      std::size_t i = at + std::strlen(key);
      while (i < n && (head[i] == ' ' || head[i] == '\t')) ++i;
      if (i >= n || head[i] != '=') continue;
      ++i;
      while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '"' || head[i] == '\'')) ++i;
      std::size_t end = i;
      while (end < n && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' ||
                         head[end] == '_' || head[end] == '.' || head[end] == ':')) {
        ++end;
      }
      if (end > i) return head.substr(i, end - i);
    }
  }
  return {};
}

bool validUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t len = utf8SequenceAt(bytes.data() + i, bytes.size() - i, skip);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf16ToUtf8(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    return bigEndian ? static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1])
                     : static_cast<char32_t>(bytes[i + 1] << 8 | bytes[i]);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string fromCharset(const Charset& set, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  charsetToUtf8(set, bytes.data(), bytes.size(), out);
  return std::string(out.begin(), out.end());
}

}  // namespace

std::string htmlToUtf8(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + 3), bytes.size() - 3);
  }
  if (bytes.size() >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    return utf16ToUtf8(bytes.subspan(2), bytes[0] == 0xFE);
  }
  const std::string declared = declaredCharset(bytes);
  const Charset* set = nullptr;
  const std::string folded = foldedCharsetName(declared);
  const bool saysUtf8 = folded == "utf8";
  if (!declared.empty() && !saysUtf8 && folded != "iso88591" && folded != "latin1" &&
      folded != "usascii" && findCharset(declared, set) == CharsetLookup::found) {
    return fromCharset(*set, bytes);
  }
  if (saysUtf8 || validUtf8(bytes)) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // What browsers read a page of no other set as (ISO 8859-1 too).
  findCharset("windows-1252", set);
  return set != nullptr ? fromCharset(*set, bytes) : std::string();
}

}  // namespace quillon
