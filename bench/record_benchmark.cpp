// Bytes per second of the record transforms on 4096-byte pieces, cut and
// prepared as the runs prepare them: cleanText on the raw pieces, compress
// on the cleaned ones, decompress on their compressed form, expandLineEnds
// on the decoded ones.
//
// Inputs: the .txt files of the folder named by QUILLON_CORPUS, else of
// ../shared/corpus beside the source tree, else the sample book
// samples/alice29.txt and generated text; then the generated kinds of
// input (gen-*).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "record/compress.h"
#include "record/decompress.h"
#include "record/text.h"
#include "record/token_format.h"
#include "testkit/corpus.h"
#include "testkit/sample_text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kPiece = 4096;
// The plain scan is slow; it runs on this many pieces of each input.
constexpr std::size_t kReferencePieces = 48;

struct Input {
  std::string name;
  std::vector<Bytes> raw;         // pieces as read
  std::vector<Bytes> cleaned;     // after cleanText
  std::vector<Bytes> compressed;  // after compress
  std::size_t rawBytes = 0;
  std::size_t cleanedBytes = 0;
  std::size_t compressedBytes = 0;
};

// Kinds of input the corpus lacks, 1 MiB each: a run of one letter, French
// words with accents and runs of three spaces, digit strings, random
// letters and random bytes; with the small vocabulary above.
std::vector<std::pair<std::string, Bytes>> generatedKinds() {
  constexpr std::size_t kSize = 1 << 20;
  std::mt19937 random(2);
  std::vector<std::pair<std::string, Bytes>> kinds;
  kinds.emplace_back("gen-one-letter", Bytes(kSize, 'a'));
  const std::string vocabulary =
      "le la les de des et un une que qui dans pour pas sur \xc3\xa9t\xc3\xa9 \xc3\xa0 mais "
      "ch\xc3\xa2teau ann\xc3\xa9\x65 p\xc3\xa8re m\xc3\xa8re for\xc3\xaat o\xc3\xb9 tr\xc3\xa8s";
  std::vector<std::string> words;
  for (std::size_t at = 0, end; at < vocabulary.size(); at = end + 1) {
    end = std::min(vocabulary.find(' ', at), vocabulary.size());
    words.push_back(vocabulary.substr(at, end - at));
  }
  Bytes french;
  while (french.size() < kSize) {
    std::string w = words[random() % words.size()];
    unsigned r = random() % 12;
    w += r == 0 ? ".\n   " : r == 1 ? ",   " : " ";
    french.insert(french.end(), w.begin(), w.end());
  }
  french.resize(kSize);
  kinds.emplace_back("gen-spaces", french);
  Bytes digits;
  while (digits.size() < kSize) {
    digits.push_back(static_cast<std::uint8_t>('0' + random() % 10));
    if (random() % 12 == 0) digits.push_back(random() % 8 == 0 ? '\n' : ' ');
  }
  digits.resize(kSize);
  kinds.emplace_back("gen-digits", digits);
  Bytes letters(kSize);
  for (auto& c : letters)
    c = static_cast<std::uint8_t>(random() % 6 == 0 ? ' ' : 'a' + random() % 26);
  kinds.emplace_back("gen-random-letters", letters);
  Bytes noise(kSize);
  for (auto& c : noise) c = static_cast<std::uint8_t>(random());
  kinds.emplace_back("gen-random-bytes", noise);
  kinds.emplace_back("gen-small-vocabulary", quillon::testkit::sampleText(kSize, 1));
  return kinds;
}

Input prepare(const std::string& name, const Bytes& text) {
  Input in;
  in.name = name;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    auto first = text.begin() + static_cast<std::ptrdiff_t>(at);
    Bytes raw(first, first + static_cast<std::ptrdiff_t>(std::min(kPiece, text.size() - at)));
    Bytes clean(raw.size());
    clean.resize(quillon::cleanTextBlock(raw.data(), raw.size(), clean.data()));
    Bytes packed(quillon::compressBound(clean.size()));
    packed.resize(quillon::compressBlock(clean.data(), clean.size(), packed.data()));
    in.rawBytes += raw.size();
    in.cleanedBytes += clean.size();
    in.compressedBytes += packed.size();
    in.raw.push_back(std::move(raw));
    in.cleaned.push_back(std::move(clean));
    in.compressed.push_back(std::move(packed));
  }
  return in;
}

