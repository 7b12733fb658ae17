// The database layout, and both runs end to end through the built program.
#include <gtest/gtest.h>

#include <filesystem>

#include "format/byte_order.h"
#include "format/layout.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

// Default-built structs already carry the fixed values, so the test sets a few fields and reads
// the rest at their byte positions: dates at 36 and 40, type and creator at 60, record count at
// 76. Each multi-byte field must come out high byte first whatever the host's own order.
TEST(Layout, FieldsSerializeBigEndian) {
  DatabaseHeader h;
  h.name[0] = 'A';
  h.recordCount = 0x0102;
  auto b = serialize(h);
  EXPECT_EQ(b[0], 'A');
  EXPECT_EQ(hexOf(Bytes(b.begin() + 32, b.begin() + 48)),
            "00 00 00 00 06 D1 44 AE 06 D1 44 AE 00 00 00 00");
  EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 68), "TEXtREAd");
  EXPECT_EQ(hexOf(Bytes(b.begin() + 76, b.end())), "01 02");
  // Category -1 keeps only its low four bits, so the attribute byte is 0x40 | 0x0F = 0x4F. Index 7
  // is added to 0x6F8000 and stored in three bytes, 6F 80 07.
  auto e = serialize(makeRecordEntry(0x01020304, -1, 7));
  EXPECT_EQ(hexOf(Bytes(e.begin(), e.end())), "01 02 03 04 4F 6F 80 07");
  TextInfoRecord t;
  // 5000 is 0x1388, stored in four bytes at offset 4. The leading 00 02 and the record size 10 00
  // (4096) come from the struct's defaults.
  t.textLength = 5000;
  t.recordCount = 2;
  auto tb = serialize(t);
  EXPECT_EQ(hexOf(Bytes(tb.begin(), tb.end())), "00 02 00 00 00 00 13 88 00 02 10 00 00 00 00 00");
}

}  // namespace
}  // namespace quillon::test

