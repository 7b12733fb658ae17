/*
 * Swaps the libxml2 callbacks that declare entities, fetch outside data or report messages for
 * ones that do nothing, and turns HTML entity names into UTF-8 with libxml2's own table. makeSafe
 * only sets pointers in a handler, so it has to run before the parse starts.
 */
#include "markup/markup_safety.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>

namespace quillon {

namespace {

void noEntityDecl(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}
void noUnparsedEntityDecl(void*, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void noExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
xmlParserInputPtr noResolve(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void quietError(void*, xmlErrorPtr) {}
void quietMessage(void*, const char*, ...) {}

}  // namespace

void makeSafe(xmlSAXHandler& sax) {
  sax.entityDecl = noEntityDecl;
  sax.unparsedEntityDecl = noUnparsedEntityDecl;
  sax.externalSubset = noExternalSubset;
  sax.resolveEntity = noResolve;
  // libxml2 reports either through serror or through the printf-style callbacks, depending on the
  // handler, so both kinds are replaced.
  sax.serror = quietError;
  sax.warning = quietMessage;
  sax.error = quietMessage;
  sax.fatalError = quietMessage;
}

std::string htmlEntityText(const char* name) {
  if (name == nullptr) return {};
  const htmlEntityDesc* e = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name));
  std::string out;
  if (e == nullptr) return out;
  // nbsp is 0xA0: its top bits give C2, its low six bits A0. Three bytes are enough, as libxml2's
  // HTML table has no value above U+FFFF.
  const unsigned c = e->value;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace quillon
