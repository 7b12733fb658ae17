// Damaged and hostile databases through the decode run: every one must end
// with a defined status (0, or 3 for a refused file or damaged records) and
// a clear message, print nothing that could drive a terminal, and touch
// nothing but the named text file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/byte_order.h"
#include "io/runs.h"
#include "support/test_support.h"

namespace quillon::test {
namespace {

constexpr const char* kRefused = ".prc file is not the correct format";

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#define O_BINARY 0  // files have no text mode here
#endif

struct Outcome {
  int status = -1;
  std::string output;  // what the run printed (no banner: the run is called directly)
  bool created = false;
  Bytes text;
};

// Standard output pointed at a file (or /dev/null) for the life of the
// object, so that the run's messages can be read back or dropped.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& path) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    // Binary: the messages as the run wrote them, without Windows' CR.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedOutput() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

 private:
  int saved_ = -1;
};

// Runs the decode run on db in a folder of its own and checks what holds
// for every database: a defined status, the message that goes with it,
// only the named output created, the database as it was, and no control
// byte in the printed text but the line ends.
Outcome decode(const Bytes& db, const std::string& label, bool binary = true) {
  SCOPED_TRACE(label);
  TempDir dir;
  TempDir captureDir;
  writeFile(dir.path("in.pdb"), db);
  Outcome o;
  {
    CapturedOutput capture(captureDir.path("stdout"));
    o.status = static_cast<int>(
        decodeFile(dir.path("in.pdb").c_str(), dir.path("out.txt").c_str(), binary));
  }
  const Bytes printed = readFile(captureDir.path("stdout"));
  o.output.assign(printed.begin(), printed.end());
  o.created = fileExists(dir.path("out.txt"));
  if (o.created) o.text = readFile(dir.path("out.txt"));

  EXPECT_TRUE(o.status == 0 || o.status == 3) << "status " << o.status << ": " << o.output;
  const bool refused = o.output.find(kRefused) != std::string::npos ||
                       o.output.find(": the text is encrypted (DRM)") != std::string::npos;
  const bool damaged = o.output.find("WARNING: database record ") != std::string::npos;
  const bool cut = o.output.find(": the file ends ") != std::string::npos;
  if (o.status == 3) {
    EXPECT_TRUE(refused + damaged + cut >= 1 && !(refused && (damaged || cut)))
        << "a 3 needs a reason, and a refusal no other: " << o.output;
  } else {
    EXPECT_FALSE(refused || damaged || cut) << o.output;
  }
  EXPECT_EQ(o.created, !refused) << "the text file exists exactly when the file is not refused";
  EXPECT_EQ(listFolder(dir.root()), o.created ? (std::vector<std::string>{"in.pdb", "out.txt"})
                                              : (std::vector<std::string>{"in.pdb"}));
  EXPECT_EQ(readFile(dir.path("in.pdb")), db) << "the database was changed";
  for (unsigned char c : o.output) {
    EXPECT_TRUE(c >= 0x20 ? c != 0x7F : (c == '\n' || c == '\r'))
        << "control byte " << int{c} << " printed";
  }
  return o;
}

bool startsWith(const Bytes& whole, const Bytes& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A two-record database written by the program, and its text.
struct Written {
  Bytes text;
  Bytes database;
};

Written writtenByTheProgram(const std::vector<std::string>& switches, std::size_t size) {
  TempDir dir;
  Written w;
  w.text = sampleText(size, 21);
  writeFile(dir.path("a.txt"), w.text);
  std::vector<std::string> args = switches;
  args.insert(args.end(), {"a.txt", "a.pdb", "Sample"});
  EXPECT_EQ(runQuillon(args, dir.root()).status, 0);
  w.database = readFile(dir.path("a.pdb"));
  return w;
}

// -------------------------------------------------------------------------

TEST(DamagedDatabase, TruncatedAtEveryLength) {
  for (const auto& switches :
       {std::vector<std::string>{"-b"}, std::vector<std::string>{"-n", "-b"}}) {
    const Written w = writtenByTheProgram(switches, 4500);
    ASSERT_EQ(loadBE16(w.database.data() + 76), 3);
    const std::uint32_t record0 = loadBE32(w.database.data() + 78);
    const std::uint32_t secondRecord = loadBE32(w.database.data() + 78 + 16);
    for (std::size_t length = 0; length <= w.database.size(); ++length) {
      const Bytes cut(w.database.begin(), w.database.begin() + static_cast<std::ptrdiff_t>(length));
      const std::string label = switches.size() == 1 ? "compressed" : "stored";
      Outcome o = decode(cut, label + " cut to " + std::to_string(length));
      if (length <= record0 + 1) {
        // The record list or record 0's version is gone: refused.
        EXPECT_EQ(o.status, 3) << length;
        EXPECT_FALSE(o.created) << length;
      } else if (length < secondRecord) {
        // The file ends inside record 1: what it holds comes back.
        EXPECT_EQ(o.status, 3) << length;
        EXPECT_TRUE(startsWith(w.text, o.text)) << length;
        EXPECT_NE(o.output.find("the file ends "), std::string::npos) << length;
      } else {
        // The last record is cut: what comes back is the text's beginning.
        EXPECT_TRUE(startsWith(w.text, o.text)) << length;
        if (length == w.database.size()) {
          EXPECT_EQ(o.status, 0);
          EXPECT_EQ(o.text, w.text);
        }
      }
      if (HasFailure()) return;
    }
  }
}

// Header, list of count entries with the given offsets, gap and record 0
// (version 1 unless told), then body. Offsets are taken as they are.
Bytes rawDatabase(const std::vector<std::uint32_t>& offsets, const Bytes& body,
                  std::uint16_t version = 1, int count = -1) {
  DatabasePlan plan;
  plan.version = version;
  plan.offsetOverride = offsets;
  plan.headerRecordCount = count < 0 ? static_cast<int>(offsets.size()) : count;
  plan.records.resize(offsets.empty() ? 0 : offsets.size() - 1);
  plan.appended = body;
  return buildDatabase(plan);
}

TEST(DamagedDatabase, RecordListsPointingAnywhere) {
  // Three text records; the list ends at 78 + 4 * 8 = 110, the gap at 112,
  // record 0 at 112..128, the body "abcdef" at 128..134.
  const Bytes body = bytesOf("abcdef");
  const struct {
    const char* label;
    std::vector<std::uint32_t> offsets;
    int status;          // 0, 3, or -1: 0 or 3, the common checks only
    std::string text;    // when status is 0
    const char* reason;  // second line of a refusal, or where a file cut short ends
  } cases[] = {
      {"sound", {112, 128, 130, 132}, 0, "abcdef", nullptr},
      {"empty records", {112, 128, 128, 128}, 0, "abcdef", nullptr},
      {"all at the end", {112, 134, 134, 134}, 0, "", nullptr},
      // Records 1 and 2 are the header, list and record 0: stored, so the
      // text is the whole file.
      {"into the header", {112, 0, 4, 128}, 0, "", nullptr},
      {"into the record list", {112, 78, 82, 132}, -1, "", nullptr},
      {"record 0 in the header", {0, 128, 130, 132}, -1, "", nullptr},
      // Records past the end are those of a file cut short.
      {"past the end", {112, 128, 135, 135}, 3, "abcdef", "the file ends inside database record 1"},
      {"far past the end",
       {112, 128, 130, 0xFFFFFFFF},
       3,
       "abcdef",
       "the file ends inside database record 2"},
      {"backwards", {112, 130, 128, 132}, 3, "", "the record offsets run backwards"},
      {"record 0 past the end",
       {134, 128, 130, 132},
       3,
       "",
       "record 0 lies past the end of the file"},
      {"version byte past the end",
       {133, 128, 130, 132},
       3,
       "",
       "record 0 lies past the end of the file"},
      {"record 0 far away",
       {0xFFFFFFF0, 128, 130, 132},
       3,
       "",
       "record 0 lies past the end of the file"},
  };
  for (const auto& c : cases) {
    Outcome o = decode(rawDatabase(c.offsets, body), c.label);
    if (c.status < 0) continue;
    EXPECT_EQ(o.status, c.status) << c.label << ": " << o.output;
    const bool cut = c.reason && std::string(c.reason).starts_with("the file ends");
    if (c.status == 0 || cut) {
      const Bytes db = rawDatabase(c.offsets, body);
      const Bytes expected = std::string(c.label) == "into the header" ? db : bytesOf(c.text);
      EXPECT_EQ(o.text, expected) << c.label;
    }
    if (cut) {
      EXPECT_NE(o.output.find(c.reason), std::string::npos) << c.label << ": " << o.output;
    } else if (c.reason) {
      EXPECT_EQ(o.output, std::string(kRefused) + "\n" + c.reason + "\n") << c.label;
    }
  }
}

TEST(DamagedDatabase, RecordListsAtRandom) {
  std::mt19937 random(99);
  const Bytes body = bytesOf("some text\nand more\n");
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = 1 + random() % 6;
    std::vector<std::uint32_t> offsets(count);
    const std::uint32_t size = static_cast<std::uint32_t>(78 + 8 * count + 2 + 16 + body.size());
    for (auto& off : offsets) {
      switch (random() % 4) {
        case 0:
          off = random();
          break;  // anywhere at all
        case 1:
          off = random() % (size + 4);
          break;  // near or inside the file
        case 2:
          off = size - random() % 3;
          break;  // at the very end
        default:
          off = static_cast<std::uint32_t>(78 + 8 * count + 2 + 16 + random() % body.size());
      }
    }
    decode(rawDatabase(offsets, body, static_cast<std::uint16_t>(random() % 4)),
           "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

TEST(DamagedDatabase, RecordCounts) {
  // Count 0: not even record 0.
  {
    Bytes db = rawDatabase({104}, {}, 1, 0);
    Outcome o = decode(db, "count 0");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.output,
              std::string(kRefused) + "\nthe header counts no records, not even record 0\n");
  }
  // Count 1: record 0 alone gives an empty text and no progress line.
  {
    Outcome o = decode(rawDatabase({88}, {}, 2, 1), "count 1");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.created);
    EXPECT_TRUE(o.text.empty());
    EXPECT_EQ(o.output, "");
  }
  // Count 65535 in a file far too short for such a list.
  {
    Outcome o = decode(rawDatabase({112, 128, 130, 132}, bytesOf("abcdef"), 1, 65535),
                       "count 65535, short");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.output, std::string(kRefused) + "\nthe file is shorter than its record list\n");
  }
  // Count 65535 with the whole list there: 65534 records, all empty but the
  // last, which runs to the end of the file.
  {
    const std::uint32_t record0 = 78 + 8 * 65535 + 2;
    std::vector<std::uint32_t> offsets(65535, record0 + 16);
    offsets[0] = record0;
    Outcome o = decode(rawDatabase(offsets, bytesOf("Hello")), "count 65535");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text, bytesOf("Hello"));
    EXPECT_NE(o.output.find("\rreconverting Test: record 65533 of 65534"), std::string::npos);
  }
}

