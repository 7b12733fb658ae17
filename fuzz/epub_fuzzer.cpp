// The EPUB and HTML readers on arbitrary bytes. The first byte chooses
// what the rest is: 0 an archive as it is; 1 one document of a small book
// whose package and contents are sound; 2 the package document of a book
// whose document and contents are sound; 3 the navigation document; 4 an
// HTML page. Whatever the bytes: no crash, the text within its limit and
// ending a line, every contents entry inside the text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "markup/markup_book.h"
#include "testkit/zip_model.h"

namespace {

using quillon::fuzz::Bytes;
using quillon::fuzz::check;
using quillon::testkit::ZipMember;

constexpr std::uint64_t kLimit = 1u << 20;

const char* kContainer =
    "<container><rootfiles><rootfile full-path=\"OPS/p.opf\" "
    "media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
const char* kPackage =
    "<package "
    "xmlns=\"http://www.idpf.org/2007/opf\"><metadata><title>T</title></metadata><manifest>"
    "<item id=\"n\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
    "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
    "<spine><itemref idref=\"a\"/></spine></package>";
const char* kDocument = "<html><body><h1 id=\"x\">One</h1><p>text</p></body></html>";
const char* kNav =
    "<html><body><nav epub:type=\"toc\"><ol><li><a "
    "href=\"a.xhtml#x\">One</a></li></ol></nav></body></html>";

void checkBook(quillon::MarkupStatus status, const quillon::MarkupBook& book) {
  check(book.text.size() <= kLimit, "text past its limit");
  if (status != quillon::MarkupStatus::ok) return;
  check(book.text.empty() || book.text.back() == '\n', "text not ending a line");
  for (const quillon::ContentsEntry& e : book.contents) {
    check(e.offset <= book.text.size(), "contents entry past the text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<ZipMember> book = {{"mimetype", "application/epub+zip", true},
                                 {"META-INF/container.xml", kContainer},
                                 {"OPS/p.opf", kPackage},
                                 {"OPS/a.xhtml", kDocument},
                                 {"OPS/nav.xhtml", kNav}};
  quillon::MarkupBook read;
  quillon::MarkupStatus status;
  switch (data[0] % 5) {
    case 0:
      status = quillon::readEpub(std::span<const std::uint8_t>(data + 1, size - 1), kLimit, read);
      break;
    case 4:
      status = quillon::readHtml(std::span<const std::uint8_t>(data + 1, size - 1), kLimit, read);
      break;
    default: {
      // The members: 2 the package, 3 the document, 4 the contents.
      const std::size_t member[] = {0, 3, 2, 4};
      book[member[data[0] % 5]].content = rest;
      const Bytes zip = quillon::testkit::makeZip(book);
      status =
          quillon::readEpub(std::span<const std::uint8_t>(zip.data(), zip.size()), kLimit, read);
      break;
    }
  }
  checkBook(status, read);
  return 0;
}
