// The C interface's streams against its whole-book calls, its results and
// bounds, and the memory a hostile database takes through it (the peak of
// a child process that runs the call).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/layout.h"
#include "quillon.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillon::test {
namespace {

// Both ways of running a conversion, whole and streamed, fill the same struct, so expectSame can
// compare them field by field. The messages are kept as a string of their own because the report's
// block is freed in takeReport.
struct Outcome {
  int result = 0;
  Bytes out;
  std::string messages;
  quillon_report report{};
};

// A writer for the C interface: the context must point to a Bytes, to which each piece is
// appended. Returning 0 lets the stream go on; a nonzero value, as in the stop test below, ends
// it.
int collect(void* context, const void* bytes, size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), p, p + n);
  return 0;
}

// The messages are copied before their block goes back through quillon_free, and the pointer is
// cleared so that an Outcome copied or returned later carries no dangling one. Call it once the
// library has filled the report.
void takeReport(Outcome& o) {
  if (o.report.messages) o.messages = o.report.messages;
  quillon_free(o.report.messages);
  o.report.messages = nullptr;
}

// The library allocates the output and the caller frees it with quillon_free, after the copy. If
// out is still null after the call, o.out stays empty and only the result and report tell what
// happened.
Outcome whole(bool decode, const Bytes& in, const quillon_options& options) {
  Outcome o;
  quillon_report_init(&o.report);
  unsigned char* out = nullptr;
  size_t size = 0;
  o.result = decode
                 ? quillon_database_to_text(in.data(), in.size(), &options, &out, &size, &o.report)
                 : quillon_text_to_database(in.data(), in.size(), &options, &out, &size, &o.report);
  if (out) o.out.assign(out, out + size);
  quillon_free(out);
  takeReport(o);
  return o;
}

// Feeds the input in pieces and collects what the stream writes. The piece must not be 0, or the
// loop would never advance. Empty input makes no push at all, only a finish. If creation fails,
// the loop and the finish are skipped and r keeps the error that creation stored.
Outcome streamed(bool decode, const Bytes& in, const quillon_options& options, size_t piece) {
  Outcome o;
  quillon_report_init(&o.report);
  int r = 0;
  if (decode) {
    quillon_decoder* d = quillon_decoder_create(&options, &r);
    for (size_t at = 0; d && r >= 0 && at < in.size(); at += piece) {
      // The last piece is what remains: 10 bytes in pieces of 4 go in as 4, 4 and 2. Only a
      // negative result ends the loop; a warning above zero does not.
      r = quillon_decoder_push(d, in.data() + at, std::min(piece, in.size() - at), collect, &o.out);
    }
    // Finish is called even after a push has failed, since it is the call that fills the report.
    // Its result replaces that of the last push and becomes the outcome.
    if (d) r = quillon_decoder_finish(d, collect, &o.out, &o.report);
    quillon_decoder_free(d);
  } else {
    quillon_encoder* e = quillon_encoder_create(&options, &r);
    for (size_t at = 0; e && r >= 0 && at < in.size(); at += piece) {
      r = quillon_encoder_push(e, in.data() + at, std::min(piece, in.size() - at), collect, &o.out);
    }
    if (e) r = quillon_encoder_finish(e, collect, &o.out, &o.report);
    quillon_encoder_free(e);
  }
  o.result = r;
  takeReport(o);
  return o;
}

void expectSame(const Outcome& a, const Outcome& b, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(a.result, b.result);
  // Output counts only when the call did not fail: a stream may already have handed bytes to its
  // writer when it meets the error. The messages and report must agree in either case.
  if (a.result >= 0) {
    EXPECT_EQ(a.out, b.out);
  }
  EXPECT_EQ(a.messages, b.messages);
  EXPECT_EQ(a.report.records, b.report.records);
  EXPECT_EQ(a.report.records_decoded, b.report.records_decoded);
  EXPECT_EQ(a.report.text_length, b.report.text_length);
  EXPECT_EQ(a.report.damaged_records, b.report.damaged_records);
  EXPECT_EQ(a.report.cut_record, b.report.cut_record);
  EXPECT_STREQ(a.report.name, b.report.name);
}

