#include "fs/compression_ahead.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
TEST(CompressionAheadTest, EveryJobGivesTheCodecsResultForTheCallersBytes) {
  test::TScratchDir dir;
  struct TJob {
    const char* what;
    Bytes onDisk;  // written as the job's file ("" path when empty and !file)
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
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      std::string path;
      if (jobs[k].file) {
        path = dir / ("job" + std::to_string(k));
        if (std::string(jobs[k].what) != "missing file") test::WriteBytes(path, jobs[k].onDisk);
      }
      paths.push_back(path);
    }
    TCompressionAhead ahead(paths);
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      if (!jobs[k].asked) continue;
      EXPECT_EQ(ahead.Compress(k, jobs[k].held), Compress(jobs[k].held)) << jobs[k].what;
    }
  }
}

TEST(CompressionAheadTest, StopsCleanlyWhateverWasAsked) {
  test::TScratchDir dir;
  std::vector<std::string> paths;
  for (int k = 0; k < 40; ++k) {
    paths.push_back(dir / ("f" + std::to_string(k)));
    test::WriteBytes(paths.back(), Content(static_cast<unsigned>(k), 20000));
  }
  for (const std::size_t asked : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
    TCompressionAhead ahead(paths);
    for (std::size_t k = 0; k < asked; ++k) {
      const Bytes held = Content(static_cast<unsigned>(k), 20000);
      EXPECT_EQ(ahead.Compress(k, held), Compress(held)) << k;
    }
  }  // the destructor stops the helper mid-list
}

}  // namespace
}  // namespace qvl
