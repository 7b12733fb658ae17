// The C interface against the program's runs on arbitrary input: the same
// bytes and the same status, either way. The first byte chooses: bit 0 the
// direction (set: the rest is a database to read), bit 1 -b, bit 2 -n,
// bit 3 --utf8, bit 4 --unwrap (or with -d --lf), bits 5..7 the category;
// the stream, in pieces the input sizes, gives the same. Binary mode leaves
// out the text options, as the command line refuses them together.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "io/runs.h"
#include "quillon.h"

namespace {

using quillon::fuzz::Bytes;
using quillon::fuzz::check;

// The status the program ends with for each result.
int statusOf(int result) {
  switch (result) {
    case QUILLON_OK:
      return 0;
    case QUILLON_W_DAMAGED:
    case QUILLON_E_NOT_DATABASE:
    case QUILLON_E_ENCRYPTED:
    case QUILLON_W_TRUNCATED:
    case QUILLON_E_NOT_UTF8:
      return 3;
    case QUILLON_E_TOO_LARGE:
    case QUILLON_E_NO_MEMORY:
      return 4;
    default:
      return -1;
  }
}

int collect(void* context, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), p, p + n);
  return 0;
}

int runStream(bool decode, const std::uint8_t* in, std::size_t n, std::size_t piece,
              const quillon_options& options, Bytes& out, quillon_report& report) {
  int r = 0;
  if (decode) {
    quillon_decoder* d = quillon_decoder_create(&options, &r);
    for (std::size_t at = 0; d && r >= 0 && at < n; at += piece) {
      r = quillon_decoder_push(d, in + at, std::min(piece, n - at), collect, &out);
    }
    if (d) r = quillon_decoder_finish(d, collect, &out, &report);
    quillon_decoder_free(d);
  } else {
    quillon_encoder* e = quillon_encoder_create(&options, &r);
    for (std::size_t at = 0; e && r >= 0 && at < n; at += piece) {
      r = quillon_encoder_push(e, in + at, std::min(piece, n - at), collect, &out);
    }
    if (e) r = quillon_encoder_finish(e, collect, &out, &report);
    quillon_encoder_free(e);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  quillon::fuzz::silenceStandardOutput();
  const bool decode = (data[0] & 1) != 0;
  quillon::RunOptions run;
  run.decode = decode;
  run.binary = (data[0] & 2) != 0;
  run.compress = (data[0] & 4) == 0;
  run.utf8 = !run.binary && (data[0] & 8) != 0;
  run.unwrap = !run.binary && !decode && (data[0] & 16) != 0;
  run.lf = !run.binary && decode && (data[0] & 16) != 0;
  run.category = static_cast<std::int16_t>(data[0] >> 5);
  const std::uint8_t* in = data + 1;
  const std::size_t n = size - 1;

  quillon_options options;
  quillon_options_init(&options);
  options.binary = run.binary;
  options.stored = !run.compress;
  options.charset = run.utf8 ? "" : nullptr;
  options.unwrap = run.unwrap ? QUILLON_UNWRAP_FIND : QUILLON_UNWRAP_NONE;
  options.category = run.category;
  options.lf = run.lf;
  options.name = "Fuzz \xC3\xA9";

  const std::string inPath = quillon::fuzz::scratchPath("in");
  const std::string outPath = quillon::fuzz::scratchPath("out");
  quillon::fuzz::writeWholeFile(inPath, in, n);
  quillon::fuzz::removeFile(outPath);
  const int status = static_cast<int>(
      decode ? quillon::decodeFile(inPath.c_str(), outPath.c_str(), run)
             : quillon::encodeFile(inPath.c_str(), outPath.c_str(), options.name, run));
  Bytes written;
  const bool wrote = quillon::fuzz::readWholeFile(outPath, written);

  unsigned char* out = nullptr;
  std::size_t outSize = 0;
  quillon_report report;
  quillon_report_init(&report);
  const int result = decode ? quillon_database_to_text(in, n, &options, &out, &outSize, &report)
                            : quillon_text_to_database(in, n, &options, &out, &outSize, &report);
  check(statusOf(result) == status, "the library's result is not the program's status");
  check((out != nullptr) == wrote, "the library gives an output where the program writes none");
  check(!out || Bytes(out, out + outSize) == written, "the library's bytes are not the program's");
  check((report.messages == nullptr) == (report.messages_length == 0), "messages without a length");

  // The stream, in pieces of a size the input chooses, gives the same.
  const std::size_t piece = 1 + (n == 0 ? 0 : in[0] % 61);
  Bytes streamed;
  quillon_report streamReport;
  quillon_report_init(&streamReport);
  const int streamResult = runStream(decode, in, n, piece, options, streamed, streamReport);
  check(streamResult == result, "the stream's result is not the whole call's");
  check(result < 0 || streamed == Bytes(out, out + outSize), "the stream's bytes differ");
  check((streamReport.messages == nullptr) == (report.messages == nullptr) &&
            (!report.messages || std::string(streamReport.messages) == report.messages),
        "the stream's messages differ");
  quillon_free(streamReport.messages);
  quillon_free(out);
  quillon_free(report.messages);
  return 0;
}
