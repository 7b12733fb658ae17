// The C interface against the program: for the same input and options the
// library gives the bytes the program writes, says what it prints, and the
// code that goes with its status; on the golden files, on texts of every
// kind under every option, on damaged and cut-short databases; and the same
// from eight threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "quillon.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

// One conversion through the library, its output and report copied out.
struct LibraryResult {
  int code = 1;
  Bytes out;
  bool outNull = true;
  std::string messages;
  quillon_report report{};
};

struct Switches {
  bool stored = false, binary = false, unwrap = false, lf = false;
  int category = 0;
  const char* charset = nullptr;
  int unwrapWidth = 0;
};

LibraryResult runLibrary(bool decode, const Bytes& in, const Switches& s, const char* name) {
  quillon_options options;
  quillon_options_init(&options);
  options.stored = s.stored;
  options.binary = s.binary;
  options.category = s.category;
  options.name = name;
  options.charset = s.charset;
  options.unwrap = !s.unwrap           ? QUILLON_UNWRAP_NONE
                   : s.unwrapWidth < 0 ? QUILLON_UNWRAP_ALL
                                       : QUILLON_UNWRAP_FIND;
  options.lf = s.lf;
  options.unwrap_width = s.unwrapWidth > 0 ? s.unwrapWidth : 0;
  LibraryResult r;
  quillon_report_init(&r.report);
  unsigned char* out = nullptr;
  size_t size = 0;
  r.code = decode
               ? quillon_database_to_text(in.data(), in.size(), &options, &out, &size, &r.report)
               : quillon_text_to_database(in.data(), in.size(), &options, &out, &size, &r.report);
  r.outNull = out == nullptr;
  if (out) r.out.assign(out, out + size);
  if (r.report.messages) {
    r.messages = r.report.messages;
    EXPECT_EQ(r.report.messages_length, r.messages.size());
  }
  quillon_free(out);
  quillon_free(r.report.messages);
  r.report.messages = nullptr;
  return r;
}

// The program's switches for the same options.
std::vector<std::string> programSwitches(bool decode, const Switches& s) {
  std::vector<std::string> args = {"--quiet"};
  if (decode) args.push_back("-d");
  if (s.stored) args.push_back("-n");
  if (s.binary) args.push_back("-b");
  if (s.lf) args.push_back("--lf");
  if (s.category != 0) args.push_back("-c" + std::to_string(s.category));
  if (s.charset) args.push_back(*s.charset ? std::string("--charset=") + s.charset : "--utf8");
  if (s.unwrap) {
    args.push_back(s.unwrapWidth == 0  ? std::string("--unwrap")
                   : s.unwrapWidth < 0 ? std::string("--unwrap=0")
                                       : "--unwrap=" + std::to_string(s.unwrapWidth));
  }
  return args;
}

// The lines the program printed, as the library words them: no empty
// lines, no path in front.
std::string programMessages(const std::string& printed, const std::string& path) {
  std::string lines;
  std::size_t at = 0;
  while (at < printed.size()) {
    std::size_t end = printed.find('\n', at);
    if (end == std::string::npos) end = printed.size();
    std::string line = printed.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line.rfind(path + ": ", 0) == 0) line.erase(0, path.size() + 2);
    lines += line + "\n";
  }
  return lines;
}

// The status the program ends with for each code.
int statusOf(int code) {
  switch (code) {
    case QUILLON_OK:
      return 0;
    case QUILLON_W_DAMAGED:
    case QUILLON_E_NOT_DATABASE:
    case QUILLON_E_ENCRYPTED:
    case QUILLON_W_TRUNCATED:
    case QUILLON_E_NOT_UTF8:
      return 3;
    case QUILLON_E_TOO_LARGE:
      return 4;
    default:
      return -1;
  }
}