Bytes golden(const std::string& relative) {
  return readFile(sourcePath("tests/golden/" + relative));
}

// A database of the given records as the plan lays them out.
Bytes databaseOf(std::vector<Bytes> records, std::uint16_t version = 2) {
  // The records go in as they are to be stored, so for version 2 the caller writes the compressed
  // form by hand. Plain letters stand for themselves in it, which is why bytesOf serves for both
  // versions.
  DatabasePlan plan;
  plan.records = std::move(records);
  plan.version = version;
  return buildDatabase(plan);
}

// Databases whose reading has a rule in it: long records read in pieces,
// line ends split between records, damage, cuts, records after the text.
std::vector<std::pair<std::string, Bytes>> databases() {
  std::vector<std::pair<std::string, Bytes>> all;
  for (const char* name :
       {"4095.pdb", "4097.n.pdb", "crlf-cut.pdb", "control.b.pdb", "empty.pdb"}) {
    all.emplace_back(name, golden(std::string("pdb/") + name));
  }
  Bytes longRecord = bytesOf("abc\r");
  // The low bits of 80 27 are 39: distance 39 >> 3 = 4, length (39 & 7) + 3 = 10. With the first
  // four bytes that makes 400004 decoded bytes, a multiple of 4, so the record ends in CR and the
  // LF that belongs to it opens the next record.
  for (int i = 0; i < 40000; ++i)
    longRecord.insert(longRecord.end(), {0x80, 0x27});  // "abc\r" again
  all.emplace_back("a record of 80 KB", databaseOf({longRecord, bytesOf("\nend\r\n")}));
  // A CR that ends a record is followed once by another CR and once by LF. Which it is shows only
  // when the next record is read, so the decoder has to carry the CR across.
  all.emplace_back("CR, then CR LF",
                   databaseOf({bytesOf("a\r"), bytesOf("\r\nb\r"), bytesOf("\n")}, 1));
  // The byte 05 announces five literal bytes but only one follows. As a sound record comes after
  // it, this is damage and not a cut; the Results test expects "okAmore", with the incomplete run
  // dropped.
  all.emplace_back("damaged", databaseOf({bytesOf("ok"), hex("41 05 42"), bytesOf("more")}));
  // Here 03 announces three bytes and one follows, but in the last record, where it looks like a
  // file that was cut: the result is truncated, not damaged.
  all.emplace_back("ends in a token", databaseOf({bytesOf("one"), hex("41 42 03 43")}));
  Bytes cut = golden("pdb/4097.pdb");
  cut.resize(cut.size() - 50);
  all.emplace_back("cut inside the last record", cut);
  Bytes before = golden("pdb/4097.n.pdb");
  before.resize(before.size() - 10);
  all.emplace_back("cut short", before);
  DatabasePlan after;
  // Record 0 comes before these three, hence a header count of 4. The third one is not text, and
  // the count patched in below keeps the decoder from reading it as such.
  after.records = {bytesOf("text one"), bytesOf("text two"), Bytes(20, 0)};
  after.headerRecordCount = 4;
  Bytes withNotes = buildDatabase(after);
  withNotes[kHeaderSize + kEntrySize * 4 + kGapSize + 9] = 2;  // record 0 counts two text records
  all.emplace_back("records after the text", withNotes);
  all.emplace_back("not a database",
                   bytesOf("plain text, not a database at all, long enough to look "
                           "like a header of a Palm database"));
  return all;
}

// Starts from the library's own defaults, so a case names only the fields it changes and the rest
// hold valid values.
quillon_options optionsWith(const std::function<void(quillon_options&)>& set) {
  quillon_options o;
  quillon_options_init(&o);
  set(o);
  return o;
}

