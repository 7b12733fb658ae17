// Books in markup to text: an EPUB (2 or 3) and an HTML page, each as
// UTF-8 text laid out as a reader shows it (text_layout.h), with its
// title and its table of contents as offsets into that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

enum class MarkupStatus {
  ok,
  notZip,       // not a ZIP archive at all
  cutShort,     // a ZIP start without its directory: cut short or damaged
  noContainer,  // no readable META-INF/container.xml naming a package document
  noPackage,    // the package document it names is missing or unreadable
  encrypted,    // content encrypted by another algorithm than font obfuscation
  tooLarge,     // the text (or one document) is over the caller's limit
};

struct ContentsEntry {
  std::uint64_t offset;  // in the text, at the first character of the entry's text
  std::uint32_t depth;   // 0 for the top level
  std::string title;     // whitespace folded
};

struct MarkupBook {
  std::string text;                     // UTF-8, '\n' line ends, a line end at the end
  std::string title;                    // dc:title, or a page's title element; may be empty
  std::vector<ContentsEntry> contents;  // in the order of the contents
  // Spine documents the archive lacks or cannot inflate, by path: the
  // others are read.
  std::vector<std::string> missing;
  std::uint32_t documents = 0;     // documents read into the text
  std::uint32_t notDocuments = 0;  // spine items that are no document (images...), skipped
  std::uint32_t nonLinear = 0;     // of the documents, those marked linear="no": after the rest
  std::uint32_t unplaced = 0;      // contents entries that point at no document read
};

// The bound on one document's size for a text limit: markup takes more
// room than its text, by a factor of two at most in real books.
std::uint64_t documentLimit(std::uint64_t textLimit);

// An EPUB in bytes. The spine's documents in reading order, the items
// marked non-linear after the others; the contents from the EPUB 3
// navigation document, else the NCX. Stops with tooLarge as soon as the
// text passes textLimit or a document's stated size passes
// documentLimit(textLimit). On any status but ok, book holds what was
// read so far. threads: how many documents are laid out at once, each on
// a thread of its own (1: all on the caller's; where no thread can be
// made, the caller's too); the text is the same for any number. Memory:
// twice the text at most (the documents' texts, then the whole), with the
// documents being laid out and 16 MiB of those waiting for a thread.
MarkupStatus readEpub(std::span<const std::uint8_t> bytes, std::uint64_t textLimit,
                      MarkupBook& book, unsigned threads = 1);
// The same from a source read at offsets (zip_archive.h), for a book
// left in its file; the source is read on the caller's thread alone.
class RandomAccess;
MarkupStatus readEpub(RandomAccess& bytes, std::uint64_t textLimit, MarkupBook& book,
                      unsigned threads = 1);

// An HTML page: its set found as browsers find it (htmlToUtf8); its h1..h3
// headings as the contents, h1 at depth 0.
MarkupStatus readHtml(std::span<const std::uint8_t> bytes, std::uint64_t textLimit,
                      MarkupBook& book);

}  // namespace quillon