// Converts in with the program and the library and compares bytes, words
// and status.
void compareWithProgram(bool decode, const Bytes& in, const Switches& s, const std::string& name,
                        const std::string& label) {
  SCOPED_TRACE(label);
  TempDir dir;
  const std::string input = decode ? "in.pdb" : "in.txt";
  const std::string output = decode ? "out.txt" : "out.pdb";
  writeFile(dir.path(input), in);
  std::vector<std::string> args = programSwitches(decode, s);
  args.push_back(input);
  args.push_back(output);
  if (!decode) args.push_back(name);
  const RunResult program = runQuillon(args, dir.root());
  const LibraryResult library = runLibrary(decode, in, s, name.c_str());
  EXPECT_EQ(program.status, statusOf(library.code)) << quillon_result_text(library.code);
  EXPECT_EQ(programMessages(program.output, input), library.messages);
  const bool written = fileExists(dir.path(output));
  EXPECT_EQ(written, !library.outNull);
  if (written) {
    EXPECT_EQ(readFile(dir.path(output)), library.out);
  }
}

Bytes goldenFile(const std::string& relative) {
  return readFile(sourcePath("tests/golden/" + relative));
}

const std::vector<std::string> kGoldenInputs = {"empty",    "one-byte", "4095", "4096",  "4097",
                                                "crlf-cut", "control",  "run",  "binary"};

TEST(Library, GoldenDatabasesAndTexts) {
  const std::vector<std::pair<std::string, Switches>> modes = {
      {"", {}}, {".n", {.stored = true}}, {".b", {.binary = true}}, {".c5", {.category = 5}}};
  for (const std::string& name : kGoldenInputs) {
    const Bytes text = goldenFile("input/" + name);
    for (const auto& [suffix, s] : modes) {
      SCOPED_TRACE(name + suffix);
      const Bytes expected = goldenFile("pdb/" + name + suffix + ".pdb");
      const LibraryResult encoded = runLibrary(false, text, s, name.c_str());
      ASSERT_EQ(encoded.code, QUILLON_OK);
      EXPECT_EQ(encoded.out, expected);
      if (s.binary) continue;
      EXPECT_EQ(runLibrary(true, expected, {}, nullptr).out, goldenFile("text/" + name + ".crlf"));
      EXPECT_EQ(runLibrary(true, expected, {.binary = true}, nullptr).out,
                goldenFile("text/" + name + ".lf"));
      EXPECT_EQ(runLibrary(true, expected, {.lf = true}, nullptr).out,
                goldenFile("text/" + name + ".lf"));
    }
  }
}

// Texts that reach every rule of the writer: line ends of every kind (one
// split by the cut), control bytes, UTF-8 with marks and characters no set
// holds, a byte order mark, hard-wrapped paragraphs, text that is not UTF-8.
std::vector<std::pair<std::string, Bytes>> sampleTexts() {
  std::string wrapped;
  for (int i = 0; i < 300; ++i)
    wrapped += "a hard-wrapped line of words\r\n" + std::string(i % 7 == 0 ? "\r\n" : "");
  std::string utf8 =
      "\xEF\xBB\xBFNa\xC3\xAFve caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D, e\xCC\x81, "
      "\xEF\xAC\x81, \xE2\x82\xAC\n";
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += utf8 + "\xE4\xB8\xAD\xE6\x96\x87 line\r\n";
  Bytes split(4095, 'x');
  split.push_back('\r');
  split.push_back('\n');
  split.insert(split.end(), 5000, 'y');
  return {
      {"sample", sampleText(20000, 7)},
      {"binary", testkit::binarySample()},
      {"wrapped", bytesOf(wrapped)},
      {"utf8", bytesOf(mixed)},
      {"split-crlf", split},
      {"latin-1", bytesOf("caf\xE9 na\xEFve\n")},
      {"utf16", bytesOf(std::string("\xFF\xFEh\0i\0", 6))},
      {"empty", {}},
  };
}

