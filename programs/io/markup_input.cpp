#include "io/markup_input.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

#include "format/identify.h"
#include "format/layout.h"
#include "io/console.h"
#include "markup/markup_messages.h"
#include "markup/zip_archive.h"

namespace quillon {

namespace {

// The book left in its file: the archive's directory, the package files
// and the documents are read where they are, the rest never.
class FileAccess : public RandomAccess {
 public:
  explicit FileAccess(InputFile& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }
  bool readAt(std::uint64_t offset, std::uint8_t* into, std::size_t n, std::size_t& got) override {
    return file_.readAt(offset, into, n, got);
  }

 private:
  InputFile& file_;
};

constexpr std::uint64_t kWholeBook = 64u << 20;

bool htmlName(const char* path) {
  std::string name(path);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* ending : {".html", ".htm", ".xhtml"}) {
    const std::size_t n = std::strlen(ending);
    if (name.size() > n && name.compare(name.size() - n, n, ending) == 0) return true;
  }
  return false;
}

// By content first; a page named as one (a fragment without <html>) too.
MarkupKind kindOf(const std::vector<std::uint8_t>& start, std::uint64_t size, const char* path) {
  const TextLookResult look = lookAtText(start, size);
  if (look.look == TextLook::epub || look.look == TextLook::zip) return MarkupKind::epub;
  if (look.look == TextLook::html) return MarkupKind::html;
  if (look.look != TextLook::palmDatabase && htmlName(path)) return MarkupKind::html;
  return MarkupKind::none;
}

bool readStart(InputFile& raw, std::vector<std::uint8_t>& start) {
  start.resize(kTextLookBytes);
  std::size_t got = 0;
  const bool read = raw.readAt(0, start.data(), start.size(), got);
  start.resize(got);
  return raw.rewind() && read;
}

ExitStatus refused(const char* path, MarkupStatus status) {
  sayProblem("%s: %s", path, markupRefusal(status, kMaxTextSize).c_str());
  return status == MarkupStatus::tooLarge ? ExitStatus::ioFailure : ExitStatus::badDatabase;
}

}  // namespace

ExitStatus readMarkupInput(InputFile& raw, const char* path, MarkupInput& input) {
  input = MarkupInput();
  std::vector<std::uint8_t> start;
  if (!readStart(raw, start)) return ExitStatus::success;  // the run itself reports a failing read
  const MarkupKind kind = kindOf(start, raw.size(), path);
  if (kind == MarkupKind::none) return ExitStatus::success;
  MarkupStatus status = MarkupStatus::ok;
  if (kind == MarkupKind::epub) {
    // A book of a few MiB is read whole, so that its documents are
    // inflated on every core; a larger one (images, mostly) is read where
    // it lies, its documents inflated one after the other.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::uint8_t> whole;
    std::size_t got = 0;
    if (raw.size() <= kWholeBook) whole.resize(static_cast<std::size_t>(raw.size()));
    if (!whole.empty() && raw.readAt(0, whole.data(), whole.size(), got) && got == whole.size()) {
      status = readEpub(whole, kMaxTextSize, input.book, threads);
    } else {
      FileAccess file(raw);
      status = readEpub(file, kMaxTextSize, input.book, threads);
    }
    // A ZIP file that does not say it is a book and holds none is stored
    // as the text run stores any file, with its hint.
    const bool noBook = status == MarkupStatus::noContainer || status == MarkupStatus::notZip ||
                        status == MarkupStatus::cutShort;
    if (noBook && lookAtText(start, raw.size()).look == TextLook::zip) {
      input.book = MarkupBook();
      return raw.rewind() ? ExitStatus::success : ExitStatus::ioFailure;
    }
  } else {
    if (raw.size() > documentLimit(kMaxTextSize)) {
      return refused(path, MarkupStatus::tooLarge);
    }
    std::vector<std::uint8_t> page(static_cast<std::size_t>(raw.size()));
    std::size_t got = 0;
    if (!raw.readAt(0, page.data(), page.size(), got)) {
      sayProblem("%s: read failed (%s)", path, std::strerror(raw.error()));
      return ExitStatus::ioFailure;
    }
    page.resize(got);
    status = readHtml(page, kMaxTextSize, input.book);
  }
  if (!raw.rewind()) return ExitStatus::ioFailure;
  if (status != MarkupStatus::ok) return refused(path, status);
  input.kind = kind;
  return ExitStatus::success;
}

void reportMarkupNotes(const char* path, const MarkupInput& input) {
  for (const std::string& note : markupNotes(input.book)) warn("%s: %s\n", path, note.c_str());
}

std::vector<ListedBookmark> contentsAsList(const MarkupBook& book) {
  std::vector<ListedBookmark> list;
  for (const ContentsEntry& e : book.contents) {
    ListedBookmark mark;
    mark.offset = e.offset;
    mark.name = e.title.empty() ? "-" : e.title;
    mark.line = list.size() + 1;
    list.push_back(std::move(mark));
  }
  return list;
}

std::string fileStem(const char* path) {
  std::string name(path);
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool isMarkupFile(const char* path) {
  if (isStandardStream(path)) return false;
  InputFile raw;
  if (!raw.open(path, kMaxTextSize)) return false;
  std::vector<std::uint8_t> start;
  if (!readStart(raw, start)) return false;
  return kindOf(start, raw.size(), path) != MarkupKind::none;
}

}  // namespace quillon