TEST(Stream, DecoderInPiecesOfAnySizeGivesTheWholeCallsResult) {
  const std::vector<std::pair<std::string, quillon_options>> options = {
      {"default", optionsWith([](quillon_options&) {})},
      {"lf", optionsWith([](quillon_options& o) { o.lf = 1; })},
      {"binary", optionsWith([](quillon_options& o) { o.binary = 1; })},
      {"utf8 lf", optionsWith([](quillon_options& o) {
         o.charset = "";
         o.lf = 1;
       })},
  };
  for (const auto& [name, db] : databases()) {
    for (const auto& [label, o] : options) {
      const Outcome expected = whole(true, db, o);
      // One byte at a time puts a piece edge at every possible place, 7 drifts against the
      // format's even sizes, 4096 is a text record's size, and size + 1 gives a whole non-empty
      // database in one push.
      for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, db.size() + 1}) {
        expectSame(streamed(true, db, o, piece), expected,
                   name + ", " + label + ", pieces of " + std::to_string(piece));
      }
    }
  }
}

TEST(Stream, EncoderInPiecesOfAnySizeGivesTheWholeCallsResult) {
  std::string lines;
  // Each line is 26 bytes, so the text has 15600: several records, and too long for the bytewise
  // pass below.
  for (int i = 0; i < 600; ++i) lines += "Caf\xC3\xA9 soci\xC3\xA9t\xC3\xA9 en ligne\r\n";
  const Bytes utf8 = bytesOf(lines);
  const std::vector<std::pair<std::string, Bytes>> texts = {
      {"4097", golden("input/4097")},
      {"crlf-cut", golden("input/crlf-cut")},
      {"empty", {}},
      {"sample", sampleText(40000, 7)},
      {"utf8", utf8},
  };
  const std::vector<std::pair<std::string, quillon_options>> options = {
      {"default", optionsWith([](quillon_options& o) { o.name = "A Book"; })},
      {"stored binary", optionsWith([](quillon_options& o) {
         o.stored = 1;
         o.binary = 1;
       })},
      {"utf8 unwrap", optionsWith([](quillon_options& o) {
         o.charset = "windows-1252";
         o.unwrap = QUILLON_UNWRAP_FIND;
         o.name = "Caf\xC3\xA9";
       })},
      {"unwrap all", optionsWith([](quillon_options& o) { o.unwrap = QUILLON_UNWRAP_ALL; })},
  };
  for (const auto& [name, text] : texts) {
    for (const auto& [label, o] : options) {
      const Outcome expected = whole(false, text, o);
      // 4095 is one less than a record of text, so the edges of pieces and records fall in
      // different places.
      for (size_t piece : {size_t{1}, size_t{4095}, text.size() + 1}) {
        if (piece == 1 && text.size() > 5000) continue;  // bytewise on the short ones
        expectSame(streamed(false, text, o, piece), expected,
                   name + ", " + label + ", pieces of " + std::to_string(piece));
      }
    }
  }
}

