// The runs of the other Palm books: a zTXT, eReader or Mobipocket book to
// text (-d), and a text to a zTXT database (--ztxt). The book is read
// whole, bounded by the format's limits, and converted by the library.
#include "io/palm_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "format/layout.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/files.h"
#include "io/identify_file.h"
#include "palm/palm_book.h"
#include "palm/ztxt.h"
#include "record/text.h"
#include "text/charset.h"
#include "text/text_transform.h"

namespace quillon {

namespace {

// A book's database is read whole: no Palm book of the three kinds comes
// near this, and memory stays bounded by it.
constexpr std::uint64_t kMaxBookDatabase = std::uint64_t{256} << 20;

bool readWhole(InputFile& in, std::uint64_t size, std::vector<std::uint8_t>& bytes) {
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  return in.readAt(0, bytes.data(), bytes.size(), got) && got == bytes.size();
}

void sayMessages(const char* path, const std::string& messages) {
  std::size_t start = 0;
  while (start < messages.size()) {
    std::size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    sayProblem("%s: %s", path, messages.substr(start, end - start).c_str());
    start = end + 1;
  }
}

ExitStatus statusOf(PalmStatus s) {
  switch (s) {
    case PalmStatus::ok: return ExitStatus::success;
    case PalmStatus::tooLarge: return ExitStatus::ioFailure;
    default: return ExitStatus::badDatabase;
  }
}

// Line ends as the e-text run writes them: CR LF unless --lf or -b.
std::vector<std::uint8_t> withLineEnds(std::vector<std::uint8_t> text, const RunOptions& options) {
  if (options.binary || options.lf) return text;
  std::vector<std::uint8_t> out(2 * text.size());
  out.resize(expandLineEndsBlock(text.data(), text.size(), out.data()));
  return out;
}

bool writeText(const char* path, const std::vector<std::uint8_t>& bytes, OutputFile::Access access,
               ExitStatus& status) {
  OutputFile out;
  if (!out.open(path, access)) {
    status = openFailed((std::string("problem opening output file ") + path).c_str(), path, out.error());
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) == bytes.size();
  if (!ok || !out.commit()) {
    status = writeFailed(path, errno);
    return false;
  }
  return true;
}

}  // namespace

bool isPalmBook(const DatabaseIdentity& identity) {
  return isPalmBookKind(identity.kind) ||
         (identity.kind == DatabaseKind::eText && identity.mobiHeader);
}

bool isPalmBookFile(const char* path) {
  InputFile in;
  if (isStandardStream(path) || !in.open(path, kMaxDatabaseSize)) return false;
  DatabaseIdentity identity;
  return identifyFile(in, identity) && isPalmBook(identity);
}

ExitStatus decodePalmBookFile(const char* databasePath, const char* textPath, const RunOptions& options) {
  InputFile in;
  if (!in.open(databasePath, kMaxBookDatabase)) {
    return openFailed((std::string("problem opening source file ") + databasePath).c_str(), databasePath,
                      in.error());
  }
  if (sameFile(databasePath, textPath)) {
    sayProblem("%s: the database and the text file are the same file", textPath);
    return ExitStatus::cannotOpen;
  }
  if (in.size() > kMaxBookDatabase) {
    sayProblem("%s: database too large (more than %llu bytes)", databasePath,
               static_cast<unsigned long long>(kMaxBookDatabase));
    return ExitStatus::ioFailure;
  }
  std::vector<std::uint8_t> database;
  if (!readWhole(in, in.size(), database)) return readFailed(databasePath, in.error());
  PalmReadOptions read;
  read.utf8 = options.utf8;
  read.charset = charsetOf(options);
  PalmBook book;
  PalmStatus s = readPalmBook(database, read, book);
  say("reconverting %s (%s)\n", book.info.name.c_str(), book.info.format.c_str());
  sayMessages(databasePath, book.messages);
  if (s == PalmStatus::encrypted || s == PalmStatus::unreadable || s == PalmStatus::tooLarge) {
    return statusOf(s);
  }
  ExitStatus status = statusOf(s);
  std::vector<std::uint8_t> text = withLineEnds(std::move(book.text), options);
  if (!writeText(textPath, text, OutputFile::Access::append, status)) return status;
  return status;
}

ExitStatus describePalmBookFile(InputFile& file, const char* path, const DatabaseIdentity& identity) {
  if (file.size() > kMaxBookDatabase) {
    std::printf("%s: %s larger than %llu bytes, not read\n", path, kindName(identity.kind),
                static_cast<unsigned long long>(kMaxBookDatabase));
    return ExitStatus::ioFailure;
  }
  std::vector<std::uint8_t> database;
  if (!readWhole(file, file.size(), database)) {
    std::printf("%s: read failed: %s\n", path, reasonText(file.error()));
    return ExitStatus::ioFailure;
  }
  PalmBook book;
  PalmStatus s = readPalmBook(database, PalmReadOptions{}, book);
  const PalmBookInfo& i = book.info;
  std::printf("%s: %s (type %.4s, creator %.4s)\n", path, kindName(i.kind), identity.type.data(),
              identity.creator.data());
  if (s == PalmStatus::unreadable && i.format.empty()) {
    std::printf("  not readable    %s", book.messages.c_str());
    return ExitStatus::badDatabase;
  }
  std::printf("  story name      <%s>\n", i.name.c_str());
  std::printf("  format          %s\n", i.format.c_str());
  std::printf("  records         %zu: record 0 and %zu of text\n", i.records, i.textRecords);
  if (i.textLength != 0) {
    std::printf("  text length     %zu bytes read (the header says %llu)\n", book.text.size(),
                static_cast<unsigned long long>(i.textLength));
  } else {
    std::printf("  text length     %zu bytes read\n", book.text.size());
  }
  std::printf("  compression     %s\n", i.compression.c_str());
  if (!i.charset.empty()) std::printf("  character set   %s\n", i.charset.c_str());
  std::printf("  bookmarks       %zu\n", book.bookmarks.size());
  if (i.kind == DatabaseKind::zTxt) std::printf("  annotations     %zu\n", i.annotations);
  std::printf("  encrypted       %s\n", i.encrypted ? "yes (DRM): the text cannot be read" : "no");
  if (!book.messages.empty() && s != PalmStatus::encrypted) {
    std::printf("  reading says    %s", book.messages.c_str());
  }
  return statusOf(s);
}

ExitStatus encodeZtxtFile(const char* textPath, const char* databasePath, const char* storyName,
                          const RunOptions& options) {
  InputFile in;
  if (!in.open(textPath, kMaxTextSize)) {
    return openFailed("problem opening files", textPath, in.error());
  }
  if (sameFile(textPath, databasePath)) {
    sayProblem("%s: the text file and the database are the same file", databasePath);
    return ExitStatus::cannotOpen;
  }
  if (in.size() > kMaxTextSize) {
    sayProblem("text too large (more than %llu bytes)", static_cast<unsigned long long>(kMaxTextSize));
    return ExitStatus::ioFailure;
  }
  std::vector<std::uint8_t> raw;
  if (!readWhole(in, in.size(), raw)) return readFailed(textPath, in.error());
  const Charset* set = charsetOf(options);
  std::vector<std::uint8_t> text;
  if (options.utf8 || options.unwrap) {
    TextOptions t;
    t.utf8 = options.utf8;
    t.charset = set;
    t.unwrap = options.unwrap;
    t.estimateWidth = options.unwrap && options.unwrapWidth < 0;
    t.unwrapWidth = options.unwrapWidth > 0 ? static_cast<std::uint32_t>(options.unwrapWidth) : 0;
    TextTransform transform(t);
    transform.feed(raw.data(), raw.size(), text);
    transform.finish(text);
    if (transform.fault().found) {
      sayProblem("%s: not UTF-8 at line %llu, byte %llu", textPath,
                 static_cast<unsigned long long>(transform.fault().line),
                 static_cast<unsigned long long>(transform.fault().byte));
      return ExitStatus::badDatabase;
    }
  } else {
    text = std::move(raw);
  }
  if (!options.binary) {
    std::vector<std::uint8_t> clean(text.size());
    clean.resize(cleanTextBlock(text.data(), text.size(), clean.data()));
    text = std::move(clean);
  }
  ZtxtWriteOptions write;
  std::vector<std::uint8_t> name;
  if (options.utf8) {
    name = nameToCharset(storyName, set ? *set : palmLatin());
  } else {
    name.assign(storyName, storyName + std::strlen(storyName));
  }
  if (name.size() > kNameSize - 1) {
    name.resize(kNameSize - 1);
    say("story name cut to 31 bytes\n");
  }
  write.name = name;
  write.category = options.category;
  std::vector<std::uint8_t> database;
  if (writeZtxt(text, write, database) != ZtxtWriteStatus::ok) {
    sayProblem("text too large for a zTXT database");
    return ExitStatus::ioFailure;
  }
  say("saving to %s as a zTXT book, %zu records\n", databasePath, (text.size() + kZtxtRecordSize - 1) / kZtxtRecordSize);
  ExitStatus status = ExitStatus::success;
  writeText(databasePath, database, OutputFile::Access::patch, status);
  return status;
}

}  // namespace quillon
