// End-to-end: the backup journal of a run and -undo. Every case changes files
// with a journal, undoes the run and demands every file back byte for byte, and
// nothing the run created left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "support/cli_runner.h"
#include "support/crash_fixture.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

class BackupTest : public ::testing::TestWithParam<bool> {
 public:
  bool Builtin() const { return GetParam(); }
  TRunResult Quarvel(const std::vector<std::string>& args) {
    last_ = RunProgram(ProgramPath(Builtin()), args, dir_.Path());
    return last_;
  }
  std::string P(const std::string& name) const { return Shown(dir_ / name); }
  bool Printed(const std::string& line) const {
    return last_.Stdout.find(line + "\n") != std::string::npos;
  }
  // The files of the scratch directory but the logs and the journals.
  TSnapshot Files() const {
    TSnapshot files = SnapshotTree(dir_.Path());
    std::erase_if(files, [](const auto& f) {
      return f.first.rfind("bk", 0) == 0 || f.first.find(".log") != std::string::npos ||
             f.first == "script.txt";
    });
    return files;
  }
  // The directories below the scratch directory but the journals'.
  std::set<std::string> Directories() const {
    std::set<std::string> dirs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path()))
      if (entry.is_directory()) {
        const std::string name = std::filesystem::relative(entry.path(), dir_.Path()).string();
        if (name.rfind("bk", 0) != 0) dirs.insert(name);
      }
    return dirs;
  }
  // Names of the files that differ between two snapshots.
  static std::vector<std::string> Differ(const TSnapshot& a, const TSnapshot& b) {
    std::vector<std::string> names;
    for (const auto& [name, content] : a)
      if (b.count(name) == 0 || b.at(name) != content) names.push_back(name);
    for (const auto& [name, content] : b)
      if (a.count(name) == 0) names.push_back(name);
    return names;
  }
  // The journal folder the last run named.
  std::string Journal() const {
    const std::string mark = "Backup of this run: ";
    const auto at = last_.Stdout.find(mark);
    if (at == std::string::npos) return "";
    const auto end = last_.Stdout.find('\n', at);
    return last_.Stdout.substr(at + mark.size(), end - at - mark.size());
  }
  void Game() {
    BuildFileSystem(
        P("game/"),
        {{0,
          {{"a.bin", std::string(3000, 'a')}, {"b.bin", "bee"}, {"c.bin", std::string(700, 'c')}}},
         {1, {{"d.bin", std::string(900, 'd')}}}});
  }
  TScratchDir dir_;
  TRunResult last_;
};

