// The C interface over the library's C++ functions. Every call keeps its
// state on its own stack and heap, so calls on any number of threads are
// independent; no exception crosses into the caller.
#include "quillon.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "bookmarks/bookmark.h"
#include "bookmarks/bookmark_list.h"
#include "engine/decoder.h"
#include "engine/encoder.h"
#include "engine/messages.h"
#include "format/identify.h"
#include "format/index.h"
#include "format/layout.h"
#include "markup/markup_book.h"
#include "markup/markup_messages.h"
#include "record/compress.h"
#include "record/decompress.h"
#include "record/token_format.h"
#include "text/charset.h"

namespace {

using quillon::BookReport;
using quillon::BookStatus;
using quillon::MessageKind;

// The options of both directions, from the caller's struct.
struct Settings {
  quillon::EncodeSettings encode;
  quillon::DecodeSettings decode;
  std::string name;
};

// The caller's struct, of whatever size it was built with: the fields it
// has, defaults for those it has not.
template <typename T>
bool readSized(const T* given, T& into) {
  // A size that cannot even cover a size_t marks a struct that was never initialised, such as one
  // zeroed by hand.
  if (given->struct_size < sizeof(std::size_t)) return false;
  // The caller must have filled the target with defaults beforehand. If the given struct has 40
  // bytes and T has 56, the first 40 are copied and the last 16 keep their defaults; if the given
  // one is larger, its extra tail is ignored.
  std::memcpy(&into, given, std::min(given->struct_size, sizeof(T)));
  into.struct_size = sizeof(T);
  return true;
}

// The options as the engine takes them, or a result code.
int settingsOf(const quillon_options* given, Settings& s) {
  if (!given) return QUILLON_OK;
  quillon_options o;
  quillon_options_init(&o);
  if (!readSized(given, o)) return QUILLON_E_ARGUMENT;
  // The text transforms change bytes; binary promises to keep every one.
  if (o.binary && (o.charset || o.unwrap != QUILLON_UNWRAP_NONE || o.lf)) return QUILLON_E_ARGUMENT;
  if (o.unwrap < QUILLON_UNWRAP_NONE || o.unwrap > QUILLON_UNWRAP_ALL || o.unwrap_width < 0) {
    return QUILLON_E_ARGUMENT;
  }
  if (o.format != QUILLON_FORMAT_PALMDOC && o.format != QUILLON_FORMAT_ZTXT) {
    return QUILLON_E_ARGUMENT;
  }
  quillon::EncodeSettings& e = s.encode;
  e.compress = !o.stored;
  e.binary = o.binary != 0;
  e.category = static_cast<std::int16_t>(o.category);
  e.text.unwrap = o.unwrap != QUILLON_UNWRAP_NONE;
  e.text.estimateWidth = o.unwrap == QUILLON_UNWRAP_FIND && o.unwrap_width == 0;
  e.text.unwrapWidth =
      o.unwrap == QUILLON_UNWRAP_FIND ? static_cast<std::uint32_t>(o.unwrap_width) : 0;
  e.maxOutput = o.max_output;
  e.ztxt = o.format == QUILLON_FORMAT_ZTXT;
  if (o.charset) {
    e.text.utf8 = true;
    e.text.charset = &quillon::palmLatin();
    if (o.charset[0] != '\0' &&
        quillon::findCharset(o.charset, e.text.charset) != quillon::CharsetLookup::found) {
      return QUILLON_E_CHARSET;
    }
  }
  s.decode.binary = e.binary;
  s.decode.lf = o.lf != 0;
  s.decode.set = e.text.utf8 ? e.text.charset : nullptr;
  s.decode.maxOutput = o.max_output;
  s.name = o.name ? o.name : "";
  quillon::BookmarkRules& b = e.bookmarks;
  b.chapters = o.bookmarks != 0;
  b.lines = o.bookmark_lines != nullptr;
  if (b.lines) b.expression = o.bookmark_lines;
  if (o.bookmark_count != 0 && !o.bookmark_list) return QUILLON_E_ARGUMENT;
  b.list = o.bookmark_list != nullptr;
  for (std::size_t k = 0; b.list && k < o.bookmark_count; ++k) {
    if (!o.bookmark_list[k].name) return QUILLON_E_ARGUMENT;
    quillon::ListedBookmark mark;
    mark.offset = o.bookmark_list[k].offset;
    mark.name = o.bookmark_list[k].name;
    mark.line = k + 1;
    b.listed.push_back(std::move(mark));
  }
  return QUILLON_OK;
}

int resultOf(BookStatus status) {
  switch (status) {
    case BookStatus::ok:
      return QUILLON_OK;
    case BookStatus::notUtf8:
      return QUILLON_E_NOT_UTF8;
    case BookStatus::tooLarge:
      return QUILLON_E_TOO_LARGE;
    case BookStatus::notDatabase:
      return QUILLON_E_NOT_DATABASE;
    case BookStatus::truncated:
      return QUILLON_W_TRUNCATED;
    case BookStatus::damaged:
      return QUILLON_W_DAMAGED;
    case BookStatus::encrypted:
      return QUILLON_E_ENCRYPTED;
    case BookStatus::badPattern:
      return QUILLON_E_PATTERN;
    case BookStatus::noMemory:
    case BookStatus::stopped:
      break;
  }
  return QUILLON_E_NO_MEMORY;
}

// A copy the caller owns, released with quillon_free; never null on
// success, even for no bytes.
unsigned char* ownedCopy(const void* bytes, std::size_t n) {
  // malloc(0) may return null, which callers here would take for a failed allocation, so at least
  // one byte is requested.
  auto* p = static_cast<unsigned char*>(std::malloc(n == 0 ? 1 : n));
  if (p && n != 0) std::memcpy(p, bytes, n);
  return p;
}

// The bookmarks as the caller's list: the structs, then their names, in one
// block; names in UTF-8 from set where one is given. Null when there are
// none or no memory (allocated says which).
quillon_bookmark* bookmarkBlock(const std::vector<quillon::Bookmark>& marks,
                                const quillon::Charset* set, bool& allocated) {
  if (marks.empty()) return nullptr;
  std::vector<std::string> names;
  std::size_t bytes = marks.size() * sizeof(quillon_bookmark);
  for (const quillon::Bookmark& mark : marks) {
    std::string name = mark.name;
    if (set) {
      std::vector<std::uint8_t> utf8;
      quillon::charsetToUtf8(*set, reinterpret_cast<const std::uint8_t*>(name.data()), name.size(),
                             utf8);
      name.assign(utf8.begin(), utf8.end());
    }
    bytes += name.size() + 1;
    names.push_back(std::move(name));
  }
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block) {
    allocated = false;
    return nullptr;
  }
  auto* list = reinterpret_cast<quillon_bookmark*>(block);
  char* text = reinterpret_cast<char*>(block + marks.size() * sizeof(quillon_bookmark));
  for (std::size_t k = 0; k < marks.size(); ++k) {
    list[k].offset = marks[k].offset;
    list[k].name = text;
    std::memcpy(text, names[k].c_str(), names[k].size() + 1);
    text += names[k].size() + 1;
  }
  return list;
}