TEST(Stream, AWriterThatStopsStopsTheStream) {
  const Bytes db = golden("pdb/4097.pdb");
  int r = 0;
  quillon_decoder* d = quillon_decoder_create(nullptr, &r);
  ASSERT_NE(d, nullptr);
  auto stop = [](void*, const void*, size_t) { return 42; };
  // The writer's own value comes back from the push unchanged, so a caller can tell its own stop
  // from the library's errors.
  EXPECT_EQ(quillon_decoder_push(d, db.data(), db.size(), stop, nullptr), 42);
  // The context is null, which collect could not survive: the stopped stream has to refuse the
  // push before it calls the writer.
  EXPECT_EQ(quillon_decoder_push(d, db.data(), 1, collect, nullptr), QUILLON_E_STATE);
  // The first finish after a stop reports the writer's value again; it also closes the stream, so
  // the second is a call out of order.
  EXPECT_EQ(quillon_decoder_finish(d, stop, nullptr, nullptr), 42);
  EXPECT_EQ(quillon_decoder_finish(d, stop, nullptr, nullptr), QUILLON_E_STATE);
  quillon_decoder_free(d);

  quillon_encoder* e = quillon_encoder_create(nullptr, &r);
  ASSERT_NE(e, nullptr);
  // With a null writer this push can succeed only if four bytes cause no writing yet. The output
  // comes at finish, where stop is met.
  EXPECT_EQ(quillon_encoder_push(e, "text", 4, nullptr, nullptr), QUILLON_OK);
  EXPECT_EQ(quillon_encoder_finish(e, stop, nullptr, nullptr), 42);
  EXPECT_EQ(quillon_encoder_push(e, "text", 4, nullptr, nullptr), QUILLON_E_STATE);
  quillon_encoder_free(e);
  quillon_decoder_free(nullptr);
  quillon_encoder_free(nullptr);
}

TEST(Stream, BadOptionsAreRefusedAtCreation) {
  int r = 0;
  quillon_options o;
  quillon_options_init(&o);
  o.unwrap = 3;
  EXPECT_EQ(quillon_decoder_create(&o, &r), nullptr);
  EXPECT_EQ(r, QUILLON_E_ARGUMENT);
  // The mode is made valid again first, so that the width alone can be the reason for the second
  // refusal.
  o.unwrap = QUILLON_UNWRAP_FIND;
  o.unwrap_width = -1;
  EXPECT_EQ(quillon_encoder_create(&o, &r), nullptr);
  EXPECT_EQ(r, QUILLON_E_ARGUMENT);
  quillon_options_init(&o);
  o.charset = "no-such-set";
  // The place for the error may be null; the null stream is then the only sign of failure.
  EXPECT_EQ(quillon_encoder_create(&o, nullptr), nullptr);
}

// What could be read comes back with a positive result, so that a caller
// that tests r < 0 for failure keeps it.
TEST(Results, ARescuedTextComesWithAWarningAboveZero) {
  for (const auto& [name, db] : databases()) {
    const Outcome o = whole(true, db, optionsWith([](quillon_options&) {}));
    SCOPED_TRACE(name);
    if (name == "damaged") {
      EXPECT_EQ(o.result, QUILLON_W_DAMAGED);
      EXPECT_EQ(o.out, bytesOf("okAmore"));
    } else if (name.rfind("cut", 0) == 0 || name == "ends in a token") {
      // The names are matched from their start, so "crlf-cut.pdb" does not come here: it is a
      // sound database and must give QUILLON_OK.
      EXPECT_EQ(o.result, QUILLON_W_TRUNCATED);
      EXPECT_FALSE(o.out.empty());
    } else if (name == "not a database") {
      EXPECT_LT(o.result, 0);
    } else {
      EXPECT_EQ(o.result, QUILLON_OK);
    }
  }
}

