// End-to-end: -dryrun on every operation and on a script run. A dry run prints
// its plan on standard output and leaves the whole working tree as it was, byte
// for byte, without a log file; the figures it gives are those of the real run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/cli_runner.h"
#include "support/crash_fixture.h"
#include "support/edition_test.h"
#include "support/fs_fixture.h"
#include "support/scratch.h"

namespace qvl::test {
namespace {

namespace fs = std::filesystem;

class DryRunTest : public TEditionTest {
 protected:
  // A dry run, with the file layer counting every write, creation, rename and
  // flush it makes anywhere (on standard error at the end): there must be none.
  void DryRun(const std::vector<std::string>& args) {
    last_ = RunProgram(ProgramPath(Builtin()), args, dir_.Path(), {{"QUARVEL_FAULT", "write:0"}});
    const std::map<std::string, int> counts = FaultCounts(last_.Stderr);
    EXPECT_FALSE(counts.empty()) << last_.Stderr;
    for (const auto& [kind, count] : counts) {
      if (kind == "interrupt") continue;  // Ctrl-C's safe points are no file operations
      EXPECT_EQ(count, 0) << args[0] << ": " << kind;
    }
  }
  // Every file (with its bytes) and every directory below the scratch directory.
  TSnapshot Tree() const {
    TSnapshot tree = SnapshotTree(dir_.Path());
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path()))
      if (entry.is_directory()) tree[fs::relative(entry.path(), dir_.Path()).string() + "/"] = "";
    return tree;
  }
  // A game (zdata_00.big and zdata_01.big, three files each), a separate archive
  // and the files of a mod.
  void BuildWorld() {
    BuildGame(dir_.Path(), 2, 3);
    BuildFileSystem(P("other/"), {{0, {{"x/one.bin", std::string(700, 'o')}}}});
    fs::rename(dir_ / "other/zdata_00.big", dir_ / "lone.big");
    fs::remove_all(dir_ / "other");
    WriteFile(P("mod/new.bin"), std::string(5000, 'n'));
    WriteFile(P("mod/small.bin"), std::string(100, 's'));
    WriteFile(P("mod/big.bin"), std::string(9000, 'b'));
    WriteFile(P("fsh/kit.fsh"), MakeFsh("0123456789abcdef"));
  }
  // The figures of the plan, checked against the files the real run leaves:
  // "<name> would be ... (<n> bytes written[, <m> bytes afterwards])". Names
  // without a directory are those of the file system in fsDir.
  void ExpectFiguresOf(const std::string& plan, const std::string& fsDir) {
    static const char* const kKinds[] = {"rebuilt", "changed in place", "created", "rewritten",
                                         "written"};
    // The digits at the start of text, or "".
    const auto number = [](const std::string& text) {
      std::size_t n = 0;
      while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
      return text.substr(0, n);
    };
    int checked = 0;
    std::istringstream lines(plan);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("Dry run: ");
      if (at == std::string::npos) continue;
      const std::size_t pathEnd = line.find(' ', at + 9);
      if (pathEnd == std::string::npos) continue;
      std::string path = line.substr(at + 9, pathEnd - at - 9);
      const std::string rest = line.substr(pathEnd);
      std::string kind;
      for (const char* k : kKinds)
        if (rest.rfind(std::string(" would be ") + k, 0) == 0) {
          kind = k;
          break;
        }
      const std::size_t open = rest.find('(');
      if (kind.empty() || open == std::string::npos) continue;
      const std::string figures = rest.substr(open + 1);
      const std::string written = number(figures);
      const std::string tail = figures.substr(written.size());
      if (written.empty() || tail.rfind(" bytes written", 0) != 0) continue;
      std::string size = written;
      if (tail.rfind(" bytes written, ", 0) == 0) {
        const std::string after = number(tail.substr(16));
        if (!after.empty() && tail.compare(16 + after.size(), 18, " bytes afterwards)") == 0)
          size = after;
      }
      if (path.find_first_of("/\\") == std::string::npos) path = P(fsDir + path);
      if (kind == "created" && path.size() > 8 && path.compare(path.size() - 8, 8, "fifa.fat") == 0)
        continue;  // rewritten again later in the same run
      ASSERT_TRUE(Exists(path)) << path << "\n" << plan;
      EXPECT_EQ(std::to_string(ReadFile(path).size()), size) << line;
      ++checked;
    }
    EXPECT_GT(checked, 0) << plan;
  }
};