namespace quillon::test {
namespace {

// The defaults match a run given no switches, so an empty {} stands for plain use. The tests fill
// this by position, so a new field belongs at the end, or the combos lists change meaning
// silently.
struct Switches {
  bool binary = false;
  bool compress = true;
  std::int16_t category = 0;
  bool report = false;
};

// Gives only the switches that differ from the defaults. Category 0 yields no -c at all, and -1
// becomes the single word "-c-1".
std::vector<std::string> switchArgs(const Switches& s) {
  std::vector<std::string> args;
  if (!s.compress) args.push_back("-n");
  if (s.binary) args.push_back("-b");
  if (s.report) args.push_back("-r");
  if (s.category != 0) args.push_back("-c" + std::to_string(s.category));
  return args;
}

// What a run must write for this text: the text records, compressed by
// the reference scan unless -n; record 0 states the bytes they hold.
Bytes expectedDatabase(const Bytes& text, const std::string& name, const Switches& s) {
  DatabasePlan plan;
  // The header's name field has 32 bytes and the program keeps a zero in the last one. The cut is
  // made here because buildDatabase can fill all 32, as the "name shown safely" case relies on.
  plan.name = name.substr(0, 31);
  plan.version = s.compress ? 2 : 1;
  plan.date = 0x06D144AE;
  plan.category = s.category;
  for (const Bytes& record : testkit::textRecords(text, s.binary)) {
    // Added up before compression, since record 0 states the size of the plain text and not of the
    // stored bytes.
    plan.textLength += static_cast<std::uint32_t>(record.size());
    plan.records.push_back(s.compress ? compressedReference(record) : record);
  }
  return buildDatabase(plan);
}

// Builds the exact console text of an encoding run. Each progress line starts with a carriage
// return and the last one has no newline after it, so a run with zero records ends right after
// "compressed". Encoding counts from 1 to the total, while decoding counts from 0.
std::string encodeOutput(const std::string& db, const std::string& name, const Switches& s,
                         std::size_t records) {
  std::string out = "Quillon ver 2\nsaving to " + db + " as <" + name + ">," +
                    (s.binary ? " binary mode," : "") + (s.compress ? "" : " not") +
                    " compressed\n";
  for (std::size_t i = 1; i <= records; ++i) {
    out += "\rconverting record " + std::to_string(i) + " of " + std::to_string(records);
  }
  return out;
}

Bytes allByteValues(std::size_t n) {
  Bytes b(n);
  // Since 7 is odd, i * 7 runs through all 256 values in each block of 256, and i / 256 shifts the
  // next block by one. Index 0 gives 0 and index 256 gives 1792 + 1, which is 1 as a byte, so the
  // blocks differ from each other.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return b;
}

// CR LF pairs, one of them split by the 4096-byte cut, and lone CRs.
Bytes crLfAcrossTheCut() {
  // 4095 bytes put the CR at index 4095, the last byte of the first record, and the LF at index
  // 4096, the first byte of the second. Another length here would no longer split the pair.
  Bytes b = sampleText(4095, 9);
  b.push_back('\r');
  b.push_back('\n');
  Bytes more = bytesOf("lone\rcr\r\rend\n\r\n");
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

struct TextCase {
  const char* label;
  Bytes text;
};

// Inputs shared by the encoding and decoding sweeps. The sizes 4095, 4096 and 4097 stand on both
// sides of the record limit and need 1, 1 and 2 records. The runs and control bytes strain the
// compressor and the clean-up.
std::vector<TextCase> textCases() {
  return {
      {"empty", {}},
      {"one byte", bytesOf("x")},
      {"4095 bytes", sampleText(4095, 1)},
      {"4096 bytes", sampleText(4096, 2)},
      {"4097 bytes", sampleText(4097, 3)},
      {"CR LF across the cut", crLfAcrossTheCut()},
      {"all byte values", allByteValues(9000)},
      {"long run", Bytes(20000, 'a')},
      {"run of spaces", Bytes(5000, ' ')},
      {"only control bytes", Bytes(4096, 0x03)},
      {"book", sampleText(70000, 4)},
  };
}

// Runs each text with each switch combination and compares status, console output and database
// byte for byte. The expected database comes from the reference scan, so a compressor that makes
// different but still valid choices also fails here.
TEST(EncodeRun, DatabaseAndOutputAreExact) {
  TempDir dir;
  const Switches combos[] = {
      {}, {true, true}, {false, false}, {true, false}, {false, true, 5}, {true, true, -1},
  };
  for (const auto& c : textCases()) {
    writeFile(dir.path("in.txt"), c.text);
    // Rounds up to whole records: 0 bytes give 0, 4096 give 1 and 4097 give 2. The raw file size
    // counts even without -b, because the text is cut into records before the clean-up shortens
    // them.
    std::size_t records = (c.text.size() + 4095) / 4096;
    for (const auto& s : combos) {
      SCOPED_TRACE(std::string(c.label) + (s.binary ? " -b" : "") + (s.compress ? "" : " -n"));
      auto args = switchArgs(s);
      // The file names are relative and the program is run against dir.root(), so the names in the
      // expected output stay the same wherever the temporary folder lies.
      args.insert(args.end(), {"in.txt", "out.pdb", "Story"});
      RunResult r = runQuillon(args, dir.root());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, encodeOutput("out.pdb", "Story", s, records));
      EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(c.text, "Story", s));
    }
  }
}

TEST(EncodeRun, EmptyTextIs104Bytes) {
  TempDir dir;
  writeFile(dir.path("e.txt"), {});
  RunResult r = runQuillon({"e.txt", "e.pdb", "Empty"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Quillon ver 2\nsaving to e.pdb as <Empty>, compressed\n");
  Bytes db = readFile(dir.path("e.pdb"));
  // 78 bytes of header, 8 for the single entry, a gap of 2 and 16 for record 0 make 104. An ASSERT
  // is used because the slice below starts at byte 76 and needs those bytes to exist.
  ASSERT_EQ(db.size(), 104u);
  // record count 1; entry 0 at 86 -> offset 88 (0x58), attributes 0x40, ID 0x6F8000
  EXPECT_EQ(hexOf(Bytes(db.begin() + 76, db.end())),
            "00 01 00 00 00 58 40 6F 80 00 00 00 "
            "00 02 00 00 00 00 00 00 00 00 10 00 00 00 00 00");
}

// With -n and -b nothing is altered, so the record area must equal the input. 4097 bytes make two
// text records, the second holding one byte.
TEST(EncodeRun, StoredBinaryRecordsAreTheInput) {
  TempDir dir;
  Bytes text = allByteValues(4097);
  writeFile(dir.path("in.txt"), text);
  ASSERT_EQ(runQuillon({"-n", "-b", "in.txt", "out.pdb", "S"}, dir.root()).status, 0);
  Bytes db = readFile(dir.path("out.pdb"));
  // header 78, three entries, gap 2, record 0 16: records start at 120
  ASSERT_EQ(db.size(), 120 + text.size());
  EXPECT_EQ(Bytes(db.begin() + 120, db.end()), text);
  // Offsets follow from the sizes: record 0 at 78 + 24 + 2 = 104 (0x68), the first text record at
  // 104 + 16 = 120 (0x78), the second at 120 + 4096 = 4216 (0x1078). The IDs count up from
  // 0x6F8000.
  EXPECT_EQ(hexOf(Bytes(db.begin() + 78, db.begin() + 102)),
            "00 00 00 68 40 6F 80 00 00 00 00 78 40 6F 80 01 00 00 10 78 40 6F 80 02");
}

TEST(EncodeRun, CategoryUsesTheLowFourBits) {
  TempDir dir;
  writeFile(dir.path("in.txt"), sampleText(5000, 5));
  // 21 is 0x15, whose low four bits are 5, so -c21 gives the same 0x45 as -c5, and -1 gives 0x4F
  // like 15. A -c with no number after it counts as category 0.
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"-c5", 0x45}, {"-c21", 0x45}, {"-c-1", 0x4F}, {"-c", 0x40}, {"-cX", 0x40}, {"-c15", 0x4F}};
  for (const auto& [arg, attribute] : cases) {
    ASSERT_EQ(runQuillon({arg, "in.txt", "out.pdb", "S"}, dir.root()).status, 0);
    Bytes db = readFile(dir.path("out.pdb"));
    // 5000 bytes make two text records, and record 0 is the third entry. The attribute byte
    // follows the entry's four-byte offset, hence 78 + 8 * k + 4, and the category is set on all
    // three.
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(db[78 + 8 * k + 4], attribute) << arg << " entry " << k;
  }
}

TEST(EncodeRun, LongStoryNameIsCutInTheHeaderOnly) {
  TempDir dir;
  writeFile(dir.path("in.txt"), bytesOf("hello"));
  const std::string name = "A story name of exactly forty characters";
  ASSERT_EQ(name.size(), 40u);
  RunResult r = runQuillon({"in.txt", "out.pdb", name}, dir.root());
  // The run says what the handheld will show, right after the name line.
  std::string expected = encodeOutput("out.pdb", name, {}, 1);
  const std::string nameLine = "compressed\n";
  // The notice goes between the name line and the first progress line. The name line still shows
  // all forty characters, which is why encodeOutput gets the full name.
  expected.insert(expected.find(nameLine) + nameLine.size(),
                  "story name cut to 31 bytes: <A story name of exactly forty c>\n");
  EXPECT_EQ(r.output, expected);
  Bytes db = readFile(dir.path("out.pdb"));
  EXPECT_EQ(std::string(db.begin(), db.begin() + 31), name.substr(0, 31));
  // Byte 31 is the last of the name field and must stay zero, so that a reader of the header finds
  // the end of the name.
  EXPECT_EQ(db[31], 0);
  // 31 bytes fit without a word.
  r = runQuillon({"in.txt", "out.pdb", name.substr(0, 31)}, dir.root());
  EXPECT_EQ(r.output, encodeOutput("out.pdb", name.substr(0, 31), {}, 1));
}

TEST(EncodeRun, ReportPrintsTheRatioOfEachRecord) {
  TempDir dir;
  // 4096 equal bytes fill the first record and "xyz" becomes a second one, so the report is
  // checked for a record that shrinks and for one that stays at its 3 bytes. Each report directly
  // follows the progress line of its own record.
  Bytes text = Bytes(4096, 'a');
  Bytes tail = bytesOf("xyz");
  text.insert(text.end(), tail.begin(), tail.end());
  writeFile(dir.path("in.txt"), text);
  RunResult r = runQuillon({"-r", "in.txt", "out.pdb", "S"}, dir.root());
  // The size is taken from the reference scan rather than written as a number, so the expected
  // ratio follows the expected bytes.
  std::size_t w = compressedReference(Bytes(4096, 'a')).size();
  char line[128];
  std::snprintf(line, sizeof line, "\noriginal 4096 bytes, compressed to %zu bytes, ratio: %f5.1\n",
                w, static_cast<double>(w) * 100.0 / 4096);
  EXPECT_EQ(r.output,
            "Quillon ver 2\nsaving to out.pdb as <S>, compressed\n"
            "\rconverting record 1 of 2" +
                std::string(line) + "\rconverting record 2 of 2" +
                "\noriginal 3 bytes, compressed to 3 bytes, ratio: 100.0000005.1\n");
  // Without compression there is no ratio to report.
  r = runQuillon({"-r", "-n", "in.txt", "out.pdb", "S"}, dir.root());
  EXPECT_EQ(r.output.find("ratio"), std::string::npos);
}

TEST(EncodeRun, SwitchesAndPositionals) {
  TempDir dir;
  writeFile(dir.path("in.txt"), sampleText(3000, 6));
  // The run with no switches is the yardstick: a skipped switch or an ignored word must give these
  // same bytes. The file is also the input of the decoding run at the end.
  ASSERT_EQ(runQuillon({"in.txt", "plain.pdb", "S"}, dir.root()).status, 0);
  Bytes plain = readFile(dir.path("plain.pdb"));
  // Unknown and upper-case switches are skipped; extra words are ignored.
  for (std::vector<std::string> args : {std::vector<std::string>{"-x", "in.txt", "o.pdb", "S"},
                                        {"-N", "in.txt", "o.pdb", "S"},
                                        {"in.txt", "o.pdb", "S", "extra", "words"}}) {
    ASSERT_EQ(runQuillon(args, dir.root()).status, 0) << args[0];
    EXPECT_EQ(readFile(dir.path("o.pdb")), plain) << args[0];
  }
  // \n is -n; in -nb both letters count.
  ASSERT_EQ(runQuillon({"-n", "in.txt", "stored.pdb", "S"}, dir.root()).status, 0);
  // The C++ literal "\\n" is a backslash and the letter n, not a newline. The backslash works as a
  // switch character just like the dash.
  ASSERT_EQ(runQuillon({"\\n", "in.txt", "o.pdb", "S"}, dir.root()).status, 0);
  EXPECT_EQ(readFile(dir.path("o.pdb")), readFile(dir.path("stored.pdb")));
  ASSERT_EQ(runQuillon({"-n", "-b", "in.txt", "binary.pdb", "S"}, dir.root()).status, 0);
  ASSERT_EQ(runQuillon({"-nb", "in.txt", "o.pdb", "S"}, dir.root()).status, 0);
  EXPECT_EQ(readFile(dir.path("o.pdb")), readFile(dir.path("binary.pdb")));
  // A switch-like word after the first positional is a positional.
  RunResult r = runQuillon({"in.txt", "-n", "Name", "more"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fileExists(dir.path("-n")));
  Bytes db = readFile(dir.path("-n"));
  EXPECT_EQ(std::string(db.begin(), db.begin() + 4), "Name");
  // -d with encode-only switches decodes as usual.
  r = runQuillon({"-d", "-n", "-r", "-c3", "plain.pdb", "back.txt"}, dir.root());
  EXPECT_EQ(r.status, 0);
  // The two flags of textReadBack say whether the text was encoded with -b and whether it is
  // decoded with -b. Neither holds here.
  EXPECT_EQ(readFile(dir.path("back.txt")),
            testkit::textReadBack(sampleText(3000, 6), false, false));
}

// Record 0 states the bytes of text the records hold: after the clean-up,
// or the file's size with -b.
TEST(EncodeRun, TextLengthIsWhatTheRecordsHold) {
  TempDir dir;
  Bytes text;
  // The 3000 lines of three bytes are 9000 bytes and fill three records in both runs. The cut at
  // 8192 falls between a CR and its LF (index 8191 is the CR), so the length 6000 also shows that
  // a split pair loses its CR.
  for (int i = 0; i < 3000; ++i) {
    text.push_back('a');
    text.push_back('\r');
    text.push_back('\n');
  }
  writeFile(dir.path("in.txt"), text);
  ASSERT_EQ(runQuillon({"-n", "in.txt", "out.pdb", "S"}, dir.root()).status, 0);
  Bytes db = readFile(dir.path("out.pdb"));
  // three records: record 0 at 78 + 4 * 8 + 2, its text length 4 bytes in
  EXPECT_EQ(hexOf(Bytes(db.begin() + 116, db.begin() + 120)), "00 00 17 70");  // 6000
  ASSERT_EQ(runQuillon({"-n", "-b", "in.txt", "out.pdb", "S"}, dir.root()).status, 0);
  db = readFile(dir.path("out.pdb"));
  EXPECT_EQ(hexOf(Bytes(db.begin() + 116, db.begin() + 120)), "00 00 23 28");  // 9000
}

// A CR LF text with no control bytes comes back from -d byte for byte,
// pairs split by the 4096-byte cut included.
TEST(EncodeRun, CrLfTextComesBackByteForByte) {
  TempDir dir;
  // The whole text is read from the source tree, so it needs CR LF line ends there. A checkout
  // that turns them into LF would make this test fail.
  Bytes text = readFile(sourcePath("samples/alice29.txt"));
  writeFile(dir.path("alice.txt"), text);
  ASSERT_EQ(runQuillon({"alice.txt", "alice.pdb", "Alice"}, dir.root()).status, 0);
  ASSERT_EQ(runQuillon({"-d", "alice.pdb", "back.txt"}, dir.root()).status, 0);
  EXPECT_EQ(readFile(dir.path("back.txt")), text);
}

TEST(EncodeRun, FailuresLeaveTheDatabaseAlone) {
  TempDir dir;
  const Bytes old = bytesOf("old database");
  writeFile(dir.path("old.pdb"), old);
  writeFile(dir.path("in.txt"), sampleText(100, 7));
  // Windows lets few users make links; the case goes without one there.
  std::error_code noLink;
  // The error_code overload reports a refused link instead of throwing. noLink then drops link.txt
  // both from the loop below and from the expected folder listing.
  std::filesystem::create_symlink("in.txt", fsPath(dir.path("link.txt")), noLink);

  // A missing text file: the database is not even opened.
  RunResult r = runQuillon({"missing.txt", "old.pdb", "S"}, dir.root());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output,
            "Quillon ver 2\nproblem opening files\nmissing.txt: No such file or directory\n");
  EXPECT_EQ(readFile(dir.path("old.pdb")), old);

  // The same file under two spellings.
  for (const char* same : {"in.txt", "./in.txt", "link.txt"}) {
    if (noLink && std::string(same) == "link.txt") continue;
    r = runQuillon({"in.txt", same, "S"}, dir.root());
    EXPECT_EQ(r.status, 2) << same;
    EXPECT_NE(r.output.find("same file"), std::string::npos) << same;
    // The unchanged input shows that the comparison happens before the output is opened for
    // writing. Opening it first would empty the text, and a plain comparison of the path strings
    // would miss "./in.txt" and the link.
    EXPECT_EQ(readFile(dir.path("in.txt")), sampleText(100, 7)) << same;
  }

  // A folder as either path.
  std::filesystem::create_directory(fsPath(dir.path("folder")));
  r = runQuillon({"folder", "new.pdb", "S"}, dir.root());
  EXPECT_EQ(r.status, 2);
  r = runQuillon({"in.txt", "folder", "S"}, dir.root());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "Quillon ver 2\nproblem opening files\nfolder: Is a directory\n");
  r = runQuillon({"in.txt", "no/such/folder.pdb", "S"}, dir.root());
  EXPECT_EQ(r.status, 2);