// A database that proves itself cut inside its last record is cut short;
// one whose record 0 states the raw size of its text file, as older
// writers store it, is sound.
TEST(Results, ACutLastRecordIsFoundFromTheDatabaseItself) {
  const quillon_options none = optionsWith([](quillon_options&) {});
  const Bytes text = readFile(sourcePath("samples/alice29.txt"));  // CR LF line ends
  Bytes db = whole(false, text, none).out;
  ASSERT_EQ(whole(true, db, none).result, QUILLON_OK);
  // Rounds up to whole records: 4097 bytes give (4097 + 4095) / 4096 = 2. Record 0 is not counted,
  // so this is also the number of the last text record.
  const std::size_t records = (text.size() + 4095) / 4096;
  for (size_t cut : {size_t{1}, size_t{2}, size_t{30}, size_t{100}}) {
    Bytes shorter(db.begin(), db.end() - static_cast<std::ptrdiff_t>(cut));
    const Outcome o = whole(true, shorter, none);
    EXPECT_EQ(o.result, QUILLON_W_TRUNCATED) << cut;
    EXPECT_EQ(o.report.cut_record, records) << cut;
    EXPECT_NE(o.messages.find("the file ends inside database record " + std::to_string(records)),
              std::string::npos)
        << o.messages;
  }
  // Record 0 stating the raw size of the text file, as older writers do,
  // is no sign of a cut; a length that is no such size but more than the
  // records hold is.
  const size_t at = kHeaderSize + kEntrySize * (records + 1) + kGapSize + 4;
  // Writes a length over the four bytes at offset 4 of record 0, highest byte first, in a copy of
  // the database, and returns the result of decoding it.
  auto stated = [&](std::uint32_t length) {
    Bytes changed = db;
    for (int i = 0; i < 4; ++i) changed[at + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return whole(true, changed, none).result;
  };
  // A text cut into n records of 4096 has more than 4096 * (n - 1) bytes and at most 4096 * n; for
  // 3 records that is 8193 to 12288. The four lengths try a value inside, the upper edge, and one
  // just outside at each end.
  EXPECT_EQ(stated(static_cast<std::uint32_t>(text.size())), QUILLON_OK);
  EXPECT_EQ(stated(static_cast<std::uint32_t>(4096 * records)), QUILLON_OK);
  EXPECT_EQ(stated(static_cast<std::uint32_t>(4096 * (records - 1))), QUILLON_W_TRUNCATED);
  EXPECT_EQ(stated(static_cast<std::uint32_t>(4096 * records + 1)), QUILLON_W_TRUNCATED);

  // A record damaged inside the book explains a text shorter than record 0
  // says: damaged, not cut.
  Bytes damaged = db;
  // An entry of the record list is 8 bytes and begins with the record's offset, highest byte
  // first. Entry 0 belongs to record 0, so entry 20 is the 20th text record, well inside the book.
  const std::size_t middle = (std::size_t{damaged[kHeaderSize + 8 * 20]} << 24) |
                             (std::size_t{damaged[kHeaderSize + 8 * 20 + 1]} << 16) |
                             (std::size_t{damaged[kHeaderSize + 8 * 20 + 2]} << 8) |
                             damaged[kHeaderSize + 8 * 20 + 3];
  damaged[middle] = 0x80;  // a reference of distance 0
  damaged[middle + 1] = 0x00;
  const Outcome o = whole(true, damaged, none);
  EXPECT_EQ(o.result, QUILLON_W_DAMAGED);
  EXPECT_EQ(o.report.cut_record, 0u);

  // A writer that cuts records of 2048 bytes and says so in record 0: the
  // raw size it states lies within that record size's reach.
  DatabasePlan small;
  // The records hold 6000 bytes and record 0 states 6144. For three records of 2048 the range is
  // 4097 to 6144, so it fits; measured by 4096 it would be 8193 to 12288 and the database would
  // seem cut.
  small.version = 1;
  small.records = {Bytes(2000, 'a'), Bytes(2000, 'b'), Bytes(2000, 'c')};
  small.textLength = 3 * 2048;
  Bytes db2048 = buildDatabase(small);
  const size_t sizeAt = kHeaderSize + kEntrySize * 4 + kGapSize + 10;
  db2048[sizeAt] = 0x08;
  db2048[sizeAt + 1] = 0x00;
  EXPECT_EQ(whole(true, db2048, none).result, QUILLON_OK);
}

TEST(Bounds, HoldUpToTheirLimitAndAreZeroPastIt) {
  EXPECT_EQ(QUILLON_COMPRESS_BOUND(4096), 8192u);
  // A reference takes two bytes and gives at most ten, so a record can grow fivefold: 5 * 4096 =
  // 20480.
  EXPECT_EQ(QUILLON_DECOMPRESS_BOUND(4096), 20480u);
  EXPECT_EQ(QUILLON_DECOMPRESS_BOUND(QUILLON_MAX_RECORD_INPUT), 5 * QUILLON_MAX_RECORD_INPUT);
  EXPECT_EQ(QUILLON_DECOMPRESS_BOUND(QUILLON_MAX_RECORD_INPUT + 1), 0u);
  EXPECT_EQ(QUILLON_COMPRESS_BOUND(QUILLON_MAX_RECORD_INPUT + 1), 0u);
  // Multiplying this size by five would wrap around to a number that looks usable; 0 cannot be
  // mistaken for a bound.
  EXPECT_EQ(QUILLON_DECOMPRESS_BOUND(SIZE_MAX), 0u);
  // Even the largest bound fits a 32-bit size.
  EXPECT_LE(QUILLON_DECOMPRESS_BOUND(QUILLON_MAX_RECORD_INPUT), 0xFFFFFFFFu);
}

// The decoder never writes past the capacity it is given, and says when
// the output does not fit.
TEST(Bounds, ARecordDecodesIntoTheCallersBlockOrSaysItDoesNotFit) {
  const Bytes record = hex("61 62 63 80 1F 80 1F 80 1F 20 C1");  // "abc" and 3 x 10 more, " A"
  std::vector<std::uint8_t> out(64, 0xEE);
  size_t written = 0;
  ASSERT_EQ(quillon_decompress_record(record.data(), record.size(), out.data(), 36, &written),
            QUILLON_OK);
  EXPECT_EQ(written, 36u);
  // Each capacity ends at a different place: before anything, within the three letters, within the
  // first reference (bytes 3 to 12), and between the space and the letter that C1 stands for.
  for (size_t capacity : {size_t{0}, size_t{2}, size_t{12}, size_t{35}}) {
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(
        quillon_decompress_record(record.data(), record.size(), out.data(), capacity, &written),
        QUILLON_E_SPACE);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end(),
                            [](std::uint8_t b) { return b == 0xEE; }))
        << capacity;
  }
}