TEST_P(DryRunTest, EveryOperationPlansAndChangesNothing) {
  // quarvel's listing starts with a header line.
  const std::string listing = Builtin() ? "the listing (6 lines)" : "the listing (7 lines)";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> plan;  // lines after "Dry run: ", with the scratch path as @
    std::string fsDir;              // where names of the plan without a directory lie
    bool figures = false;           // the real run is made, and must match the plan's sizes
  } cases[] = {
      {{"-a", "game", "mod/new.bin", "-c"},
       {"zdata_01.big would be rebuilt (", "  add new.bin (",
        "fifa.fat would be rewritten with 7 entries (",
        "zdata_00.bh would be written (40 bytes written)"},
       "game/",
       true},
      {{"-del", "game", "data/a0/f1.bin"},
       {"zdata_00.big would be rebuilt (", "  delete data/a0/f1.bin",
        "fifa.fat would be rewritten with 5 entries ("},
       "game/",
       true},
      // The hash an FSH image gets is chosen at random in each run, so the
      // compressed size may differ from the real run's by a few bytes.
      {{"-ar", "game", "fsh/kit.fsh", "-c"},
       {"zdata_01.big would be rebuilt (", "  add kit.fsh ("},
       "game/"},
      {{"-e", "game", "data/a1/f2.bin", "out.bin"},
       {"zdata_01.big would not be changed", "  extract data/a1/f2.bin to @out.bin (3194 bytes)"},
       ""},
      {{"-ar", "lone.big", "mod/small.bin"},
       {"@lone.big would be rebuilt (", "  add small.bin (100 bytes)"},
       "",
       true},
      {{"-makeover", "lone.big"},
       {"@lone.big would be rebuilt (1024 bytes written, 1024 bytes afterwards)"},
       "",
       true},
      {{"-createbig", "fresh.big", "mod/*"},
       {"@fresh.big would be created (", "  add big.bin (9000 bytes)",
        "  add new.bin (5000 bytes)"},
       "",
       true},
      {{"-createfs", "newgame", "mod/new.bin"},
       {"would create directory @newgame/",
        "@newgame/fifa.fat would be created empty (1628 bytes written)",
        "zdata_01.big would be created (", "fifa.fat would be rewritten with 1 entries ("},
       "newgame/",
       true},
      {{"-fix", "game"},
       {"fifa.fat would be rewritten with 6 entries (1748 bytes written)"},
       "game/",
       true},
      {{"-depackfs", "game", "unpacked"},
       {"would create directory @unpacked/",
        "the 3 files of @game/zdata_00.big would be extracted to @unpacked/ ("},
       ""},
      {{"-depackbig", "lone.big", "unpacked"},
       {"the 1 files of @lone.big would be extracted to @unpacked/ (700 bytes written)"},
       ""},
      {{"-l", "game", "list.txt"}, {listing + " would be written to @list.txt ("}, ""},
      {{"-compress", "mod/*"},
       {"would compress @mod/big.bin (9000 bytes, ", "would compress @mod/small.bin (100 bytes, "},
       ""},
  };
  for (const Case& c : cases) {
    BuildWorld();
    const TSnapshot before = Tree();
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, "-dryrun");  // the option may stand anywhere
    DryRun(args);
    const std::string plan = last_.Stdout;
    EXPECT_EQ(last_.Status, 0) << c.args[0] << "\n" << plan;
    EXPECT_EQ(Tree(), before) << c.args[0] << " changed the tree";
    EXPECT_TRUE(Printed("Dry run: nothing on disk is changed, and no log file is written")) << plan;
    EXPECT_NE(plan.find("Dry run: in all "), std::string::npos) << plan;
    EXPECT_NE(plan.find("\nStatisics \n"), std::string::npos) << plan;
    for (std::string expected : c.plan) {
      for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@')) {
        const std::size_t end = std::min(expected.find(' ', at), expected.size());
        expected.replace(at, end - at, P(expected.substr(at + 1, end - at - 1)));
      }
      EXPECT_NE(plan.find("Dry run: " + expected), std::string::npos)
          << c.args[0] << ": " << expected << "\n"
          << plan;
    }
    // The real run: the figures hold, and it leaves what the plan announced.
    if (c.figures) {
      Quarvel(c.args);
      EXPECT_EQ(last_.Status, 0) << last_.Stdout;
      ExpectFiguresOf(plan, c.fsDir);
    }
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
  }
}