  // The list also shows that no run left new.pdb or a temporary file behind. The names stand in
  // sorted order and link.txt is third, which the erase below depends on.
  std::vector<std::string> expected = {"folder", "in.txt", "link.txt", "old.pdb"};
  if (noLink) expected.erase(expected.begin() + 2);
  EXPECT_EQ(listFolder(dir.root()), expected);
}

TEST(EncodeRun, TooLargeTextIsRefusedBeforeWriting) {
  TempDir dir;
  const Bytes old = bytesOf("old database");
  writeFile(dir.path("old.pdb"), old);
  // Sparse files: 32768 records of 4096 bytes do not fit, one byte less does.
  writeFile(dir.path("huge.txt"), {});
  std::filesystem::resize_file(dir.path("huge.txt"), 32768ull * 4096);
  RunResult r = runQuillon({"huge.txt", "old.pdb", "S"}, dir.root());
  // Status 4 is kept for a text that is too large, apart from 2 for paths that cannot be used. The
  // old database must survive, so the size has to be checked before the output is opened.
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.output.find("too large"), std::string::npos);
  EXPECT_EQ(readFile(dir.path("old.pdb")), old);
  // A size past 4 GiB must not wrap to a small one.
  std::filesystem::resize_file(dir.path("huge.txt"), (1ull << 32) + 10);
  EXPECT_EQ(runQuillon({"huge.txt", "old.pdb", "S"}, dir.root()).status, 4);
  EXPECT_EQ(readFile(dir.path("old.pdb")), old);
}

