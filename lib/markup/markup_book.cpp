/*
 * Reads an EPUB archive, or a single HTML page, into a MarkupBook: its text, title and a table of
 * contents with offsets into that text. readEpub goes from the container to the package, puts the
 * spine in reading order, has a RenderPool lay the documents out and a Joiner put the results
 * together. Joining fills Placed with the offset of each document and anchor, and placeContents
 * looks the navigation's links up there, so contents come after the last join. Manifest paths and
 * links both pass through resolve, which makes them comparable as keys.
 */
#include "markup/markup_book.h"

#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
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

// Turns "a%20b" into "a b". A percent sign without two hex digits after it, as in "50%" or "%zz",
// is kept as it stands rather than refused.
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

// With folder "OEBPS/text/", the href "../img/a%20b.xhtml?x#n1" gives fragment "n1", loses "?x",
// joins to "OEBPS/text/../img/a b.xhtml" and ends as the path "OEBPS/img/a b.xhtml".
Target resolve(std::string_view folder, std::string_view href) {
  Target t;
  // The fragment and query are cut before decoding, so an escaped %23 or %3F stays part of the
  // file name.
  const std::size_t hash = href.find('#');
  if (hash != std::string_view::npos) {
    t.fragment = percentDecoded(href.substr(hash + 1));
    href = href.substr(0, hash);
  }
  const std::size_t query = href.find('?');
  if (query != std::string_view::npos) href = href.substr(0, query);
  // An href with a leading slash starts at the top of the archive instead of at folder.
  std::string joined = href.empty() || href[0] != '/' ? std::string(folder) : std::string();
  joined += percentDecoded(href);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= joined.size()) {
    std::size_t slash = joined.find('/', at);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(at, slash - at);
    // A ".." with nothing left to remove is dropped, so a path cannot climb above the archive's
    // top.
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
        // The test that found is still null keeps a later match from replacing the first.
        if (found == nullptr && isElement(n, name)) found = n;
        return found == nullptr;
      },
      [](const xmlNode*) {});
  return found;
}

// Looks at direct children, not deeper. A null parent gives null, so a lookup can be made on the
// result of another.
const xmlNode* childElement(const xmlNode* parent, std::string_view name) {
  for (const xmlNode* c = parent == nullptr ? nullptr : parent->children; c != nullptr;
       c = c->next) {
    if (isElement(c, name)) return c;
  }
  return nullptr;
}

// Matches whole words between spaces: "toc" is in "landmarks toc" but not in "tocs".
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

// items is not changed once readPackage returns, so readEpub can hold pointers to its values.
struct Package {
  std::string folder;
  std::unordered_map<std::string, ManifestItem> items;  // by id
  std::vector<std::pair<std::string, bool>> spine;      // idref, linear
  std::string ncxId;
  std::string navPath;
  std::string title;
};

// Fails just when there is no root element. A missing metadata, manifest or spine leaves its part
// of p empty, and readEpub goes on with what there is.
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
      // The path is copied here, before the item is moved into the map. The first item marked nav
      // wins.
      if (hasWord(item.properties, "nav") && p.navPath.empty()) p.navPath = item.path;
      // emplace keeps the first item when an id is repeated.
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

// Compared letter for letter. A spine item of another type, such as image/svg+xml, is counted in
// notDocuments and not laid out.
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

// Where each document and each anchor starts in the text.
struct Placed {
  std::unordered_map<std::string, std::uint64_t> documents;  // path -> offset
  std::unordered_map<std::string, std::uint64_t> anchors;    // path#id -> offset
};

// A document laid out alone.
struct RenderedDocument {
  ZipStatus got = ZipStatus::ok;  // where the pool inflates: how that went
  std::string text;
  std::vector<std::pair<std::string, std::uint64_t>> anchors;  // id, offset in text
  bool tooLarge = false;
};

