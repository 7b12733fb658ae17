/*
 * Puts the outcome of reading a book into sentences: one function maps a status to the single
 * reason for a refusal, the other lists what a book that was read lacks. Neither keeps any state,
 * and an empty result means there is nothing to say.
 */
#include "markup/markup_messages.h"

namespace quillon {

std::string markupRefusal(MarkupStatus status, std::uint64_t textLimit) {
  switch (status) {
    case MarkupStatus::ok:
      return {};
    // Shares the next case's words: a file without a ZIP start reads the same as one without its
    // directory.
    case MarkupStatus::notZip:
    case MarkupStatus::cutShort:
      return "the EPUB book is cut short or damaged (its ZIP directory is missing)";
    case MarkupStatus::noContainer:
      return "not a readable EPUB book (no META-INF/container.xml naming its package document)";
    case MarkupStatus::noPackage:
      return "not a readable EPUB book (its package document is missing or damaged)";
    case MarkupStatus::encrypted:
      return "the book is encrypted (DRM) and cannot be read";
    case MarkupStatus::tooLarge:
      return "text too large (more than " + std::to_string(textLimit) + " bytes; at most " +
             std::to_string(textLimit) + " fit in a database)";
  }
  return {};
}

std::vector<std::string> markupNotes(const MarkupBook& book) {
  std::vector<std::string> notes;
  for (const std::string& missing : book.missing) {
    notes.push_back(missing + " is missing from the book or damaged; the rest is converted");
  }
  // One line for the whole count: 1 gives "1 item of the reading order that is no document", 3
  // gives "3 items ... that are".
  if (book.notDocuments != 0) {
    const bool one = book.notDocuments == 1;
    notes.push_back(std::to_string(book.notDocuments) + (one ? " item" : " items") +
                    " of the reading order that " + (one ? "is" : "are") +
                    " no document (images...) left out");
  }
  return notes;
}

}  // namespace quillon