// Encodes each text in four ways and decodes each database with and without -b. The category and
// report combinations are left out, as neither changes the text that comes back.
TEST(DecodeRun, EveryDatabaseReadsBack) {
  TempDir dir;
  const Switches combos[] = {{}, {true, true}, {false, false}, {true, false}};
  for (const auto& c : textCases()) {
    writeFile(dir.path("in.txt"), c.text);
    std::size_t records = (c.text.size() + 4095) / 4096;
    for (const auto& s : combos) {
      auto args = switchArgs(s);
      args.insert(args.end(), {"in.txt", "out.pdb", "Name"});
      ASSERT_EQ(runQuillon(args, dir.root()).status, 0);
      for (bool binaryOut : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + (s.binary ? " -b" : "") + (s.compress ? "" : " -n") +
                     (binaryOut ? " / -d -b" : " / -d"));
        std::vector<std::string> d = {"-d"};
        if (binaryOut) d.push_back("-b");
        d.insert(d.end(), {"out.pdb", "back.txt"});
        RunResult r = runQuillon(d, dir.root());
        EXPECT_EQ(r.status, 0);
        std::string progress = "Quillon ver 2\n";
        for (std::size_t i = 0; i < records; ++i) {
          progress +=
              "\rreconverting Name: record " + std::to_string(i) + " of " + std::to_string(records);
        }
        EXPECT_EQ(r.output, progress);
        Bytes back = readFile(dir.path("back.txt"));
        // textReadBack works out what the clean-up on the way in and the line-end handling on the
        // way out leave of the text.
        EXPECT_EQ(back, testkit::textReadBack(c.text, s.binary, binaryOut));
        // With -b in both directions the input itself is the answer, so this check does not lean
        // on the reference helper.
        if (s.binary && binaryOut) {
          EXPECT_EQ(back, c.text);
        }
      }
    }
  }
}