// Uses nothing but its arguments and locals, so several threads can run it at once. The limit is
// that of the whole text, since a document laid out alone knows nothing of the others; Joiner
// applies it to the sum.
RenderedDocument renderDocument(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  TextLayout layout(limit);
  MarkupRenderer renderer(layout);
  renderer.renderXhtml(bytes);
  RenderedDocument d;
  d.tooLarge = layout.tooLarge();
  // Called before the offsets are read, so that marks still waiting at the end have one; the text
  // is taken after that.
  layout.finish();
  for (const RenderedAnchor& a : renderer.anchors())
    d.anchors.emplace_back(a.id, layout.offset(a.mark));
  d.text = layout.takeText();
  return d;
}

// Documents joined as one layout lays them out: a blank line between two,
// and a place at the end of one (or in one with no text) at the first
// character of the next, as a mark waits for the next character.
class Joiner {
 public:
  explicit Joiner(std::uint64_t limit) : limit_(limit) {}

  // Waiting places are settled before this document's own are added, because those at its end must
  // wait for the next document.
  void append(const std::string& path, RenderedDocument& d, Placed& placed) {
    // end leaves trailing newlines out, so a document of newlines alone counts as having no text.
    std::size_t end = d.text.size();
    while (end > 0 && d.text[end - 1] == '\n') --end;
    const bool hasText = end > 0;
    if (hasText && !text_.empty()) {
      while (!text_.empty() && text_.back() == '\n') text_.pop_back();
      text_ += "\n\n";
    }
    // Joining "One\n" and "Two\n" gives "One\n\nTwo\n": the first loses its newline, two are
    // added, and start is 3 + 2 = 5.
    const std::uint64_t start = text_.size();
    if (hasText) {
      for (std::uint64_t* w : waiting_) *w = start;
      waiting_.clear();
    }
    place(placed.documents, path, start, hasText);
    for (const auto& [id, offset] : d.anchors) {
      // An anchor offset counts from its document's start. One at or past end has no character of
      // its own yet, so it waits.
      place(placed.anchors, path + "#" + id, start + offset, offset < end);
    }
    text_ += d.text;
    // Frees the piece at once, so the parts and the joined text are not all held together.
    d.text = std::string();
    if (d.tooLarge || text_.size() > limit_) {
      tooLarge_ = true;
      if (text_.size() > limit_) text_.resize(static_cast<std::size_t>(limit_));
    }
  }

  void reserve(std::uint64_t bytes) { text_.reserve(static_cast<std::size_t>(bytes)); }

  // Places with no character after them get the end of the text.
  void finish() {
    for (std::uint64_t* w : waiting_) *w = text_.size();
    waiting_.clear();
  }
  bool tooLarge() const { return tooLarge_; }
  std::string takeText() { return std::move(text_); }

 private:
  // Map values stay where they are as the map grows.
  void place(std::unordered_map<std::string, std::uint64_t>& map, const std::string& key,
             std::uint64_t offset, bool settled) {
    // The first place for a key stands: a repeated id, or a document named twice in the spine,
    // keeps its earlier offset and adds no second waiting pointer.
    auto [it, added] = map.emplace(key, offset);
    if (added && !settled) waiting_.push_back(&it->second);
  }

  std::string text_;
  std::vector<std::uint64_t*> waiting_;
  std::uint64_t limit_;
  bool tooLarge_ = false;
};

// Lays out documents on worker threads as they are handed in, each
// result kept at its number. Where no thread can be made (WebAssembly,
// or threads 1), each is laid out as it is handed in. Given a source that
// can be read from several threads at once, the workers inflate the
// documents too, each through an archive of its own, and are handed
// their paths (addPath).
class RenderPool {
 public:
  RenderPool(unsigned threads, std::uint64_t limit, RandomAccess* shared, std::uint64_t perDocument)
      : limit_(limit), perDocument_(perDocument), shared_(shared) {
    for (unsigned k = 0; threads > 1 && k < threads; ++k) {
      // Threads that did start are kept. An exception leaving the constructor would skip the
      // destructor and destroy joinable threads, which ends the program.
      try {
        workers_.emplace_back([this] { work(); });
      } catch (...) {
        break;
      }
    }
  }
  // Joins the workers before the members they use are destroyed, also when readEpub leaves by an
  // exception.
  ~RenderPool() { stop(); }
  // Tells the caller which way to hand documents in: by addPath when true, else by add with the
  // bytes already inflated.
  bool inflates() const { return shared_ != nullptr && !workers_.empty(); }

