// Codec throughput on the generated corpus (corpus.h): the encoder, the plain
// encoder it must match byte for byte (tests/support), the decoder, and beside
// them zstd -1, lz4 (its default, as lz4 -1) and memcpy of the same bytes, all in
// this process and timed alike. Throughput counts unpacked bytes in both
// directions; "ratio" is packed size / unpacked size.
//
// Every decoder, and memcpy, writes into an output buffer allocated for that call
// (new[], not zero-filled), as a program that decodes a file does; the encoders
// write into one buffer kept across calls, and zstd keeps its contexts.
//
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "formats/refpack.h"
#include "support/refpack_reference.h"

namespace {

using corpus::Bytes;

// Builds each corpus file the first time it is asked for and caches it in a function-local vector
// with one slot per kFiles entry, so later calls return the same bytes and generation stays
// outside the timed loops; an empty slot means "not made yet", so a generator that yields no bytes
// runs again on every call.
const Bytes& CorpusFile(std::size_t index) {
  static std::vector<Bytes> files(std::size(corpus::kFiles));
  Bytes& file = files[index];
  if (file.empty()) file = corpus::kFiles[index].Make(corpus::kFiles[index].Size);
  return file;
}

// Counts unpacked bytes times iterations for compressors and decompressors alike, so the two
// directions report comparable throughput; for example, 10 iterations over an 8 MiB file record 80
// MiB.
void SetRate(benchmark::State& state, const Bytes& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The output buffer is sized by CompressBound once, before timing, and reused on every call;
// written keeps the size from the last iteration, and that size is the one "ratio" reports.
void Compress(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  Bytes out(qvl::CompressBound(input.size()));
  std::size_t written = 0;
  for (auto _ : state) {
    written = qvl::Compress(input.data(), input.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetRate(state, input);
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(input.size());
}

// Mirrors Compress step for step with the plain encoder, so the two rows differ only in which
// encoder runs.
void CompressPlain(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  Bytes out(qvl::CompressBound(input.size()));
  std::size_t written = 0;
  for (auto _ : state) {
    written = qvl::test::ReferenceCompress(input.data(), input.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetRate(state, input);
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(input.size());
}

// An output buffer for one call, not zero-filled.
std::unique_ptr<std::uint8_t[]> FreshBuffer(std::size_t n) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n]);
}

// Packs the input once before timing. Each iteration then allocates a buffer of exactly the
// unpacked size, so the allocation is part of the measured cost, and the run is marked failed if
// fewer or more bytes come back.
void Decompress(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  const Bytes packed = qvl::Compress(input);
  for (auto _ : state) {
    auto out = FreshBuffer(input.size());
    const std::size_t n =
        qvl::DecompressInto(packed.data(), packed.size(), out.get(), input.size());
    if (n != input.size()) state.SkipWithError("incomplete");
    benchmark::DoNotOptimize(out.get());
  }
  SetRate(state, input);
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(input.size());
}

// Allocates a fresh buffer on each iteration, as the decoders do, so this row differs from theirs
// only by the decoding work.
void Memcpy(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  for (auto _ : state) {
    auto copy = FreshBuffer(input.size());
    std::memcpy(copy.get(), input.data(), input.size());
    benchmark::DoNotOptimize(copy.get());
  }
  SetRate(state, input);
}

// Compresses at level 1 into a buffer sized by ZSTD_compressBound, throws with zstd's error name
// on failure and shrinks the result to the packed size; used only outside the timed loops.
Bytes ZstdPack(const Bytes& input, ZSTD_CCtx* context) {
  Bytes out(ZSTD_compressBound(input.size()));
  const std::size_t n =
      ZSTD_compressCCtx(context, out.data(), out.size(), input.data(), input.size(), 1);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// A single compression context is created before timing and reused on every call, and level 1
// matches the command-line zstd -1.
void ZstdCompress(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                     ZSTD_freeCCtx);
  Bytes out(ZSTD_compressBound(input.size()));
  std::size_t written = 0;
  for (auto _ : state) {
    written =
        ZSTD_compressCCtx(context.get(), out.data(), out.size(), input.data(), input.size(), 1);
    benchmark::DoNotOptimize(out.data());
  }
  SetRate(state, input);
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(input.size());
}

// A separate compression context exists only to pack the input before timing; the decompression
// context is the one kept across iterations.
void ZstdDecompress(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                     ZSTD_freeDCtx);
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> packer(ZSTD_createCCtx(),
                                                                    ZSTD_freeCCtx);
  const Bytes packed = ZstdPack(input, packer.get());
  for (auto _ : state) {
    auto out = FreshBuffer(input.size());
    const std::size_t n =
        ZSTD_decompressDCtx(context.get(), out.get(), input.size(), packed.data(), packed.size());
    if (n != input.size()) state.SkipWithError("zstd failed");
    benchmark::DoNotOptimize(out.get());
  }
  SetRate(state, input);
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(input.size());
}

// Sizes pass through int as the lz4 API requires, and the vector is shrunk to the packed length
// that LZ4_compress_default returns.
Bytes Lz4Pack(const Bytes& input) {
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()),
                                     reinterpret_cast<char*>(out.data()),
                                     static_cast<int>(input.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Each iteration calls Lz4Pack, which allocates and resizes its own output vector inside the timed
// region; written holds the packed size from the last call.
void Lz4Compress(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  std::size_t written = 0;
  for (auto _ : state) {
    written = Lz4Pack(input).size();
    benchmark::DoNotOptimize(written);
  }
  SetRate(state, input);
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(input.size());
}

void Lz4Decompress(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  const Bytes packed = Lz4Pack(input);
  for (auto _ : state) {
    auto out = FreshBuffer(input.size());
    // The safe decoder is bounded by the unpacked size, so any result other than exactly
    // input.size() bytes fails the run.
    const int n = LZ4_decompress_safe(
        reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out.get()),
        static_cast<int>(packed.size()), static_cast<int>(input.size()));
    if (n != static_cast<int>(input.size())) state.SkipWithError("lz4 failed");
    benchmark::DoNotOptimize(out.get());
  }
  SetRate(state, input);
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(input.size());
}

// Writes each kFiles entry to dir under its Name, then a texture of kMaxCompressInput bytes named
// "largest"; it returns 1 at the first file that cannot be written, otherwise 0.
int WriteCorpus(const std::string& dir) {
  const auto write = [&dir](const std::string& name, const Bytes& data) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // A failed fclose returns false without printing a message; a short write or a failed fopen
    // prints the path.
    if (f != nullptr && std::fclose(f) != 0) return false;
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
  };
  for (const auto& file : corpus::kFiles)
    if (!write(file.Name, file.Make(file.Size))) return 1;
  return write("largest", corpus::Texture(qvl::kMaxCompressInput)) ? 0 : 1;
}

// Reads every file in the directory completely before the clock starts, so file reading stays out
// of the measurement.
int CompressFiles(const std::string& dir) {
  std::vector<Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // std::clock measures processor time used by this process, not wall time.
  const std::clock_t start = std::clock();
  std::size_t packed = 0;
  for (const Bytes& file : files) packed += qvl::Compress(file).size();
  // Prints milliseconds with one decimal: for example, 250000 ticks at 1000000 CLOCKS_PER_SEC
  // print 250.0.
  std::printf("%.1f\n", 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  // Fails only if there were files but the packed sizes add up to zero.
  return packed > 0 || files.empty() ? 0 : 1;
}

}  // namespace

// Two modes, each taking exactly one argument, are checked before the benchmark library sees argv:
// the text after the prefix is the directory, so "--write-corpus=out" writes into "out". Any other
// command line runs the benchmarks.
int main(int argc, char** argv) {
  constexpr const char* kWrite = "--write-corpus=";
  constexpr const char* kCompress = "--compress-files=";
  if (argc == 2 && std::strncmp(argv[1], kWrite, std::strlen(kWrite)) == 0)
    return WriteCorpus(argv[1] + std::strlen(kWrite));
  if (argc == 2 && std::strncmp(argv[1], kCompress, std::strlen(kCompress)) == 0)
    return CompressFiles(argv[1] + std::strlen(kCompress));
  // Registers eight benchmarks per corpus file, named "kind/file" and grouped by file; k is passed
  // as the extra argument that selects the file.
  for (std::size_t k = 0; k < std::size(corpus::kFiles); ++k) {
    const std::string name = corpus::kFiles[k].Name;
    benchmark::RegisterBenchmark(("compress/" + name).c_str(), Compress, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("compress_plain/" + name).c_str(), CompressPlain, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decompress/" + name).c_str(), Decompress, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), Memcpy, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("zstd_compress/" + name).c_str(), ZstdCompress, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("zstd_decompress/" + name).c_str(), ZstdDecompress, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lz4_compress/" + name).c_str(), Lz4Compress, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lz4_decompress/" + name).c_str(), Lz4Decompress, k)
        ->Unit(benchmark::kMillisecond);
  }
  // Initialize strips the flags it recognizes from argv, and anything left over is reported and
  // ends the program with status 1 before any benchmark runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
