#include "markup/markup_book.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "markup/html_render.h"
#include "markup/markup_document.h"
#include "markup/markup_safety.h"
#include "markup/text_layout.h"
#include "markup/zip_archive.h"

namespace quillon {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> spanOf(const Bytes& b) { return {b.data(), b.size()}; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The folder of a path in the archive, with its '/': "OEBPS/" of
// "OEBPS/content.opf", "" at the top.
std::string folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// A reference (an href, relative to folder) as a path in the archive,
// "." and ".." resolved, the fragment apart.
struct Target {
  std::string path;
  std::string fragment;
};

Target resolve(std::string_view folder, std::string_view href) {
  Target t;
  const std::size_t hash = href.find('#');
  if (hash != std::string_view::npos) {
    t.fragment = percentDecoded(href.substr(hash + 1));
    href = href.substr(0, hash);
  }
  const std::size_t query = href.find('?');
  if (query != std::string_view::npos) href = href.substr(0, query);
  std::string joined = href.empty() || href[0] != '/' ? std::string(folder) : std::string();
  joined += percentDecoded(href);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= joined.size()) {
    std::size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) t.path += '/';
    t.path += parts[i];
  }
  return t;
}

// The first element named name at or below top.
const xmlNode* firstElement(const xmlNode* top, std::string_view name) {
  const xmlNode* found = nullptr;
  walkElements(
      top,
      [&](const xmlNode* n) {
        if (found == nullptr && isElement(n, name)) found = n;
        return found == nullptr;
      },
      [](const xmlNode*) {});
  return found;
}

const xmlNode* childElement(const xmlNode* parent, std::string_view name) {
  for (const xmlNode* c = parent == nullptr ? nullptr : parent->children; c != nullptr;
       c = c->next) {
    if (isElement(c, name)) return c;
  }
  return nullptr;
}