// Fills the caller's report, as far as its struct_size reaches. False when
// the messages or the bookmarks could not be allocated. set: the text's,
// for the bookmarks' names.
bool fillReport(const BookReport& book, quillon_report* report,
                const quillon::Charset* set = nullptr) {
  quillon_report r;
  quillon_report_init(&r);
  bool allocated = true;
  if (report->struct_size >= offsetof(quillon_report, bookmark_count) + sizeof(std::size_t)) {
    r.bookmarks = bookmarkBlock(book.bookmarks, set, allocated);
    r.bookmark_count = r.bookmarks ? book.bookmarks.size() : 0;
  }
  if (!book.messages.empty() && report->struct_size >= offsetof(quillon_report, messages_length)) {
    r.messages =
        reinterpret_cast<char*>(ownedCopy(book.messages.c_str(), book.messages.size() + 1));
    allocated = r.messages != nullptr;
    if (allocated) r.messages_length = book.messages.size();
  }
  r.records = book.records;
  r.records_decoded = book.recordsDecoded;
  r.text_length = book.textLength;
  r.unmapped = static_cast<std::size_t>(book.unmapped);
  r.first_unmapped_line = static_cast<std::size_t>(book.firstUnmappedLine);
  r.records_left_out = book.recordsLeftOut;
  r.damaged_records = book.damagedRecords;
  r.cut_record = book.cutRecord;
  r.cut_before = book.cutBefore;
  r.name_cut = book.nameCut;
  r.version = book.version;
  r.unknown_version = book.unknownVersion;
  const std::size_t nameLength = std::min(book.name.size(), sizeof r.name - 1);
  std::memcpy(r.name, book.name.data(), nameLength);
  r.name[nameLength] = '\0';
  const std::size_t setLength =
      std::min(book.suggestedCharset.size(), sizeof r.suggested_charset - 1);
  std::memcpy(r.suggested_charset, book.suggestedCharset.data(), setLength);
  r.suggested_charset[setLength] = '\0';
  const std::size_t size = report->struct_size;
  std::memcpy(report, &r, std::min(size, sizeof r));
  report->struct_size = size;
  return allocated;
}

