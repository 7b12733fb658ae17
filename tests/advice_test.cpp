// What a newcomer meets: long options after the files, extra words named,
// advice on standard error ("hint: ", none under --quiet, never on standard
// output), the set that would hold a text, what a database is, TealDoc
// e-texts, encrypted ones, LF line ends and --info. Through the built
// program, with both streams captured apart.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/usage.h"
#include "format/byte_order.h"
#include "format/layout.h"
#include "support/test_support.h"
#include "text/charset.h"

namespace quillon::test {
namespace {

// Runs the built program on small made-up inputs and compares exit status, standard output,
// standard error and written files with expected values. The helpers build both ends of a
// comparison: palmDatabase, resourceDatabase and recordZero lay out input files byte by byte,
// while expectedDatabase and savingLines give what a conversion should leave on disk and on
// standard output. Tests are mostly tables of cases looped over in one temporary directory, so a
// later case overwrites the files of an earlier one, and checks after a loop depend on what its
// last case left there. The banner below heads standard output, except under --quiet, --info and
// --charset=list.
const std::string kBanner = "Quillon ver 2\n";

// Lets a failed comparison print as text, and keeps NUL bytes because the length comes from the
// iterators.
std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// 2879 as "2,879".
std::string grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // digits.size() - i is the number of digits still to come, so a comma goes in when that is a
    // multiple of three: for 2879 at i = 1 three are left, giving 2,879. Without i > 0 a number of
    // six digits, such as 123456, would start with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

// What a default run writes for this text.
Bytes expectedDatabase(const Bytes& text, const std::string& name) {
  DatabasePlan plan;
  plan.name = name;
  // The result is compared with the program's file byte for byte, so this must equal the date the
  // program stores when it is built.
  plan.date = 0x06D144AE;
  for (const Bytes& record : testkit::textRecords(text, false)) {
    // The length adds up the records as cut, before compression. It is not text.size(), because
    // preparing a record may drop bytes from it.
    plan.textLength += static_cast<std::uint32_t>(record.size());
    plan.records.push_back(compressedReference(record));
  }
  return buildDatabase(plan);
}

// Gives the standard output of a compressed conversion after the banner. The steps follow each
// other with a carriage return and no line feed, so the string ends without a line end; text
// expected after it has to bring its own newline.
std::string savingLines(const std::string& db, const std::string& name, std::size_t records = 1) {
  std::string s = "saving to " + db + " as <" + name + ">, compressed\n";
  for (std::size_t i = 1; i <= records; ++i) {
    s += "\rconverting record " + std::to_string(i) + " of " + std::to_string(records);
  }
  return s;
}

// A Palm database of any kind, its records (record 0 first) as given.
Bytes palmDatabase(const std::string& type, const std::string& creator,
                   const std::vector<Bytes>& records, const std::string& name = "Book") {
  // The zeroed header leaves each field not set here at 0 and also ends the name with a NUL. The
  // name is copied without a length check, so it has to fit the name field in front of the other
  // header fields.
  Bytes db(kHeaderSize, 0);
  std::copy(name.begin(), name.end(), db.begin());
  std::copy(type.begin(), type.end(), db.begin() + kTypeOffset);
  std::copy(creator.begin(), creator.end(), db.begin() + kCreatorOffset);
  storeBE16(db.data() + kRecordCountOffset, static_cast<std::uint16_t>(records.size()));
  // Offset of record 0: header, then one 8-byte entry per record, then two zero bytes. With three
  // records that is 78 + 24 + 2 = 104. It must be computed from the final count, since each entry
  // moves the data further back.
  std::uint32_t at = static_cast<std::uint32_t>(kHeaderSize + kEntrySize * records.size() + 2);
  for (std::size_t k = 0; k < records.size(); ++k) {
    // The first four bytes are a placeholder that the next statement fills with the offset. The
    // last byte numbers the record and would wrap after 255, far above the handful of records used
    // here.
    std::uint8_t entry[8] = {0, 0, 0, 0, 0x40, 0, 0, static_cast<std::uint8_t>(k)};
    storeBE32(entry, at);
    db.insert(db.end(), entry, entry + 8);
    // Advanced after the entry is written, so an entry holds its own record's start and not its
    // end. An empty record gets the same offset as the one after it.
    at += static_cast<std::uint32_t>(records[k].size());
  }
  db.push_back(0);
  db.push_back(0);
  for (const Bytes& r : records) db.insert(db.end(), r.begin(), r.end());
  return db;
}

// A resource database (an application, a library): the header's attribute
// bit 0x0001, then 10-byte entries of resource type, id and offset.
Bytes resourceDatabase(const std::string& type, const std::vector<Bytes>& resources) {
  Bytes db(kHeaderSize, 0);
  const std::string name = "MyApp";
  std::copy(name.begin(), name.end(), db.begin());
  storeBE16(db.data() + 32, 0x0001);
  std::copy(type.begin(), type.end(), db.begin() + kTypeOffset);
  // Copies exactly four characters, leaving out the literal's closing NUL, which would otherwise
  // land in the field after the creator.
  std::copy_n("Tst1", 4, db.begin() + kCreatorOffset);
  storeBE16(db.data() + kRecordCountOffset, static_cast<std::uint16_t>(resources.size()));
  std::uint32_t at = static_cast<std::uint32_t>(kHeaderSize + 10 * resources.size() + 2);
  for (std::size_t k = 0; k < resources.size(); ++k) {
    // Four bytes of resource type, then a two-byte id whose low byte is k. The last four bytes
    // start as zero and take the offset, which sits at byte 6 here and not at byte 0 as in a
    // record entry.
    std::uint8_t entry[10] = {'c', 'o', 'd', 'e', 0, static_cast<std::uint8_t>(k)};
    storeBE32(entry + 6, at);
    db.insert(db.end(), entry, entry + 10);
    at += static_cast<std::uint32_t>(resources[k].size());
  }
  db.push_back(0);
  db.push_back(0);
  for (const Bytes& r : resources) db.insert(db.end(), r.begin(), r.end());
  return db;
}

// Record 0 of an e-text: stored records, the text length, then what the
// longer record 0 of the Mobipocket layout holds at bytes 12 and on.
Bytes recordZero(std::uint16_t textRecords, std::uint16_t at12, const std::string& tail = "") {
  // Without a tail the record is exactly 16 bytes long. The encryption cases depend on that,
  // because the value at bytes 12-13 is judged differently once the record is longer.
  Bytes r(16 + tail.size(), 0);
  for (std::size_t i = 0; i < tail.size(); ++i) r[16 + i] = static_cast<std::uint8_t>(tail[i]);
  storeBE16(r.data(), 1);  // stored
  // The text length is 5 whatever the records really hold. The --info cases use the mismatch: they
  // expect the counted length and this claimed one side by side.
  storeBE32(r.data() + 4, 5);
  storeBE16(r.data() + 8, textRecords);
  storeBE16(r.data() + 10, 4096);
  storeBE16(r.data() + 12, at12);
  return r;
}

// Runs each command with its long options last and again with them first, and requires the same
// status, both streams and output file. Equality alone would also hold if the options were ignored
// in both places, so a round trip at the end shows that they work.
TEST(Advice, LongOptionsCountAfterTheFiles) {
  QUILLON_POSIX_ONLY("standard error is captured through POSIX descriptors");
  TempDir dir;
  writeFile(dir.path("pl.txt"), bytesOf("Zaj\u0105c\r\nbieg\u0142 przez\r\npole.\r\n"));
  writeFile(dir.path("db.pdb"),
            palmDatabase("TEXt", "REAd", {recordZero(1, 0), bytesOf("a\nb\xE9\n")}));
  // The second pair differs in spelling too: the value follows --charset as a word of its own in
  // one form and after an equals sign in the other.
  const struct {
    std::vector<std::string> after;
    std::vector<std::string> before;
    std::string output;  // the file both write
  } cases[] = {
      {{"pl.txt", "out.pdb", "Tajemnica", "--utf8", "--unwrap"},
       {"--utf8", "--unwrap", "pl.txt", "out.pdb", "Tajemnica"},
       "out.pdb"},
      {{"pl.txt", "--charset", "windows-1250", "out.pdb", "T"},
       {"--charset=windows-1250", "pl.txt", "out.pdb", "T"},
       "out.pdb"},
      {{"-d", "db.pdb", "out.txt", "--utf8", "--lf"},
       {"-d", "--utf8", "--lf", "db.pdb", "out.txt"},
       "out.txt"},
      {{"-n", "pl.txt", "out.pdb", "T", "--quiet"},
       {"--quiet", "-n", "pl.txt", "out.pdb", "T"},
       "out.pdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after[0] + " " + c.after[1] + " ... " + c.after.back());
    const SplitRunResult after = runQuillonSplit(c.after, dir.root());
    // Both runs write to the same name, so the first result has to be read before the second run
    // replaces it.
    const Bytes written = readFile(dir.path(c.output));
    const SplitRunResult before = runQuillonSplit(c.before, dir.root());
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(after.err, before.err);
    EXPECT_EQ(written, readFile(dir.path(c.output)));
  }
  // Long options at the end took effect: the Polish letters are in the set.
  runQuillonSplit({"pl.txt", "out.pdb", "T", "--charset", "windows-1250"}, dir.root());
  // Reads the database back through the set it was written in. The two Polish letters survive only
  // if both trailing options were obeyed, and --lf turns the CR LF of the input into plain LF.
  runQuillonSplit({"-d", "out.pdb", "back.txt", "--charset=windows-1250", "--lf"}, dir.root());
  EXPECT_EQ(asString(readFile(dir.path("back.txt"))), "Zaj\u0105c\nbieg\u0142 przez\npole.\n");
}

// Checks that surplus words are named on standard output while the advice about them goes to
// standard error. When making a database the advice offers a quoted story name built from the name
// and the surplus words; under -d there is no story name, so just the hint about switches remains.
TEST(Advice, ExtraWordsAreNamed) {
  QUILLON_POSIX_ONLY("standard error is captured through POSIX descriptors");
  TempDir dir;
  writeFile(dir.path("en.txt"), bytesOf("Once upon a time.\n"));
  writeFile(dir.path("db.pdb"), palmDatabase("TEXt", "REAd", {recordZero(1, 0), bytesOf("x")}));
  // Shared by the three cases that expect advice, and it comes last there, after any hint about
  // the story name.
  const std::string switchesHint =
      "hint: switches go before the files: quillon [switches] <files>\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--utf8", "en.txt", "mw.pdb", "Early", "Candlelight", "Stories"},
       kBanner + "extra arguments ignored: Candlelight Stories\n" + savingLines("mw.pdb", "Early"),
       "hint: a story name with spaces needs quotes: \"Early Candlelight Stories\"\n" +
           switchesHint},
      // Right after the unknown-switch lines; a letter switch after the
      // files is a word like any other.
      {{"-x", "en.txt", "mw.pdb", "N", "-n"},
       kBanner + "unknown switch -x ignored\nextra arguments ignored: -n\n" +
           savingLines("mw.pdb", "N"),
       "hint: a story name with spaces needs quotes: \"N -n\"\n" + switchesHint},
      {{"-d", "db.pdb", "o.txt", "more", "words"},
       kBanner + "extra arguments ignored: more words\n\rreconverting Book: record 0 of 1",
       switchesHint},
      // The line is a warning, shown under --quiet; the advice is not.
      {{"--quiet", "en.txt", "mw.pdb", "A", "B"}, "extra arguments ignored: B\n", ""},
      // After "--" a word that looks like an option is the story name.
      {{"en.txt", "mw.pdb", "--", "--N--"}, kBanner + savingLines("mw.pdb", "--N--"), ""},
      {{"en.txt", "mw.pdb", "N"}, kBanner + savingLines("mw.pdb", "N"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const SplitRunResult r = runQuillonSplit(c.args, dir.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Looks at the file the last case left, whose story name is N. A case added after that one, or a
  // new name in it, needs the same change here.
  EXPECT_EQ(readFile(dir.path("mw.pdb")), expectedDatabase(bytesOf("Once upon a time.\n"), "N"));
}

// Feeds the program texts in UTF-8 and files that are no text at all, and checks that it advises
// but still converts. The options that silence the advice are tried as well, and runs without
// options must give the same database as a conversion without a hint.
TEST(Advice, TextThatLooksLikeSomethingElse) {
  QUILLON_POSIX_ONLY("standard error is captured through POSIX descriptors");
  TempDir dir;
  const std::string utf8Hint =
      " looks like UTF-8 (%); --utf8 stores its letters in the handheld's character set\n";
  // Fills the reason into the first percent sign, so a file name containing one would be hit
  // instead. The deduced return type drops the reference that replace gives back, and a copy of
  // the local string leaves the lambda.
  auto utf8 = [&](const std::string& name, const std::string& why) {
    std::string s = "hint: " + name + utf8Hint;
    return s.replace(s.find('%'), 1, why);
  };
  auto notText = [](const std::string& what) {
    return "hint: in.txt is " + what + ", not plain text; it is stored as it is\n" +
           "hint: save it as plain text first\n";
  };
  const std::string bom = "it starts with a byte order mark";
  const std::string letters = "it holds UTF-8 letters";
  // Longer than 65,536 bytes, so a letter placed after it lies beyond the first 64 KiB. Such a
  // letter alone brings no hint, but once an earlier letter has, it still counts in choosing the
  // set.
  std::string longAscii(70000, 'a');
  const Bytes eText = palmDatabase("TEXt", "REAd", {recordZero(1, 0), bytesOf("x")});
  const Bytes mobi = palmDatabase("BOOK", "MOBI", {recordZero(1, 0), bytesOf("x")});
  // In the cut-letter case 65,535 plain bytes come first, so the first byte of the three-byte
  // letter is the last one within 64 KiB and its other two fall outside. An incomplete letter
  // there must still count as UTF-8.
  const struct {
    const char* label;
    Bytes text;
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {"byte order mark", bytesOf("\xEF\xBB\xBFplain"), {}, utf8("in.txt", bom)},
      {"letters of two bytes", bytesOf("caf\u00E9\n"), {}, utf8("in.txt", letters)},
      // The switch that loses the fewest of the whole text's letters.
      {"Cyrillic letters",
       bytesOf("\u0412 \u043E\u0432\u0440\u0430\u0433\u0435\n"),
       {},
       "hint: in.txt looks like UTF-8 (it holds UTF-8 letters); --charset=windows-1251 stores its "
       "letters in the handheld's character set\n"},
      {"Cyrillic after the first 64 KiB",
       bytesOf("caf\u00E9 " + longAscii + "\u0412 \u043E\u0432\u0440\u0430\u0433\u0435\n"),
       {},
       "hint: in.txt looks like UTF-8 (it holds UTF-8 letters); --charset=windows-1251 stores its "
       "letters in the handheld's character set\n"},
      {"a letter of three bytes cut by the look's end",
       bytesOf(std::string(65535, 'a') + "\u2019s" + std::string(100, 'b')),
       {},
       utf8("in.txt", letters)},
      {"ASCII only", bytesOf("plain text\n"), {}, ""},
      {"a letter after the first 64 KiB", bytesOf(longAscii + "\u00E9"), {}, ""},
      {"Latin-1, not UTF-8", bytesOf("caf\xE9\n"), {}, ""},
      {"under --utf8",
       bytesOf("\xEF\xBB\xBF"
               "caf\u00E9"),
       {"--utf8"},
       ""},
      {"under -b",
       bytesOf("\xEF\xBB\xBF"
               "caf\u00E9"),
       {"-b"},
       ""},
      {"ZIP",
       bytesOf(std::string("PK\x03\x04", 4) + std::string(60, 'z')),
       {},
       notText("a ZIP file")},
      {"PDF", bytesOf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"), {}, notText("a PDF document")},
      {"RTF", bytesOf("{\\rtf1\\ansi hello}"), {}, notText("an RTF document")},
      {"an e-text database",
       eText,
       {},
       "hint: in.txt is a Palm e-text database, not plain text; quillon -d turns it into text\n"},
      {"another database",
       mobi,
       {},
       "hint: in.txt is a Palm database (a Mobipocket book, type BOOK, creator MOBI), not plain "
       "text\n"},
      {"under --quiet", bytesOf("\xEF\xBB\xBFplain"), {"--quiet"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(dir.path("in.txt"), c.text);
    std::vector<std::string> args = c.options;
    // The options stay in front, because a letter switch such as -b after the files would be taken
    // as an extra word.
    args.insert(args.end(), {"in.txt", "out.pdb", "N"});
    const SplitRunResult r = runQuillonSplit(args, dir.root());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("hint"), std::string::npos);
    // The run goes on as it did: the same database.
    if (c.options.empty()) {
      // The number of records is the input size divided by 4096 and rounded up: 70,002 bytes give
      // 74,097 / 4096 = 18. An empty text would give 0, and the table has none.
      EXPECT_EQ(r.out, kBanner + savingLines("out.pdb", "N", (c.text.size() + 4095) / 4096));
      // Advice must not change the result: a ZIP file or a foreign database is stored exactly as a
      // plain text of the same bytes would be.
      EXPECT_EQ(readFile(dir.path("out.pdb")), expectedDatabase(c.text, "N"));
    }
  }
  // Standard input is named as such.
  writeFile(dir.path("in.txt"), bytesOf("caf\u00E9\n"));
  // The third argument supplies standard input from in.txt. The hint has to name the stream, since
  // the program was given a dash and no file name.
  const SplitRunResult r = runQuillonSplit({"-", "out.pdb", "N"}, dir.root(), "in.txt");
  EXPECT_EQ(r.err, utf8("standard input", letters));
}

// Checks which character set is suggested when letters get lost. A set holding everything wins;
// failing that, the one losing the fewest, provided it loses fewer than the set in use. Each
// suggestion is then followed to see that it leads to no further one.
TEST(Advice, TheSetThatWouldHoldTheText) {
  QUILLON_POSIX_ONLY("standard error is captured through POSIX descriptors");
  TempDir dir;
  std::string cyrillic;
  for (int i = 0; i < 200; ++i)
    cyrillic += "\u041F\u0440\u0438\u0432\u0435\u0442 ";  // 1,200 letters
  const std::string inDefault = "hint: the text was written in palm-latin, the default set\n";
  // The stress-accent text has 1,200 letters from the repeated word, 14 from the two added words
  // and 2 combining accents, 1,216 in all. Under windows-1251 just the accents are lost, and the
  // set that holds those would lose 1,214 letters, so nothing is suggested.
  const struct {
    const char* label;
    std::string text;
    std::string option;
    std::string count;  // the line after the progress
    std::string err;
  } cases[] = {
      // Cyrillic is in koi8-r and iso-8859-5 too: the windows- page wins.
      {"Cyrillic", cyrillic, "--utf8", "1200 characters have",
       inDefault + "hint: --charset=windows-1251 holds all of them\n"},
      {"Polish", "Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144", "--utf8",
       "8 characters have", inDefault + "hint: --charset=windows-1250 holds all of them\n"},
      {"Czech", "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148", "--utf8",
       "6 characters have", inDefault + "hint: --charset=windows-1250 holds all of them\n"},
      // Greek is in iso-8859-7 too.
      {"Greek", "\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", "--utf8", "8 characters have",
       inDefault + "hint: --charset=windows-1253 holds all of them\n"},
      {"Han: no set holds it", "\u6F22\u5B57", "--utf8", "2 characters have", inDefault},
      // windows-1251 and windows-1253 lose three each: the first of them.
      {"no set holds all", "\u03A9\u0436\u6F22\u5B57", "--utf8", "4 characters have",
       inDefault + "hint: --charset=windows-1251 loses 3 of the text's characters instead of 4\n"},
      {"another set in use", "\u041C\u0438\u0440", "--charset=windows-1250", "3 characters have",
       "hint: the text was written in windows-1250\n"
       "hint: --charset=windows-1251 holds all of them\n"},
      {"Western letters under a Cyrillic set", "d\u00E9j\u00E0 vu", "--charset=koi8-r",
       "2 characters have",
       "hint: the text was written in koi8-r\nhint: --charset=windows-1252 holds all of them\n"},
      // windows-1258 holds the two stress accents and loses every letter.
      {"stress accents in the set of the text",
       cyrillic + "\u0443\u0434\u0430\u0440\u0435\u0301\u043D\u0438\u0435 "
                  "\u043C\u043E\u0301\u043B\u043E\u043A\u043E",
       "--charset=windows-1251", "2 characters have",
       "hint: the text was written in windows-1251\n"},
      {"stress accents in the default set",
       cyrillic + "\u0443\u0434\u0430\u0440\u0435\u0301\u043D\u0438\u0435 "
                  "\u043C\u043E\u0301\u043B\u043E\u043A\u043E",
       "--utf8", "1216 characters have",
       inDefault +
           "hint: --charset=windows-1251 loses 2 of the text's characters instead of 1,216\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(dir.path("in.txt"), bytesOf(c.text));
    const SplitRunResult r = runQuillonSplit({c.option, "in.txt", "out.pdb", "N"}, dir.root());
    EXPECT_EQ(r.status, 0);
    // The leading newline ties the number to the start of a line. Without it an expected count of
    // 2 would also be found inside a wrong count of 12.
    EXPECT_NE(r.out.find("\n" + c.count + " no equivalent in the handheld's character set"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, c.err);
    // Following the hint suggests nothing more: no set loses fewer.
    const std::string::size_type at = c.err.find("--charset=");
    // Cases whose expected advice names no set, such as the Han text, have nothing to follow and
    // skip the second run.
    if (at != std::string::npos) {
      // Cuts the option out of the hint, up to the next space, so that exactly what a user would
      // copy is run: --charset=windows-1251 from the line that says it holds all of them.
      const std::string set = c.err.substr(at, c.err.find(' ', at) - at);
      const SplitRunResult again = runQuillonSplit({set, "in.txt", "out.pdb", "N"}, dir.root());
      EXPECT_EQ(again.err.find("--charset="), std::string::npos) << set << again.err;
      // A set that holds everything leaves standard error empty. One that merely loses fewer still
      // loses some, so for it the check above just rules out another suggestion.
      if (c.err.find("holds all of them") != std::string::npos) {
        EXPECT_EQ(again.out.find("no equivalent"), std::string::npos) << set;
        EXPECT_EQ(again.err, "");
      }
    }
  }
  // in.txt still holds the last case's text, which loses 1,216 characters with --utf8, so the
  // silence comes from --quiet and not from a text that fits.
  const SplitRunResult quiet =
      runQuillonSplit({"--quiet", "--utf8", "in.txt", "out.pdb", "N"}, dir.root());
  EXPECT_EQ(quiet.err, "");
}

// Covers how a set is named on the command line: both spellings, the list, and near misses. It
// ends with the bare command, whose usage text is followed by a pointer to --help on standard
// error.
TEST(Advice, CharsetNamesAndTheWayIn) {
  QUILLON_POSIX_ONLY("standard error is captured through POSIX descriptors");
  TempDir dir;
  writeFile(dir.path("cz.txt"), bytesOf("\u017Dlu\u0165ou\u010Dk\u00FD k\u016F\u0148\n"));
  SplitRunResult spaced =
      runQuillonSplit({"--charset", "windows-1250", "cz.txt", "a.pdb", "N"}, dir.root());
  SplitRunResult joined =
      runQuillonSplit({"--charset=windows-1250", "cz.txt", "b.pdb", "N"}, dir.root());
  EXPECT_EQ(spaced.status, 0);
  EXPECT_EQ(readFile(dir.path("a.pdb")), readFile(dir.path("b.pdb")));

  const SplitRunResult list = runQuillonSplit({"--charset=list"}, dir.root());
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out.substr(0, list.out.find('\n') + 1),
            "palm-latin  (also palmoslatin)  the default\n");
  // The newlines on both sides make each entry match a whole line, so koi8-r must be listed with
  // no other name after it.
  for (const char* line :
       {"\nwindows-1250  (also cp1250)\n", "\nkoi8-r\n", "\niso-8859-2  (also latin2, l2)\n",
        "\niso-8859-5  (also cyrillic)\n"}) {
    EXPECT_NE(list.out.find(line), std::string::npos) << line;
  }
  std::size_t lines = 0;
  // A comparison adds 1 for a newline and 0 otherwise. The total must equal the number of known
  // sets, which means one line per set and no banner or heading.
  for (char ch : list.out) lines += ch == '\n';
  EXPECT_EQ(lines, allCharsets().size());
  EXPECT_EQ(runQuillonSplit({"--charset", "list"}, dir.root()).out, list.out);

  const std::string listHint = "hint: quillon --charset=list shows every set it knows\n";
  // A near miss of a second name is answered with the set's main name: latin-22 is close to
  // latin2, so iso-8859-2 is offered. A name close to none gets just the pointer to the list.
  const struct {
    std::string name;
    std::string err;
  } unknown[] = {
      {"window-1250", "hint: did you mean --charset=windows-1250?\n" + listHint},
      {"latin-22", "hint: did you mean --charset=iso-8859-2?\n" + listHint},
      {"klingon", listHint},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.name);
    const SplitRunResult r =
        runQuillonSplit({"--charset", c.name, "cz.txt", "c.pdb", "N"}, dir.root());
    EXPECT_EQ(r.status, 1);
    // The message joins option and value with an equals sign even though they were given here as
    // two words.
    EXPECT_EQ(r.out, kBanner + "--charset=" + c.name + ": unknown character set\n");
    EXPECT_EQ(r.err, c.err);
    // The name is refused before any output is created, so a typing error leaves no file behind.
    EXPECT_FALSE(fileExists(dir.path("c.pdb")));
  }

  // After the usage text, the way to every option.
  std::string usage;
  // The expected text is put together from the program's own table, so rewording the usage needs
  // no change here.
  for (const char* line : kUsageLines) usage += line;
  const SplitRunResult bare = runQuillonSplit({}, dir.root());
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.out, kBanner + usage);
  EXPECT_EQ(bare.err, "hint: quillon --help lists every option\n");
  EXPECT_EQ(runQuillonSplit({"--quiet", "a"}, dir.root()).err, "");
}

// Asks -d to read files it cannot turn into text and checks that each is named by kind, with
// status 3 and no output file. Then come files it can read or must refuse for another reason:
// TealDoc, encrypted texts and a Mobipocket book.
TEST(Advice, WhatADatabaseIs) {
  QUILLON_POSIX_ONLY("standard error is captured through POSIX descriptors");
  TempDir dir;
  const std::vector<Bytes> records = {recordZero(1, 0), bytesOf("x")};
  // The kinds read whole refuse a record 0 too short for their fields.
  const std::vector<Bytes> shortZero = {bytesOf("r0"), bytesOf("x")};
  const std::string unsound = " book (its header, record list or record 0 is unsound)";
  Bytes longList = palmDatabase("Data", "Plkr", records);
  // The header now claims 500 entries, 4,000 bytes of list, in a file of 113 bytes.
  storeBE16(longList.data() + kRecordCountOffset, 500);
  Bytes backwards = palmDatabase("Data", "Plkr", {recordZero(2, 0), bytesOf("x"), bytesOf("y")});
  // Overwrites the offset in the third entry, two entries of 8 bytes into the list. The offsets
  // become 104, 120 and 90: the last runs backwards and points into the list itself.
  storeBE32(backwards.data() + kHeaderSize + 16, 90);
  const std::vector<Bytes> resources = {Bytes(80, 0x4E), Bytes(40, 0x01), bytesOf("1.0")};
  const std::string textHint = "hint: this looks like a text; without -d it becomes a database\n";
  // The text of 200 letters w is long enough for a header, but its record count reads as 0x7777,
  // or 30,583 entries, which cannot fit. The shorter text fails earlier, on its length. Both get
  // the hint about leaving out -d, while the PNG image does not because of its control bytes.
  const struct {
    const char* label;
    Bytes db;
    std::string what;
    std::string err = "";
  } cases[] = {
      {"an application", resourceDatabase("appl", resources),
       "a Palm resource database (an application or library), not an e-text"},
      {"a library", resourceDatabase("libr", {Bytes(5000, 0x4E)}),
       "a Palm resource database (an application or library), not an e-text"},
      {"Mobipocket", palmDatabase("BOOK", "MOBI", shortZero),
       "not a readable Mobipocket" + unsound},
      {"eReader", palmDatabase("PNRd", "PPrs", shortZero), "not a readable eReader" + unsound},
      {"Plucker", palmDatabase("Data", "Plkr", records),
       "a Plucker document (type Data, creator Plkr), not a PalmDOC e-text"},
      {"zTXT", palmDatabase("zTXT", "GPlm", shortZero), "not a readable zTXT" + unsound},
      {"iSilo", palmDatabase("ToGo", "ToGo", records),
       "an iSilo document (type ToGo, creator ToGo), not a PalmDOC e-text"},
      {"iSilo 3", palmDatabase("SDoc", "SilX", records),
       "an iSilo document (type SDoc, creator SilX), not a PalmDOC e-text"},
      {"another kind", palmDatabase("DATA", "addr", records),
       "a Palm database of another kind (type DATA, creator addr), not a PalmDOC e-text"},
      {"too short", bytesOf("a short text\n"),
       "not a Palm database (too short for a database header)", textHint},
      {"a text", bytesOf(std::string(200, 'w')),
       "not a Palm database (its record list does not fit the file)", textHint},
      {"a UTF-8 text with tabs and a form feed",
       bytesOf("\tIt was the devil\u2019s own work.\r\n\f" + std::string(100, 'a') + "\n"),
       "not a Palm database (its record list does not fit the file)", textHint},
      // Control bytes: no text.
      {"a PNG image",
       bytesOf(std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(100, 'x')),
       "not a Palm database (its record list does not fit the file)"},
      {"a list past the end", longList,
       "not a Palm database (its record list does not fit the file)"},
      {"offsets out of order", backwards,
       "not a Palm database (its record list does not fit the file)"},
      {"no type and creator", palmDatabase(std::string(4, '\0'), "\x01\x02\x03\x04", records),
       "not a Palm database (no printable type and creator)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(dir.path("x.pdb"), c.db);
    const SplitRunResult r = runQuillonSplit({"-d", "x.pdb", "x.txt"}, dir.root());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kBanner + ".prc file is not the correct format\nx.pdb: " + c.what + "\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fileExists(dir.path("x.txt")));
    EXPECT_EQ(runQuillonSplit({"--quiet", "-d", "x.pdb", "x.txt"}, dir.root()).err, "");
    // Piped, a database of another kind is read on to be named.
    const std::string pipeline = "cd '" + dir.root() + "' && cat x.pdb | '" + quillonBinary() +
                                 "' -d - x.txt >.out 2>/dev/null";
    // The pipeline's status is that of its last command, the program, so a failure of cat would
    // not show here. The command sits in double quotes for the outer shell, so the paths in it
    // must not hold quotes or dollar signs.
    const int raw = std::system(("bash -c \"" + pipeline + "\"").c_str());
    // system gives a wait status and not the exit code, so it has to be unpacked; -1 stands for a
    // run that did not end normally and can never equal 3.
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 3);
    // The description is the same as for the named file, but a dash takes the place of the name.
    EXPECT_EQ(asString(readFile(dir.path(".out"))),
              kBanner + ".prc file is not the correct format\n-: " + c.what + "\n");
    EXPECT_FALSE(fileExists(dir.path("x.txt")));
  }

  // TealDoc keeps the layout: read as any e-text.
  writeFile(dir.path("teal.pdb"),
            palmDatabase("TEXt", "TlDc", {recordZero(1, 0), bytesOf("Teal\ntext")}, "Teal"));
  SplitRunResult r = runQuillonSplit({"-d", "teal.pdb", "teal.txt"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "\rreconverting Teal: record 0 of 1");
  // Nine bytes come out although record 0 claims a length of 5: the records decide how much text
  // there is, and each LF is written as CR LF.
  EXPECT_EQ(asString(readFile(dir.path("teal.txt"))), "Teal\r\ntext");

  // Encrypted: record 0 longer than 16 bytes, 1 or 2 at its bytes 12-13.
  // The records are not read, so no damage is reported.
  const struct {
    const char* label;
    Bytes zero;
    bool encrypted;
    const char* what = "text";  // a Mobipocket book says "book"
  } drm[] = {
      {"Mobipocket header, encryption 2", recordZero(1, 2, "MOBI" + std::string(200, '\0')), true,
       "book"},
      {"no header, encryption 1", recordZero(1, 1, std::string(8, '\0')), true},
      {"16 bytes: a reading position of 1", recordZero(1, 1), false},
      {"encryption 3 is none of the kinds", recordZero(1, 3, std::string(8, '\0')), false},
  };
  for (const auto& c : drm) {
    SCOPED_TRACE(c.label);
    writeFile(dir.path("drm.pdb"), palmDatabase("TEXt", "REAd", {c.zero, bytesOf("plain")}));
    r = runQuillonSplit({"-d", "drm.pdb", "drm.txt"}, dir.root());
    if (c.encrypted) {
      EXPECT_EQ(r.status, 3);
      // An encrypted text gets a message of its own, without the line about an incorrect format,
      // because the layout was recognised.
      EXPECT_EQ(r.out,
                kBanner + "drm.pdb: the " + c.what + " is encrypted (DRM) and cannot be read\n");
      EXPECT_FALSE(fileExists(dir.path("drm.txt")));
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(asString(readFile(dir.path("drm.txt"))), "plain");
    }
    EXPECT_EQ(r.err, "");
  }

  // A Mobipocket header over a text that is not encrypted: a Mobipocket
  // book, its HTML laid out as text, with advice about what that leaves out.
  writeFile(dir.path("mobi.pdb"),
            palmDatabase("TEXt", "REAd",
                         {recordZero(1, 0, "MOBI" + std::string(20, '\0')), bytesOf("<p>Hi</p>")}));
  // Type and creator are those of a plain e-text here, so the MOBI mark at byte 16 of record 0 is
  // what makes it a book. Bytes 12-13 are 0, so it is not refused as encrypted.
  r = runQuillonSplit({"-d", "mobi.pdb", "mobi.txt"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "hint: mobi.pdb is a Mobipocket book: its HTML is laid out as text, its pictures left out\n");
  // The tags are gone and the end of the paragraph has become a line end, CR LF since --lf was not
  // given.
  EXPECT_EQ(asString(readFile(dir.path("mobi.txt"))), "Hi\r\n");
}

// Checks that --lf drops a CR only when an LF follows it, even in a later record. A CR at the end
// of a record therefore cannot be settled there: it waits through empty records for the next byte,
// and is written as it is if that byte is no LF or the text ends.
TEST(Advice, LfLineEnds) {
  QUILLON_POSIX_ONLY("standard error is captured through POSIX descriptors");
  TempDir dir;
  const struct {
    const char* label;
    std::vector<std::string> records;
    std::vector<std::string> options;
    std::string text;
  } cases[] = {
      {"LF stays LF", {"a\nb\n"}, {"--lf"}, "a\nb\n"},
      {"a stored CR LF", {"a\r\nb"}, {"--lf"}, "a\nb"},
      {"a CR LF split by the cut", {"a\r", "\nb"}, {"--lf"}, "a\nb"},
      {"lone CRs stay", {"a\r", "b\r"}, {"--lf"}, "a\rb\r"},
      {"a CR before an empty record", {"a\r", "", "\nb"}, {"--lf"}, "a\nb"},
      {"with --utf8", {"caf\xE9\r\n", "\n"}, {"--lf", "--utf8"}, "caf\u00E9\n\n"},
      {"without --lf", {"a\nb"}, {}, "a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DatabasePlan plan;
    // Version 1 means stored, so the bytes of each record reach the program exactly as the table
    // lists them, with the cut between CR and LF where it was put.
    plan.version = 1;
    for (const std::string& r : c.records) plan.records.push_back(bytesOf(r));
    writeFile(dir.path("in.pdb"), buildDatabase(plan));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-d", "in.pdb", "out.txt"});
    const SplitRunResult r = runQuillonSplit(args, dir.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(asString(readFile(dir.path("out.txt"))), c.text);
  }
  // in.pdb is still there from the last case, so the refusal comes from the pair of options and
  // not from a missing input.
  const SplitRunResult refused =
      runQuillonSplit({"-d", "-b", "--lf", "in.pdb", "b.txt"}, dir.root());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, kBanner + "--lf cannot be used with -b\n");
  EXPECT_FALSE(fileExists(dir.path("b.txt")));
}

// Compares the --info report with exact text for sound, foreign, encrypted, damaged and cut files.
// It also checks the exit status when several files are given and the set in which story names are
// read.
TEST(Advice, InfoOnSeveralFiles) {
  QUILLON_POSIX_ONLY("standard error is captured through POSIX descriptors");
  TempDir dir;
  std::string text;
  // The line is 44 bytes with its LF, so 300 of them make the 13,200 bytes expected below. At 4096
  // bytes a record that is 4 records of text, and 5 with record 0.
  for (int i = 0; i < 300; ++i) text += "The same line of the book, again and again.\n";
  writeFile(dir.path("book.txt"), bytesOf(text));
  // Asserted and not just expected, because the size, the ratio and the cut file further down are
  // all taken from this database.
  ASSERT_EQ(runQuillonSplit({"book.txt", "book.pdb", "My Book"}, dir.root()).status, 0);
  const std::uint64_t size = readFile(dir.path("book.pdb")).size();
  writeFile(
      dir.path("teal.pdb"),
      palmDatabase("TEXt", "TlDc", {recordZero(2, 0), bytesOf("Teal"), bytesOf("mark")}, "T"));
  writeFile(dir.path("mobi.pdb"), palmDatabase("BOOK", "MOBI", {recordZero(1, 0), bytesOf("x")}));
  writeFile(dir.path("drm.pdb"),
            palmDatabase("TEXt", "REAd", {recordZero(1, 2, std::string(8, '\0')), bytesOf("x")}));

  char ratio[32];
  // The compressed size depends on the compressor, so the percentage is worked out from the real
  // file, rounded to one decimal as in the report.
  std::snprintf(ratio, sizeof ratio, "%.1f", static_cast<double>(size) * 100.0 / 13200.0);
  const std::string bookBlock =
      "book.pdb: a PalmDOC e-text (type TEXt, creator REAd)\n"
      "  story name      <My Book> (read in palm-latin, the default set)\n"
      "  records         5: record 0 and 4 of text\n"
      "  text length     13,200 bytes in the records (record 0 says 13,200)\n"
      "  records are     compressed (version 2)\n"
      "  database        " +
      grouped(size) + " bytes, " + ratio +
      "% of the text\n"
      "  after the text  no records\n";
  SplitRunResult r = runQuillonSplit({"--info", "book.pdb"}, dir.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, bookBlock);
  EXPECT_EQ(r.err, "");

  r = runQuillonSplit({"--info", "book.pdb", "teal.pdb", "mobi.pdb", "drm.pdb", "book.txt"},
                      dir.root());
  // One file that cannot be read as an e-text does not stop the others: the readable ones are
  // reported in full, and the status still tells of the failure.
  EXPECT_EQ(r.status, 3);
  // The second database has 78 + 24 + 2 + 16 + 8 = 128 bytes. Its percentage is taken from the 8
  // bytes found in the records and not from the 5 that record 0 claims: 128 / 8 gives 1600.0%.
  EXPECT_EQ(r.out, bookBlock +
                       "teal.pdb: a PalmDOC e-text (type TEXt, creator TlDc)\n"
                       "  story name      <T> (read in palm-latin, the default set)\n"
                       "  records         3: record 0 and 2 of text\n"
                       "  text length     8 bytes in the records (record 0 says 5)\n"
                       "  records are     stored (version 1)\n"
                       "  database        " +
                       std::to_string(78 + 24 + 2 + 16 + 8) +
                       " bytes, 1600.0% of the text\n"
                       "  after the text  no records\n"
                       "mobi.pdb: a Mobipocket book (type BOOK, creator MOBI)\n"
                       "  story name      <Book>\n"
                       "  format          Mobipocket (no MOBI header)\n"
                       "  records         2: record 0 and 1 of text\n"
                       "  text length     1 bytes read (the header says 5)\n"
                       "  compression     none\n"
                       "  character set   windows-1252\n"
                       "  bookmarks       0\n"
                       "  encrypted       no\n"
                       "drm.pdb: the text is encrypted (DRM) and cannot be read\n"
                       "book.txt: not a Palm database (its record list does not fit the file)\n");
  // Records after the text, and a file that is not there.
  writeFile(dir.path("notes.pdb"),
            palmDatabase("TEXt", "REAd", {recordZero(1, 0), bytesOf("text"), bytesOf("note")}));
  r = runQuillonSplit({"notes.pdb", "--info", "missing.pdb"}, dir.root());
  // A file that cannot be opened gives status 2, unlike the 3 for a file of the wrong kind, and
  // the report on the other file is still printed.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("  records         3: record 0 and 1 of text\n"), std::string::npos);
  EXPECT_NE(r.out.find("  after the text  1 record (bookmarks or notes)\n"), std::string::npos);
  EXPECT_NE(r.out.find("missing.pdb: No such file or directory\n"), std::string::npos);

  // Damaged records named by the database's index, and a cut the last
  // record proves (it ends inside a literal run).
  Bytes compressedZero = recordZero(0, 0);
  compressedZero[1] = 2;  // version 2: compressed
  // Record 2 announces a literal run of five bytes and has one. Record 4 is a complete pair that
  // copies from one byte back, but nothing has been written yet in that record. Neither is taken
  // for a cut: the first is not the last record, and the second does not end inside a run.
  writeFile(dir.path("damaged.pdb"), palmDatabase("TEXt", "REAd",
                                                  {compressedZero, bytesOf("ok"), hex("41 05 42"),
                                                   bytesOf("fine"), hex("80 09")}));
  r = runQuillonSplit({"--info", "damaged.pdb"}, dir.root());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("  damaged         2 records (database records 2, 4)\n"), std::string::npos)
      << r.out;
  Bytes cut = readFile(dir.path("book.pdb"));
  cut.push_back(0x03);  // a literal run of three, cut off by the end of the file
  writeFile(dir.path("cut.pdb"), cut);
  r = runQuillonSplit({"--info", "cut.pdb"}, dir.root());
  EXPECT_EQ(r.status, 3);
  // The last record runs to the end of the file, so the added byte belongs to record 4, the last
  // of the five.
  EXPECT_NE(r.out.find("  cut short       the file ends inside database record 4\n"),
            std::string::npos)
      << r.out;
  // A cut is reported as a cut and not counted a second time as a damaged record.
  EXPECT_EQ(r.out.find("  damaged"), std::string::npos) << r.out;
  EXPECT_EQ(runQuillonSplit({"-d", "cut.pdb", "cut.txt"}, dir.root()).status, 3);

  // Story names as the handheld shows them: in the default set unless
  // --charset names another; the line says which.
  const std::vector<Bytes> one = {recordZero(1, 0), bytesOf("x")};
  writeFile(dir.path("ru.pdb"), palmDatabase("TEXt", "REAd", one, "\xC2 \xEE\xE2\xF0\xE0\xE3\xE5"));
  writeFile(dir.path("fr.pdb"), palmDatabase("TEXt", "REAd", one, "Mis\xE9rables"));
  // The bytes of the Russian name are the same in its three cases and only the set differs, so
  // each gives other letters. --utf8 does not change how the name is read: the French one still
  // goes through the default set.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } names[] = {
      {{"--info", "fr.pdb"}, "<Mis\u00E9rables> (read in palm-latin, the default set)"},
      {{"--info", "--utf8", "fr.pdb"}, "<Mis\u00E9rables> (read in palm-latin, the default set)"},
      {{"--info", "ru.pdb"},
       "<\u00C2 \u00EE\u00E2\u00F0\u00E0\u00E3\u00E5> (read in palm-latin, the default set)"},
      {{"--info", "--charset=windows-1251", "ru.pdb"},
       "<\u0412 \u043E\u0432\u0440\u0430\u0433\u0435> (read in windows-1251)"},
      {{"ru.pdb", "--charset", "koi8-r", "--info"},
       "<\u0431 \u041D\u0411\u041F\u042E\u0426\u0415> (read in koi8-r)"},
  };
  for (const auto& c : names) {
    r = runQuillonSplit(c.args, dir.root());
    EXPECT_EQ(r.status, 0);
    // The newlines around the line make it match as a whole, so a missing or an added note about
    // the set would fail.
    EXPECT_NE(r.out.find("\n  story name      " + c.line + "\n"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace quillon::test