bool hasWord(std::string_view list, std::string_view word) {
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(' ', at);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

struct ManifestItem {
  std::string path;
  std::string mediaType;
  std::string properties;
};

struct Package {
  std::string folder;
  std::unordered_map<std::string, ManifestItem> items;  // by id
  std::vector<std::pair<std::string, bool>> spine;      // idref, linear
  std::string ncxId;
  std::string navPath;
  std::string title;
};

bool readPackage(const MarkupDocument& opf, std::string_view path, Package& p) {
  const xmlNode* root = opf.root();
  if (root == nullptr) return false;
  p.folder = folderOf(path);
  if (const xmlNode* metadata = firstElement(root, "metadata")) {
    p.title = foldedText(firstElement(metadata, "title"));
  }
  if (const xmlNode* manifest = firstElement(root, "manifest")) {
    for (const xmlNode* c = manifest->children; c != nullptr; c = c->next) {
      if (!isElement(c, "item")) continue;
      ManifestItem item{resolve(p.folder, attribute(c, "href")).path, attribute(c, "media-type"),
                        attribute(c, "properties")};
      if (hasWord(item.properties, "nav") && p.navPath.empty()) p.navPath = item.path;
      p.items.emplace(attribute(c, "id"), std::move(item));
    }
  }
  if (const xmlNode* spine = firstElement(root, "spine")) {
    p.ncxId = attribute(spine, "toc");
    for (const xmlNode* c = spine->children; c != nullptr; c = c->next) {
      if (isElement(c, "itemref"))
        p.spine.emplace_back(attribute(c, "idref"), attribute(c, "linear") != "no");
    }
  }
  return true;
}

bool isDocumentType(std::string_view mediaType) {
  return mediaType == "application/xhtml+xml" || mediaType == "text/html" ||
         mediaType == "text/x-oeb1-document" || mediaType == "application/xml";
}

// Font obfuscation scrambles the start of a font file, not the text: a
// book that uses only that is readable.
bool fontObfuscation(std::string_view algorithm) {
  return algorithm == "http://www.idpf.org/2008/embedding" ||
         algorithm == "http://ns.adobe.com/pdf/enc#RC";
}

bool encryptedContent(ZipArchive& zip) {
  Bytes bytes;
  if (zip.read("META-INF/encryption.xml", kMaxMarkupBytes, bytes) != ZipStatus::ok) return false;
  const MarkupDocument doc = MarkupDocument::xml(spanOf(bytes), true);
  bool encrypted = false;
  walkElements(
      doc.root(),
      [&](const xmlNode* n) {
        if (isElement(n, "EncryptionMethod") && !fontObfuscation(attribute(n, "Algorithm"))) {
          encrypted = true;
        }
        return !encrypted;
      },
      [](const xmlNode*) {});
  return encrypted;
}

struct Placed {
  std::unordered_map<std::string, std::size_t> documents;  // path -> start mark
  std::unordered_map<std::string, std::size_t> anchors;    // path#id -> mark
};

struct RawEntry {
  std::string href;  // resolved against folder
  std::string folder;
  std::uint32_t depth;
  std::string title;
};

void navEntries(const MarkupDocument& nav, const std::string& folder, std::vector<RawEntry>& out) {
  const xmlNode* toc = nullptr;
  walkElements(
      nav.root(),
      [&](const xmlNode* n) {
        if (toc == nullptr && isElement(n, "nav")) {
          const std::string type = attribute(n, "type") + " " + attribute(n, "epub:type");
          if (hasWord(type, "toc") || attribute(n, "role") == "doc-toc") toc = n;
        }
        return toc == nullptr;
      },
      [](const xmlNode*) {});
  if (toc == nullptr) toc = firstElement(nav.root(), "nav");
  if (toc == nullptr) return;
  std::uint32_t lists = 0;
  walkElements(
      toc,
      [&](const xmlNode* n) {
        if (isElement(n, "ol") || isElement(n, "ul")) ++lists;
        if (isElement(n, "a")) {
          const std::string href = attribute(n, "href");
          if (!href.empty())
            out.push_back({href, folder, lists > 0 ? lists - 1 : 0, foldedText(n)});
          return false;
        }
        return true;
      },
      [&](const xmlNode* n) {
        if (isElement(n, "ol") || isElement(n, "ul")) --lists;
      });
}

void ncxEntries(const MarkupDocument& ncx, const std::string& folder, std::vector<RawEntry>& out) {
  std::uint32_t points = 0;
  walkElements(
      firstElement(ncx.root(), "navMap"),
      [&](const xmlNode* n) {
        if (!isElement(n, "navPoint")) return !isElement(n, "navLabel") && !isElement(n, "content");
        const xmlNode* label = childElement(n, "navLabel");
        const std::string src = attribute(childElement(n, "content"), "src");
        if (!src.empty())
          out.push_back({src, folder, points, foldedText(childElement(label, "text"))});
        ++points;
        return true;
      },
      [&](const xmlNode* n) {
        if (isElement(n, "navPoint")) --points;
      });
}

void placeContents(const std::vector<RawEntry>& raw, const Placed& placed, const TextLayout& layout,
                   MarkupBook& book) {
  for (const RawEntry& e : raw) {
    const Target t = resolve(e.folder, e.href);
    auto doc = placed.documents.find(t.path);
    if (doc == placed.documents.end()) {
      ++book.unplaced;
      continue;
    }
    std::size_t mark = doc->second;
    if (!t.fragment.empty()) {
      auto a = placed.anchors.find(t.path + "#" + t.fragment);
      if (a != placed.anchors.end()) mark = a->second;
    }
    book.contents.push_back({layout.offset(mark), e.depth, e.title});
  }
}

}  // namespace

std::uint64_t documentLimit(std::uint64_t textLimit) {
  const std::uint64_t limit =
      textLimit > (kMaxMarkupBytes - 65536) / 2 ? kMaxMarkupBytes : 2 * textLimit + 65536;
  return limit;
}

MarkupStatus readEpub(std::span<const std::uint8_t> bytes, std::uint64_t textLimit,
                      MarkupBook& book) {
  MemoryAccess memory(bytes);
  return readEpub(memory, textLimit, book);
}