TEST(DamagedDatabase, RecordsOfNoBytesAndOf70000) {
  Bytes big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>('a' + i % 26);
  big[1000] = '\n';
  // A compressed record of 70000 bytes: "a", then 34999 references of
  // distance 1, length 10 (80 0F), then one more "a".
  Bytes tokens = {0x61};
  for (int k = 0; k < 34999; ++k) tokens.insert(tokens.end(), {0x80, 0x0F});
  tokens.push_back(0x61);
  ASSERT_EQ(tokens.size(), 70000u);
  Bytes bigText = big;
  bigText.insert(bigText.begin() + 1000, '\r');
  const struct {
    const char* label;
    std::vector<Bytes> records;
    std::uint16_t version;
    bool binary;
    Bytes text;
  } cases[] = {
      {"empty records", {{}, bytesOf("abc"), {}}, 1, true, bytesOf("abc")},
      {"only empty records", {{}, {}, {}}, 2, true, {}},
      {"70000 stored",
       {bytesOf("x"), big},
       1,
       true,
       [&] {
         Bytes t = bytesOf("x");
         t.insert(t.end(), big.begin(), big.end());
         return t;
       }()},
      {"70000 stored, line ends", {big}, 1, false, bigText},
      {"70000 compressed",
       {tokens, bytesOf("z")},
       2,
       true,
       [] {
         Bytes t(1 + 34999 * 10 + 1, 'a');
         t.push_back('z');
         return t;
       }()},
      {"70000 last",
       {bytesOf("x"), tokens},
       2,
       true,
       [] {
         Bytes t = bytesOf("x");
         t.insert(t.end(), 1 + 34999 * 10 + 1, 'a');
         return t;
       }()},
  };
  for (const auto& c : cases) {
    DatabasePlan plan;
    plan.records = c.records;
    plan.version = c.version;
    Outcome o = decode(buildDatabase(plan), c.label, c.binary);
    EXPECT_EQ(o.status, 0) << c.label << ": " << o.output.substr(0, 200);
    EXPECT_EQ(o.text.size(), c.text.size()) << c.label;
    EXPECT_TRUE(o.text == c.text) << c.label;
  }
}