  // The result's slot is made now, under the lock, so results keep the order of the calls
  // whichever worker finishes first. There is no wait for room, as a queued path holds no
  // document.
  void addPath(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    results_.emplace_back();
    paths_.emplace_back(results_.size() - 1, path);
    work_.notify_one();
  }
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  void add(Bytes bytes) {
    if (workers_.empty()) {
      results_.push_back(renderDocument(spanOf(bytes), limit_));
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    results_.emplace_back();
    // Documents waiting for a thread hold a few MiB at most (or one
    // document of any size), so that memory stays near the text's.
    roomLeft_.wait(lock, [&] { return queue_.empty() || queued_ + bytes.size() <= kQueuedBytes; });
    queued_ += bytes.size();
    // The slot number is still right after the wait, during which the lock was released: just the
    // thread calling add grows results_, and workers fill slots that exist.
    queue_.emplace_back(results_.size() - 1, std::move(bytes));
    work_.notify_one();
  }

  // Waits for every document, this thread working beside the others:
  // the results in the order they came.
  std::deque<RenderedDocument>& finish() {
    if (inflates()) {
      {
        // done_ must be set before this thread calls work, or it would wait for ever once the
        // paths ran out.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      work_.notify_all();
      work();
    }
    stop();
    // An exception cannot cross from a worker's thread by itself, so work notes it and it comes
    // out here as bad_alloc, whatever its cause was.
    if (failed_) throw std::bad_alloc();
    return results_;
  }

 private:
  // Work already queued is still finished, as work returns when both queues are empty. A second
  // call finds no workers and does no harm, so the destructor can follow finish.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // The loop of each worker, and of the calling thread in finish. The lock is held to take a job
  // and to store its result, not while inflating or laying out.
  void work() {
    ZipArchive zip;
    if (shared_ != nullptr && zip.open(*shared_) != ZipStatus::ok) failed_ = true;
    for (;;) {
      std::pair<std::size_t, Bytes> job;
      std::string path;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return done_ || !queue_.empty() || !paths_.empty(); });
        if (!paths_.empty()) {
          job.first = paths_.front().first;
          path = std::move(paths_.front().second);
          paths_.pop_front();
        } else if (!queue_.empty()) {
          job = std::move(queue_.front());
          queue_.pop_front();
          queued_ -= job.second.size();
          // One waiter at most: the thread that hands documents in.
          roomLeft_.notify_one();
        } else {
          return;
        }
      }
      try {
        ZipStatus got = ZipStatus::ok;
        if (!path.empty()) got = zip.read(path, perDocument_, job.second);
        RenderedDocument d;
        // When the read fails, the document stays empty and got carries the reason back to
        // readEpub.
        if (got == ZipStatus::ok) d = renderDocument(spanOf(job.second), limit_);
        d.got = got;
        // Frees the source bytes before waiting for the lock.
        job.second = Bytes();
        std::lock_guard<std::mutex> lock(mutex_);
        results_[job.first] = std::move(d);
      } catch (...) {
        // Caught here because an exception leaving a thread's function ends the program.
        failed_ = true;
      }
    }
  }

  std::uint64_t limit_;
  std::uint64_t perDocument_;
  // Not owned; the source must outlive the pool. Null where documents are handed in as bytes.
  RandomAccess* shared_;
  std::deque<std::pair<std::size_t, std::string>> paths_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable roomLeft_;
  std::deque<std::pair<std::size_t, Bytes>> queue_;
  static constexpr std::uint64_t kQueuedBytes = 16u << 20;
  std::uint64_t queued_ = 0;
  bool done_ = false;
  // Atomic because work sets it without holding the mutex.
  std::atomic<bool> failed_{false};
  std::deque<RenderedDocument> results_;  // elements stay where they are as it grows
};