TEST(Library, EveryOptionAsTheProgram) {
  const std::vector<std::pair<std::string, Switches>> options = {
      {"default", {}},
      {"-n", {.stored = true}},
      {"-b", {.binary = true}},
      {"-n -b -c15", {.stored = true, .binary = true, .category = 15}},
      {"-c21", {.category = 21}},
      {"-c-3", {.category = -3}},
      {"--utf8", {.charset = ""}},
      {"--charset=windows-1250 -n", {.stored = true, .charset = "windows-1250"}},
      {"--charset=koi8-r", {.charset = "koi8-r"}},
      {"--unwrap", {.unwrap = true}},
      {"--utf8 --unwrap -c3", {.unwrap = true, .category = 3, .charset = ""}},
      {"--unwrap=0", {.unwrap = true, .unwrapWidth = -1}},
      {"--utf8 --unwrap=40", {.unwrap = true, .charset = "", .unwrapWidth = 40}},
  };
  const std::vector<std::string> names = {"Book", "", "A name of forty bytes, cut to thirty-one",
                                          "Na\xC3\xAFve \xE2\x80\x9C"
                                          "caf\xC3\xA9\xE2\x80\x9D \xE4\xB8\xAD\xE6\x96\x87 "
                                          "\xC5\xBE\xC3\xAD\xC5\xA5 \xC3\xA9\xC3\xA9\xC3\xA9"};
  for (const auto& [textName, text] : sampleTexts()) {
    for (std::size_t o = 0; o < options.size(); ++o) {
      const auto& [label, s] = options[o];
      // Every name under the default and --utf8, one each otherwise.
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (o != 0 && o != 6 && k != (o + textName.size()) % names.size()) continue;
        compareWithProgram(false, text, s, names[k],
                           textName + " " + label + " name " + std::to_string(k));
      }
    }
  }
}

// The set that loses fewest of the text's characters, where one loses
// fewer than the set used: the set the program's hint names.
TEST(Library, SuggestedCharset) {
  const std::string russian =
      "\u0412 \u043E\u0432\u0440\u0430\u0433\u0435 \u0443\u0434\u0430"
      "\u0440\u0435\u0301\u043D\u0438\u0435\n";
  const struct {
    std::string text;
    const char* charset;
    const char* expected;
  } cases[] = {
      {russian, "", "windows-1251"},
      {russian, "koi8-r", ""},
      // windows-1258 holds the stress accent, not the letters.
      {russian, "windows-1251", ""},
      {russian, "windows-1258", "windows-1251"},
      {"d\u00E9j\u00E0 vu\n", "koi8-r", "windows-1252"},
      {"d\u00E9j\u00E0 vu\n", "", ""},
      {"\u6F22\u5B57\n", "", ""},
  };
  for (const auto& c : cases) {
    const LibraryResult r = runLibrary(false, bytesOf(c.text), {.charset = c.charset}, "N");
    EXPECT_EQ(r.code, QUILLON_OK);
    EXPECT_STREQ(r.report.suggested_charset, c.expected) << c.text << " " << c.charset;
  }
}

// Databases read back: every decoding option, written by every option.
TEST(Library, DecodingAsTheProgram) {
  const std::vector<std::pair<std::string, Switches>> decoding = {
      {"-d", {}},
      {"-d -b", {.binary = true}},
      {"-d --utf8", {.charset = ""}},
      {"-d --charset=windows-1251", {.charset = "windows-1251"}},
      {"-d --lf", {.lf = true}},
      {"-d --lf --utf8", {.lf = true, .charset = ""}},
  };
  for (const auto& [textName, text] : sampleTexts()) {
    for (const Switches& writing : {Switches{}, Switches{.stored = true}, Switches{.binary = true},
                                    Switches{.charset = ""}}) {
      const LibraryResult db = runLibrary(false, text, writing, "Caf\xC3\xA9\x01");
      if (db.code != QUILLON_OK) continue;
      for (const auto& [label, s] : decoding)
        compareWithProgram(true, db.out, s, "", textName + " " + label);
    }
  }
}