#ifndef _WIN32
// The peak of a child that runs f, in KB, and whether f held.
long childPeak(const std::function<bool()>& f, bool& held) {
  // The child reports through its exit status alone, as a failed expectation inside it would not
  // reach the parent. _exit leaves without running the parent's exit handlers or flushing its
  // copied buffers.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(f() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child, so earlier children do not raise the figure.
  held = ::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return usage.ru_maxrss;
}

// A database of one record that decodes to ten bytes a token: "abcdefghij"
// then `tokens` references repeating them, made a piece at a time.
class HostileDatabase {
 public:
  // The record list stores only where records start, and the last one runs to the end of the file.
  // Tokens appended after head_ therefore lengthen that record without any change to the header.
  explicit HostileDatabase(size_t tokens) : tokens_(tokens) {
    DatabasePlan plan;
    plan.records = {bytesOf("abcdefghij")};
    head_ = buildDatabase(plan);
  }
  size_t size() const { return head_.size() + 2 * tokens_; }
  std::uint64_t decodedSize() const { return 10 + 10 * std::uint64_t{tokens_}; }
  // Calls take(piece) for the database in order, in pieces of 1 MiB.
  bool feed(const std::function<bool(const Bytes&)>& take) const {
    if (!take(head_)) return false;
    Bytes piece;
    for (size_t left = tokens_; left != 0;) {
      // 1 << 19 tokens of two bytes are 1 MiB. The piece buffer is reused, so feeding adds little
      // to the peak being measured.
      const size_t n = std::min<size_t>(left, 1 << 19);
      piece.resize(2 * n);
      for (size_t i = 0; i < n; ++i) {
        // The low bits are 0x57 = 87: 87 >> 3 = 10 and (87 & 7) + 3 = 10.
        piece[2 * i] = 0x80;  // distance 10, length 10
        piece[2 * i + 1] = 0x57;
      }
      if (!take(piece)) return false;
      left -= n;
    }
    return true;
  }