struct DecodeCase {
  const char* label;
  DatabasePlan plan;
  int status;
  // The database is always written as Test.pdb, so messages that name the file can be spelled out
  // here.
  std::string output;  // after the banner
  Bytes text;
  // False for damage found before the output is opened. The text field is then not looked at, only
  // the absence of the file.
  bool textWritten = true;
};

// Takes the text records only, as buildDatabase puts record 0 in front of them. One record passed
// here therefore gives a header count of two and a progress line ending in "of 1".
DatabasePlan withRecords(std::vector<Bytes> records, std::uint16_t version = 2) {
  DatabasePlan s;
  s.records = std::move(records);
  s.version = version;
  return s;
}

TEST(DecodeRun, HandBuiltDatabases) {
  std::vector<DecodeCase> cases;
  // 61 is a plain 'a'. The pair 80 0F means distance 1 (0x0F >> 3) and length 10 ((0x0F & 7) + 3),
  // so eleven letters come out. An unknown version is warned about and then treated as compressed.
  cases.push_back({"version 3 warns and still decompresses", withRecords({hex("61 80 0F")}, 3), 0,
                   "\nWARNING: unknown file compression type:3\rreconverting Test: record 0 of 1",
                   Bytes(11, 'a')});
  // Only the low byte of the version decides, so 0x0101 and 0x0201 both count as 1 and the three
  // bytes come back undecoded. The same byte is read as signed, which is why 0x00FF below is
  // reported as -1.
  cases.push_back({"0x0101 counts as stored", withRecords({hex("61 80 0F")}, 0x0101), 0,
                   "\rreconverting Test: record 0 of 1", hex("61 80 0F")});
  cases.push_back({"0x0201 counts as stored", withRecords({hex("61 80 0F")}, 0x0201), 0,
                   "\rreconverting Test: record 0 of 1", hex("61 80 0F")});
  // A byte from C0 up stands for a space and a character: C1 gives 20 and C1 ^ 80 = 41.
  cases.push_back({"0xFF warns as -1", withRecords({hex("C1")}, 0x00FF), 0,
                   "\nWARNING: unknown file compression type:-1\rreconverting Test: record 0 of 1",
                   hex("20 41")});
  cases.push_back({"only record 0", withRecords({}), 0, "", {}});
  {
    DatabasePlan s = withRecords({bytesOf("a\n"), bytesOf("b"), bytesOf("c")}, 1);
    // The record list holds starts but no lengths, so the last record runs to the end of the file
    // and takes in whatever follows it.
    s.appended = bytesOf("+tail\n");
    cases.push_back({"appended bytes belong to the last record", s, 0,
                     "\rreconverting Test: record 0 of 3\rreconverting Test: record 1 of 3"
                     "\rreconverting Test: record 2 of 3",
                     bytesOf("a\nbc+tail\n")});
  }
  {
    // Record 0 says three text records; the header's six records count.
    DatabasePlan s =
        withRecords({bytesOf("1"), bytesOf("2"), bytesOf("3"), bytesOf("4"), bytesOf("5")}, 1);
    cases.push_back({"header count wins", s, 0,
                     "\rreconverting Test: record 0 of 5\rreconverting Test: record 1 of 5"
                     "\rreconverting Test: record 2 of 5\rreconverting Test: record 3 of 5"
                     "\rreconverting Test: record 4 of 5",
                     bytesOf("12345")});
  }
  {
    DatabasePlan s = withRecords({bytesOf("x")}, 1);
    // The creator differs from the accepted one by the case of one letter, so a comparison that
    // ignores case would let it through. It is set back below so that the second case fails on the
    // type alone.
    s.creator = "READ";
    cases.push_back({"wrong creator",
                     s,
                     3,
                     ".prc file is not the correct format\nTest.pdb: a Palm database of another "
                     "kind (type TEXt, creator READ), not a PalmDOC e-text\n",
                     {},
                     false});
    s.creator = "REAd";
    s.type = "TEXT";
    cases.push_back({"wrong type",
                     s,
                     3,
                     ".prc file is not the correct format\nTest.pdb: a Palm database of another "
                     "kind (type TEXT, creator REAd), not a PalmDOC e-text\n",
                     {},
                     false});
  }
  {
    DatabasePlan s = withRecords({bytesOf("x")}, 1);
    // Nine bytes and thirty z exceed the field, so all 32 bytes are used and the name has no end
    // mark. The output must stop after 9 + 23 characters and show the two control bytes as
    // question marks, so that they never reach the terminal.
    s.name = std::string("\x1b[2J\x07name", 9) + std::string(30, 'z');  // no zero byte in 32
    cases.push_back({"name shown safely", s, 0,
                     "\rreconverting ?[2J?name" + std::string(23, 'z') + ": record 0 of 1",
                     bytesOf("x")});
  }
  {
    // 70000 is more than a 16-bit length can hold, so this fails if a record's size is kept in 16
    // bits or limited to 4096.
    DatabasePlan s = withRecords({Bytes(70000, 'q')}, 1);
    cases.push_back({"a record of 70000 bytes is carried whole", s, 0,
                     "\rreconverting Test: record 0 of 1", Bytes(70000, 'q')});
  }
  // Damage inside records: what decoded soundly is kept, the next record
  // still decodes, and the run ends with status 3.
  cases.push_back(
      {"cut-off literal run", withRecords({hex("41 42 03 43"), bytesOf("ok")}), 3,
       "\nWARNING: database record 1 is damaged; kept the 2 bytes decoded before the damage"
       "\rreconverting Test: record 0 of 2\rreconverting Test: record 1 of 2"
       "\nTest.pdb: damaged records; the text holds what could be decoded\n",
       bytesOf("ABok")});
  cases.push_back(
      {"distance beyond the output", withRecords({bytesOf("ok"), hex("41 80 10")}), 3,
       "\rreconverting Test: record 0 of 2"
       "\nWARNING: database record 2 is damaged; kept the 1 bytes decoded before the damage"
       "\rreconverting Test: record 1 of 2"
       "\nTest.pdb: damaged records; the text holds what could be decoded\n",
       bytesOf("okA")});
  // Structural damage is refused before the text file is created.
  const std::string notTheFormat = ".prc file is not the correct format\n";
  {
    DatabasePlan s = withRecords({bytesOf("x")});
    // Overrides just the count in the header and leaves the records as they are. With 65535 below,
    // the list alone would take 65535 * 8 = 524280 bytes, far more than the file has.
    s.headerRecordCount = 0;
    cases.push_back({"record count 0",
                     s,
                     3,
                     notTheFormat + "the header counts no records, not even record 0\n",
                     {},
                     false});
    s.headerRecordCount = 65535;
    cases.push_back({"record count 65535",
                     s,
                     3,
                     notTheFormat + "the file is shorter than its record list\n",
                     {},
                     false});
    // -1 brings the real count back, so the cases after this one fail on their offsets and not on
    // the count.
    s.headerRecordCount = -1;
    s.offsetOverride = {5000, 104};
    cases.push_back({"record 0 past the end",
                     s,
                     3,
                     notTheFormat + "record 0 lies past the end of the file\n",
                     {},
                     false});
    // A record that starts past the end is that of a file cut short.
    s.version = 1;
    // Record 0 sits at its proper place, 78 + 16 + 2 = 96, and only the text record lies beyond
    // the end. The output file is therefore created, stays empty, and the run still ends with
    // status 3.
    s.offsetOverride = {96, 5000};
    cases.push_back(
        {"record past the end",
         s,
         3,
         "\rreconverting Test: record 0 of 1"
         "\nTest.pdb: the file ends before database record 1; the text holds what could be "
         "decoded\n",
         {}});
    s.version = 2;
  }
  {
    DatabasePlan s = withRecords({bytesOf("ab"), bytesOf("cd")});
    s.offsetOverride = {96, 114, 112};
    cases.push_back({"offsets backwards",
                     s,
                     3,
                     notTheFormat + "the record offsets run backwards\n",
                     {},
                     false});
    // Offsets into the header are read as they stand: record 1 is the
    // type field, record 2 everything from the creator field on.
    s.version = 1;
    // Record 0 at 104 is followed by 60 and the run still succeeds, so the order check does not
    // cover the step from record 0 to the first text record. 60 to 64 runs forward and is
    // accepted.
    s.offsetOverride = {104, 60, 64};
    Bytes db = buildDatabase(s);
    Bytes text(db.begin() + 60, db.end());
    cases.push_back({"offset into the header", s, 0,
                     "\rreconverting Test: record 0 of 2\rreconverting Test: record 1 of 2", text});
  }

  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // All cases share the folder, so the text of the previous case must go first, or the
    // textWritten check would find the old file.
    std::filesystem::remove(dir.path("out.txt"));
    writeFile(dir.path("Test.pdb"), buildDatabase(c.plan));
    // With -b the decoded bytes are written unchanged, so the expected texts need no line-end
    // handling.
    RunResult r = runQuillon({"-d", "-b", "Test.pdb", "out.txt"}, dir.root());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, "Quillon ver 2\n" + c.output);
    EXPECT_EQ(fileExists(dir.path("out.txt")), c.textWritten);
    if (c.textWritten) {
      EXPECT_EQ(hexOf(readFile(dir.path("out.txt"))), hexOf(c.text));
    }
  }
}