MarkupStatus readEpub(RandomAccess& bytes, std::uint64_t textLimit, MarkupBook& book) {
  book = MarkupBook();
  ZipArchive zip;
  switch (zip.open(bytes)) {
    case ZipStatus::ok:
      break;
    case ZipStatus::notZip:
      return MarkupStatus::notZip;
    default:
      return MarkupStatus::cutShort;
  }
  const std::uint64_t perDocument = documentLimit(textLimit);
  Bytes file;
  if (zip.read("META-INF/container.xml", perDocument, file) != ZipStatus::ok)
    return MarkupStatus::noContainer;
  std::string opfPath;
  {
    const MarkupDocument container = MarkupDocument::xml(spanOf(file), true);
    walkElements(
        container.root(),
        [&](const xmlNode* n) {
          if (opfPath.empty() && isElement(n, "rootfile")) {
            const std::string type = attribute(n, "media-type");
            if (type.empty() || type == "application/oebps-package+xml") {
              opfPath = resolve("", attribute(n, "full-path")).path;
            }
          }
          return opfPath.empty();
        },
        [](const xmlNode*) {});
  }
  if (opfPath.empty()) return MarkupStatus::noContainer;
  if (encryptedContent(zip)) return MarkupStatus::encrypted;
  if (zip.read(opfPath, perDocument, file) != ZipStatus::ok) return MarkupStatus::noPackage;
  Package package;
  {
    const MarkupDocument opf = MarkupDocument::xml(spanOf(file), true);
    if (!readPackage(opf, opfPath, package)) return MarkupStatus::noPackage;
  }
  book.title = package.title;

  // Reading order: the linear items, then those a reader shows only when
  // asked (notes, answers), so that nothing of the book is lost.
  std::vector<const ManifestItem*> order;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [idref, linear] : package.spine) {
      if (linear != (pass == 0)) continue;
      auto it = package.items.find(idref);
      if (it == package.items.end()) continue;
      if (!isDocumentType(it->second.mediaType)) {
        ++book.notDocuments;
        continue;
      }
      if (pass == 1) ++book.nonLinear;
      order.push_back(&it->second);
    }
  }

  TextLayout layout(textLimit);
  MarkupRenderer renderer(layout);
  Placed placed;
  for (const ManifestItem* item : order) {
    switch (zip.read(item->path, perDocument, file)) {
      case ZipStatus::ok:
        break;
      case ZipStatus::tooLarge:
        book.text = layout.takeText();
        return MarkupStatus::tooLarge;
      default:
        book.missing.push_back(item->path);
        continue;
    }
    layout.breakBefore(2);
    const std::size_t start = layout.mark();
    const std::size_t anchorsFrom = renderer.anchors().size();
    renderer.renderXhtml(spanOf(file));
    if (layout.tooLarge()) {
      book.text = layout.takeText();
      return MarkupStatus::tooLarge;
    }
    placed.documents.emplace(item->path, start);
    for (std::size_t i = anchorsFrom; i < renderer.anchors().size(); ++i) {
      const RenderedAnchor& a = renderer.anchors()[i];
      placed.anchors.emplace(item->path + "#" + a.id, a.mark);
    }
    ++book.documents;
  }
  file = Bytes();
  layout.finish();

  std::vector<RawEntry> raw;
  if (!package.navPath.empty() && zip.read(package.navPath, perDocument, file) == ZipStatus::ok) {
    navEntries(MarkupDocument::xhtml(spanOf(file)), folderOf(package.navPath), raw);
  }
  if (raw.empty()) {
    auto ncx = package.items.find(package.ncxId);
    if (ncx == package.items.end()) {
      for (auto it = package.items.begin(); it != package.items.end(); ++it) {
        if (it->second.mediaType == "application/x-dtbncx+xml") ncx = it;
      }
    }
    if (ncx != package.items.end() &&
        zip.read(ncx->second.path, perDocument, file) == ZipStatus::ok) {
      ncxEntries(MarkupDocument::xml(spanOf(file), true), folderOf(ncx->second.path), raw);
    }
  }
  placeContents(raw, placed, layout, book);
  book.text = layout.takeText();
  return MarkupStatus::ok;
}

MarkupStatus readHtml(std::span<const std::uint8_t> bytes, std::uint64_t textLimit,
                      MarkupBook& book) {
  book = MarkupBook();
  if (bytes.size() > documentLimit(textLimit)) return MarkupStatus::tooLarge;
  const std::string utf8 = htmlToUtf8(bytes);
  TextLayout layout(textLimit);
  MarkupRenderer renderer(layout);
  renderer.renderHtml({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
  if (layout.tooLarge()) {
    book.text = layout.takeText();
    return MarkupStatus::tooLarge;
  }
  layout.finish();
  book.title = renderer.title();
  book.documents = 1;
  for (const RenderedHeading& h : renderer.headings()) {
    book.contents.push_back(
        {layout.offset(h.mark), static_cast<std::uint32_t>(h.level - 1), h.title});
  }
  book.text = layout.takeText();
  return MarkupStatus::ok;
}

}  // namespace quillon
