// End-to-end: command lines that cannot mean what they say are refused before
// anything changes (a misspelt operation, a mask the shell expanded), and
// -strict turns warnings into a failed run for batch files.
#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "support/crash_fixture.h"
#include "support/edition_test.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

class CommandLineTest : public TEditionTest {
 protected:
  bool HasStatistics() const { return last_.Stdout.find("\nStatisics \n") != std::string::npos; }
  // Every file but the run's log.
  TSnapshot Files() const {
    TSnapshot files = SnapshotTree(dir_.Path());
    std::erase_if(files, [](const auto& f) { return f.first.find(".log") != std::string::npos; });
    return files;
  }
  // A game, a mod archive and two textures to add.
  void MakeFiles() {
    BuildFileSystem(P("game/"), {{0, {{"a.bin", "aa"}}}});
    WriteBytes(P("mod.big"), BuildBig({{"m.bin", "mm"}}));
    WriteFile(P("textures/t1.fsh"), std::string(300, '1'));
    WriteFile(P("textures/t2.fsh"), std::string(300, '2'));
  }
};

TEST_P(CommandLineTest, RefusedCommandLinesChangeNothing) {
  MakeFiles();
  const std::string mask =
      "(nothing was done; put a file mask in quotes, as in \"*.fsh\", so "
      "that the shell does not expand it)";
  struct Case {
    std::vector<std::string> args;
    std::string fatal;
  } cases[] = {
      // A mask the shell expanded: every file after the first is surplus, and so is -c.
      {{"-a", "mod.big", "textures/t1.fsh", "textures/t2.fsh", "-c"},
       "Too many operands for -a: textures/t2.fsh " + mask},
      {{"-ar:1", "game", "textures/t1.fsh", "textures/t2.fsh"},
       "Too many operands for -ar:1: textures/t2.fsh " + mask},
      {{"-compress", "textures/t1.fsh", "textures/t2.fsh"},
       "Too many operands for -compress: textures/t2.fsh " + mask},
      {{"-fix", "game", "mod.big", "-gametype=fifa06", "textures/t1.fsh"},
       "Too many operands for -fix: mod.big textures/t1.fsh " + mask},
      {{"-e", "game", "a.bin", "out.bin", "textures/t1.fsh", "-backup=bk"},
       "Too many operands for -e: textures/t1.fsh " + mask},
      // An option the program does not know, where an operand cannot stand.
      {{"-a", "game", "textures/t1.fsh", "-C"}, "Unknown option -C"},
      {{"-createfs", "game", "textures/*", "-gametyp=fifa06"}, "Unknown option -gametyp=fifa06"},
      // Misspelt operations.
      {{"-add", "game", "textures/t1.fsh"}, "Unknown operation -add"},
      {{"-replace", "mod.big", "textures/t1.fsh", "-c"}, "Unknown operation -replace"},
      {{"-a:", "game", "textures/t1.fsh"}, "Unknown operation -a:"},
      {{"-a:x", "game", "textures/t1.fsh"}, "Unknown operation -a:x"},
      {{"-ra", "game", "textures/t1.fsh"}, "Unknown operation -ra"},
      {{"-gametype=fifa06", "-fix", "game"}, "Unknown operation -gametype=fifa06"},
      {{"-strict", "-add"}, "Unknown operation -add"},  // alone: no script of that name is tried
  };
  for (const auto& c : cases) {
    MakeFiles();
    const TSnapshot before = Files();
    Quarvel(c.args);
    EXPECT_TRUE(Printed("     FATAL " + c.fatal)) << c.args[0] << "\n" << last_.Stdout;
    EXPECT_EQ(last_.Stdout.find("WARNING"), std::string::npos) << last_.Stdout;
    EXPECT_FALSE(HasStatistics()) << c.args[0];
    EXPECT_EQ(last_.Status, 2) << c.args[0];
    EXPECT_TRUE(Files() == before) << c.args[0];
    EXPECT_NE(ReadFile(dir_ / "quarvel0.log").find("     FATAL " + c.fatal + "\r\n"),
              std::string::npos);
  }
}

TEST_P(CommandLineTest, OperationsWithOptionsAmongTheirOperandsStillRun) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"-a", "mod.big", "textures/*.fsh", "-c"}},  // the mask quoted: the program expands it
      {{"-ar:1", "game", "textures/t1.fsh", "-gametype=fifa06", "-c"}},
      {{"-backup=bk", "-r", "game", "textures/t1.fsh"}},
      {{"-l", "game", "list.txt", "-FSHHASHING=off"}},
      {{"-fix", "game", "-gametype=fifa06"}},
  };
  for (const auto& c : cases) {
    MakeFiles();
    Quarvel(c.args);
    EXPECT_EQ(last_.Status, 0) << c.args[0] << "\n" << last_.Stdout;
    EXPECT_EQ(last_.Stdout.find("     FATAL"), std::string::npos) << last_.Stdout;
    if (&c != &cases[0]) continue;
    EXPECT_EQ(EntryNames(P("mod.big")), (std::vector<std::string>{"m.bin", "t1.fsh", "t2.fsh"}));
    EXPECT_EQ(ReadEntryData(P("mod.big"), "t2.fsh").substr(0, 2), "\x10\xFB");
  }
}

TEST_P(CommandLineTest, AFileNamedLikeASwitchIsStillAScript) {
  WriteFile(dir_ / "-add", "trace ran\r\n");
  Quarvel({"-add"});
  EXPECT_TRUE(Printed("ran")) << last_.Stdout;
  EXPECT_EQ(last_.Status, 0);
}

TEST_P(CommandLineTest, StrictEndsARunThatWarnedWithStatusThree) {
  MakeFiles();
  WriteFile(P("mods/n.bin"), "new");
  // The second task warns (its file is missing); the first is carried out and stays.
  WriteFile(P("s.qvl"), "mountfs game\r\n-a *, mods/n.bin\r\n-a *, mods/none.bin\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string archive;  // what the run changed, and is not undone
    std::size_t entries;
  } cases[] = {
      {{"s.qvl"}, 0, "game/zdata_00.big", 2},
      {{"-strict", "s.qvl"}, 3, "game/zdata_00.big", 2},
      {{"s.qvl", "-strict"}, 3, "game/zdata_00.big", 2},  // the option may follow the script
      {{"-a", "mod.big", "mods/none.bin", "-strict"}, 3, "mod.big", 1},
      {{"-strict", "-a", "mod.big", "mods/n.bin", "-c"}, 0, "mod.big", 2},  // no warning
      {{"-strict", "-makeover", "none.big"}, 2, "mod.big", 1},              // a fatal error stays 2
  };
  for (const auto& c : cases) {
    MakeFiles();
    Quarvel(c.args);
    EXPECT_EQ(last_.Status, c.status) << c.args[0] << "\n" << last_.Stdout;
    EXPECT_TRUE(HasStatistics()) << c.args[0];
    EXPECT_EQ(EntryNames(P(c.archive)).size(), c.entries) << c.args[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, CommandLineTest, ::testing::Values(false, true), EditionName);

}  // namespace
}  // namespace qvl::test
