// End-to-end: Ctrl-C. A run asked to stop ends at its next safe point with
// "Interrupted" (exit status 2), leaves no temporary file behind, and has changed
// nothing of the user's but whole files. The request is injected at every safe
// point of a run in turn (the fault "interrupt"), and once as a real signal (on
// Windows, a real Ctrl-C in the run's console). Both programs are run.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/cli_runner.h"
#include "support/crash_fixture.h"
#include "support/edition_test.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

struct TInterruptCase {
  const char* Name;
  std::function<void(const std::string& dir)> Setup;
  std::vector<std::string> Args;
  // What the tree may hold after a stop at safe point n (1-based), given the tree
  // before the run and after an undisturbed one.
  std::function<void(int n, const TSnapshot& before, const TSnapshot& done, const TSnapshot& now)>
      Check;
};

bool NoTemporaries(const TSnapshot& tree) {
  for (const auto& [name, content] : tree) {
    const std::string base = std::filesystem::path(name).filename().string();
    if (base.starts_with("~") || base.find(".quarvel-") != std::string::npos) return false;
  }
  return true;
}

TSnapshot WithoutLog(TSnapshot tree) {
  tree.erase("quarvel0.log");
  return tree;
}

const TInterruptCase kCases[] = {
    {"AddToAFileSystem",
     [](const std::string& dir) {
       BuildGame(dir, 2, 3);
       WriteFile(dir + "/mods/a.bin", std::string(5000, 'a'));
       WriteFile(dir + "/mods/b.fsh", MakeFsh("0123456789"));
       WriteFile(dir + "/mods/data[slash]a0[slash]f1.bin", std::string(4000, 'r'));
     },
     {"-ar", "game", "mods/*", "-c"},
     // Every safe point comes before the first archive is touched.
     [](int n, const TSnapshot& before, const TSnapshot&, const TSnapshot& now) {
       EXPECT_EQ(WithoutLog(now), WithoutLog(before)) << "stopped at " << n;
     }},
    {"CompressAMask",
     [](const std::string& dir) {
       for (char c : std::string("abcd")) WriteFile(dir + "/c/" + c + ".txt", std::string(3000, c));
     },
     {"-compress", "c/*.txt"},
     // The files before the stop are compressed, the others as they were.
     [](int n, const TSnapshot& before, const TSnapshot& done, const TSnapshot& now) {
       int k = 1;
       for (char c : std::string("abcd")) {
         const std::string name = std::string("c/") + c + ".txt";
         EXPECT_EQ(now.at(name), k < n ? done.at(name) : before.at(name)) << name << " at " << n;
         ++k;
       }
     }},
    {"DepackABigArchive",
     [](const std::string& dir) {
       WriteBytes(dir + "/mod.big",
                  BuildBig({{"one.txt", "1"}, {"two.txt", "22"}, {"three.txt", "333"}}));
     },
     {"-depackbig", "mod.big", "out"},
     [](int n, const TSnapshot&, const TSnapshot& done, const TSnapshot& now) {
       int k = 1;
       for (const char* name : {"out/one.txt", "out/two.txt", "out/three.txt"}) {
         if (k < n)
           EXPECT_EQ(now.at(name), done.at(name)) << name << " at " << n;
         else
           EXPECT_EQ(now.count(name), 0u) << name << " at " << n;
         ++k;
       }
     }},
};

class InterruptTest : public TEditionCaseTest<TInterruptCase> {};

TEST_P(InterruptTest, StopsAtEverySafePointCleanly) {
  const TInterruptCase& c = TestCase();
  TScratchDir first;
  c.Setup(first.Path());
  const TSnapshot before = SnapshotTree(first.Path());
  const auto counted =
      RunProgram(ProgramPath(Builtin()), c.Args, first.Path(), {{"QUARVEL_FAULT", "interrupt:0"}});
  ASSERT_EQ(counted.Status, 0) << counted.Stdout;
  const TSnapshot done = SnapshotTree(first.Path());
  const int points = FaultCounts(counted.Stderr)["interrupt"];
  ASSERT_GT(points, 0) << counted.Stderr;
  for (int n = 1; n <= points; ++n) {
    TScratchDir dir;
    c.Setup(dir.Path());
    const auto r = RunProgram(ProgramPath(Builtin()), c.Args, dir.Path(),
                              {{"QUARVEL_FAULT", "interrupt:" + std::to_string(n)}});
    EXPECT_EQ(r.Status, 2) << "stopped at " << n << "\n" << r.Stdout;
    EXPECT_NE(r.Stdout.find("     FATAL Interrupted\n"), std::string::npos) << r.Stdout;
    EXPECT_NE(ReadFile(dir / "quarvel0.log").find("FATAL ERRORS: 1"), std::string::npos);
    const TSnapshot now = SnapshotTree(dir.Path());
    EXPECT_TRUE(NoTemporaries(now)) << "stopped at " << n;
    c.Check(n, before, done, now);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptTest, EditionsAndCases(kCases),
                         EditionCaseName<TInterruptCase>);

class InterruptSignal : public TEditionTest {};

TEST_P(InterruptSignal, StopsAScriptThatWouldNeverEnd) {
  SKIP_ON_WINDOWS("the test sends a POSIX signal");
  WriteFile(dir_ / "loop.txt", "top\ngoto top\n");
  const std::string output = dir_ / "output.txt";
  const int pid = StartProgram(ProgramPath(Builtin()), {"loop.txt"}, dir_.Path(), {}, output);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // A run that ignored the request would loop for ever: end it, and fail.
  std::atomic<bool> ended = false;
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended) ::kill(pid, SIGKILL);
  });
  const int status = WaitProgram(pid);
  ended = true;
  watchdog.join();
  EXPECT_EQ(status, 2);
  const std::string shown = ReadFile(output);
  EXPECT_NE(shown.find("     FATAL Interrupted\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("FATAL ERRORS: 1"), std::string::npos) << shown;
}

// The console's Ctrl-C: the helper ctrl_c.exe (QUARVEL_CTRL_C) gives itself a
// console, starts the program on it, waits until the log shows the script has
// begun and presses Ctrl-C. Its exit status is the program's (100 and above: the
// helper's own failures, a program that did not end among them). Wine 8 cannot
// send Ctrl-Break (GenerateConsoleCtrlEvent fails with an invalid handle), so
// Ctrl-C stands for both: one handler serves them.
TEST_P(InterruptSignal, ConsoleCtrlCStopsAScriptThatWouldNeverEnd) {
  SKIP_ON_LINUX("a Windows console's control event (Linux gets a signal above)");
  const char* helper = std::getenv("QUARVEL_CTRL_C");
  ASSERT_NE(helper, nullptr) << "QUARVEL_CTRL_C names no helper (tools/test-windows.sh sets it)";
  WriteFile(dir_ / "loop.txt", "trace looping\ntop\ngoto top\n");
  const TRunResult r = RunProgram(
      helper, {"quarvel0.log", "looping", Shown(ProgramPath(Builtin())), "loop.txt"}, dir_.Path());
  EXPECT_EQ(r.Status, 2) << r.Stdout << r.Stderr;
  EXPECT_NE(r.Stdout.find("looping\n"), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("     FATAL Interrupted\n"), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("FATAL ERRORS: 1"), std::string::npos) << r.Stdout;
  EXPECT_NE(ReadFile(dir_ / "quarvel0.log").find("FATAL ERRORS: 1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Editions, InterruptSignal, ::testing::Values(false, true), EditionName);

}  // namespace
}  // namespace qvl::test