// Other writers store CR LF; it comes back as it was, also when the pair
// is split between two records (an empty record between them, or records
// decoded in different batches).
TEST(DecodeRun, StoredCrLfStaysCrLf) {
  std::vector<Bytes> records = {bytesOf("a\r\nb\r"), bytesOf("\nc\r\r\n\n\r"), bytesOf(""),
                                bytesOf("\nd\n")};
  // A pair stays one pair, a lone LF gains a CR, and a CR with no LF after it is kept. With --lf
  // each pair becomes a single LF and the lone CR of "c\r\r\n" still stays.
  std::string expected = "a\r\nb\r\nc\r\r\n\r\n\r\nd\r\n";
  std::string withLf = "a\nb\nc\r\n\n\nd\n";  // --lf
  // Pairs split at every place between records, and so between batches.
  for (int i = 0; i < 40; ++i) {
    records.push_back(bytesOf("line " + std::to_string(i) + "\r"));
    records.push_back(bytesOf("\n"));
    expected += "line " + std::to_string(i) + "\r\n";
    withLf += "line " + std::to_string(i) + "\n";
  }
  TempDir dir;
  // Both storage forms are needed: stored records can be copied in pieces, while compressed ones
  // are decoded whole, and a CR at the end of either must wait for the next byte.
  for (std::uint16_t version : {1, 2}) {
    DatabasePlan plan = withRecords({}, version);
    for (const Bytes& r : records) plan.records.push_back(version == 2 ? compressed(r) : r);
    std::string text = expected;
    std::string lfText = withLf;
    if (version == 1) {
      // A record too long to be read whole, its pair split where the
      // reader cuts it in pieces; then a CR that ends the text.
      std::string big(40000, 'x');
      big[32767] = '\r';
      big[32768] = '\n';
      plan.records.push_back(bytesOf(big));
      plan.records.push_back(bytesOf("\r"));
      // The text with its CR is added before the erase below takes that CR out for the --lf
      // result, so these steps must keep their order.
      text += big + "\r";
      big.erase(32767, 1);
      lfText += big + "\r";
    }
    writeFile(dir.path("Test.pdb"), buildDatabase(plan));
    // The text members are references to the strings above, so those must be complete and outlive
    // the loop. The --utf8 runs expect the same bytes, as the text is plain ASCII.
    const struct {
      std::vector<std::string> options;
      const std::string& text;
    } runs[] = {{{}, text}, {{"--utf8"}, text}, {{"--lf"}, lfText}, {{"--lf", "--utf8"}, lfText}};
    for (const auto& run : runs) {
      std::vector<std::string> args = run.options;
      SCOPED_TRACE("version " + std::to_string(version) + " options " +
                   std::to_string(args.size()) + (args.empty() ? "" : " " + args[0]));
      args.insert(args.end(), {"-d", "Test.pdb", "out.txt"});
      RunResult r = runQuillon(args, dir.root());
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(readFile(dir.path("out.txt")), bytesOf(run.text));
    }
  }
}

