// Compression codec throughput on a deterministic corpus of the kinds of data
// the games store: text (scripts, XML, ini), fixed-size records (database
// tables), random bytes (already compressed textures, audio) and zeros (padding).
// Throughput counts unpacked bytes for both directions.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "formats/refpack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCorpusSize = 4 << 20;

enum Kind { kText, kRecords, kRandom, kZeros };

Bytes Generate(Kind kind) {
  std::mt19937 rng(2006);
  Bytes out;
  out.reserve(kCorpusSize + 256);
  switch (kind) {
    case kText: {
      static const char* const kWords[] = {
          "player", "team",  "league", "stadium", "<name>", "</name>", "kit",   "home",
          "away",   "shirt", "number", "the",     "of",     "and",     "goal",  "=",
          "true",   "false", "\r\n",   "\r\n",    "  ",     "fifa",    "world", "cup"};
      while (out.size() < kCorpusSize) {
        const std::string word =
            rng() % 8 == 0 ? std::to_string(rng() % 100000) : kWords[rng() % std::size(kWords)];
        out.insert(out.end(), word.begin(), word.end());
        out.push_back(' ');
      }
      break;
    }
    case kRecords:
      for (std::uint32_t id = 0; out.size() < kCorpusSize; ++id) {
        Bytes record(64, 0);
        for (int k = 0; k < 4; ++k) record[k] = static_cast<std::uint8_t>(id >> (8 * k));
        for (int k = 4; k < 24; ++k) record[k] = static_cast<std::uint8_t>('A' + rng() % 26);
        record[24 + rng() % 16] = static_cast<std::uint8_t>(rng());
        record[40] = static_cast<std::uint8_t>(rng() % 5);
        out.insert(out.end(), record.begin(), record.end());
      }
      break;
    case kRandom:
      while (out.size() < kCorpusSize) out.push_back(static_cast<std::uint8_t>(rng()));
      break;
    case kZeros:
      out.assign(kCorpusSize, 0);
      break;
  }
  out.resize(kCorpusSize);
  return out;
}

const Bytes& Corpus(Kind kind) {
  static const Bytes corpora[] = {Generate(kText), Generate(kRecords), Generate(kRandom),
                                  Generate(kZeros)};
  return corpora[kind];
}

void SetCounters(benchmark::State& state, const Bytes& input, const Bytes& packed) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["packed_bytes"] = static_cast<double>(packed.size());
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(input.size());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Compress(benchmark::State& state) {
  const Bytes& input = Corpus(static_cast<Kind>(state.range(0)));
  Bytes out(qvl::CompressBound(input.size()));
  std::size_t written = 0;
  for (auto _ : state) {
    written = qvl::Compress(input.data(), input.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  out.resize(written);
  SetCounters(state, input, out);
}

void BM_Decompress(benchmark::State& state) {
  const Bytes& input = Corpus(static_cast<Kind>(state.range(0)));
  const Bytes packed = qvl::Compress(input);
  for (auto _ : state) {
    Bytes decoded = qvl::Decompress(packed.data(), packed.size());
    benchmark::DoNotOptimize(decoded.data());
  }
  SetCounters(state, input, packed);
}

void Kinds(benchmark::internal::Benchmark* b) {
  b->ArgName("kind");
  for (const Kind kind : {kText, kRecords, kRandom, kZeros}) b->Arg(kind);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

// kind: 0 text, 1 records, 2 random, 3 zeros.
BENCHMARK(BM_Compress)->Apply(Kinds);
BENCHMARK(BM_Decompress)->Apply(Kinds);

BENCHMARK_MAIN();
