// End-to-end: program entry, banner, usage, log file and exit statuses.
#include <gtest/gtest.h>

#include "support/cli_runner.h"

namespace qvl::test {
namespace {

class EntryTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Builtin() const { return GetParam(); }
  TRunResult Quarvel(const std::vector<std::string>& args) {
    return RunProgram(ProgramPath(Builtin()), args, dir_.Path());
  }
  std::string Log(int n = 0) { return ReadFile(dir_ / ("quarvel" + std::to_string(n) + ".log")); }
  TScratchDir dir_;
};

TEST_P(EntryTest, NoArgumentsPrintsUsageAndExitsOne) {
  const auto r = Quarvel({});
  EXPECT_EQ(r.Status, 1);
  const std::string banner = Builtin() ? "Quarvel v.4.8 [02.05.06] BETA\r\n\r\n"
                                       : "Quarvel v.4.9.1200 [10/15/06] BETA\r\n\r\n";
  EXPECT_EQ(r.Stdout.substr(0, ConsoleText(banner).size()), ConsoleText(banner));
  const auto usageAt = r.Stdout.find(ConsoleText("Please specify a script file\n\r\nUsage\r\n"));
  ASSERT_NE(usageAt, std::string::npos) << r.Stdout;
  const std::string tail =
      Builtin()
          ? " $dir_fm06$ (FIFA Manager 06), $dir_fifa2005$, $dir_tcm2005$, $dir_uefa2005$ \r\n"
            " $mydocumentsfolder$ (User's My Documents folder)\r\n\n"
          : " $dir_fifa07$ - FIFA 07 installation directory\r\n"
            " $mydocumentsfolder$ (User's My Documents folder)\r\n\n";
  ASSERT_GE(r.Stdout.size(), ConsoleText(tail).size());
  EXPECT_EQ(r.Stdout.substr(r.Stdout.size() - ConsoleText(tail).size()), ConsoleText(tail));
  // The log holds the banner only; quarvel-builtin's parser start-up line is visible.
  EXPECT_EQ(Log(), banner + "\r\n" + (Builtin() ? "Initalizing parser\r\n" : ""));
}

TEST_P(EntryTest, EmptyFirstArgument) {
  const auto r = Quarvel({""});
  if (Builtin()) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Stdout.find("Please specify a script file"), std::string::npos);
  } else {
    // One argument: script mode, with an empty path that names no file; nothing ran.
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Stdout.find("     WARNING File not found: \n"), std::string::npos) << r.Stdout;
  }
}

TEST_P(EntryTest, LogThatCannotBeCreatedEndsTheRun) {
  const auto r =
      RunProgram(ProgramPath(Builtin()), {"x"}, dir_.Path(), {{"QUARVEL_FAULT", "create:1"}});
  EXPECT_EQ(r.Stdout, "Failed opening log file!\n");
  EXPECT_EQ(r.Status, 2);
}

TEST_P(EntryTest, HelpAndVersionFlags) {
  const auto none = Quarvel({});
  const std::string first = ConsoleText("Please specify a script file\n");
  const auto usageAt = none.Stdout.find(first);
  ASSERT_NE(usageAt, std::string::npos) << none.Stdout;
  const std::string usage = none.Stdout.substr(usageAt + first.size());
  TScratchDir quiet;  // where no log may appear
  for (const char* flag : {"-h", "--help", "-?", "/?"}) {
    const auto r = RunProgram(ProgramPath(Builtin()), {flag}, quiet.Path());
    EXPECT_EQ(r.Status, 0) << flag;
    EXPECT_EQ(r.Stdout, usage) << flag;  // the usage text alone, byte for byte
  }
  const auto version = RunProgram(ProgramPath(Builtin()), {"--version"}, quiet.Path());
  EXPECT_FALSE(Exists(quiet / "quarvel0.log"));
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Stdout,
            Builtin() ? "Quarvel v.4.8 [02.05.06] BETA\n" : "Quarvel v.4.9.1200 [10/15/06] BETA\n");
  // A file of that name is a script as before; with more arguments a flag is no flag.
  WriteFile(dir_ / "-h", "set $x$, 1\r\n");
  const auto script = Quarvel({"-h"});
  EXPECT_EQ(script.Status, 0);
  EXPECT_NE(script.Stdout.find("Statisics"), std::string::npos) << script.Stdout;
  EXPECT_EQ(Quarvel({"--help", "x"}).Stdout.find("Usage"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Editions, EntryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "builtin" : "quarvel"; });

}  // namespace
}  // namespace qvl::test