 private:
  size_t tokens_;
  Bytes head_;
};

long baselinePeak() {
  bool held = false;
  // A forked child starts with its parent's memory, so one that does nothing shows how much of a
  // peak is not due to the call under test.
  return childPeak([] { return true; }, held);
}

TEST(Memory, AStreamDecodesAHostileDatabaseInBoundedMemory) {
  if (underSanitizer()) GTEST_SKIP() << "a sanitizer's own memory is not the library's";
  const HostileDatabase db(150'000'000);  // 300 MB decoding to 1.5 GB
  bool held = false;
  const long peak = childPeak(
      [&] {
        std::uint64_t total = 0;
        auto count = [](void* c, const void*, size_t n) {
          *static_cast<std::uint64_t*>(c) += n;
          return 0;
        };
        quillon_options o;
        quillon_options_init(&o);
        o.binary = 1;
        int r = 0;
        quillon_decoder* d = quillon_decoder_create(&o, &r);
        const bool fed = db.feed([&](const Bytes& piece) {
          return quillon_decoder_push(d, piece.data(), piece.size(), count, &total) == QUILLON_OK;
        });
        r = quillon_decoder_finish(d, count, &total, nullptr);
        quillon_decoder_free(d);
        // The total is compared here, in the child, because the parent's memory never sees it. 150
        // million tokens must give 1,500,000,010 bytes.
        return fed && r == QUILLON_OK && total == db.decodedSize();
      },
      held);
  EXPECT_TRUE(held);
  EXPECT_LT(peak - baselinePeak(), 16 * 1024) << "KB above the process's own at the peak";
}

TEST(Memory, AWholeBookCallStopsAtItsOutputLimit) {
  if (underSanitizer()) GTEST_SKIP() << "a sanitizer's own memory is not the library's";
  const HostileDatabase db(150'000'000);
  bool held = false;
  const long peak = childPeak(
      [&] {
        Bytes all;
        // Reserving the full size avoids regrowth, during which the old and new blocks would exist
        // together and raise the peak.
        all.reserve(db.size());
        db.feed([&](const Bytes& piece) {
          all.insert(all.end(), piece.begin(), piece.end());
          return true;
        });
        quillon_options o;
        quillon_options_init(&o);
        o.binary = 1;
        // 256 MiB is far below the 1.5 GB the database decodes to, so the call must give up part
        // of the way and leave out null.
        o.max_output = size_t{256} << 20;
        unsigned char* out = nullptr;
        size_t size = 0;
        const int r = quillon_database_to_text(all.data(), all.size(), &o, &out, &size, nullptr);
        return r == QUILLON_E_TOO_LARGE && out == nullptr;
      },
      held);
  EXPECT_TRUE(held);
  // The child holds the whole input itself, so it is taken off as well; what remains is the output
  // up to its limit and the library's working memory.
  const long input = static_cast<long>(db.size() / 1024);
  EXPECT_LT(peak - baselinePeak() - input, 320 * 1024) << "KB above the input at the peak";
}

TEST(Memory, ARecordDecodedIntoASmallBlockTakesNoMoreThanTheBlock) {
  if (underSanitizer()) GTEST_SKIP() << "a sanitizer's own memory is not the library's";
  bool held = false;
  // Made before the fork and still alive when baselinePeak runs, so both children start with these
  // 100 MiB and they drop out of the difference.
  const Bytes zeros(100 << 20, 0);
  const long peak = childPeak(
      [&] {
        std::uint8_t out[4096];
        size_t written = 0;
        return quillon_decompress_record(zeros.data(), zeros.size(), out, sizeof out, &written) ==
               QUILLON_E_SPACE;
      },
      held);
  EXPECT_TRUE(held);
  EXPECT_LT(peak - baselinePeak(), 8 * 1024) << "KB above the process's own at the peak";
}
#endif

}  // namespace
}  // namespace quillon::test