struct RawEntry {
  std::string href;  // resolved against folder
  std::string folder;
  std::uint32_t depth;
  std::string title;
};

// Takes the links of the nav element marked as the table of contents, or of the first nav if none
// is marked.
void navEntries(const MarkupDocument& nav, const std::string& folder, std::vector<RawEntry>& out) {
  const xmlNode* toc = nullptr;
  walkElements(
      nav.root(),
      [&](const xmlNode* n) {
        if (toc == nullptr && isElement(n, "nav")) {
          // Both spellings are looked up and joined by a space, so hasWord finds "toc" under
          // either name.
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
          // Depth is the number of lists around the link less one: a link in the outer list gets
          // 0, one in a list within it 1, and one outside any list 0.
          if (!href.empty())
            out.push_back({href, folder, lists > 0 ? lists - 1 : 0, foldedText(n)});
          // The link's text has been taken whole by foldedText, so there is no need to go inside
          // it.
          return false;
        }
        return true;
      },
      [&](const xmlNode* n) {
        if (isElement(n, "ol") || isElement(n, "ul")) --lists;
      });
}

// Reads the older NCX form, where entries nest as navPoint elements and depth is the number of
// navPoints around one, from 0.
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
        // Raised even when the entry had no src, so its children keep their depth. The leaving
        // callback lowers it again.
        ++points;
        return true;
      },
      [&](const xmlNode* n) {
        if (isElement(n, "navPoint")) --points;
      });
}

// Turns links into offsets. A link to a document that was not laid out is counted in unplaced and
// left out.
void placeContents(const std::vector<RawEntry>& raw, const Placed& placed, MarkupBook& book) {
  for (const RawEntry& e : raw) {
    const Target t = resolve(e.folder, e.href);
    auto doc = placed.documents.find(t.path);
    if (doc == placed.documents.end()) {
      ++book.unplaced;
      continue;
    }
    std::uint64_t offset = doc->second;
    // An anchor that is not found falls back to the start of its document, so the entry is kept.
    if (!t.fragment.empty()) {
      auto a = placed.anchors.find(t.path + "#" + t.fragment);
      if (a != placed.anchors.end()) offset = a->second;
    }
    book.contents.push_back({offset, e.depth, e.title});
  }
}

}  // namespace

// Source bytes allowed for a text limit: 1000 gives 2 * 1000 + 65536 = 67536, if kMaxMarkupBytes
// is not lower. Comparing with the halved bound first keeps 2 * textLimit from overflowing.
std::uint64_t documentLimit(std::uint64_t textLimit) {
  const std::uint64_t limit =
      textLimit > (kMaxMarkupBytes - 65536) / 2 ? kMaxMarkupBytes : 2 * textLimit + 65536;
  return limit;
}

MarkupStatus readEpub(std::span<const std::uint8_t> bytes, std::uint64_t textLimit,
                      MarkupBook& book, unsigned threads) {
  MemoryAccess memory(bytes);
  return readEpub(memory, textLimit, book, threads);
}