// What a conversion says, as the report's lines; its output to the
// caller's writer.
class Sink : public quillon::BookSink {
 public:
  Sink(BookReport& report, quillon_write_fn write, void* context,
       quillon::WrittenOffsets* offsets = nullptr)
      : report_(report), write_(write), context_(context), offsets_(offsets) {}
  void storedText(const std::uint8_t* bytes, std::size_t n) override {
    if (offsets_) offsets_->feed(bytes, n);
  }
  void message(MessageKind, std::string_view text) override {
    report_.messages.append(text);
    report_.messages.push_back('\n');
  }
  bool write(const std::uint8_t* bytes, std::size_t n) override {
    if (stopped_ != 0) return false;
    stopped_ = write_(context_, bytes, n);
    return stopped_ == 0;
  }
  int stopped() const { return stopped_; }

 private:
  BookReport& report_;
  quillon_write_fn write_;
  void* context_;
  quillon::WrittenOffsets* offsets_;
  int stopped_ = 0;
};

// The records after the text of a whole database in memory that are
// bookmarks by their shape (20 bytes, a sane name), sorted by offset; their
// offsets are checked once the text is decoded.
std::vector<quillon::Bookmark> bookmarkRecordsOf(const std::uint8_t* db, std::size_t n) {
  std::vector<quillon::Bookmark> marks;
  std::uint16_t count = 0;
  quillon::DatabaseIndex index;
  if (quillon::readHeader(db, n, n, count) != quillon::IndexFault::none ||
      quillon::readRecordList(db + quillon::kHeaderSize, count, n, index) !=
          quillon::IndexFault::none) {
    return marks;
  }
  const std::size_t zero = index.offsets[0];
  quillon::readTextInfo(db + zero, std::min<std::size_t>(quillon::kRecordZeroLook, n - zero),
                        index);
  const quillon::RecordPlan plan = quillon::planDecode(index);
  for (std::size_t k = plan.n + 1u; k < index.offsets.size(); ++k) {
    const std::uint64_t start = index.offsets[k];
    const std::uint64_t end = k + 1 < index.offsets.size() ? index.offsets[k + 1] : n;
    if (end < start || end > n || end - start != quillon::kBookmarkRecordSize) continue;
    quillon::Bookmark mark;
    if (quillon::readBookmark(db + start, quillon::kBookmarkRecordSize, ~std::uint64_t{0}, mark)) {
      marks.push_back(std::move(mark));
    }
  }
  std::stable_sort(
      marks.begin(), marks.end(),
      [](const quillon::Bookmark& a, const quillon::Bookmark& b) { return a.offset < b.offset; });
  return marks;
}

