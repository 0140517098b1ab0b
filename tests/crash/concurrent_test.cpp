// Two runs at once in one working directory, each on its own file system: each
// takes a log file of its own, their temporary files never collide, and both end
// as they would have alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/crash_fixture.h"
#include "support/fs_checker.h"

namespace qvl::test {
namespace {

TEST(ConcurrentRunsTest, TwoRunsInOneDirectoryDoNotDisturbEachOther) {
  TScratchDir dir;
  for (const char* run : {"one", "two"}) {
    BuildGame(dir / (std::string(run) + "/"), 3, 8);
    WriteFile(dir / (std::string(run) + "/grow.bin"), FileContent(60, run[0], 20000));
    // Every archive is rebuilt through a temporary file in the working directory.
    WriteFile(dir / (std::string(run) + ".txt"),
              "mountfs " + std::string(run) + "/game\n-r data/a0/f1.bin, " + run + "/grow.bin\n" +
                  "-del data/a1/f2.bin\n-a|2 new.bin|c, " + run + "/grow.bin\n");
  }
  const TSnapshot pristine = SnapshotTree(dir.Path());
  const int rounds = Repetitions("QUARVEL_CONCURRENT_ROUNDS", 12, 4);
  int overlapped = 0;  // rounds in which both runs held a log at once
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* run : {"one", "two"}) {
      std::filesystem::remove_all(dir / run);
      for (const auto& [path, content] : pristine)
        if (path.rfind(std::string(run) + "/", 0) == 0) WriteFile(dir / path, content);
    }
    // The logs of the round before would pass for this round's.
    for (const char* log : {"quarvel0.log", "quarvel1.log"}) std::filesystem::remove(dir / log);
    const int a = StartProgram(ProgramPath(), {"one.txt"}, dir.Path(), {}, dir / "one.out");
    const int b = StartProgram(ProgramPath(), {"two.txt"}, dir.Path(), {}, dir / "two.out");
    ASSERT_EQ(WaitProgram(a), 0) << ReadFile(dir / "one.out");
    ASSERT_EQ(WaitProgram(b), 0) << ReadFile(dir / "two.out");

    // Two logs, one per run, each with its own run's lines only. On a busy
    // machine the second run may start only after the first has ended; it then
    // takes the first run's log name over, as any later run does.
    const std::string log0 = ReadFile(dir / "quarvel0.log");
    const bool firstIsOne = log0.find("one.txt") != std::string::npos;
    EXPECT_NE(firstIsOne, log0.find("two.txt") != std::string::npos) << log0;
    if (std::filesystem::exists(dir / "quarvel1.log")) {
      ++overlapped;
      const std::string log1 = ReadFile(dir / "quarvel1.log");
      EXPECT_NE(log1.find(firstIsOne ? "two.txt" : "one.txt"), std::string::npos) << log1;
      EXPECT_EQ(log1.find(firstIsOne ? "one.txt" : "two.txt"), std::string::npos) << log1;
    }

    for (const char* run : {"one", "two"}) {
      const std::string game = dir / (std::string(run) + "/game/");
      const auto problems = CheckFileSystem(game);
      EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
      EXPECT_EQ(ReadEntryData(game + "zdata_00.big", "data/a0/f1.bin"),
                FileContent(60, run[0], 20000));
      const auto names = EntryNames(game + "zdata_01.big");
      EXPECT_EQ(std::count(names.begin(), names.end(), "data/a1/f2.bin"), 0);
      EXPECT_EQ(EntryNames(game + "zdata_02.big").back(), "new.bin");
    }
    EXPECT_TRUE(Leftovers(dir.Path()).empty()) << ::testing::PrintToString(Leftovers(dir.Path()));
    if (HasFailure()) return;
  }
  std::printf("concurrent rounds: %d, both runs at once in %d\n", rounds, overlapped);
}

}  // namespace
}  // namespace qvl::test