MarkupStatus readEpub(RandomAccess& bytes, std::uint64_t textLimit, MarkupBook& book,
                      unsigned threads) {
  book = MarkupBook();
  // The parser's tables, made before any thread parses.
  xmlInitParser();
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
            // A rootfile without a media type is accepted; one with another type is passed over,
            // and the walk looks on.
            if (type.empty() || type == "application/oebps-package+xml") {
              opfPath = resolve("", attribute(n, "full-path")).path;
            }
          }
          return opfPath.empty();
        },
        [](const xmlNode*) {});
  }
  if (opfPath.empty()) return MarkupStatus::noContainer;
  // Asked before the package is read, so that an encrypted book is reported as encrypted.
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
  // Each spine entry passes the linear test in one of the two passes, so it is counted and added
  // once. Entries that are linear, not linear, linear come out as first, third, second.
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

  // Documents are inflated in order on this thread and laid out on others
  // as they come, each alone, then joined as one layout would lay them out.
  MarkupStatus status = MarkupStatus::ok;
  Placed placed;
  {
    // Kept in step with the pool's results: an item is added exactly when a document or path is
    // handed over, so read[i] names rendered[i].
    std::vector<const ManifestItem*> read;
    RenderPool pool(threads, textLimit, bytes.concurrent() ? &bytes : nullptr, perDocument);
    for (const ManifestItem* item : order) {
      if (pool.inflates()) {
        read.push_back(item);
        pool.addPath(item->path);
        continue;
      }
      // Hides the archive parameter of the same name; the pool above was given the archive.
      Bytes bytes;
      const ZipStatus got = zip.read(item->path, perDocument, bytes);
      if (got == ZipStatus::tooLarge) {
        // Stops handing documents in, but those before this one are still joined, so book.text
        // holds the beginning of the book.
        status = MarkupStatus::tooLarge;
        break;
      }
      if (got != ZipStatus::ok) {
        book.missing.push_back(item->path);
        continue;
      }
      read.push_back(item);
      pool.add(std::move(bytes));
    }
    // A reference into the pool, so the pool has to live until the joining is done.
    std::deque<RenderedDocument>& rendered = pool.finish();
    Joiner joiner(textLimit);
    std::uint64_t total = 0;
    // Two more for each document covers the blank line Joiner puts between two.
    for (const RenderedDocument& d : rendered) total += d.text.size() + 2;
    joiner.reserve(std::min(total, textLimit + 1));
    for (std::size_t i = 0; i < rendered.size() && !joiner.tooLarge(); ++i) {
      if (rendered[i].got == ZipStatus::tooLarge) {
        status = MarkupStatus::tooLarge;
        break;
      }
      if (rendered[i].got != ZipStatus::ok) {
        // Where the pool inflates, a failed read shows up here instead of in the loop above.
        book.missing.push_back(read[i]->path);
        continue;
      }
      joiner.append(read[i]->path, rendered[i], placed);
      ++book.documents;
    }
    if (joiner.tooLarge()) status = MarkupStatus::tooLarge;
    joiner.finish();
    book.text = joiner.takeText();
  }
  // A book over the limit returns its text so far, without contents.
  if (status != MarkupStatus::ok) return status;

  std::vector<RawEntry> raw;
  // file is used again for each read; the parsed document is a temporary that ends with the
  // statement, before the next read overwrites the bytes.
  if (!package.navPath.empty() && zip.read(package.navPath, perDocument, file) == ZipStatus::ok) {
    navEntries(MarkupDocument::xhtml(spanOf(file)), folderOf(package.navPath), raw);
  }
  // The NCX is tried when the nav document is absent, unreadable or gave no links. Should the
  // spine's toc name no item, one is sought by its media type.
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
  placeContents(raw, placed, book);
  return MarkupStatus::ok;
}

// The contents come from the page's h1 to h3 headings, as a lone page has no navigation document.
MarkupStatus readHtml(std::span<const std::uint8_t> bytes, std::uint64_t textLimit,
                      MarkupBook& book) {
  book = MarkupBook();
  // The same bound on source bytes as for a document in a book, tested before anything is
  // converted. Here book stays empty.
  if (bytes.size() > documentLimit(textLimit)) return MarkupStatus::tooLarge;
  const std::string utf8 = htmlToUtf8(bytes);
  TextLayout layout(textLimit);
  MarkupRenderer renderer(layout);
  renderer.renderHtml({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
  // A layout over its limit gives back the text it has, but no title or contents.
  if (layout.tooLarge()) {
    book.text = layout.takeText();
    return MarkupStatus::tooLarge;
  }
  layout.finish();
  book.title = renderer.title();
  book.documents = 1;
  for (const RenderedHeading& h : renderer.headings()) {
    // Levels 1 to 3 become depths 0 to 2. The offsets are read before takeText empties the layout.
    book.contents.push_back(
        {layout.offset(h.mark), static_cast<std::uint32_t>(h.level - 1), h.title});
  }
  book.text = layout.takeText();
  return MarkupStatus::ok;
}

}  // namespace quillon
