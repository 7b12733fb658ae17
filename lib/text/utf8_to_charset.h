// UTF-8 text to a handheld set, as a stream: the byte order mark at the
// start dropped, the text put in NFC, each character written in the set or
// as its nearest form, line ends and control characters as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/charset.h"
#include "text/charset_choice.h"

namespace quillon {

// The first place where a text is not UTF-8.
struct Utf8Fault {
  enum class Bom { none, utf16le, utf16be };
  bool found = false;
  // Line from 1 (a line ends at CR LF, a lone CR or LF) and byte within
  // the line from 1, counting the bytes of the file (a byte order mark
  // too): the byte that starts the first sequence that is not UTF-8.
  std::uint64_t line = 0;
  std::uint64_t byte = 0;
  // The text starts with a UTF-16 byte order mark (FF FE or FE FF); the
  // fault is then at line 1, byte 1.
  Bom bom = Bom::none;
};

// What a message about the fault adds when the text starts with a UTF-16
// byte order mark (" (a UTF-16 little-endian byte order mark)"), else "".
const char* byteOrderMarkNote(const Utf8Fault& fault);

// The UTF-8 sequence at s[0, n), n >= 1: its length when it is complete
// and valid (ASCII included), else 0 and in skip the bytes that begin it
// (the lead and the continuation bytes it may take, at least 1).
std::size_t utf8SequenceAt(const std::uint8_t* s, std::size_t n, std::size_t& skip);

class Utf8ToCharset {
 public:
  explicit Utf8ToCharset(const Charset& set);

  // Appends the set's bytes for in[0, n) to out. Holds back at most an
  // unfinished sequence (3 bytes) and the cluster it may belong to (a
  // character and its marks, at most kMaxCluster code points). After a
  // fault it appends nothing more.
  void feed(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out);
  // The end of the text: writes what is held back; a sequence cut by the
  // end is a fault.
  void finish(std::vector<std::uint8_t>& out);

  const Utf8Fault& fault() const { return fault_; }
  std::uint64_t unmappedCount() const { return unmapped_; }
  std::uint64_t firstUnmappedLine() const { return firstUnmappedLine_; }  // 0: none
  // Each code point of the NFC text outside ASCII, with how often it came,
  // whether the set holds it or not: what any set would lose of the text
  // follows from it (charactersLost). Whole once finish() has run.
  const CodePointTally& codePointTally() const { return tally_; }

  // A character followed by more marks than this is normalized in pieces
  // of this many code points (no real text comes near: a character and
  // thirty marks is the most a stream-safe text holds).
  static constexpr std::size_t kMaxCluster = 32;

 private:
  void addCodePoint(char32_t c, const std::uint8_t* bytes, std::size_t length);
  void flushCluster();
  void setFault(std::uint64_t offset);
  void countLineEnd(std::uint64_t offset, std::uint8_t b);  // one byte of ASCII
  bool takePartial(const std::uint8_t*& p, const std::uint8_t* end);

  const Charset& set_;
  Utf8Fault fault_;
  std::uint64_t unmapped_ = 0;
  std::uint64_t firstUnmappedLine_ = 0;
  CodePointTally tally_;
  bool started_ = false;  // a character was seen: U+FEFF is no byte order mark any more

  // Lines, counted up to the place the scan has reached.
  std::uint64_t chunkOffset_ = 0;  // offset in the text of the current input
  std::uint64_t line_ = 1;         // line of the byte the scan is at
  std::uint64_t lineStart_ = 0;    // offset in the text of that line's first byte
  bool crBefore_ = false;          // the byte before it is CR

  // An unfinished sequence at the end of the last input.
  std::uint8_t partial_[4] = {};
  std::size_t partialLength_ = 0;
  std::uint64_t partialOffset_ = 0;

  // The cluster not yet written: its UTF-8 bytes, first code point, count.
  std::uint8_t cluster_[4 * kMaxCluster] = {};
  std::size_t clusterLength_ = 0;
  char32_t clusterFirst_ = 0;
  std::size_t clusterCount_ = 0;
  std::uint64_t clusterLine_ = 0;  // line of its last code point
  // The code point before the scan is ASCII written in this call, at w_ - 1.
  bool asciiBefore_ = false;

  // The output of the current call: written at w_, room up to limit_.
  void startOutput(std::vector<std::uint8_t>& out, std::size_t n);
  void endOutput();
  void put(const std::uint8_t* bytes, std::size_t k);
  static constexpr std::size_t kSlack = 64;
  std::vector<std::uint8_t>* out_ = nullptr;
  std::size_t start_ = 0;
  std::uint8_t* w_ = nullptr;
  std::uint8_t* limit_ = nullptr;
  const std::uint8_t* inEnd_ = nullptr;  // the input of the current call
  const std::uint8_t* scan_ = nullptr;   // where it is read, for the room left
  std::vector<std::int32_t> nfc_;

  // The output of single code point clusters, which does not depend on
  // what is around them. Only a cluster whose NFC form is one code point is
  // kept; its uses are counted here and added to the tally when the entry
  // gives way or the text ends, so that a hit costs no map look-up.
  struct CacheEntry {
    char32_t c = 0xFFFFFFFF;
    std::uint8_t length = 0;
    std::uint8_t unmapped = 0;  // 0 or 1: the code point missing
    char32_t point = 0;         // its NFC code point when outside ASCII, else 0
    std::uint64_t hits = 0;     // uses not yet in the tally
    std::uint8_t bytes[6] = {};
  };
  CacheEntry cache_[256];
  void tallyHits(CacheEntry& e);
  void tallyNfc();  // the code points of nfc_
  std::vector<std::uint8_t> scratch_;
};

}  // namespace quillon
