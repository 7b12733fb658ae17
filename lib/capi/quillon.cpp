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

#include "format/book.h"
#include "format/layout.h"
#include "record/compress.h"
#include "record/decompress.h"
#include "record/token_format.h"
#include "text/charset.h"

namespace {

using quillon::BookOptions;
using quillon::BookReport;
using quillon::BookStatus;

// The caller's struct, of whatever size it was built with: the fields it
// has, defaults for those it has not.
template <typename T>
bool readSized(const T* given, T& into) {
  if (given->struct_size < sizeof(std::size_t)) return false;
  std::memcpy(&into, given, std::min(given->struct_size, sizeof(T)));
  into.struct_size = sizeof(T);
  return true;
}

// The options as the library's runs take them, or a result code.
int bookOptionsOf(const quillon_options* given, BookOptions& book) {
  if (!given) return QUILLON_OK;
  quillon_options o;
  quillon_options_init(&o);
  if (!readSized(given, o)) return QUILLON_E_ARGUMENT;
  // The text transforms change bytes; binary promises to keep every one.
  if (o.binary && (o.charset || o.unwrap != QUILLON_UNWRAP_NONE || o.lf)) return QUILLON_E_ARGUMENT;
  if (o.unwrap < QUILLON_UNWRAP_NONE || o.unwrap > QUILLON_UNWRAP_ALL || o.unwrap_width < 0) {
    return QUILLON_E_ARGUMENT;
  }
  book.compress = !o.stored;
  book.binary = o.binary != 0;
  book.category = static_cast<std::int16_t>(o.category);
  book.name = o.name ? std::string_view(o.name) : std::string_view();
  book.text.unwrap = o.unwrap != QUILLON_UNWRAP_NONE;
  book.text.estimateWidth = o.unwrap == QUILLON_UNWRAP_FIND && o.unwrap_width == 0;
  book.text.unwrapWidth =
      o.unwrap == QUILLON_UNWRAP_FIND ? static_cast<std::uint32_t>(o.unwrap_width) : 0;
  book.maxOutput = o.max_output;
  book.lf = o.lf != 0;
  if (o.charset) {
    book.text.utf8 = true;
    book.text.charset = &quillon::palmLatin();
    if (o.charset[0] != '\0' &&
        quillon::findCharset(o.charset, book.text.charset) != quillon::CharsetLookup::found) {
      return QUILLON_E_CHARSET;
    }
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
    case BookStatus::noMemory:
      break;
  }
  return QUILLON_E_NO_MEMORY;
}

// A copy the caller owns, released with quillon_free; never null on
// success, even for no bytes.
unsigned char* ownedCopy(const void* bytes, std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n == 0 ? 1 : n));
  if (p && n != 0) std::memcpy(p, bytes, n);
  return p;
}

// Fills the caller's report, as far as its struct_size reaches. False when
// the messages could not be allocated.
bool fillReport(const BookReport& book, quillon_report* report) {
  quillon_report r;
  quillon_report_init(&r);
  bool allocated = true;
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
  std::strncpy(r.suggested_charset, book.suggestedCharset.c_str(), sizeof r.suggested_charset - 1);
  const std::size_t size = report->struct_size;
  std::memcpy(report, &r, std::min(size, sizeof r));
  report->struct_size = size;
  return allocated;
}

using BookRun = BookStatus (*)(std::span<const std::uint8_t>, const BookOptions&,
                               std::vector<std::uint8_t>&, BookReport&);

// The shared frame of the two whole-book calls.
int convert(BookRun run, const void* in, std::size_t n, const quillon_options* options,
            unsigned char** out, std::size_t* out_size, quillon_report* report) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  if (report && report->struct_size < sizeof(std::size_t)) return QUILLON_E_ARGUMENT;
  BookReport book;
  int result = QUILLON_OK;
  if (!out || !out_size || (!in && n != 0)) result = QUILLON_E_ARGUMENT;
  BookOptions bookOptions;
  if (result == QUILLON_OK) result = bookOptionsOf(options, bookOptions);
  if (result == QUILLON_OK) {
    try {
      std::vector<std::uint8_t> bytes;
      const auto* first = static_cast<const std::uint8_t*>(in);
      result = resultOf(
          run(std::span<const std::uint8_t>(first, first ? n : 0), bookOptions, bytes, book));
      if (result >= 0) {
        *out = ownedCopy(bytes.data(), bytes.size());
        if (*out) {
          *out_size = bytes.size();
        } else {
          result = QUILLON_E_NO_MEMORY;
        }
      }
    } catch (...) {
      // Only memory can run out in there.
      result = QUILLON_E_NO_MEMORY;
    }
  }
  if (report && !fillReport(book, report) && result == QUILLON_OK) result = QUILLON_E_NO_MEMORY;
  if (result == QUILLON_E_NO_MEMORY && out && *out) {
    std::free(*out);
    *out = nullptr;
    *out_size = 0;
  }
  return result;
}