TEST(DecodeRun, FailuresLeaveTheTextAlone) {
  TempDir dir;
  const Bytes old = bytesOf("old text");
  writeFile(dir.path("old.txt"), old);
  // Nine bytes cannot hold the 78-byte header, so this ends with status 3 for bad content, while
  // paths that cannot be opened end with 2.
  writeFile(dir.path("short.pdb"), bytesOf("too short"));
  DatabasePlan s;
  s.records = {bytesOf("x")};
  writeFile(dir.path("ok.pdb"), buildDatabase(s));

  RunResult r = runQuillon({"-d", "missing.pdb", "old.txt"}, dir.root());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output,
            "Quillon ver 2\nproblem opening source file missing.pdb\n"
            "missing.pdb: No such file or directory\n");
  r = runQuillon({"-d", "short.pdb", "old.txt"}, dir.root());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output,
            "Quillon ver 2\n.prc file is not the correct format\n"
            "short.pdb: not a Palm database (too short for a database header)\n");
  r = runQuillon({"-d", "ok.pdb", "no/such/dir.txt"}, dir.root());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output,
            "Quillon ver 2\nproblem openin output file no/such/dir.txt\n"
            "no/such/dir.txt: No such file or directory\n");
  // The database under a second spelling as its own output. It must be refused before the output
  // is opened, or the source would be emptied, which the comparison with buildDatabase below would
  // show.
  r = runQuillon({"-d", "ok.pdb", "./ok.pdb"}, dir.root());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(readFile(dir.path("old.txt")), old);
  EXPECT_EQ(readFile(dir.path("ok.pdb")), buildDatabase(s));
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"ok.pdb", "old.txt", "short.pdb"}));
}