// The output of a whole-book call: a block grown by realloc, which for a
// large block moves pages rather than bytes, so that the peak stays near
// the output's size.
struct Output {
  unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

int appendOutput(void* context, const void* bytes, std::size_t n) {
  Output& o = *static_cast<Output*>(context);
  if (n > o.capacity - o.size) {
    std::size_t want = std::max(o.capacity + o.capacity / 2, o.size + n);
    want = std::max<std::size_t>(want, 4096);
    auto* grown = static_cast<unsigned char*>(std::realloc(o.bytes, want));
    if (!grown) return QUILLON_E_NO_MEMORY;
    o.bytes = grown;
    o.capacity = want;
  }
  std::memcpy(o.bytes + o.size, bytes, n);
  o.size += n;
  return 0;
}

// A stream of either direction and the report it fills.
struct Stream {
  Settings settings;
  BookReport report;
  // A whole database decoded: its bookmarks, read first, and where their
  // offsets land in the text given back.
  std::vector<quillon::Bookmark> marks;
  std::unique_ptr<quillon::WrittenOffsets> written;
  std::unique_ptr<quillon::BookDecoder> decoder;
  std::unique_ptr<quillon::BookEncoder> encoder;
  int failed = QUILLON_OK;  // the refusal a push met; finish reports it
  bool over = false;
};

int streamResult(BookStatus status, const Sink& sink) {
  if (status == BookStatus::stopped) return sink.stopped();
  return resultOf(status);
}

template <typename T>
T* createStream(const quillon_options* options, bool decode, int* result) {
  int r = QUILLON_OK;
  T* s = nullptr;
  try {
    s = new T;
    r = settingsOf(options, s->settings);
    if (r == QUILLON_OK && decode) {
      s->decoder = std::make_unique<quillon::BookDecoder>(s->settings.decode);
    } else if (r == QUILLON_OK) {
      s->encoder = std::make_unique<quillon::BookEncoder>(s->settings.encode, s->settings.name);
    }
  } catch (...) {
    r = QUILLON_E_NO_MEMORY;
  }
  if (r != QUILLON_OK) {
    delete s;
    s = nullptr;
  }
  if (result) *result = r;
  return s;
}

int pushStream(Stream* s, const void* bytes, std::size_t n, quillon_write_fn write, void* context) {
  if (!s || (!bytes && n != 0) || (s->decoder && !write)) return QUILLON_E_ARGUMENT;
  if (s->over || s->failed != QUILLON_OK) return QUILLON_E_STATE;
  Sink sink(s->report, write, context, s->written.get());
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  BookStatus status = BookStatus::noMemory;
  try {
    status = s->decoder ? s->decoder->push(p, n, sink) : s->encoder->push(p, n, sink);
  } catch (...) {
  }
  // A refusal ends the stream (finish still gives its report); warnings
  // wait for the finish.
  const int r = streamResult(status, sink);
  if (r < 0 || status == BookStatus::stopped) {
    s->failed = r;
    return r;
  }
  return QUILLON_OK;
}

int finishStream(Stream* s, quillon_write_fn write, void* context, quillon_report* report) {
  if (!s || !write || (report && report->struct_size < sizeof(std::size_t))) {
    return QUILLON_E_ARGUMENT;
  }
  if (s->over) return QUILLON_E_STATE;
  s->over = true;
  Sink sink(s->report, write, context, s->written.get());
  int r = s->failed;
  if (r == QUILLON_OK) {
    BookStatus status = BookStatus::noMemory;
    try {
      status =
          s->decoder ? s->decoder->finish(sink, s->report) : s->encoder->finish(sink, s->report);
      if (s->written) {
        // The bookmarks inside the text, at their places in it as given back.
        const std::vector<std::uint64_t>& at = s->written->finish();
        for (std::size_t k = 0; k < s->marks.size(); ++k) {
          if (s->marks[k].offset >= s->written->storedLength()) continue;
          quillon::Bookmark mark = s->marks[k];
          mark.offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(at[k], UINT32_MAX));
          s->report.bookmarks.push_back(std::move(mark));
        }
      }
    } catch (...) {
    }
    r = streamResult(status, sink);
  }
  if (report && !fillReport(s->report, report, s->settings.decode.set) && r == QUILLON_OK) {
    r = QUILLON_E_NO_MEMORY;
  }
  return r;
}