// A stream: the options as given (their strings copied), and the input
// gathered so far.
struct Stream {
  quillon_options options;
  std::string name;
  std::string charset;
  bool hasCharset = false;
  std::vector<std::uint8_t> input;
  bool over = false;
};

template <typename T>
T* createStream(const quillon_options* options, int* result) {
  int r = QUILLON_OK;
  T* s = nullptr;
  try {
    s = new T;
    quillon_options_init(&s->options);
    if (options && !readSized(options, s->options)) r = QUILLON_E_ARGUMENT;
    BookOptions check;
    if (r == QUILLON_OK) r = bookOptionsOf(&s->options, check);
    if (r == QUILLON_OK) {
      if (s->options.name) s->name = s->options.name;
      s->hasCharset = s->options.charset != nullptr;
      if (s->hasCharset) s->charset = s->options.charset;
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

int pushStream(Stream* s, const void* bytes, std::size_t n, std::uint64_t limit) {
  if (!s) return QUILLON_E_ARGUMENT;
  if (s->over) return QUILLON_E_STATE;
  if (!bytes && n != 0) return QUILLON_E_ARGUMENT;
  if (n > limit - std::min<std::uint64_t>(limit, s->input.size())) {
    s->over = true;
    s->input = {};
    return QUILLON_E_TOO_LARGE;
  }
  try {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    s->input.insert(s->input.end(), p, p + n);
  } catch (...) {
    s->over = true;
    return QUILLON_E_NO_MEMORY;
  }
  return QUILLON_OK;
}

int finishStream(Stream* s, BookRun run, quillon_write_fn write, void* context,
                 quillon_report* report) {
  if (!s || !write) return QUILLON_E_ARGUMENT;
  if (s->over) return QUILLON_E_STATE;
  s->over = true;
  quillon_options o = s->options;
  o.name = s->name.c_str();
  o.charset = s->hasCharset ? s->charset.c_str() : nullptr;
  unsigned char* out = nullptr;
  std::size_t size = 0;
  int r = convert(run, s->input.data(), s->input.size(), &o, &out, &size, report);
  s->input = {};
  if (r >= 0 && size != 0) {
    const int w = write(context, out, size);
    if (w != 0) r = w;
  }
  std::free(out);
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
  options->struct_size = sizeof(quillon_options);
}

void quillon_report_init(quillon_report* report) {
  if (!report) return;
  *report = quillon_report{};
  report->struct_size = sizeof(quillon_report);
}

int quillon_text_to_database(const void* text, size_t n, const quillon_options* options,
                             unsigned char** out, size_t* out_size, quillon_report* report) {
  return convert(quillon::encodeBook, text, n, options, out, out_size, report);
}

int quillon_database_to_text(const void* db, size_t n, const quillon_options* options,
                             unsigned char** out, size_t* out_size, quillon_report* report) {
  return convert(quillon::decodeBook, db, n, options, out, out_size, report);
}

quillon_decoder* quillon_decoder_create(const quillon_options* options, int* result) {
  return createStream<quillon_decoder>(options, result);
}

int quillon_decoder_push(quillon_decoder* d, const void* bytes, size_t n, quillon_write_fn,
                         void*) {
  return pushStream(d, bytes, n, quillon::kMaxDatabaseSize);
}

int quillon_decoder_finish(quillon_decoder* d, quillon_write_fn write, void* context,
                           quillon_report* report) {
  return finishStream(d, quillon::decodeBook, write, context, report);
}

void quillon_decoder_free(quillon_decoder* d) { delete d; }

quillon_encoder* quillon_encoder_create(const quillon_options* options, int* result) {
  return createStream<quillon_encoder>(options, result);
}

int quillon_encoder_push(quillon_encoder* e, const void* bytes, size_t n, quillon_write_fn,
                         void*) {
  return pushStream(e, bytes, n, 4 * (quillon::kMaxTextSize + 1));
}

int quillon_encoder_finish(quillon_encoder* e, quillon_write_fn write, void* context,
                           quillon_report* report) {
  return finishStream(e, quillon::encodeBook, write, context, report);
}

void quillon_encoder_free(quillon_encoder* e) { delete e; }

void quillon_free(void* p) { std::free(p); }

}  // extern "C"