// A download that stopped: the records wholly in the file come back, then
// what the record the file ends in holds, and the run says where it ends.
TEST(DecodeRun, DatabaseCutShortGivesWhatItHolds) {
  std::vector<Bytes> pieces;
  DatabasePlan plan;
  for (std::uint32_t k = 0; k < 8; ++k) {
    // A separate seed for each piece keeps the texts apart, so a record that is lost, repeated or
    // out of order shows up in the comparison.
    pieces.push_back(sampleText(4096, 40 + k));
    plan.records.push_back(compressed(pieces.back()));
  }
  Bytes whole = buildDatabase(plan);
  // Offset of record 6 (entry 6 of the list) and a cut 300 bytes into it.
  const std::size_t start6 = loadBE32(whole.data() + kHeaderSize + 6 * kEntrySize);
  TempDir dir;
  struct {
    const char* label;
    std::size_t cut;
    const char* where;
  } cases[] = {{"inside record 6", start6 + 300, "inside"}, {"before record 6", start6, "before"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(dir.path("cut.pdb"), Bytes(whole.begin(), whole.begin() + c.cut));
    RunResult r = runQuillon({"-d", "-b", "cut.pdb", "out.txt"}, dir.root());
    EXPECT_EQ(r.status, 3);
    std::string progress;
    // Six progress lines appear in both cases, the last for the record where the file ends, even
    // when none of its bytes are there. The total stays 8 because it comes from the header.
    for (int i = 0; i < 6; ++i) {
      progress += "\rreconverting Test: record " + std::to_string(i) + " of 8";
    }
    EXPECT_EQ(r.output, "Quillon ver 2\n" + progress + "\ncut.pdb: the file ends " + c.where +
                            " database record 6; the text holds what could be decoded\n");
    Bytes expected;
    for (int k = 0; k < 5; ++k) expected.insert(expected.end(), pieces[k].begin(), pieces[k].end());
    // The 300 must match the cut in the cases above. The bytes of the broken record that are
    // present are decoded on their own and follow the five whole pieces.
    Bytes prefix = decompressed(Bytes(plan.records[5].begin(), plan.records[5].begin() + 300));
    if (c.cut != start6) expected.insert(expected.end(), prefix.begin(), prefix.end());
    EXPECT_EQ(readFile(dir.path("out.txt")), expected);
  }
}

// Other programs keep bookmarks or notes after the text; record 0 then
// counts only the text records.
TEST(DecodeRun, RecordsAfterTheTextAreLeftOut) {
  DatabasePlan plan = withRecords({bytesOf("one "), bytesOf("two "), bytesOf("three"),
                                   bytesOf("BOOKMARK1"), bytesOf("BOOKMARK2")},
                                  1);
  Bytes db = buildDatabase(plan);
  // The first entry of the list starts with the offset of record 0, which is where the count
  // patched below lives.
  const std::size_t info = loadBE32(db.data() + kHeaderSize);
  TempDir dir;
  const struct {
    std::uint16_t textRecords;
    const char* text;
    const char* tail;
  } cases[] = {
      {3, "one two three", "\n2 records after the text were left out (bookmarks or notes)\n"},
      {0, "one two threeBOOKMARK1BOOKMARK2", ""},
      {5, "one two threeBOOKMARK1BOOKMARK2", ""},
      {9, "one two threeBOOKMARK1BOOKMARK2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.textRecords);
    // The count of text records is the two bytes at offset 8 of record 0, after version, spare and
    // text length. The database is patched in place, so the passes differ in this field alone.
    storeBE16(db.data() + info + 8, c.textRecords);
    writeFile(dir.path("notes.pdb"), db);
    RunResult r = runQuillon({"-d", "-b", "notes.pdb", "out.txt"}, dir.root());
    EXPECT_EQ(r.status, 0);
    // Only a count from 1 to 4 could leave records out here. 0 and 9 do not fit the five records
    // present, so the header's count is used and all are decoded.
    const int n = c.textRecords == 3 ? 3 : 5;
    std::string progress;
    for (int i = 0; i < n; ++i) {
      progress += "\rreconverting Test: record " + std::to_string(i) + " of " + std::to_string(n);
    }
    EXPECT_EQ(r.output, "Quillon ver 2\n" + progress + c.tail);
    EXPECT_EQ(readFile(dir.path("out.txt")), bytesOf(c.text));
  }
}

}  // namespace
}  // namespace quillon::test
