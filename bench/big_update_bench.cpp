// Writing into a large BIG archive: 10,000 entries, 1 GiB, generated on disk.
// - ReplaceFitting: one entry replaced by data that fit its space (written in
//   place). Counters: write calls per replacement, bytes of the archive that
//   changed outside that entry's space and the directory (0 expected).
// - WriteFile: the same data written to a new file and flushed, the cost of
//   writing those bytes at all.
// - RebuildGrow, RebuildDelete, RebuildAdd: one entry grows by a byte beyond its
//   space, one entry is deleted, one 100 KB file is added; each copies the whole
//   archive through a temporary file that is flushed and put in place.
// - StreamCopy: the same 1 GiB copied file to file through TStream::CopyFrom and
//   flushed, the floor a rebuild cannot go below.
// The archive lies in QUARVEL_BENCH_DIR (default: a fresh directory under /tmp),
// which is removed at the end unless QUARVEL_BENCH_KEEP is set. Temporary files
// are made in the working directory, which is switched to that directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/big.h"
#include "formats/byte_order.h"
#include "platform/faults.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;
using qvl::TfifaBIG;
using qvl::platform::TFileStream;
using qvl::platform::TMemoryStream;
using qvl::platform::TOpenMode;

constexpr int kEntries = 10000;
constexpr std::int64_t kTotal = std::int64_t{1} << 30;
constexpr std::int64_t kSpace = kTotal / kEntries / 256 * 256;  // 107264 bytes per entry
constexpr std::int64_t kNeeded = 3 * kTotal;                    // archive, temporary file, copy

std::string EntryName(int i) {
  return "data/sceneassets/bench/entry_" + std::to_string(i) + ".fsh";
}
std::int64_t EntrySize(int i) { return kSpace - 1 - (i * 7919) % 4000; }
std::uint8_t Fill(int i) { return static_cast<std::uint8_t>(i * 31 + 7); }

class TBenchArchive {
 public:
  TBenchArchive() {
    const char* dir = std::getenv("QUARVEL_BENCH_DIR");
    if (dir != nullptr && *dir != '\0') {
      dir_ = dir;
    } else {
      std::string templ = (fs::temp_directory_path() / "quarvel-bench-XXXXXX").string();
      if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      dir_ = templ;
      owned_ = std::getenv("QUARVEL_BENCH_KEEP") == nullptr;
    }
    if (fs::space(dir_).available < static_cast<std::uintmax_t>(kNeeded))
      throw std::runtime_error("the benchmark needs 3 GiB free in " + dir_);
    fs::current_path(dir_);
    path_ = (fs::path(dir_) / "bench.big").string();
    Generate();
  }
  ~TBenchArchive() {
    std::error_code ec;
    if (owned_) fs::remove_all(dir_, ec);
  }
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }

 private:
  void Generate() {
    std::int64_t directory = 16;
    for (int i = 0; i < kEntries; ++i)
      directory += static_cast<std::int64_t>(EntryName(i).size()) + 9;
    const std::int64_t first = TfifaBIG::AlignUp256(directory);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(first), 0);
    std::memcpy(head.data(), "BIGF", 4);
    qvl::StoreLE32(head.data() + 4, static_cast<std::uint32_t>(first + kEntries * kSpace));
    qvl::StoreBE32(head.data() + 8, kEntries);
    qvl::StoreBE32(head.data() + 12, static_cast<std::uint32_t>(directory));
    std::size_t p = 16;
    for (int i = 0; i < kEntries; ++i) {
      qvl::StoreBE32(head.data() + p, static_cast<std::uint32_t>(first + i * kSpace));
      qvl::StoreBE32(head.data() + p + 4, static_cast<std::uint32_t>(EntrySize(i)));
      const std::string name = EntryName(i);
      std::memcpy(head.data() + p + 8, name.data(), name.size());
      p += name.size() + 9;
    }
    TFileStream out(path_, TOpenMode::kCreate);
    out.Write(head.data(), head.size());
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kSpace));
    for (int i = 0; i < kEntries; ++i) {
      std::fill(block.begin(), block.begin() + EntrySize(i), Fill(i));
      std::fill(block.begin() + EntrySize(i), block.end(), 0);
      out.Write(block.data(), block.size());
    }
    out.Flush();
  }

  std::string dir_;
  std::string path_;
  bool owned_ = false;
};

TBenchArchive& Archive() {
  static TBenchArchive archive;
  return archive;
}

void SetPeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Bytes outside [keepFrom, keepTo) and outside the directory area that differ
// from what the generator wrote.
std::int64_t ChangedOutside(const TfifaBIG& big, std::int64_t keepFrom, std::int64_t keepTo) {
  TFileStream in(big.FileName, TOpenMode::kRead);
  std::int64_t changed = 0;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kSpace));
  for (int i = 0; i < kEntries; ++i) {
    const std::int64_t at = big.Entries[static_cast<std::size_t>(i)].Offset;
    in.Seek(at);
    in.ReadBuffer(block.data(), block.size());
    for (std::int64_t k = 0; k < kSpace; ++k) {
      if (at + k >= keepFrom && at + k < keepTo) continue;
      const std::uint8_t expected = k < EntrySize(i) ? Fill(i) : 0;
      if (block[static_cast<std::size_t>(k)] != expected) ++changed;
    }
  }
  return changed;
}

void ReplaceFitting(benchmark::State& state) {
  TfifaBIG big(Archive().Path(), "fifa07");
  big.LoadDirectory();
  const int index = kEntries / 2;
  const std::int64_t offset = big.Entries[index].Offset;
  const std::int64_t size = kSpace - 300;
  std::vector<TMemoryStream> data(2);
  for (int k = 0; k < 2; ++k) data[static_cast<std::size_t>(k)].Data().assign(size, 'a' + k);
  qvl::platform::faults::Disarm();
  std::int64_t n = 0;
  for (auto _ : state) {
    big.ApplyChanges({index}, {&data[static_cast<std::size_t>(n++ % 2)]}, {}, {});
  }
  state.counters["write_calls"] =
      static_cast<double>(qvl::platform::faults::Count(qvl::platform::faults::Op::kWrite)) /
      static_cast<double>(n);
  state.counters["changed_elsewhere"] =
      static_cast<double>(ChangedOutside(big, offset, offset + kSpace));
  SetPeakMemory(state);
  // Put the generated content back for the other benchmarks.
  TMemoryStream original;
  original.Data().assign(static_cast<std::size_t>(EntrySize(index)), Fill(index));
  big.ApplyChanges({index}, {&original}, {}, {});
}
BENCHMARK(ReplaceFitting)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void WriteFile(benchmark::State& state) {
  const std::string target = (fs::path(Archive().Dir()) / "written.bin").string();
  TMemoryStream data;
  data.Data().assign(static_cast<std::size_t>(kSpace - 300), 'w');
  for (auto _ : state) {
    TFileStream out(target, TOpenMode::kCreate);
    data.Seek(0);
    out.CopyFrom(data, data.Size());
    out.Flush();
  }
  std::remove(target.c_str());
  SetPeakMemory(state);
}
BENCHMARK(WriteFile)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void RebuildGrow(benchmark::State& state) {
  TfifaBIG big(Archive().Path(), "fifa07");
  big.LoadDirectory();
  static std::int64_t n = 0;  // every run outgrows the space the last one left
  for (auto _ : state) {
    TMemoryStream grown;
    grown.Data().assign(static_cast<std::size_t>(kSpace + 1 + 256 * n++), 'g');
    big.ApplyChanges({0}, {&grown}, {}, {});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
  SetPeakMemory(state);
}
BENCHMARK(RebuildGrow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void RebuildDelete(benchmark::State& state) {
  TfifaBIG big(Archive().Path(), "fifa07");
  big.LoadDirectory();
  for (auto _ : state) big.ApplyChanges({kEntries / 3}, {nullptr}, {}, {});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
  SetPeakMemory(state);
}
BENCHMARK(RebuildDelete)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void RebuildAdd(benchmark::State& state) {
  TfifaBIG big(Archive().Path(), "fifa07");
  big.LoadDirectory();
  static int added = 0;
  for (auto _ : state) {
    TMemoryStream data;
    data.Data().assign(static_cast<std::size_t>(kSpace - 300), 'a');
    big.ApplyChanges({}, {}, {"data/bench/added_" + std::to_string(added++) + ".bin"}, {&data});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
  SetPeakMemory(state);
}
BENCHMARK(RebuildAdd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void StreamCopy(benchmark::State& state) {
  const std::string target = (fs::path(Archive().Dir()) / "copy.big").string();
  for (auto _ : state) {
    TFileStream in(Archive().Path(), TOpenMode::kRead);
    TFileStream out(target, TOpenMode::kCreate);
    out.CopyFrom(in, in.Size());
    out.Flush();
  }
  std::remove(target.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
  SetPeakMemory(state);
}
BENCHMARK(StreamCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
