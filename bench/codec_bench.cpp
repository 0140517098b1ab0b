// Codec throughput on the generated corpus (corpus.h): the encoder, the plain
// encoder it must match byte for byte (tests/support), the decoder and memcpy of
// the same bytes, the floor no codec goes below. Throughput counts unpacked bytes
// in both directions; "ratio" is packed size / unpacked size.
//
//   codec_bench [Google Benchmark flags]
//   codec_bench --write-corpus=DIR    writes the corpus files (and a 16 MiB - 1 byte
//                                     file, "largest") into DIR and exits
//   codec_bench --compress-files=DIR  compresses every file of DIR in memory, one
//                                     after the other, and prints the CPU
//                                     milliseconds that took (the codec's share of
//                                     a whole job)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus.h"
#include "formats/refpack.h"
#include "support/refpack_reference.h"

namespace {

using corpus::Bytes;

const Bytes& CorpusFile(std::size_t index) {
  static std::vector<Bytes> files(std::size(corpus::kFiles));
  Bytes& file = files[index];
  if (file.empty()) file = corpus::kFiles[index].Make(corpus::kFiles[index].Size);
  return file;
}

void SetRate(benchmark::State& state, const Bytes& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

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

void Decompress(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  const Bytes packed = qvl::Compress(input);
  for (auto _ : state) {
    Bytes decoded = qvl::Decompress(packed.data(), packed.size());
    benchmark::DoNotOptimize(decoded.data());
  }
  SetRate(state, input);
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(input.size());
}

void Memcpy(benchmark::State& state, std::size_t index) {
  const Bytes& input = CorpusFile(index);
  for (auto _ : state) {
    Bytes copy(input.size());
    std::memcpy(copy.data(), input.data(), input.size());
    benchmark::DoNotOptimize(copy.data());
  }
  SetRate(state, input);
}

int WriteCorpus(const std::string& dir) {
  const auto write = [&dir](const std::string& name, const Bytes& data) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f != nullptr && std::fclose(f) != 0) return false;
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
  };
  for (const auto& file : corpus::kFiles)
    if (!write(file.Name, file.Make(file.Size))) return 1;
  return write("largest", corpus::Texture(qvl::kMaxCompressInput)) ? 0 : 1;
}

int CompressFiles(const std::string& dir) {
  std::vector<Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::clock_t start = std::clock();
  std::size_t packed = 0;
  for (const Bytes& file : files) packed += qvl::Compress(file).size();
  std::printf("%.1f\n", 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  return packed > 0 || files.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kWrite = "--write-corpus=";
  constexpr const char* kCompress = "--compress-files=";
  if (argc == 2 && std::strncmp(argv[1], kWrite, std::strlen(kWrite)) == 0)
    return WriteCorpus(argv[1] + std::strlen(kWrite));
  if (argc == 2 && std::strncmp(argv[1], kCompress, std::strlen(kCompress)) == 0)
    return CompressFiles(argv[1] + std::strlen(kCompress));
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
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