TEST(DamagedDatabase, EveryVersionByte) {
  // One record, 61 80 0F: stored it is those three bytes; decompressed, "a"
  // then ten more by a reference of distance 1.
  const Bytes record = hex("61 80 0F");
  for (int high : {0x00, 0x01, 0xFF}) {
    for (int low = 0; low < 256; ++low) {
      DatabasePlan plan;
      plan.records = {record};
      plan.version = static_cast<std::uint16_t>(high << 8 | low);
      const std::string label = "version " + std::to_string(plan.version);
      Outcome o = decode(buildDatabase(plan), label);
      EXPECT_EQ(o.status, 0) << label;
      EXPECT_EQ(o.text, low == 1 ? record : Bytes(11, 'a')) << label;
      const std::string warning = "\nWARNING: unknown file compression type:" +
                                  std::to_string(static_cast<std::int8_t>(low));
      const std::string progress = "\rreconverting Test: record 0 of 1";
      EXPECT_EQ(o.output, (low == 1 || low == 2) ? progress : warning + progress) << label;
    }
  }
}

TEST(DamagedDatabase, NamesAreShownSafely) {
  const struct {
    const char* label;
    std::string name;  // the 32 bytes of the field, or fewer (then zeros)
    std::string shown;
  } cases[] = {
      {"plain", "Alice", "Alice"},
      {"no zero byte", std::string(32, 'N'), std::string(32, 'N')},
      {"empty", std::string(32, '\0'), ""},
      {"cut at the zero", std::string("ab\0cd", 5), "ab"},
      {"clear screen", "\x1b[2J\x1b[H", "?[2J?[H"},
      {"bell and delete",
       "a\x07"
       "b\x7f"
       "c",
       "a?b?c"},
      {"title escape without zero", "\x1b]0;owned\x07" + std::string(22, 'x'),
       "?]0;owned?" + std::string(22, 'x')},
      {"line ends", "one\rtwo\nthree", "one?two?three"},
      {"every control byte",
       [] {
         std::string s;
         for (int c = 1; c < 32; ++c) s += static_cast<char>(c);
         s += '\x7f';
         return s;
       }(),
       std::string(32, '?')},
  };
  for (const auto& c : cases) {
    DatabasePlan plan;
    plan.name = c.name;
    plan.records = {bytesOf("x")};
    Outcome o = decode(buildDatabase(plan), c.label);
    EXPECT_EQ(o.status, 0) << c.label;
    EXPECT_EQ(o.output, "\rreconverting " + c.shown + ": record 0 of 1") << c.label;
  }
}

