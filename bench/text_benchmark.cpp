// Bytes per second of the whole-text transforms, as the runs use them: the
// text read in pieces and fed to a TextTransform, twice for --utf8 and
// --unwrap (pass 1 checks the UTF-8 and counts the size, its output thrown
// away piece by piece; pass 2 keeps the output and cuts it into 4096-byte
// records); and the decode direction on 4096-byte records.
//
// Inputs: the .txt files of the folder named by QUILLON_CORPUS, else of
// ../shared/corpus beside the source tree, else generated text; and
// "whole-run", those files end to end, repeated to 50 MB, the text that
// bench/run_whole.sh times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "testkit/corpus.h"
#include "text/text_transform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kRecord = 4096;
constexpr std::size_t kWholeRun = 50'000'000;

struct Input {
  std::string name;
  Bytes text;
};

// n bytes or a little more of words picked at random from the seed,
// hard-wrapped past 70 columns with lineEnd; a word is as wide as its
// bytes divided by bytesPerLetter.
Bytes wrappedWords(std::span<const char* const> words, std::uint32_t seed, std::size_t n,
                   std::size_t bytesPerLetter, const char* lineEnd) {
  std::mt19937 random(seed);
  Bytes out;
  std::size_t column = 0;
  while (out.size() < n) {
    std::string w = words[random() % words.size()];
    out.insert(out.end(), w.begin(), w.end());
    column += w.size() / bytesPerLetter + 1;
    const char* sep = column > 70 ? lineEnd : " ";
    if (column > 70) column = 0;
    out.insert(out.end(), sep, sep + std::strlen(sep));
  }
  return out;
}

Bytes generatedText(std::size_t n) {
  static const char* const kWords[] = {"the",
                                       "of",
                                       "and",
                                       "to",
                                       "a",
                                       "in",
                                       "that",
                                       "was",
                                       "he",
                                       "it",
                                       "knight",
                                       "squire",
                                       "se\xC3\xB1or",
                                       "upon",
                                       "which",
                                       "would",
                                       "caf\xC3\xA9",
                                       "lady",
                                       "\xE2\x80\x9Cgood\xE2\x80\x9D",
                                       "inn"};
  return wrappedWords(kWords, 1, n, 1, "\r\n");
}

std::vector<Input> loadInputs() {
  std::vector<Input> inputs;
  Bytes all;
  for (auto& t : quillon::testkit::corpusTexts(QUILLON_SOURCE_DIR)) {
    all.insert(all.end(), t.bytes.begin(), t.bytes.end());
    inputs.push_back({t.name, std::move(t.bytes)});
  }
  if (inputs.empty()) {
    all = generatedText(2 << 20);
    inputs.push_back({"generated", all});
  }
  Bytes whole;
  while (whole.size() < kWholeRun) whole.insert(whole.end(), all.begin(), all.end());
  inputs.push_back({"whole-run", std::move(whole)});
  return inputs;
}

// One pass of a transform over the text fed in pieces of `piece` bytes.
// keep: the output is gathered and cut into records as pass 2 does;
// otherwise each piece's output is only counted, as pass 1 does.
void runTransform(benchmark::State& state, const Bytes& text, quillon::TextOptions options,
                  std::size_t piece, bool keep) {
  Bytes out;
  Bytes record(kRecord);
  std::uint64_t produced = 0;
  for (auto _ : state) {
    quillon::TextTransform t(options);
    produced = 0;
    out.clear();
    for (std::size_t at = 0; at < text.size(); at += piece) {
      std::size_t n = std::min(piece, text.size() - at);
      t.feed(text.data() + at, n, out);
      if (!keep) {
        produced += out.size();
        out.clear();
        continue;
      }
      std::size_t used = 0;
      for (; out.size() - used >= kRecord; used += kRecord) {
        std::memcpy(record.data(), out.data() + used, kRecord);
        benchmark::DoNotOptimize(record.data());
      }
      produced += used;
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used));
    }
    t.finish(out);
    produced += out.size();
    if (t.fault().found) state.SkipWithError("not UTF-8");
    benchmark::DoNotOptimize(produced);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["out_bytes"] = static_cast<double>(produced);
}

// Russian words in UTF-8, hard-wrapped: text of two-byte letters, for
// --charset=windows-1251.
Bytes russianText(std::size_t n) {
  static const char* const kWords[] = {
      "\xD0\xB8",                                          // и
      "\xD0\xB2",                                          // в
      "\xD0\xBD\xD0\xB5",                                  // не
      "\xD0\xBE\xD0\xBD",                                  // он
      "\xD1\x80\xD1\x8B\xD1\x86\xD0\xB0\xD1\x80\xD1\x8C",  // рыцарь
      "\xD0\xBE\xD1\x80\xD1\x83\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xBE\xD1\x81\xD0\xB5\xD1"
      "\x86",                                              // оруженосец
      "\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB3\xD0\xB0",  // дорога
      "\xD0\xB5\xD1\x89\xD1\x91",                          // ещё
  };
  return wrappedWords(kWords, 2, n, 2, ",\r\n");
}

void registerAll(const std::vector<Input>& inputs) {
  static const Bytes russian = russianText(4 << 20);
  const quillon::Charset* cyrillic = nullptr;
  quillon::findCharset("windows-1251", cyrillic);
  benchmark::RegisterBenchmark(
      "pass1_utf8_unwrap_windows1251/generated-russian",
      [=](benchmark::State& s) {
        runTransform(s, russian, quillon::TextOptions{true, cyrillic, true}, 64 * 1024, false);
      })
      ->Unit(benchmark::kMillisecond);
  const quillon::TextOptions both{true, nullptr, true};
  const quillon::TextOptions utf8{true, nullptr, false};
  const quillon::TextOptions unwrap{false, nullptr, true};
  constexpr std::size_t kPiece = 64 * 1024;
  for (const Input& in : inputs) {
    const Bytes* text = &in.text;
    auto add = [&](const std::string& what, quillon::TextOptions o, std::size_t piece, bool keep) {
      benchmark::RegisterBenchmark((what + "/" + in.name).c_str(), [=](benchmark::State& s) {
        runTransform(s, *text, o, piece, keep);
      })->Unit(benchmark::kMillisecond);
    };
    add("pass1_utf8_unwrap", both, kPiece, false);
    add("pass2_utf8_unwrap", both, kPiece, true);
    add("utf8", utf8, kPiece, false);
    add("unwrap", unwrap, kPiece, false);
    add("copy", quillon::TextOptions{}, kPiece, false);
    if (in.name == "whole-run") {
      add("pass1_utf8_unwrap_4k_pieces", both, kRecord, false);
      add("pass2_utf8_unwrap_4k_pieces", both, kRecord, true);
    }
    // -d --utf8: each 4096-byte record of the Palm OS Latin text to UTF-8.
    benchmark::RegisterBenchmark(("charsetToUtf8/" + in.name).c_str(), [=](benchmark::State& s) {
      Bytes latin;
      quillon::TextTransform t(utf8);
      t.feed(text->data(), text->size(), latin);
      t.finish(latin);
      Bytes out;
      for (auto _ : s) {
        for (std::size_t at = 0; at < latin.size(); at += kRecord) {
          out.clear();
          quillon::charsetToUtf8(quillon::palmLatin(), latin.data() + at,
                                 std::min(kRecord, latin.size() - at), out);
          benchmark::DoNotOptimize(out.data());
        }
      }
      s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * latin.size()));
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const std::vector<Input> inputs = loadInputs();
  registerAll(inputs);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