// Record 0 counts fewer records than the list holds: bookmarks after the
// text, left out with a warning; and record 0 of an unknown version.
TEST(Library, RecordsAfterTheTextAndUnknownVersions) {
  DatabasePlan plan;
  plan.records = {compressed(bytesOf("first record\n")), bytesOf("note")};
  plan.textLength = 13;
  Bytes withNotes = buildDatabase(plan);
  // The count of text records in record 0, at offset 8 of it: 1.
  const std::size_t record0 = 78 + 8 * 3 + 2;
  withNotes[record0 + 8] = 0;
  withNotes[record0 + 9] = 1;
  compareWithProgram(true, withNotes, {}, "", "notes");
  const LibraryResult notes = runLibrary(true, withNotes, {}, nullptr);
  EXPECT_EQ(notes.report.records_left_out, 1u);
  EXPECT_EQ(notes.report.records, 1u);

  // TealDoc's creator keeps the layout; other kinds are named in the refusal.
  for (const auto& [type, creator] : std::vector<std::pair<std::string, std::string>>{
           {"TEXt", "TlDc"}, {"BOOK", "MOBI"}, {"PNRd", "PPrs"}, {"TEXt", "XXXX"}}) {
    DatabasePlan other = plan;
    other.type = type;
    other.creator = creator;
    compareWithProgram(true, buildDatabase(other), {}, "", type + "/" + creator);
  }
  for (std::uint16_t version : {0, 3, 0x01FF, 0x0102}) {
    plan.version = version;
    compareWithProgram(true, buildDatabase(plan), {}, "", "version " + std::to_string(version));
    const LibraryResult r = runLibrary(true, buildDatabase(plan), {}, nullptr);
    EXPECT_EQ(r.report.version, version & 0xFF);
    EXPECT_EQ(r.report.unknown_version, (version & 0xFF) != 1 && (version & 0xFF) != 2);
  }
}

// Cut at every length and damaged in many places: the same text, the same
// words and the code that goes with the program's status.
TEST(Library, DamagedAndCutShortAsTheProgram) {
  const Bytes db = runLibrary(false, sampleText(9000, 3), {}, "Cut").out;
  const Bytes stored = runLibrary(false, sampleText(5000, 4), {.stored = true}, "Cut").out;
  std::vector<std::pair<std::string, Bytes>> cases;
  for (std::size_t n = 0; n < db.size(); n += n < 140 ? 1 : 397) {
    cases.push_back({"cut at " + std::to_string(n), Bytes(db.begin(), db.begin() + n)});
  }
  cases.push_back({"stored cut", Bytes(stored.begin(), stored.begin() + 4200)});
  // The header's fields, the record list, record 0, and bytes inside the
  // records, the last one among them.
  const std::size_t positions[] = {
      0, 60, 64, 76, 77, 79, 83, 86, 90, 102, 111, 200, db.size() / 2, db.size() - 1};
  for (std::size_t at : positions) {
    for (std::uint8_t value : {0x00, 0x01, 0x7F, 0xBF, 0xFF}) {
      Bytes damaged = db;
      damaged[at] = value;
      cases.push_back({"byte " + std::to_string(at) + " = " + std::to_string(value), damaged});
    }
  }
  // A reference before the record's start, in the second record.
  Bytes early = db;
  const std::size_t second = std::size_t{early[94]} << 24 | std::size_t{early[95]} << 16 |
                             std::size_t{early[96]} << 8 | early[97];
  early[second] = 0x80;
  early[second + 1] = 0x40;
  cases.push_back({"reference before the start", early});
  for (const auto& [label, bytes] : cases) {
    compareWithProgram(true, bytes, {}, "", label + " -d");
    compareWithProgram(true, bytes, {.charset = ""}, "", label + " -d --utf8");
  }
  // Cut inside record 2: the last record runs to the end of the file, so
  // only an earlier one can be cut.
  const std::size_t third =
      std::size_t{db[102]} << 24 | std::size_t{db[103]} << 16 | std::size_t{db[104]} << 8 | db[105];
  const LibraryResult cut =
      runLibrary(true, Bytes(db.begin(), db.begin() + third - 5), {}, nullptr);
  EXPECT_EQ(cut.code, QUILLON_W_TRUNCATED);
  EXPECT_EQ(cut.report.cut_record, 2u);
  EXPECT_EQ(cut.report.records_decoded, 2u);
  EXPECT_FALSE(cut.out.empty());
  EXPECT_FALSE(cut.report.cut_before);
  const LibraryResult bad = runLibrary(true, early, {}, nullptr);
  EXPECT_EQ(bad.code, QUILLON_W_DAMAGED);
  EXPECT_EQ(bad.report.damaged_records, 1u);
  EXPECT_FALSE(bad.out.empty());
}