TEST(DamagedDatabase, NotTextDatabases) {
  const Written w = writtenByTheProgram({}, 1000);
  const struct {
    const char* label;
    std::size_t offset;
    std::string bytes;
    std::string what;  // the line after the refusal names what the file is
  } cases[] = {
      {"type", 60, "TEXT",
       "a Palm database of another kind (type TEXT, creator REAd), not a PalmDOC e-text"},
      {"creator", 64, "READ",
       "a Palm database of another kind (type TEXt, creator READ), not a PalmDOC e-text"},
      {"both", 60, "DataPlkr",
       "a Plucker document (type Data, creator Plkr), not a PalmDOC e-text"},
      {"type zeroed", 60, std::string(4, '\0'),
       "not a Palm database (no printable type and creator)"},
      {"creator one byte off", 67, "D",
       "a Palm database of another kind (type TEXt, creator READ), not a PalmDOC e-text"},
  };
  for (const auto& c : cases) {
    Bytes db = w.database;
    std::copy(c.bytes.begin(), c.bytes.end(), db.begin() + static_cast<std::ptrdiff_t>(c.offset));
    Outcome o = decode(db, c.label);
    EXPECT_EQ(o.status, 3) << c.label;
    EXPECT_EQ(o.output.substr(0, std::strlen(kRefused) + 1), std::string(kRefused) + "\n");
    EXPECT_TRUE(o.output.ends_with("in.pdb: " + c.what + "\n")) << o.output;
  }
  // Through the program: the banner, the message, status 3, no text file.
  TempDir dir;
  Bytes db = w.database;
  db[64] = 'X';
  writeFile(dir.path("a.pdb"), db);
  RunResult r = runQuillon({"-d", "a.pdb", "a.txt"}, dir.root());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, std::string("Quillon ver 2\n") + kRefused +
                          "\na.pdb: a Palm database of another kind (type TEXt, creator XEAd), "
                          "not a PalmDOC e-text\n");
  EXPECT_EQ(listFolder(dir.root()), std::vector<std::string>{"a.pdb"});
}