// A book in markup (an EPUB, an HTML page) found by its content where a
// text is given: its text, stored as under --utf8 (the default set unless
// a charset is named), its title the name when none is given, and what
// reading it had to say. found stays false for any other bytes.
struct MarkupText {
  bool found = false;
  int refusal = QUILLON_OK;
  std::string text;
  std::string name;
  std::string messages;
  std::vector<quillon::ContentsEntry> contents;
};

MarkupText markupText(const void* in, std::size_t n, const quillon_options* options) {
  MarkupText m;
  quillon_options o;
  quillon_options_init(&o);
  if (options && !readSized(options, o)) return m;
  if (o.binary || n == 0) return m;
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  const std::span<const std::uint8_t> all(bytes, n);
  const quillon::TextLook look =
      quillon::lookAtText(all.first(std::min(n, quillon::kTextLookBytes)), n).look;
  const bool zip = look == quillon::TextLook::epub || look == quillon::TextLook::zip;
  if (!zip && look != quillon::TextLook::html) return m;
  quillon::MarkupBook book;
  const quillon::MarkupStatus status = zip ? quillon::readEpub(all, quillon::kMaxTextSize, book)
                                           : quillon::readHtml(all, quillon::kMaxTextSize, book);
  // A ZIP file that does not say it is a book and holds none is a text
  // like any other bytes, as the program takes it.
  const bool noBook = status == quillon::MarkupStatus::noContainer ||
                      status == quillon::MarkupStatus::notZip ||
                      status == quillon::MarkupStatus::cutShort;
  if (noBook && look == quillon::TextLook::zip) return m;
  m.found = true;
  if (status != quillon::MarkupStatus::ok) {
    m.messages = quillon::markupRefusal(status, quillon::kMaxTextSize) + "\n";
    m.refusal = status == quillon::MarkupStatus::encrypted  ? QUILLON_E_ENCRYPTED
                : status == quillon::MarkupStatus::tooLarge ? QUILLON_E_TOO_LARGE
                                                            : QUILLON_E_NOT_BOOK;
    return m;
  }
  for (const std::string& note : quillon::markupNotes(book)) m.messages += note + "\n";
  m.name = book.title;
  m.text = std::move(book.text);
  m.contents = std::move(book.contents);
  return m;
}