// Records far longer than 4096 bytes, which a reader takes a piece at a
// time: whole, with CR LF split anywhere, damaged near the end.
TEST(Library, LongRecordsAsTheProgram) {
  std::string lines;
  while (lines.size() < 90000) lines += "a line of the long record\r\n";
  const Bytes text = bytesOf(lines);
  const Bytes sample = sampleText(120000, 5);
  DatabasePlan plan;
  plan.records = {compressed(sample), compressed(text)};
  const Bytes compressedDb = buildDatabase(plan);
  Bytes damaged = compressedDb;
  damaged.resize(damaged.size() - 3);
  damaged.push_back(0x80);  // a reference cut off at the very end
  plan.version = 1;
  plan.records = {text, sample};
  const Bytes storedDb = buildDatabase(plan);
  for (const auto& [label, db] : std::vector<std::pair<std::string, Bytes>>{
           {"compressed", compressedDb}, {"damaged", damaged}, {"stored", storedDb}}) {
    for (const Switches& s :
         {Switches{}, Switches{.binary = true}, Switches{.lf = true}, Switches{.charset = ""}}) {
      compareWithProgram(true, db, s, "", label);
    }
  }
}

TEST(Library, ForeignInputAndBadArguments) {
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  size_t size = 7;
  const Bytes text = bytesOf("text");
  EXPECT_EQ(quillon_database_to_text(text.data(), text.size(), nullptr, &out, &size, nullptr),
            QUILLON_E_NOT_DATABASE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(quillon_text_to_database(nullptr, 3, nullptr, &out, &size, nullptr),
            QUILLON_E_ARGUMENT);
  EXPECT_EQ(quillon_text_to_database(text.data(), text.size(), nullptr, nullptr, &size, nullptr),
            QUILLON_E_ARGUMENT);
  quillon_report report;
  std::memset(&report, 0, sizeof report);
  EXPECT_EQ(quillon_text_to_database(text.data(), text.size(), nullptr, &out, &size, &report),
            QUILLON_E_ARGUMENT);

  const Bytes notUtf8 = bytesOf("caf\xE9\n");
  EXPECT_EQ(runLibrary(false, text, {.binary = true, .charset = ""}, "x").code, QUILLON_E_ARGUMENT);
  EXPECT_EQ(runLibrary(false, text, {.binary = true, .unwrap = true}, "x").code,
            QUILLON_E_ARGUMENT);
  EXPECT_EQ(runLibrary(false, text, {.charset = "no-such-set"}, "x").code, QUILLON_E_CHARSET);
  EXPECT_EQ(runLibrary(false, text, {.charset = "utf-8"}, "x").code, QUILLON_E_CHARSET);
  EXPECT_EQ(runLibrary(true, text, {.charset = "shift_jis"}, "x").code, QUILLON_E_CHARSET);
  const LibraryResult refused = runLibrary(false, notUtf8, {.charset = ""}, "x");
  EXPECT_EQ(refused.code, QUILLON_E_NOT_UTF8);
  EXPECT_EQ(refused.messages, "not UTF-8 at line 1, byte 4\n");
  EXPECT_TRUE(refused.outNull);

  // One byte more than a database holds, refused before any record is made.
  const Bytes large(32768ull * 4096, 'a');
  const LibraryResult tooLarge = runLibrary(false, large, {.stored = true}, "x");
  EXPECT_EQ(tooLarge.code, QUILLON_E_TOO_LARGE);
  EXPECT_TRUE(tooLarge.outNull);

  // An older caller's smaller options: the fields it lacks take their defaults.
  quillon_options old;
  quillon_options_init(&old);
  old.struct_size = offsetof(quillon_options, charset);
  old.stored = 1;
  old.charset = "no-such-set";
  ASSERT_EQ(quillon_text_to_database(text.data(), text.size(), &old, &out, &size, nullptr),
            QUILLON_OK);
  EXPECT_EQ(Bytes(out, out + size), runLibrary(false, text, {.stored = true}, nullptr).out);
  quillon_free(out);
  quillon_free(nullptr);

  EXPECT_STREQ(quillon_version_string(), QUILLON_VERSION_STRING);
  EXPECT_STREQ(quillon_result_text(QUILLON_E_SPACE), "output buffer too small");
  EXPECT_STREQ(quillon_result_text(42), "unknown result");
}

TEST(Library, OneRecordInTheCallersBuffers) {
  const Bytes text = sampleText(4096, 11);
  const Bytes expected = compressed(text);
  std::vector<unsigned char> out(QUILLON_COMPRESS_BOUND(text.size()));
  size_t written = 0;
  ASSERT_EQ(quillon_compress_record(text.data(), text.size(), out.data(), out.size(), &written),
            QUILLON_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + written), expected);
  // Exactly the room the result takes is enough; one byte less is not.
  std::vector<unsigned char> tight(expected.size());
  EXPECT_EQ(quillon_compress_record(text.data(), text.size(), tight.data(), tight.size(), &written),
            QUILLON_OK);
  EXPECT_EQ(Bytes(tight.begin(), tight.end()), expected);
  EXPECT_EQ(
      quillon_compress_record(text.data(), text.size(), tight.data(), tight.size() - 1, &written),
      QUILLON_E_SPACE);
  EXPECT_EQ(written, 0u);

  std::vector<unsigned char> back(QUILLON_DECOMPRESS_BOUND(expected.size()));
  ASSERT_EQ(quillon_decompress_record(expected.data(), expected.size(), back.data(), back.size(),
                                      &written),
            QUILLON_OK);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + written), text);
  EXPECT_EQ(quillon_decompress_record(expected.data(), expected.size(), back.data(), text.size(),
                                      &written),
            QUILLON_OK);
  EXPECT_EQ(quillon_decompress_record(expected.data(), expected.size(), back.data(),
                                      text.size() - 1, &written),
            QUILLON_E_SPACE);

  // A reference cut off, and one before the start: the bytes before it.
  const Bytes damaged = hex("61 62 63 80");
  ASSERT_EQ(
      quillon_decompress_record(damaged.data(), damaged.size(), back.data(), back.size(), &written),
      QUILLON_W_DAMAGED);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + written), bytesOf("abc"));
  const Bytes early = hex("61 80 20");
  EXPECT_EQ(
      quillon_decompress_record(early.data(), early.size(), back.data(), back.size(), &written),
      QUILLON_W_DAMAGED);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(quillon_compress_record(nullptr, 0, nullptr, 0, &written), QUILLON_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(quillon_compress_record(text.data(), 1, out.data(), out.size(), nullptr),
            QUILLON_E_ARGUMENT);
}