TEST(DamagedDatabase, DamagedRecordsThroughTheProgram) {
  // Record 1 is sound ("ok"), record 2 ends inside a literal run (05 41 42:
  // five bytes announced, two there), record 3 is sound again.
  DatabasePlan plan;
  plan.name = "Broken";
  plan.records = {bytesOf("ok"), hex("41 05 41 42"), bytesOf("end")};
  TempDir dir;
  writeFile(dir.path("a.pdb"), buildDatabase(plan));
  writeFile(dir.path("a.txt"), bytesOf("old"));
  RunResult r = runQuillon({"-d", "-b", "a.pdb", "a.txt"}, dir.root());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output,
            "Quillon ver 2\n"
            "\rreconverting Broken: record 0 of 3"
            "\nWARNING: database record 2 is damaged; kept the 1 bytes decoded before the damage"
            "\rreconverting Broken: record 1 of 3"
            "\rreconverting Broken: record 2 of 3"
            "\na.pdb: damaged records; the text holds what could be decoded\n");
  EXPECT_EQ(readFile(dir.path("a.txt")), bytesOf("okAend"));
  EXPECT_EQ(listFolder(dir.root()), (std::vector<std::string>{"a.pdb", "a.txt"}));
}

// -------------------------------------------------------------------------
// Many random and mutated databases through the decode run in this
// process: a defined status every time, and nothing but the output left.

TEST(DamagedDatabase, RandomAndMutatedDatabases) {
  std::vector<Bytes> seeds = {
      writtenByTheProgram({}, 9000).database,
      writtenByTheProgram({"-n"}, 5000).database,
      writtenByTheProgram({"-b"}, 300).database,
      writtenByTheProgram({}, 0).database,
  };
  std::mt19937 random(20240601);
  TempDir dir;
  const std::string in = dir.path("in.pdb");
  const std::string out = dir.path("out.txt");
  int counts[5] = {};
  CapturedOutput quiet(kNullDevice);
  for (int round = 0; round < 20000; ++round) {
    Bytes db = seeds[random() % seeds.size()];
    switch (random() % 6) {
      case 0:  // a few bytes changed anywhere
        for (unsigned k = 0, n = 1 + random() % 8; k < n && !db.empty(); ++k) {
          db[random() % db.size()] = static_cast<std::uint8_t>(random());
        }
        break;
      case 1:  // the header and list changed: counts, offsets, version
        for (unsigned k = 0, n = 1 + random() % 4; k < n; ++k) {
          std::size_t at = 76 + random() % std::min<std::size_t>(db.size() - 76, 40);
          db[at] = static_cast<std::uint8_t>(random());
        }
        break;
      case 2:  // cut short
        db.resize(random() % (db.size() + 1));
        break;
      case 3:  // random bytes appended
        for (unsigned k = 0, n = random() % 300; k < n; ++k)
          db.push_back(static_cast<std::uint8_t>(random()));
        break;
      case 4:  // a record's bytes replaced by random tokens
        for (std::size_t at = 120 + random() % 200; at < db.size() && at < 600; ++at) {
          db[at] = static_cast<std::uint8_t>(random());
        }
        break;
      default: {  // random from the record count on, the type and creator kept
        db.resize(78 + random() % 400);
        for (std::size_t at = 76; at < db.size(); ++at)
          db[at] = static_cast<std::uint8_t>(random());
        db[76] = 0;
        break;
      }
    }
    writeFile(in, db);
    const bool binary = random() % 2;
    const int status = static_cast<int>(decodeFile(in.c_str(), out.c_str(), binary));
    ASSERT_TRUE(status == 0 || status == 3) << "round " << round << " status " << status;
    ++counts[status];
    const auto left = listFolder(dir.root());
    ASSERT_TRUE(left == std::vector<std::string>{"in.pdb"} ||
                left == (std::vector<std::string>{"in.pdb", "out.txt"}))
        << "round " << round;
    std::remove(out.c_str());
  }
  // Both outcomes must have been reached, or the generator is too tame.
  EXPECT_GT(counts[0], 1000);
  EXPECT_GT(counts[3], 1000);
}

}  // namespace
}  // namespace quillon::test