TEST_P(BackupTest, EveryKindOfChangeIsUndoneByteForByte) {
  struct Case {
    const char* what;
    std::function<void(BackupTest&)> setUp;
    std::vector<std::string> args;  // a script run when empty
    std::string script;
  } cases[] = {
      {"replacement in place",
       [](BackupTest& t) {
         t.Game();
         WriteFile(t.P("mods/a.bin"), std::string(1500, 'A'));
       },
       {},
       "backup bk\nmountfs game\n-r a.bin, mods/a.bin\n"},
      {"rebuild: add, grow and delete",
       [](BackupTest& t) {
         t.Game();
         WriteFile(t.P("mods/b.bin"), std::string(5000, 'B'));
         WriteFile(t.P("mods/n.bin"), "new");
       },
       {},
       "backup bk\nmountfs game\n-r b.bin, mods/b.bin\n-a|1 *, mods/n.bin\n-del c.bin\n"},
      {"-fix",
       [](BackupTest& t) {
         t.Game();  // an archive that fifa.fat does not describe
         WriteBytes(t.P("game/zdata_01.big"), BuildBig({{"e.bin", "eeee"}}));
       },
       {"-fix", "game", "-backup=bk"},
       ""},
      {"-createfs",
       [](BackupTest& t) {
         WriteFile(t.P("game2/old.txt"), "kept");
         WriteFile(t.P("src/x.bin"), std::string(400, 'x'));
       },
       {"-createfs", "new/game", "src/*", "-backup=bk"},
       ""},
      {"-createbig over an archive",
       [](BackupTest& t) {
         t.Game();
         WriteFile(t.P("src/x.bin"), std::string(400, 'x'));
       },
       {"-backup=bk", "-createbig", "game/zdata_01.big", "src/*"},
       ""},
      {"-compress in place",
       [](BackupTest& t) {
         WriteFile(t.P("files/one.bin"), std::string(5000, 'o'));
         WriteFile(t.P("files/two.bin"), "two two two two two two two two");
       },
       {"-compress", "files/*.bin", "-backup=bk"},
       ""},
      {"-e over an existing file",
       [](BackupTest& t) {
         t.Game();
         WriteFile(t.P("out.bin"), "what was there");
       },
       {"-e", "game", "a.bin", "out.bin", "-backup=bk"},
       ""},
      {"-makeover",
       [](BackupTest& t) {
         TBytes big = BuildBigRaw({{"a.bin", 1024, 5}, {"b.bin", 4096, 3}}, 8192);
         Put(big, 1024, "aaaaa");
         Put(big, 4096, "bbb");
         WriteBytes(t.P("gaps.big"), big);
       },
       {"-makeover", "gaps.big", "-backup=bk"},
       ""},
      {"-depackfs into a new directory",
       [](BackupTest& t) { t.Game(); },
       {"-depackfs", "game", "unpacked/deep", "-backup=bk"},
       ""},
      {"-depackbig over existing files",
       [](BackupTest& t) {
         t.Game();
         WriteFile(t.P("out/a.bin"), "old a");
       },
       {"-depackbig", "game/zdata_00.big", "out", "-backup=bk"},
       ""},
      // -backup= on a script run, before or after the script's name: the
      // journal holds the script's first line (a copy) and its engine run.
      {"script run with -backup= after the script",
       [](BackupTest& t) {
         t.Game();
         WriteFile(t.P("mods/a.bin"), std::string(1500, 'A'));
         WriteFile(t.P("script.txt"),
                   "copy mods/a.bin, game/\nmountfs game\n-r a.bin, mods/a.bin\n");
       },
       {"script.txt", "-backup=bk"},
       ""},
      {"script run with -backup= before the script",
       [](BackupTest& t) {
         t.Game();
         WriteFile(t.P("mods/b.bin"), std::string(5000, 'B'));
         WriteFile(t.P("script.txt"), "mkdir made\nmountfs game\n-r b.bin, mods/b.bin\n");
       },
       {"-Backup=bk", "script.txt"},
       ""},
      {"copy over files and into new directories, mkdir, rmdir of a tree",
       [](BackupTest& t) {
         WriteFile(t.P("src/one.txt"), "new one");
         WriteFile(t.P("src/sub/two.txt"), "new two");
         WriteFile(t.P("game/one.txt"), "old one");
         WriteFile(t.P("old/x.txt"), "x");
         WriteFile(t.P("old/inner/y.bin"), std::string(3000, 'y'));
         std::filesystem::create_directories(t.P("old/empty"));
       },
       {},
       "backup bk\nmkdir made/deep\ncopy src/*, game/\ncopy src/one.txt, other/renamed.txt\n"
       "rmdir old\ncopy src/sub, old/inner\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
    c.setUp(*this);
    const TSnapshot before = Files();
    const std::set<std::string> directoriesBefore = Directories();
    if (c.args.empty()) {
      last_ = RunScript(dir_.Path(), c.script, Builtin());
    } else {
      Quarvel(c.args);
    }
    ASSERT_EQ(last_.Status, 0) << last_.Stdout;
    const std::string journal = Journal();
    ASSERT_FALSE(journal.empty()) << last_.Stdout;
    ASSERT_FALSE(Differ(Files(), before).empty()) << "the run changed nothing";

    Quarvel({"-undo", journal});
    EXPECT_EQ(last_.Status, 0) << last_.Stdout;
    const TSnapshot after = Files();
    EXPECT_EQ(Differ(after, before), std::vector<std::string>{}) << last_.Stdout;
    EXPECT_EQ(Directories(), directoriesBefore) << last_.Stdout;

    Quarvel({"-undo", journal});
    // The folder as the run named it, with the platform's delimiter after it.
    EXPECT_NE(last_.Stdout.find("     WARNING The run of " + journal), std::string::npos)
        << last_.Stdout;
    EXPECT_NE(last_.Stdout.find(" was undone already; nothing was changed\n"), std::string::npos)
        << last_.Stdout;
    EXPECT_EQ(Files().size(), after.size());
  }
}

TEST_P(BackupTest, UndoRefusesWhenAFileWasChangedSince) {
  Game();
  WriteFile(P("mods/a.bin"), std::string(1500, 'A'));
  Quarvel({"-r", "game/zdata_00.big", "mods/a.bin", "-backup=bk"});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  const std::string journal = Journal();
  std::string bytes = ReadFile(P("game/zdata_00.big"));
  bytes[bytes.size() / 2] ^= 1;  // a byte the run wrote
  WriteFile(P("game/zdata_00.big"), bytes);
  const TSnapshot edited = Files();
  Quarvel({"-undo", journal});
  EXPECT_TRUE(Printed("     FATAL " + P("game/zdata_00.big") +
                      " was changed after the run; nothing was undone"))
      << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
  EXPECT_EQ(Differ(Files(), edited), std::vector<std::string>{});
}

TEST_P(BackupTest, BackupAfterAChangeIsRefusedAndAJournalThatCannotBeWrittenStopsTheRun) {
  Game();
  WriteFile(P("mods/a.bin"), std::string(1500, 'A'));
  last_ = RunScript(dir_.Path(), "mkdir made\nbackup bk\n", Builtin());
  EXPECT_TRUE(
      Printed("     WARNING backup must come before the first change of the run; no "
              "backup is kept"))
      << last_.Stdout;
  EXPECT_FALSE(Exists(P("bk")));

  WriteFile(P("blocked"), "a file where the journal's folder should be");
  const TSnapshot before = Files();
  last_ = RunScript(dir_.Path(), "backup blocked\nmountfs game\n-r a.bin, mods/a.bin\n", Builtin());
  EXPECT_NE(last_.Stdout.find("     FATAL Cannot write the backup journal in "), std::string::npos)
      << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
  EXPECT_EQ(Differ(Files(), before), std::vector<std::string>{});

  // rmdir of the tree that holds the journal would take the backup with it.
  WriteFile(P("tree/kept.txt"), "kept");
  last_ = RunScript(dir_.Path(), "backup tree/bk\nrmdir tree\n", Builtin());
  EXPECT_NE(last_.Stdout.find("     FATAL Cannot write the backup journal "), std::string::npos)
      << last_.Stdout;
  EXPECT_NE(last_.Stdout.find("holds the backup journal itself"), std::string::npos)
      << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
  EXPECT_EQ(ReadFile(P("tree/kept.txt")), "kept");
}

TEST_P(BackupTest, EmptyBackupFolderIsRefusedBeforeAnythingChanges) {
  // An unset shell variable gives "-backup=": the run must not go on without the
  // backup it asked for.
  Game();
  WriteFile(P("mods/a.bin"), std::string(1500, 'A'));
  WriteFile(P("script.txt"), "mkdir made\nmountfs game\n-r a.bin, mods/a.bin\n");
  const std::vector<std::vector<std::string>> runs = {
      {"-r", "game/zdata_00.big", "mods/a.bin", "-backup="},
      {"-backup=", "-compress", "mods/a.bin"},
      {"script.txt", "-BACKUP="},
      {"-backup=bk", "script.txt", "-backup="},
  };
  const TSnapshot before = Files();
  const std::set<std::string> directoriesBefore = Directories();
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Quarvel(args);
    EXPECT_EQ(last_.Status, 2);
    EXPECT_TRUE(Printed("     FATAL -backup= names no folder; nothing was changed"))
        << last_.Stdout;
    EXPECT_EQ(Differ(Files(), before), std::vector<std::string>{});
    EXPECT_EQ(Directories(), directoriesBefore);
    EXPECT_FALSE(Exists(P("bk")));
    const std::string log = ReadFile(P("quarvel0.log"));
    EXPECT_NE(log.find("FATAL -backup= names no folder; nothing was changed\r\n"),
              std::string::npos)
        << log;
    std::filesystem::remove(P("quarvel0.log"));
  }

  // A script that is not there starts no journal.
  Quarvel({"missing.txt", "-backup=bk"});
  EXPECT_EQ(last_.Status, 2);
  EXPECT_FALSE(Exists(P("bk")));
}

INSTANTIATE_TEST_SUITE_P(Editions, BackupTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "builtin" : "quarvel"; });

}  // namespace
}  // namespace qvl::test
