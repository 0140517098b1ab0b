// End-to-end: where quarvel-builtin, the earlier edition with its game table
// compiled in, behaves differently from quarvel.
#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

// Each test runs once per edition: the bool parameter picks the program, and true is the run named
// "builtin" below.
class EditionsTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Builtin() const { return GetParam(); }
  // Writes the text to s.qvl in the scratch directory and runs it with "s.qvl" as the first
  // argument, followed by any extra arguments; the result is also kept in last_ for Printed.
  TRunResult Script(const std::string& text, std::vector<std::string> extra = {}) {
    WriteFile(dir_ / "s.qvl", text);
    extra.insert(extra.begin(), "s.qvl");
    last_ = RunProgram(ProgramPath(Builtin()), extra, dir_.Path());
    return last_;
  }
  // Matches the text only where a newline follows it, so a line that merely starts with it does
  // not count.
  bool Printed(const std::string& line) const {
    return last_.Stdout.find(line + "\n") != std::string::npos;
  }
  TScratchDir dir_;
  TRunResult last_;
};

TEST_P(EditionsTest, ScriptPathFollowedByMoreArguments) {
  // The earlier edition runs any argument that names no operation as a script.
  Script("trace hello\n", {"-c"});
  // Only the builtin edition runs the script when "-c" follows its path, so "hello" appears for it
  // alone; both still exit with status 0.
  EXPECT_EQ(Printed("hello"), Builtin());
  EXPECT_EQ(last_.Status, 0);
}

TEST_P(EditionsTest, GameTypesAndConstants) {
  Script(
      "gametype fifa07\ntrace [$quarvel_ver_major$]\nset $quarvel_ver_major$, 5\n"
      "trace [$quarvel_ver_major$]\ngametype fm06\n");
  if (Builtin()) {
    // In the builtin edition, "gametype fifa07" prints neither a confirmation nor a missing-info
    // warning, while fm06 is still recognised.
    EXPECT_EQ(last_.Stdout.find("Game type is set to FIFA 07"), std::string::npos);
    EXPECT_FALSE(
        Printed("     WARNING Missing game info for 'fifa07'. Using default game type: fifa07"));
    EXPECT_TRUE(Printed("[$quarvel_ver_major$]"));  // no such variable built in
    EXPECT_TRUE(Printed("[5]"));                    // and no constants
    EXPECT_TRUE(Printed("     (Game type is set to FIFA Manager 06)"));
  } else {
    EXPECT_TRUE(Printed("     (Game type is set to FIFA 07)"));
    // Here the variable expands to 4, and the set to 5 leaves it unchanged because it is a
    // constant.
    EXPECT_TRUE(Printed("[4]"));
    EXPECT_FALSE(Printed("[5]"));
    EXPECT_TRUE(Printed("     (Game type is set to FIFA Manager 06)"));
  }
}

TEST_P(EditionsTest, NewFilesMoveOnAfterTwentyOrFiveHundred) {
  BuildFileSystem(dir_ / "game/", {{1, {{"first.bin", "f"}}}});
  for (int i = 0; i < 21; ++i) WriteFile(dir_ / ("mods/n" + std::to_string(100 + i) + ".bin"), "n");
  Script("mountfs game\n-a *, mods/n*.bin\n");
  // Archive 1 starts with first.bin. The builtin edition moves on after 20 additions, leaving 1 +
  // 20 = 21 and putting the 21st new file in zdata_02.big. The other edition keeps all of them (1
  // + 21 = 22).
  EXPECT_EQ(EntryNames(dir_ / "game/zdata_01.big").size(), Builtin() ? 21u : 22u);
  EXPECT_EQ(Exists(dir_ / "game/zdata_02.big"), Builtin());
  // This progress line comes from the non-builtin edition only.
  EXPECT_EQ(Printed("  Finding last file position"), !Builtin());
  EXPECT_TRUE(CheckFileSystem(dir_ / "game/").empty());
}

TEST_P(EditionsTest, HashingOfACompressedImage) {
  BuildFileSystem(dir_ / "game/", {{0, {{"t.fsh", MakeFsh("a,0x11111111")}}}});
  WriteFile(dir_ / "mods/t.fsh", LiteralCompressed(MakeFsh("b,0x22222222")));
  Script("mountfs game\nfshhashing retrieve_only\n-r *, mods/t.fsh\n");
  const auto report = last_.Stdout.find("     (t.fsh hashing: 0x11111111)");
  const auto copy = last_.Stdout.find("     (Creating temporary file for t.fsh)");
  ASSERT_NE(report, std::string::npos) << last_.Stdout;
  ASSERT_NE(copy, std::string::npos);
  // The builtin edition reports the retrieved hash before it creates the temporary copy, and the
  // other edition reports it after.
  EXPECT_EQ(report < copy, Builtin());
  EXPECT_EQ(Printed("     (Decompressing t.fsh)"), !Builtin());
  const std::string stored = ReadEntryData(dir_ / "game/zdata_00.big", "t.fsh");
  if (Builtin()) {
    // The earlier edition hashes a decoded copy and stores the data as it came.
    EXPECT_EQ(stored, LiteralCompressed(MakeFsh("b,0x22222222")));
  } else {
    // The new image keeps its own first field "b" but takes the hash of the image it replaces.
    EXPECT_EQ(FshHashText(stored), "b,0x11111111");  // stored decompressed, hashed
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, EditionsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "builtin" : "quarvel"; });

}  // namespace
}  // namespace qvl::test