TEST_P(DryRunTest, ScriptRunSaysWhatItsCommandsWouldDo) {
  BuildWorld();
  fs::create_directories(dir_ / "gone");
  WriteFile(P("gone/file.txt"), "still here");
  // In place: smaller data over data/a0/f1.bin; a rebuild: larger data for data/a1/f0.bin.
  const std::string script =
      "backup bk\n"
      "mkdir made\n"
      "rmdir gone\n"
      "copy mod\\new.bin, copies\\new.bin\n"
      "mountfs game\n"
      "-r data/a0/f1.bin, mod\\small.bin\n"
      "-r data/a1/f0.bin, mod\\big.bin\n"
      "-e data/a1/f2.bin, extracted\\f2.bin\n"
      "write registry{HKEY_CURRENT_USER:Software\\QuarvelDryRun:Mod}, kits\n";
  TTestRegistry registry(dir_.Path());
  registry.Forget("HKEY_CURRENT_USER\\Software\\QuarvelDryRun");
  WriteFile(P("script.txt"), script);
  const TSnapshot before = Tree();
  DryRun({"-dryrun", "script.txt"});
  const std::string plan = last_.Stdout;
  EXPECT_EQ(last_.Status, 0) << plan;
  EXPECT_EQ(Tree(), before);
  for (const std::string& expected : {
           "a backup of this run would be kept in " + P("bk/"),
           "would create directory " + P("made/"),
           "would delete directory " + P("gone/"),
           "would copy " + P("mod/new.bin") + " to " + P("copies/new.bin"),
           std::string("zdata_00.big would be changed in place ("),
           std::string("  replace data/a0/f1.bin (100 bytes)"),
           std::string("zdata_01.big would be rebuilt ("),
           std::string("  replace data/a1/f0.bin (9000 bytes)"),
           "  extract data/a1/f2.bin to " + P("extracted/f2.bin") + " (3194 bytes)",
           std::string("would write \"kits\" to the registry: HKEY_CURRENT_USER\\Software\\"
                       "QuarvelDryRun, value Mod"),
       })
    EXPECT_NE(plan.find("Dry run: " + expected), std::string::npos) << expected << "\n" << plan;
  // The real run leaves the archives as large as the plan said.
  Quarvel({"script.txt"});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  ExpectFiguresOf(plan, "game/");
  EXPECT_TRUE(Exists(P("made")));
  EXPECT_FALSE(Exists(P("gone")));
}

TEST_P(DryRunTest, RefusalsAndARunWithoutTheOption) {
  BuildWorld();
  // An archive stored compressed would be unpacked on disk to be read: refused.
  Quarvel({"-compress", "lone.big"});
  ASSERT_EQ(last_.Status, 0);
  RemoveFile(P("quarvel0.log"));
  TSnapshot before = Tree();
  Quarvel({"-ar", "lone.big", "mod/small.bin", "-dryrun"});
  EXPECT_TRUE(Printed("     FATAL Error opening " + P("lone.big") + ": " + P("lone.big") +
                      " is stored compressed and would be unpacked first"))
      << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
  EXPECT_EQ(Tree(), before);
  // A dry run leaves no journal to undo, and -undo itself has no dry run.
  before = Tree();
  Quarvel({"-undo", "bk", "-dryrun"});
  EXPECT_TRUE(Printed("     FATAL -undo has no dry run; nothing was restored")) << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
  EXPECT_EQ(Tree(), before);
  // Alone, the option is no argument at all: the usage text, as without it.
  Quarvel({"-dryrun"});
  EXPECT_EQ(last_.Status, 1);
  EXPECT_TRUE(Printed("Please specify a script file"));
  EXPECT_EQ(Tree(), before);
  // Without it the same operation writes its log and changes the archive.
  Quarvel({"-a", "game", "mod/new.bin"});
  EXPECT_EQ(last_.Status, 0);
  EXPECT_EQ(last_.Stdout.find("Dry run"), std::string::npos);
  EXPECT_TRUE(Exists(P("quarvel0.log")));
  EXPECT_NE(Tree(), before);
}

INSTANTIATE_TEST_SUITE_P(Editions, DryRunTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Builtin" : "Xml"; });

}  // namespace
}  // namespace qvl::test
