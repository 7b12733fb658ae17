/*
 * Models both directions of the line-end handling. On the way in, textRecords cuts the text and
 * passes each piece through cleanPiece unless binary; on the way out, textReadBack joins those
 * records, through expandRecord unless read in binary. Since each call sees one piece or record,
 * the neighbouring byte across a cut is passed as a flag.
 */
#include "testkit/text_model.h"

namespace quillon::testkit {

Bytes cleanPiece(const std::uint8_t* piece, std::size_t n, bool lfFollows) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = piece[i];
    if (b <= 0x08) continue;
    if (b == 0x0D) {
      // The LF of the pair is pushed on its own turn, so CR CR LF gives two LFs.
      if (i + 1 < n ? piece[i + 1] == 0x0A : lfFollows) continue;
      out.push_back(0x0A);
      continue;
    }
    out.push_back(b);
  }
  return out;
}

Bytes cleanPiece(const Bytes& piece, bool lfFollows) {
  return cleanPiece(piece.data(), piece.size(), lfFollows);
}

Bytes expandRecord(const std::uint8_t* record, std::size_t n, bool crBefore) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    // A CR LF already stored keeps its one CR.
    const bool afterCr = i == 0 ? crBefore : record[i - 1] == 0x0D;
    if (record[i] == 0x0A && !afterCr) out.push_back(0x0D);
    out.push_back(record[i]);
  }
  return out;
}

Bytes expandRecord(const Bytes& record, bool crBefore) {
  return expandRecord(record.data(), record.size(), crBefore);
}

std::vector<Bytes> textRecords(const std::uint8_t* text, std::size_t n, bool binary) {
  std::vector<Bytes> records;
  for (std::size_t at = 0; at < n; at += kPieceSize) {
    const std::size_t length = n - at < kPieceSize ? n - at : kPieceSize;
    // A CR LF pair split by the cut is one line end.
    const bool lfFollows = at + length < n && text[at + length] == 0x0A;
    // A piece holding only dropped bytes still adds an empty record, keeping one record per piece.
    records.push_back(binary ? Bytes(text + at, text + at + length)
                             : cleanPiece(text + at, length, lfFollows));
  }
  return records;
}

std::vector<Bytes> textRecords(const Bytes& text, bool binary) {
  return textRecords(text.data(), text.size(), binary);
}

Bytes textReadBack(const std::uint8_t* text, std::size_t n, bool writtenBinary, bool readBinary) {
  Bytes out;
  for (const Bytes& record : textRecords(text, n, writtenBinary)) {
    // Taken from the joined output, not the previous record, which may be empty. It matters when a
    // binary-written CR LF straddles a cut: without it a second CR would appear.
    const bool crBefore = !out.empty() && out.back() == 0x0D;
    const Bytes back = readBinary ? record : expandRecord(record, crBefore);
    out.insert(out.end(), back.begin(), back.end());
  }
  return out;
}

Bytes textReadBack(const Bytes& text, bool writtenBinary, bool readBinary) {
  return textReadBack(text.data(), text.size(), writtenBinary, readBinary);
}

}  // namespace quillon::testkit