// The whole-book calls: one push of everything, with its size known, and
// the output gathered.
int convertWhole(bool decode, const void* in, std::size_t n, const quillon_options* options,
                 unsigned char** out, std::size_t* out_size, quillon_report* report) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  if (report && report->struct_size < sizeof(std::size_t)) return QUILLON_E_ARGUMENT;
  if (!out || !out_size || (!in && n != 0)) {
    if (report) fillReport(BookReport{}, report);
    return QUILLON_E_ARGUMENT;
  }
  int r = QUILLON_OK;
  MarkupText markup;
  quillon_options bookOptions;
  std::vector<quillon_bookmark> contents;
  if (!decode) {
    try {
      markup = markupText(in, n, options);
    } catch (...) {
      if (report) fillReport(BookReport{}, report);
      return QUILLON_E_NO_MEMORY;
    }
    if (markup.refusal != QUILLON_OK) {
      BookReport refused;
      refused.messages = markup.messages;
      if (report) fillReport(refused, report);
      return markup.refusal;
    }
    if (markup.found) {
      quillon_options_init(&bookOptions);
      if (options) readSized(options, bookOptions);
      if (!bookOptions.charset) bookOptions.charset = "";
      if (!bookOptions.name) bookOptions.name = markup.name.c_str();
      // Without a bookmark rule, the book's table of contents is the list.
      if (!bookOptions.bookmarks && !bookOptions.bookmark_lines && !bookOptions.bookmark_list) {
        for (const quillon::ContentsEntry& e : markup.contents) {
          contents.push_back(
              {static_cast<std::size_t>(e.offset), e.title.empty() ? "-" : e.title.c_str()});
        }
        if (!contents.empty()) {
          bookOptions.bookmark_list = contents.data();
          bookOptions.bookmark_count = contents.size();
        }
      }
      options = &bookOptions;
      in = markup.text.data();
      n = markup.text.size();
    }
  }
  Stream* s = createStream<Stream>(options, decode, &r);
  if (!s) {
    if (report) fillReport(BookReport{}, report);
    return r;
  }
  s->report.messages = markup.messages;
  if (decode) s->decoder->expectSize(n);
  if (!decode) s->encoder->expectSize(n);
  if (decode) {
    try {
      s->marks = bookmarkRecordsOf(static_cast<const std::uint8_t*>(in), n);
      if (!s->marks.empty()) {
        std::vector<std::uint32_t> stored;
        for (const quillon::Bookmark& mark : s->marks) stored.push_back(mark.offset);
        const quillon::DecodeSettings& d = s->settings.decode;
        s->written =
            std::make_unique<quillon::WrittenOffsets>(d.binary, d.lf, d.set, std::move(stored));
        // The decoder is made again to hand its stored text to the sink.
        s->settings.decode.keepStored = true;
        s->decoder = std::make_unique<quillon::BookDecoder>(s->settings.decode);
        s->decoder->expectSize(n);
      }
    } catch (...) {
      delete s;
      if (report) fillReport(BookReport{}, report);
      return QUILLON_E_NO_MEMORY;
    }
  }
  Output o;
  if (decode && n > quillon::kMaxDatabaseSize) {
    s->report.messages = quillon::message::databaseTooLarge(quillon::kMaxDatabaseSize) + "\n";
    r = QUILLON_E_TOO_LARGE;
    s->over = true;
    if (report) fillReport(s->report, report);
  } else {
    r = pushStream(s, in, n, appendOutput, &o);
    const int finished = finishStream(s, appendOutput, &o, report);
    if (r >= 0) r = finished;
  }
  delete s;
  if (r < 0) {
    std::free(o.bytes);
    return r;
  }
  *out = o.bytes ? o.bytes : ownedCopy(nullptr, 0);
  if (!*out) return QUILLON_E_NO_MEMORY;
  *out_size = o.size;
  return r;
}

}  // namespace

struct quillon_decoder : Stream {};
struct quillon_encoder : Stream {};

extern "C" {

const char* quillon_version_string(void) { return QUILLON_VERSION_STRING; }

const char* quillon_result_text(int result) {
  switch (result) {
    case QUILLON_OK:
      return "success";
    case QUILLON_E_ARGUMENT:
      return "invalid argument";
    case QUILLON_E_SPACE:
      return "output buffer too small";
    case QUILLON_W_DAMAGED:
      return "damaged records; the text holds what could be decoded";
    case QUILLON_E_NOT_DATABASE:
      return "not an e-text database";
    case QUILLON_W_TRUNCATED:
      return "the database is cut short; the text holds what it has";
    case QUILLON_E_NOT_UTF8:
      return "the text is not UTF-8";
    case QUILLON_E_TOO_LARGE:
      return "too large for a database";
    case QUILLON_E_CHARSET:
      return "unknown or not a single-byte character set";
    case QUILLON_E_NO_MEMORY:
      return "out of memory";
    case QUILLON_E_ENCRYPTED:
      return "the book is encrypted (DRM)";
    case QUILLON_E_STATE:
      return "the stream is finished or has failed";
    case QUILLON_E_PATTERN:
      return "the bookmark expression is bad or gave up on a line";
    case QUILLON_E_NOT_BOOK:
      return "not a readable EPUB book";
    default:
      return "unknown result";
  }
}

int quillon_compress_record(const void* src, size_t n, void* dst, size_t capacity,
                            size_t* written) {
  if (written) *written = 0;
  if (!written || (!src && n != 0) || (!dst && capacity != 0)) return QUILLON_E_ARGUMENT;
  const auto* in = static_cast<const std::uint8_t*>(src);
  const std::size_t bound = quillon::compressBound(n);
  if (bound == 0 && n != 0) return QUILLON_E_TOO_LARGE;
  if (capacity >= bound) {
    *written = quillon::compressBlock(in, n, static_cast<std::uint8_t*>(dst));
    return QUILLON_OK;
  }
  // The compressor needs its bound while it works; the result may be shorter.
  std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[bound == 0 ? 1 : bound]);
  if (!scratch) return QUILLON_E_NO_MEMORY;
  const std::size_t length = quillon::compressBlock(in, n, scratch.get());
  if (length > capacity) return QUILLON_E_SPACE;
  if (length != 0) std::memcpy(dst, scratch.get(), length);
  *written = length;
  return QUILLON_OK;
}