std::vector<Input> loadInputs() {
  std::vector<Input> inputs;
  const auto corpus = quillon::testkit::corpusTexts(QUILLON_SOURCE_DIR);
  for (const auto& t : corpus) inputs.push_back(prepare(t.name, t.bytes));
  // Without a corpus: the sample book in the tree, and generated text.
  if (corpus.empty()) {
    std::ifstream s(std::string(QUILLON_SOURCE_DIR) + "/samples/alice29.txt", std::ios::binary);
    Bytes book((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    inputs.push_back(prepare("alice29.txt", book));
    inputs.push_back(prepare("generated", quillon::testkit::sampleText(2 << 20, 1)));
  }
  for (const auto& [name, text] : generatedKinds()) inputs.push_back(prepare(name, text));
  return inputs;
}

// Each benchmark runs one transform over every piece of an input (or the
// first `limit` pieces), into a scratch block as large as any result.
template <typename Transform>
void runPieces(benchmark::State& state, const std::vector<Bytes>& pieces, std::size_t limit,
               Transform transform) {
  const std::size_t count = std::min(limit, pieces.size());
  Bytes scratch(quillon::decompressBound(kPiece * 2) + 64);
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < count; ++k) bytes += pieces[k].size();
  for (auto _ : state) {
    for (std::size_t k = 0; k < count; ++k) {
      benchmark::DoNotOptimize(transform(pieces[k], scratch.data()));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void registerAll(const std::vector<Input>& inputs) {
  constexpr std::size_t kAll = SIZE_MAX;
  for (const Input& in : inputs) {
    const Input* p = &in;
    benchmark::RegisterBenchmark(("compress/" + in.name).c_str(), [p](benchmark::State& s) {
      runPieces(s, p->cleaned, kAll, [](const Bytes& b, std::uint8_t* out) {
        return quillon::compressBlock(b.data(), b.size(), out);
      });
    });
    benchmark::RegisterBenchmark(
        ("compressReference/" + in.name).c_str(), [p](benchmark::State& s) {
          runPieces(s, p->cleaned, kReferencePieces, [](const Bytes& b, std::uint8_t* out) {
            return quillon::compressBlockReference(b.data(), b.size(), out);
          });
        });
    // The fast search on the same pieces as the reference, for the ratio.
    benchmark::RegisterBenchmark(
        ("compressSamePieces/" + in.name).c_str(), [p](benchmark::State& s) {
          runPieces(s, p->cleaned, kReferencePieces, [](const Bytes& b, std::uint8_t* out) {
            return quillon::compressBlock(b.data(), b.size(), out);
          });
        });
    // Decompression reports bytes of input (compressed) and, as a counter,
    // bytes of output per second.
    benchmark::RegisterBenchmark(("decompress/" + in.name).c_str(), [p](benchmark::State& s) {
      runPieces(s, p->compressed, kAll, [](const Bytes& b, std::uint8_t* out) {
        return quillon::decompressBlock(b.data(), b.size(), out, quillon::decompressBound(b.size()))
            .length;
      });
      s.counters["decoded_bytes_per_second"] = benchmark::Counter(
          static_cast<double>(s.iterations()) * static_cast<double>(p->cleanedBytes),
          benchmark::Counter::kIsRate);
    });
    benchmark::RegisterBenchmark(("cleanText/" + in.name).c_str(), [p](benchmark::State& s) {
      runPieces(s, p->raw, kAll, [](const Bytes& b, std::uint8_t* out) {
        return quillon::cleanTextBlock(b.data(), b.size(), out);
      });
    });
    benchmark::RegisterBenchmark(("expandLineEnds/" + in.name).c_str(), [p](benchmark::State& s) {
      runPieces(s, p->cleaned, kAll, [](const Bytes& b, std::uint8_t* out) {
        return quillon::expandLineEndsBlock(b.data(), b.size(), out);
      });
    });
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
