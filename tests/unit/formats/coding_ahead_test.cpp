#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formats/packed_file.h"
#include "formats/refpack.h"
#include "support/cli_runner.h"

namespace qvl {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Content(unsigned seed, std::size_t n) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>('a' + rng() % (seed % 2 != 0 ? 4 : 26));
  return out;
}

// Whatever was or was not made ahead, every job gives exactly what the codec
// gives for the bytes the caller holds.
TEST(CodingAheadTest, EveryJobGivesTheCodecsResultForTheCallersBytes) {
  test::TScratchDir dir;
  struct TJob {
    const char* what;
    Bytes onDisk;  // written as the job's file (no file named when !file)
    bool file;
    Bytes held;  // what the caller passes
    bool asked;  // false: the caller skips this job
  };
  const Bytes a = Content(1, 30000), b = Content(2, 5000), c = Content(3, 70000);
  const std::vector<TJob> jobs = {
      {"file as read", a, true, a, true},
      {"no file to read ahead", {}, false, b, true},
      {"file changed since", a, true, c, true},
      {"skipped", b, true, b, false},
      {"missing file", {}, true, b, true},
      {"already compressed", Compress(b), true, Compress(b), true},
      {"empty", {}, true, {}, true},
      {"another file as read", c, true, c, true},
  };
  for (int round = 0; round < 20; ++round) {  // the helper's timing varies
    std::vector<std::optional<std::string>> paths;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      std::optional<std::string> path;
      if (jobs[k].file) {
        path = dir / ("job" + std::to_string(k));
        if (std::string(jobs[k].what) != "missing file") test::WriteBytes(*path, jobs[k].onDisk);
      }
      paths.push_back(path);
    }
    TCodingAhead ahead(TCoding::kCompress, paths);
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      if (!jobs[k].asked) continue;
      EXPECT_EQ(ahead.Compress(k, jobs[k].held), Compress(jobs[k].held)) << jobs[k].what;
    }
  }
}

TEST(CodingAheadTest, StopsCleanlyWhateverWasAsked) {
  test::TScratchDir dir;
  std::vector<std::optional<std::string>> paths;
  for (int k = 0; k < 40; ++k) {
    paths.push_back(dir / ("f" + std::to_string(k)));
    test::WriteBytes(*paths.back(), Content(static_cast<unsigned>(k), 20000));
  }
  for (const std::size_t asked : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
    TCodingAhead ahead(TCoding::kCompress, paths);
    for (std::size_t k = 0; k < asked; ++k) {
      const Bytes held = Content(static_cast<unsigned>(k), 20000);
      EXPECT_EQ(ahead.Compress(k, held), Compress(held)) << k;
    }
  }  // the destructor stops the helper mid-list
}

// Whichever way it codes, a job's result made ahead is what coding its file ahead
// gives (nothing made for a job without a file); a single job is never coded ahead.
TEST(CodingAheadTest, TakeGivesWhatCodingTheJobsFileGives) {
  test::TScratchDir dir;
  const Bytes plain = Content(5, 40000);
  Bytes damaged = Compress(plain);
  damaged.resize(damaged.size() / 2);  // decodes short of its declared size
  const std::vector<std::pair<const char*, std::optional<Bytes>>> files = {
      {"plain", plain},
      {"compressed", Compress(plain)},
      {"damaged", damaged},
      {"empty", Bytes{}},
      {"missing", std::nullopt},
      {"no file", std::nullopt},
      {"plain again", Content(6, 9000)},
  };
  std::vector<std::optional<std::string>> paths;
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (std::string(files[k].first) == "no file") {
      paths.emplace_back();
      continue;
    }
    paths.push_back(dir / ("job" + std::to_string(k)));
    if (files[k].second) test::WriteBytes(*paths.back(), *files[k].second);
  }
  for (const TCoding coding : {TCoding::kCompress, TCoding::kDecompress}) {
    const bool compress = coding == TCoding::kCompress;
    for (int round = 0; round < 5; ++round) {  // the workers' timing varies
      TCodingAhead ahead(coding, paths);
      for (std::size_t k = 0; k < files.size(); ++k) {
        // Coded here first, as a caller codes a job no worker got to, which
        // leaves the workers time to get ahead.
        const TCodedAhead expected = !paths[k]  ? TCodedAhead{}
                                     : compress ? CompressAhead(*paths[k])
                                                : DecompressAhead(*paths[k]);
        const std::optional<TCodedAhead> made = ahead.Take(k);
        if (!made) continue;  // no worker got to it
        SCOPED_TRACE(std::string(files[k].first) +
                     (compress ? ", compressing" : ", decompressing"));
        EXPECT_EQ(made->Ready, expected.Ready);
        EXPECT_EQ(made->Input, expected.Input);
        EXPECT_EQ(made->Output, expected.Output);
        EXPECT_EQ(made->Complete, expected.Complete);
      }
    }
    TCodingAhead single(coding, {paths[0]});
    EXPECT_FALSE(single.Take(0).has_value());
  }
}

}  // namespace
}  // namespace qvl