int quillon_decompress_record(const void* src, size_t n, void* dst, size_t capacity,
                              size_t* written) {
  if (written) *written = 0;
  if (!written || (!src && n != 0) || (!dst && capacity != 0)) return QUILLON_E_ARGUMENT;
  // Straight into the caller's block: the decoder checks every write
  // against the capacity, so nothing is allocated.
  const quillon::DecodeResult r = quillon::decompressBlock(
      static_cast<const std::uint8_t*>(src), n, static_cast<std::uint8_t*>(dst), capacity);
  if (r.full) return QUILLON_E_SPACE;
  *written = r.length;
  return r.damaged ? QUILLON_W_DAMAGED : QUILLON_OK;
}

void quillon_options_init(quillon_options* options) {
  if (!options) return;
  *options = quillon_options{};
  // readSized and convert rely on this size to know how far the struct reaches, so it must be set
  // before the struct is passed in.
  options->struct_size = sizeof(quillon_options);
}

void quillon_report_init(quillon_report* report) {
  if (!report) return;
  *report = quillon_report{};
  report->struct_size = sizeof(quillon_report);
}

int quillon_text_to_database(const void* text, size_t n, const quillon_options* options,
                             unsigned char** out, size_t* out_size, quillon_report* report) {
  return convertWhole(false, text, n, options, out, out_size, report);
}

int quillon_database_to_text(const void* db, size_t n, const quillon_options* options,
                             unsigned char** out, size_t* out_size, quillon_report* report) {
  return convertWhole(true, db, n, options, out, out_size, report);
}

quillon_decoder* quillon_decoder_create(const quillon_options* options, int* result) {
  return createStream<quillon_decoder>(options, true, result);
}

int quillon_decoder_push(quillon_decoder* d, const void* bytes, size_t n, quillon_write_fn write,
                         void* context) {
  return pushStream(d, bytes, n, write, context);
}

int quillon_decoder_finish(quillon_decoder* d, quillon_write_fn write, void* context,
                           quillon_report* report) {
  return finishStream(d, write, context, report);
}

void quillon_decoder_free(quillon_decoder* d) { delete d; }

quillon_encoder* quillon_encoder_create(const quillon_options* options, int* result) {
  return createStream<quillon_encoder>(options, false, result);
}

int quillon_encoder_push(quillon_encoder* e, const void* bytes, size_t n, quillon_write_fn write,
                         void* context) {
  return pushStream(e, bytes, n, write, context);
}

int quillon_encoder_finish(quillon_encoder* e, quillon_write_fn write, void* context,
                           quillon_report* report) {
  return finishStream(e, write, context, report);
}

void quillon_encoder_free(quillon_encoder* e) { delete e; }

// Pairs with the malloc in ownedCopy, for the converted output and the report's messages alike.
// Null is accepted, as free ignores it.
void quillon_free(void* p) { std::free(p); }

}  // extern "C"
