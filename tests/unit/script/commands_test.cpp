// Commands that plan mounts, act on directories and the registry, or set the
// FSH hashing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "formats/random_hash.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "script_fixture.h"

namespace qvl::test {
namespace {

using Texts_ = std::vector<std::string>;

// Tests drive script lines through Run and check parser_ state and the messages that Texts returns
// for each kind.
class CommandsTest : public ScriptTest {};

// The first mountfs wins: FsRoot keeps game/ with a trailing separator, and the second only warns.
TEST_F(CommandsTest, MountFsOnlyOnce) {
  Run({"mountfs game", "mountfs other"});
  EXPECT_EQ(parser_.FsRoot, Path("game/"));
  EXPECT_EQ(Texts(ekWarning), (Texts_{"FS already mounted"}));
}

// Trace: a.big/one mounts; a.big/two is refused for its file, b.big/one for its identifier;
// missing.big is not found; createbig b.big fails as the file exists; new.big/five is created;
// new.big/six and other.big/five are refused; b.big with no identifier mounts with ""; createbig
// c.big then collides with that empty identifier.
TEST_F(CommandsTest, BigMountsAreUniqueByFileAndIdentifier) {
  test::WriteFile(Path("a.big"), "");
  test::WriteFile(Path("b.big"), "");
  Run({"mountbig a.big, one", "mountbig a.big, two", "mountbig b.big, one",
       "mountbig missing.big, three", "createbig b.big, four", "createbig new.big, five",
       "createbig new.big, six", "createbig other.big, five", "mountbig b.big", "createbig c.big"});
  EXPECT_EQ(Texts(ekWarning),
            (Texts_{Path("a.big") + " was mounted earlier as one",
                    "BigID 'one' was used earlier for " + Path("a.big"),
                    Path("missing.big") + " not found", Path("b.big") + " already exists",
                    Path("new.big") + " was mounted earlier as five",
                    "BigID 'five' was used earlier for " + Path("new.big"),
                    "BigID '' was used earlier for " + Path("b.big")}));
  ASSERT_EQ(parser_.BigMounts.size(), 3u);
  EXPECT_EQ(parser_.BigMounts[0].FileName, Path("a.big"));
  // IsNew is 0 for mountbig and 1 for createbig.
  EXPECT_EQ(parser_.BigMounts[0].IsNew, 0);
  EXPECT_EQ(parser_.BigMounts[1].FileName, Path("new.big"));
  EXPECT_EQ(parser_.BigMounts[1].BigID, "five");
  EXPECT_EQ(parser_.BigMounts[1].IsNew, 1);
  EXPECT_EQ(parser_.BigMounts[2].FileName, Path("b.big"));  // an empty identifier is allowed
  EXPECT_EQ(parser_.BigMounts[2].BigID, "");
}

// BhEnabled starts at 1; disablebh clears it even with an argument after it.
TEST_F(CommandsTest, DisableBhClearsTheSwitch) {
  EXPECT_EQ(parser_.BhEnabled, 1);
  Run({"disablebh now"});
  EXPECT_EQ(parser_.BhEnabled, 0);
}

// mkdir and rmdir act at once rather than planning tasks: backslashes become separators, every
// missing level is created, and the second rmdir of a finds nothing and warns. No file.txt exists
// yet, so mkdir makes a directory by that name.
TEST_F(CommandsTest, MkDirAndRmDirActAtOnce) {
  Run({"mkdir a\\b\\c", "rmdir a", "rmdir a", "mkdir " + Path("file.txt")});
  EXPECT_FALSE(platform::PathExists(Path("a")));
  EXPECT_EQ(Texts(ekDetail),
            (Texts_{Path("a/b/c/") + " successfully created", Path("a/") + " successfully deleted",
                    Path("file.txt/") + " successfully created"}));
  EXPECT_EQ(Texts(ekWarning), (Texts_{"Error deleting " + Path("a/")}));
  test::WriteFile(Path("f"), "x");
  // With f a regular file, mkdir f\g gives two warnings, the detailed reason and then the summary;
  // rmdir of the root and of a file are both refused, and f keeps its content.
  Run({"mkdir f\\g", "rmdir /", "rmdir f"});
  EXPECT_EQ(Texts(ekWarning).size(), 4u);
  EXPECT_EQ(Texts(ekWarning)[0].rfind("Failed creating " + Path("f/g/") + ": ", 0), 0u);
  EXPECT_EQ(Texts(ekWarning)[1], "Error creating " + Path("f/g/"));
  EXPECT_EQ(Texts(ekWarning)[2], "Error deleting " + Shown("/"));
  EXPECT_EQ(Texts(ekWarning)[3], "Error deleting " + Path("f/"));
  EXPECT_EQ(test::ReadFile(Path("f")), "x");
}

// A missing target directory is created and reported before copying; a target ending in *.* means
// that directory. The missing source warns, and the line with an empty source produces no message
// of any kind.
TEST_F(CommandsTest, CopyCreatesTheTargetDirectory) {
  test::WriteFile(Path("src/a.txt"), "A");
  test::WriteFile(Path("src/b.dat"), "B");
  test::WriteFile(Path("src/deep/c.txt"), "C");
  Run({"copy src\\a.txt, out\\x\\", "copy src\\*.txt, out\\y\\*.*", "copy src, out\\tree",
       "copy src\\missing.txt, out\\z", "copy , out"});
  EXPECT_EQ(test::ReadFile(Path("out/x/a.txt")), "A");
  EXPECT_EQ(test::ReadFile(Path("out/y/a.txt")), "A");
  EXPECT_FALSE(test::Exists(Path("out/y/b.dat")));
  EXPECT_EQ(test::ReadFile(Path("out/tree/deep/c.txt")), "C");
  EXPECT_EQ(Texts(ekStep), (Texts_{"Copying " + Path("src/a.txt") + " to " + Path("out/x/"),
                                   "Copying " + Path("src/*.txt") + " to " + Path("out/y/"),
                                   "Copying " + Path("src/") + " to " + Path("out/tree"),
                                   "Copying " + Path("src/missing.txt") + " to " + Path("out/z")}));
  EXPECT_EQ(Texts(ekDetail),
            (Texts_{Path("out/x/") + " does not exist. Creating...", "Copying successed",
                    Path("out/y/") + " does not exist. Creating...", "Copying successed",
                    "Copying successed"}));
  EXPECT_EQ(Texts(ekWarning), (Texts_{"Copying failed"}));
}

// Cases run in sequence on one parser, so each Mode is the state after that line: the two group
// modes draw a fresh 10-character hash, the others keep the old one, and an unknown keyword or an
// extra word leaves mode 5 from the case before.
TEST_F(CommandsTest, FshHashingModes) {
  struct Case {
    std::string Keyword;
    std::uint8_t Mode;
    bool NewHash;
  } cases[] = {
      {"off", 0, false},
      {"retrieve_only", 1, false},
      {"retrieve_and_random", 2, false},
      {"random_only", 3, false},
      {"group_random_only", 4, true},
      {"group_retrieve_and_random", 5, true},
      {"OFF", 5, false},  // unknown keywords change nothing
      {"off x", 5, false},
  };
  // The default mode 2 is the one named retrieve_and_random.
  EXPECT_EQ(parser_.FshHashing, 2);
  for (const auto& c : cases) {
    parser_.FshHash = "old";
    EXPECT_TRUE(Run({"fshhashing " + c.Keyword}).empty());
    EXPECT_EQ(parser_.FshHashing, c.Mode) << c.Keyword;
    if (c.NewHash) {
      EXPECT_EQ(parser_.FshHash.size(), 10u) << c.Keyword;
    } else {
      EXPECT_EQ(parser_.FshHash, "old") << c.Keyword;
    }
  }
  // Spaces around the argument are trimmed.
  Run({"fshhash  0x12345678 "});
  EXPECT_EQ(parser_.FshHash, "0x12345678");
}

// With seed 7, each of 200 draws is "0x" plus lowercase hex; more than 190 distinct values show
// the draws do not keep repeating.
TEST_F(CommandsTest, RandomFshHashIsTenCharacters) {
  std::set<std::string> seen;
  platform::RandSeed(7);
  for (int i = 0; i < 200; ++i) {
    const std::string hash = RandomFshHash();
    ASSERT_EQ(hash.size(), 10u);
    EXPECT_EQ(hash.substr(0, 2), "0x");
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef", 2), std::string::npos) << hash;
    seen.insert(hash);
  }
  EXPECT_GT(seen.size(), 190u);
}

// The root matches in any case, but the word "registry" must be lowercase: the Capital line stores
// nothing. integer{0x10} is stored as the text "16", and set reads Dir back through a key and
// value name in other cases.
TEST_F(CommandsTest, WriteStoresARegistryValueAtOnce) {
  parser_.SetVariable("$v$", "/games/fifa", false);
  Run({"write registry{hkey_current_user:Software\\Quarvel:Dir}, $v$",
       "write registry{HKEY_CURRENT_USER:Software\\Quarvel:Number}, integer{0x10}",
       "write Registry{HKEY_CURRENT_USER:Software\\Quarvel:Capital}, x",
       "write registry{HKEY_USERS:Software\\Quarvel:Other}, x",
       "set $back$, registry{HKEY_CURRENT_USER:SOFTWARE\\QUARVEL:dir}", "trace $back$"});
  EXPECT_EQ(Texts(ekTrace), (Texts_{"/games/fifa"}));
  EXPECT_EQ(platform::RegistryReadString("HKEY_CURRENT_USER", "Software\\Quarvel", "Number"), "16");
  EXPECT_EQ(platform::RegistryReadString("HKEY_CURRENT_USER", "Software\\Quarvel", "Capital"), "");
  if (test::WindowsUnderTest()) return;  // the rest looks at the Linux registry file
  // Elsewhere the registry is a .reg text file in the test directory, in the Windows export format
  // with CRLF line ends, holding only the writes that succeeded.
  EXPECT_EQ(test::ReadFile(Path("registry.reg")),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Quarvel]\r\n"
            "\"Dir\"=\"/games/fifa\"\r\n"
            "\"Number\"=\"16\"\r\n");
}

// The registry file's parent is a regular file, so the write must fail; unlike the warnings
// elsewhere, this failure throws out of Run.
TEST_F(CommandsTest, WriteFailureEndsTheRun) {
  SKIP_ON_WINDOWS("a registry file that cannot be written exists on Linux only");
  test::WriteFile(Path("blocker"), "");
  SetEnv("QUARVEL_REGISTRY", Path("blocker/registry.reg").c_str());
  try {
    Run({"write registry{HKEY_CURRENT_USER:Software\\Quarvel:Dir}, x"});
    FAIL();
  } catch (const EQuarvelError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Dir'");
  }
}

}  // namespace
}  // namespace qvl::test