// Eight threads converting at once, each the same as on its own.
TEST(Library, EightThreadsAtOnce) {
  const auto texts = sampleTexts();
  std::vector<Bytes> expected;
  std::vector<Bytes> decoded;
  const std::vector<Switches> options = {
      {}, {.stored = true}, {.unwrap = true, .charset = ""}, {.binary = true}};
  for (std::size_t i = 0; i < 8; ++i) {
    const Switches s = options[i % options.size()];
    expected.push_back(runLibrary(false, texts[i % texts.size()].second, s, "Thread").out);
    decoded.push_back(runLibrary(true, expected.back(), {.charset = s.charset}, nullptr).out);
  }
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  std::latch start(8);  // all eight convert at the same time
  for (std::size_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const Switches s = options[i % options.size()];
      for (int round = 0; round < 6; ++round) {
        const LibraryResult db = runLibrary(false, texts[i % texts.size()].second, s, "Thread");
        const LibraryResult text = runLibrary(true, db.out, {.charset = s.charset}, nullptr);
        const Bytes cut(db.out.begin(), db.out.begin() + db.out.size() / 2);
        const LibraryResult part = runLibrary(true, cut, {}, nullptr);
        if (db.out != expected[i] || text.out != decoded[i] ||
            quillon_result_text(part.code) == nullptr) {
          ++failures[i];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(failures[i], 0) << "thread " << i;
}

}  // namespace
}  // namespace quillon::test
