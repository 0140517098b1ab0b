/*
 * Tests the functions that turn a command line into script lines: the mount line for a directory
 * or a .big archive, the hashing and game-type lines, and the add, extract and delete commands
 * with their switches.
 */
#include "app/operation_lines.h"

#include <gtest/gtest.h>

#include "edition/edition.h"

namespace qvl {
namespace {

TEST(OperationLines, AddWithArchiveNumberOnFileSystem) {
  // The ":" of the switch becomes "|", and the expected add line carries both "|5" and "|c" after
  // "*".
  const TArgs args{"-a:5", "/game/", "/mods/*.fsh", "-c"};
  EXPECT_TRUE(CompressSwitch(args));
  EXPECT_EQ(AddReplaceLines(SwitchAsCommand(args[0]), "/game/", "/mods/*.fsh", true, true, false),
            (TLines{"mountfs /game/", "fshhashing random_only", "-a|5 *|c, /mods/*.fsh"}));
}

TEST(OperationLines, AddOnBigArchive) {
  EXPECT_EQ(AddReplaceLines("-a", "/x/data.big", "/mods/a.bin", false, false, true),
            (TLines{"mountbig /x/data.big, big01", "-a *, /mods/a.bin, big01"}));
  EXPECT_EQ(SwitchAsCommand("-ar:12"), "-ar|12");
}

TEST(OperationLines, CompressSwitchOnlyAsFourthOrFifthArgument) {
  struct Case {
    TArgs args;
    bool compress;
  } cases[] = {
      {{"-a", "t", "s", "-c"}, true},
      {{"-a", "t", "s", "-gametype=fifa06", "-c"}, true},
      {{"-a", "t", "s", "x", "y", "-c"}, false},
      {{"-a", "t", "s", "-C"}, false},
      {{"-a", "t", "-c"}, false},
  };
  // Six arguments, "-C", or "-c" as the third argument all give false.
  for (const auto& c : cases) EXPECT_EQ(CompressSwitch(c.args), c.compress) << c.args.size();
}

// Names pass through unchanged, $ and backslash included. The extract line joins its parts with
// bare commas, while the delete line uses ", big01". With neither mount, no lines are produced.
TEST(OperationLines, ExtractAndDeleteCopyNamesAsTyped) {
  EXPECT_EQ(ExtractDeleteLines(true, "/game/", "data/$x$.fsh", "out\\a.fsh", true, false),
            (TLines{"mountfs /game/", "-e data/$x$.fsh,out\\a.fsh"}));
  EXPECT_EQ(ExtractDeleteLines(false, "/game/", "a.bin", "", true, false),
            (TLines{"mountfs /game/", "-del a.bin"}));
  EXPECT_EQ(ExtractDeleteLines(false, "/b.big", "a.bin", "", false, true),
            (TLines{"mountbig /b.big, big01", "-del a.bin, big01"}));
  EXPECT_EQ(ExtractDeleteLines(true, "/b.big", "a.bin", "o", false, true),
            (TLines{"mountbig /b.big, big01", "-e a.bin,o,big01"}));
  EXPECT_TRUE(ExtractDeleteLines(true, "/none", "a", "b", false, false).empty());
}

TEST(OperationLines, OptionsAreReadWithoutRegardToCase) {
  // The first matching option wins regardless of case, so fm06 is never read. An empty value reads
  // the same as a missing option.
  const TArgs args{"-fix", "/g/", "-GAMETYPE=fifa06", "-gametype=fm06"};
  EXPECT_EQ(GetOptionValue(args, "gametype"), "fifa06");
  EXPECT_EQ(GetOptionValue(args, "fshhashing"), "");
  EXPECT_EQ(GetOptionValue({"-fix", "-gametype="}, "gametype"), "");
}

TEST(OperationLines, CreateFsAndFix) {
  const TArgs args{"-createfs", "/g/", "/src/*", "-gametype=fifa06", "-fshhashing=off"};
  // The two builds expect different lines. With the built-in table, fshhashing=off and the game
  // type do not reach CreateFsLines' output and no |c is added. FixLines then empties fifa06 but
  // keeps fm06.
  if constexpr (kBuiltinGameTable) {
    EXPECT_EQ(CreateFsLines("/g/", "/src/*", args),
              (TLines{"mountfs /g/", "fshhashing random_only", "-a *,/src/*"}));
    EXPECT_EQ(FixLines({"-fix", "/g/", "-GAMETYPE=fifa06"}), (TLines{"gametype "}));
    EXPECT_EQ(FixLines({"-fix", "/g/", "-gametype=fm06"}), (TLines{"gametype fm06"}));
  } else {
    EXPECT_EQ(CreateFsLines("/g/", "/src/*", args),
              (TLines{"mountfs /g/", "fshhashing off", "gametype fifa06", "-a *|c,/src/*"}));
    EXPECT_EQ(CreateFsLines("/g/", "/src/*", {"-createfs", "/g/", "/src/*"}),
              (TLines{"mountfs /g/", "fshhashing random_only", "-a *|c,/src/*"}));
    EXPECT_EQ(FixLines({"-fix", "/g/", "-GAMETYPE=fifa06"}), (TLines{"gametype fifa06"}));
    EXPECT_TRUE(FixLines({"-fix", "/g/"}).empty());
  }
  EXPECT_EQ(CreateBigLines("/n.big", "/s/*"),
            (TLines{"mountbig /n.big, big01", "-a *, /s/*, big01"}));
}

}  // namespace
}  // namespace qvl
