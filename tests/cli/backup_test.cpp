// End-to-end: the backup journal of a run and -undo. Every case changes files
// with a journal, undoes the run and demands every file back byte for byte, and
// nothing the run created left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "support/cli_runner.h"
#include "support/crash_fixture.h"
#include "support/edition_test.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

class BackupTest : public TEditionTest {
 public:
  // The cases' set-up functions take the fixture.
  using TEditionTest::Builtin;
  using TEditionTest::dir_;
  using TEditionTest::last_;
  using TEditionTest::P;
  using TEditionTest::Quarvel;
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
         std::filesystem::create_directories(HostPath(t.P("old/empty")));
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

// Runs the program as Quarvel() does, but never waits longer than a minute: a run
// that opens a named pipe waits for ever, and is then killed and fails the test.
TRunResult RunBounded(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir) {
  TScratchDir out;
  const int pid = StartProgram(program, args, dir, {}, out / "output");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "hung: " << ::testing::PrintToString(args);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TRunResult r;
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.RawStdout = ReadFile(out / "output");
  r.Stdout = ConsoleText(r.RawStdout);
  return r;
}

// Links and special files in a tree that rmdir deletes or that copy writes over
// or copies: a link is journalled as its text and comes back as the same link;
// a named pipe is never opened, neither by the run nor by the undo. A pipe that
// would be deleted or replaced refuses the command before it changes anything;
// one in a copied tree is not copied. Each case runs with the journal beside the
// files (saved files are second names) and, where the machine has one, on
// another volume (saved files are copies); every run and undo is bounded.
TEST_P(BackupTest, LinksComeBackAsLinksAndPipesAreNeverOpened) {
  SKIP_ON_WINDOWS("the links and pipes are made by the Linux test process");
  const auto link = [](BackupTest& t, const std::string& text, const std::string& name) {
    std::filesystem::create_directories(std::filesystem::path(t.P(name)).parent_path());
    std::filesystem::create_symlink(text, t.P(name));
  };
  const auto pipe = [](BackupTest& t, const std::string& name) {
    std::filesystem::create_directories(std::filesystem::path(t.P(name)).parent_path());
    ASSERT_EQ(::mkfifo(t.P(name).c_str(), 0644), 0);
  };
  const std::string unkept = ", a named pipe, socket or device; it is not changed";
  struct Case {
    const char* what;
    std::function<void(BackupTest&)> setUp;
    std::string script;       // after the backup line
    int status;               // of the run; 2: refused, nothing may change
    std::string printed;      // a line the run prints, or its start when
    std::string printedPath;  // it names this file and ends as a refusal does
  } cases[] = {
      {"relative links to files of the tree",
       [&](BackupTest& t) {
         WriteFile(t.P("tree/a.txt"), "a");
         WriteFile(t.P("tree/sub/b.txt"), std::string(3000, 'b'));
         link(t, "a.txt", "tree/lnk");
         link(t, "../a.txt", "tree/sub/up");
         link(t, "sub/b.txt", "tree/down");
       },
       "rmdir tree\n", 0, "", ""},
      {"links to directories in the tree and outside it",
       [&](BackupTest& t) {
         WriteFile(t.P("tree/sub/b.txt"), "b");
         WriteFile(t.P("outside/o.txt"), "o");
         link(t, "sub", "tree/dl");
         link(t, "../outside", "tree/out");
         link(t, "..", "tree/sub/parent");
       },
       "rmdir tree\n", 0, "", ""},
      {"absolute links, one leading nowhere",
       [&](BackupTest& t) {
         WriteFile(t.P("outside.txt"), "o");
         WriteFile(t.P("tree/a.txt"), "a");
         link(t, t.P("outside.txt"), "tree/abs");
         link(t, "/nonexistent/quarvel/x", "tree/gone");
       },
       "rmdir tree\n", 0, "", ""},
      {"rmdir of a link to a directory",
       [&](BackupTest& t) {
         WriteFile(t.P("tree/a.txt"), "a");
         link(t, "tree", "dirlink");
       },
       "rmdir dirlink\n", 0, "", ""},
      {"copy over a link",
       [&](BackupTest& t) {
         WriteFile(t.P("game/real.txt"), "real");
         WriteFile(t.P("src/new.txt"), "new");
         link(t, "real.txt", "game/lnk");
       },
       "copy src/new.txt, game/lnk\n", 0, "", ""},
      {"copy of a tree with links over files, links and new names",
       [&](BackupTest& t) {
         WriteFile(t.P("game/real.txt"), "real");
         WriteFile(t.P("game/sub/l1"), "a file where the copy puts a link");
         link(t, "../real.txt", "game/sub/f.txt");
         WriteFile(t.P("src/sub/f.txt"), "a file where a link was");
         link(t, "nowhere", "src/sub/l1");
         link(t, "f.txt", "src/sub/new");
       },
       "copy src/sub, game/\n", 0, "", ""},
      {"copy of a link to a read-only file over a file and to a new name",
       [&](BackupTest& t) {
         WriteFile(t.P("game/ro.txt"), "read-only");
         MakeReadOnly(t.P("game/ro.txt"));
         WriteFile(t.P("game/old.txt"), "old");
         link(t, "ro.txt", "src/lnk");
       },
       "copy src/lnk, game/new\ncopy src/lnk, game/old.txt\n", 0, "", ""},
      {"a named pipe in a tree that rmdir deletes",
       [&](BackupTest& t) {
         WriteFile(t.P("tree/a.txt"), "a");
         pipe(t, "tree/sub/fifo");
       },
       "rmdir tree\n", 2, "     FATAL The backup journal cannot keep ", "tree/sub/fifo"},
      {"copy over a named pipe",
       [&](BackupTest& t) {
         WriteFile(t.P("src/a.txt"), "a");
         pipe(t, "game/a.txt");
       },
       "copy src/a.txt, game/a.txt\n", 2, "     FATAL The backup journal cannot keep ",
       "game/a.txt"},
      {"a named pipe in a copied tree is not copied",
       [&](BackupTest& t) {
         WriteFile(t.P("src/a.txt"), "a");
         pipe(t, "src/fifo");
         WriteFile(t.P("game/a.txt"), "old a");
       },
       "copy src/*, game\n", 0, "     WARNING Copying failed", ""},
  };
  const std::string otherVolume = OtherVolumeDir();
  const std::string elsewhere =
      otherVolume.empty() ? "" : otherVolume + "quarvel-links-" + std::to_string(::getpid());
  struct TRemoved {  // also when a failed assertion ends the test
    const std::string& Path;
    ~TRemoved() {
      if (!Path.empty()) std::filesystem::remove_all(Path);
    }
  } removed{elsewhere};
  for (const Case& c : cases) {
    for (const std::string& journalDir : {std::string("bk"), elsewhere}) {
      if (journalDir.empty()) continue;
      SCOPED_TRACE(std::string(c.what) + ", journal in " + journalDir);
      std::filesystem::remove_all(dir_.Path());
      std::filesystem::create_directories(dir_.Path());
      if (journalDir != "bk") std::filesystem::remove_all(journalDir);
      c.setUp(*this);
      const auto entries = [&] {
        TSnapshot now = SnapshotEntries(dir_.Path());
        std::erase_if(now, [](const auto& f) {
          return f.first.rfind("bk", 0) == 0 || f.first.find(".log") != std::string::npos ||
                 f.first == "script.txt";
        });
        return now;
      };
      const TSnapshot before = entries();
      WriteFile(P("script.txt"), "backup " + journalDir + "\n" + c.script);
      last_ = RunBounded(ProgramPath(Builtin()), {"script.txt"}, dir_.Path());
      EXPECT_EQ(last_.Status, c.status) << last_.Stdout;
      if (!c.printed.empty()) {
        const std::string line =
            c.printed + (c.printedPath.empty() ? "" : P(c.printedPath) + unkept);
        EXPECT_TRUE(Printed(line)) << line << "\n" << last_.Stdout;
      }
      if (c.status == 2) {
        EXPECT_EQ(entries(), before);
      } else {
        EXPECT_NE(entries(), before) << "the run changed nothing";
      }
      const std::string journal = Journal();
      ASSERT_FALSE(journal.empty()) << last_.Stdout;

      last_ = RunBounded(ProgramPath(Builtin()), {"-undo", journal}, dir_.Path());
      EXPECT_EQ(last_.Status, 0) << last_.Stdout;
      EXPECT_EQ(entries(), before) << last_.Stdout;
    }
  }
}

// A link's place is checked before an undo as a file's is: a file put where an
// rmdir deleted a link is never replaced by the link.
TEST_P(BackupTest, UndoRefusesWhenALinksPlaceWasTakenSince) {
  SKIP_ON_WINDOWS("the links are made by the Linux test process");
  WriteFile(P("tree/a.txt"), "a");
  std::filesystem::create_symlink("a.txt", P("tree/lnk"));
  last_ = RunScript(dir_.Path(), "backup bk\nrmdir tree\n", Builtin());
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  const std::string journal = Journal();
  WriteFile(P("tree/lnk"), "mine");
  Quarvel({"-undo", journal});
  EXPECT_TRUE(
      Printed("     FATAL " + P("tree/lnk") + " was changed after the run; nothing was undone"))
      << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
  EXPECT_EQ(SnapshotEntries(P("tree")), (TSnapshot{{"lnk", "file mine"}}));
}

// Without a journal too, copy and rmdir never open a pipe: copy copies a link as
// the link, leaves a pipe out (and says the copy failed) and puts a file in the
// place of a pipe; rmdir deletes a tree with both.
TEST_P(BackupTest, WithoutAJournalCopyAndRmdirNeverOpenAPipe) {
  SKIP_ON_WINDOWS("the links and pipes are made by the Linux test process");
  WriteFile(P("src/a.txt"), "a");
  std::filesystem::create_symlink("a.txt", P("src/lnk"));
  ASSERT_EQ(::mkfifo(P("src/fifo").c_str(), 0644), 0);
  std::filesystem::create_directories(P("game"));
  ASSERT_EQ(::mkfifo(P("game/target").c_str(), 0644), 0);
  WriteFile(P("script.txt"), "copy src, dst\ncopy src/a.txt, game/target\nrmdir src\n");
  last_ = RunBounded(ProgramPath(Builtin()), {"script.txt"}, dir_.Path());
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  EXPECT_TRUE(Printed("     WARNING Copying failed")) << last_.Stdout;
  TSnapshot entries = SnapshotEntries(dir_.Path());
  std::erase_if(entries, [](const auto& f) {
    return f.first.find(".log") != std::string::npos || f.first == "script.txt";
  });
  EXPECT_EQ(entries, (TSnapshot{{"dst", "dir"},
                                {"dst/a.txt", "file a"},
                                {"dst/lnk", "link a.txt"},
                                {"game", "dir"},
                                {"game/target", "file a"}}));
}

// A run that saves both whole files (the rebuilt archive, fifa.fat) and bytes
// written in place, with its journal; the journal's folder is returned, and the
// files before the run in before.
std::string JournalledRebuildAndReplacement(BackupTest& t, TSnapshot& before) {
  t.Game();
  WriteFile(t.P("mods/a.bin"), std::string(1500, 'A'));
  WriteFile(t.P("mods/d.bin"), std::string(5000, 'D'));
  before = t.Files();
  t.last_ = RunScript(t.dir_.Path(),
                      "backup bk\nmountfs game\n-r a.bin, mods/a.bin\n-r d.bin, mods/d.bin\n",
                      t.Builtin());
  EXPECT_EQ(t.last_.Status, 0) << t.last_.Stdout;
  return t.Journal();
}

// The journal's lines and the names of its saved copies by the kind of their record.
std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  const std::string text = ReadFile(file);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t eol = text.find('\n', at);
    lines.push_back(text.substr(at, eol == std::string::npos ? std::string::npos : eol - at + 1));
    at = eol == std::string::npos ? text.size() : eol + 1;
  }
  return lines;
}
std::string CopyOf(const std::string& journalFile, const std::string& kind) {
  for (const std::string& line : Lines(journalFile))
    if (line.rfind(kind + "\t", 0) == 0)
      return line.substr(kind.size() + 1, line.find('\t', kind.size() + 1) - kind.size() - 1);
  return "";
}

// Before it changes anything the undo proves every record and every saved copy:
// whatever part of the journal is lost, cut, changed or mixed up, it refuses,
// changes no file and does not mark the journal as used; the journal made whole
// again is then undone.
TEST_P(BackupTest, AJournalThatCannotBeProvenIsRefusedAndNothingIsUndone) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> damage;
  } cases[] = {
      {"a saved copy missing",
       [](const std::string& f) { RemoveFile(f + CopyOf(f + "journal.txt", "saved")); }},
      {"a saved copy cut",
       [](const std::string& f) {
         const std::string copy = f + CopyOf(f + "journal.txt", "saved");
         const std::string bytes = ReadFile(copy);
         RemoveFile(copy);  // a second name of the old archive: that stays whole
         WriteFile(copy, bytes.substr(0, 100));
       }},
      {"a saved copy changed",
       [](const std::string& f) {
         const std::string copy = f + CopyOf(f + "journal.txt", "saved");
         std::string bytes = ReadFile(copy);
         bytes[bytes.size() / 2] ^= 1;
         RemoveFile(copy);
         WriteFile(copy, bytes);
       }},
      {"bytes saved from a change in place changed",
       [](const std::string& f) {
         const std::string copy = f + CopyOf(f + "journal.txt", "range");
         std::string bytes = ReadFile(copy);
         bytes.back() ^= 1;
         WriteFile(copy, bytes);
       }},
      {"two saved copies swapped",
       [](const std::string& f) {
         fs::rename(f + "1", f + "swap");
         fs::rename(f + "2", f + "1");
         fs::rename(f + "swap", f + "2");
       }},
      {"a line of garbage among the records",
       [](const std::string& f) {
         std::vector<std::string> lines = Lines(f + "journal.txt");
         lines.insert(lines.begin() + 2, "saved\t1\t/elsewhere\n");
         std::string text;
         for (const std::string& line : lines) text += line;
         WriteFile(f + "journal.txt", text);
       }},
      {"a number in a record changed",
       [](const std::string& f) {
         std::string text = ReadFile(f + "journal.txt");
         const std::size_t at = text.find("range\t") + 6;
         text[text.find('\t', at) + 1] ^= 1;  // the size the file had
         WriteFile(f + "journal.txt", text);
       }},
      {"the record file cut inside its records",
       [](const std::string& f) {
         const std::vector<std::string> lines = Lines(f + "journal.txt");
         WriteFile(f + "journal.txt", lines[0] + lines[1]);
       }},
      {"the record file empty", [](const std::string& f) { WriteFile(f + "journal.txt", ""); }},
      {"the record file cut inside its first line",
       [](const std::string& f) { WriteFile(f + "journal.txt", "quarvel back"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    TSnapshot before;
    const std::string journal = JournalledRebuildAndReplacement(*this, before);
    ASSERT_FALSE(journal.empty()) << last_.Stdout;
    const std::string folder = HostPath(journal) + "/";
    const std::string whole = dir_ / "bk-whole";
    fs::copy(folder, whole, fs::copy_options::recursive);
    const TSnapshot afterRun = Files();
    c.damage(folder);

    Quarvel({"-undo", journal});
    // The folder as the run named it, with the platform's delimiter after it.
    EXPECT_NE(last_.Stdout.find("     FATAL The backup journal " + journal), std::string::npos)
        << last_.Stdout;
    EXPECT_NE(last_.Stdout.find(" is damaged: "), std::string::npos) << last_.Stdout;
    EXPECT_NE(last_.Stdout.find("; nothing was undone\n"), std::string::npos) << last_.Stdout;
    EXPECT_EQ(last_.Stdout.find("Restored: "), std::string::npos) << last_.Stdout;
    EXPECT_EQ(last_.Status, 2);
    EXPECT_EQ(Differ(Files(), afterRun), std::vector<std::string>{}) << last_.Stdout;
    EXPECT_FALSE(Exists(folder + "undone"));
    EXPECT_FALSE(Exists(folder + "undoing"));

    fs::remove_all(folder);
    fs::rename(whole, folder);
    Quarvel({"-undo", journal});
    EXPECT_EQ(last_.Status, 0) << last_.Stdout;
    EXPECT_EQ(Differ(Files(), before), std::vector<std::string>{}) << last_.Stdout;
  }
}

// What an undo must give back of a file's permissions: on Linux the mode bits;
// on Windows the read-only attribute (which Wine keeps as the write bits).
int Permissions(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::perms p = fs::status(HostPath(path)).permissions();
  if (WindowsUnderTest()) return (p & fs::perms::owner_write) == fs::perms::none ? 1 : 0;
  return static_cast<int>(p & fs::perms::mask);
}

// Modes come back with the files, whether the saved copies are second names of
// the old files (the journal on the same volume) or copies (on another volume):
// a rebuilt archive of mode 0600, a read-only fifa.fat and .bh, and a read-only
// file that -e wrote over. An archive reached through a symbolic link keeps its link.
TEST_P(BackupTest, ModesComeBackWhereverTheJournalLives) {
  namespace fs = std::filesystem;
  const std::string other = OtherVolumeDir();
  for (const bool sameVolume : {true, false}) {
    SCOPED_TRACE(sameVolume ? "journal on the same volume" : "journal on another volume");
    if (!sameVolume && other.empty()) continue;
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    Game();
    WriteFile(P("mods/b.bin"), std::string(5000, 'B'));
    WriteFile(P("out.bin"), "what was there");
    // A .bh of an earlier run that the rebuild writes anew.
    ASSERT_EQ(Quarvel({"-r", "game", "mods/b.bin"}).Status, 0) << last_.Stdout;
    WriteFile(P("mods/b.bin"), std::string(7000, 'b'));
    const std::map<std::string, fs::perms> modes = {
        {"game/zdata_00.big", fs::perms::owner_read | fs::perms::owner_write},
        {"game/fifa.fat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
        {"game/zdata_00.bh", fs::perms::owner_read},
        {"out.bin", fs::perms::owner_read | fs::perms::group_read}};
    for (const auto& [name, mode] : modes) {
      ASSERT_TRUE(Exists(P(name))) << name;
      fs::permissions(HostPath(P(name)), mode);
    }
    if (!WindowsUnderTest()) fs::create_symlink("zdata_00.big", dir_ / "game/link.big");
    const TSnapshot before = Files();
    std::map<std::string, int> permissionsBefore;
    for (const auto& [name, mode] : modes) permissionsBefore[name] = Permissions(P(name));

    const std::string bk = sameVolume
                               ? std::string("bk")
                               : Shown(other) + "quarvel-modes-" + std::to_string(::getpid());
    std::vector<std::string> journals;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", "game", "mods/b.bin", "-backup=" + bk},
          std::vector<std::string>{"-e", "game", "a.bin", "out.bin", "-backup=" + bk}}) {
      Quarvel(args);
      ASSERT_EQ(last_.Status, 0) << last_.Stdout;
      journals.push_back(Journal());
    }
    if (!WindowsUnderTest()) {
      Quarvel({"-a", "game/link.big", "mods/b.bin", "-backup=" + bk});
      ASSERT_EQ(last_.Status, 0) << last_.Stdout;
      journals.push_back(Journal());
    }
    for (auto it = journals.rbegin(); it != journals.rend(); ++it) {
      Quarvel({"-undo", *it});
      EXPECT_EQ(last_.Status, 0) << last_.Stdout;
    }
    EXPECT_EQ(Differ(Files(), before), std::vector<std::string>{}) << last_.Stdout;
    for (const auto& [name, mode] : modes)
      EXPECT_EQ(Permissions(P(name)), permissionsBefore[name]) << name;
    // The run replaced the link itself: it comes back as the link, wherever the journal is.
    if (!WindowsUnderTest()) {
      EXPECT_TRUE(fs::is_symlink(dir_ / "game/link.big"));
    }
    if (!sameVolume) fs::remove_all(HostPath(bk));
  }
}

// Two undos of one journal never run at once: while another run holds the
// journal, an undo refuses and changes nothing; then it runs.
TEST_P(BackupTest, OneUndoAtATime) {
  TSnapshot before;
  const std::string journal = JournalledRebuildAndReplacement(*this, before);
  ASSERT_FALSE(journal.empty());
  const TSnapshot afterRun = Files();
  {
    THeldFile otherUndo(journal + (WindowsUnderTest() ? "\\" : "/") + "journal.txt");
    Quarvel({"-undo", journal});
  }
  EXPECT_NE(
      last_.Stdout.find("     FATAL Another run of Quarvel is using the backup journal " + journal),
      std::string::npos)
      << last_.Stdout;
  EXPECT_NE(last_.Stdout.find(" (an undo of it, or its own run); nothing was undone\n"),
            std::string::npos)
      << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
  EXPECT_EQ(Differ(Files(), afterRun), std::vector<std::string>{});
  Quarvel({"-undo", journal});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  EXPECT_EQ(Differ(Files(), before), std::vector<std::string>{}) << last_.Stdout;

  // Two undos started together: one undoes the run; the other finds it undone,
  // or refuses while the first runs. Never a failure half way.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
    const std::string again = JournalledRebuildAndReplacement(*this, before);
    const std::string output = dir_ / "bk-first.txt";
    const int first =
        StartProgram(ProgramPath(Builtin()), {"-undo", again}, dir_.Path(), {}, output);
    Quarvel({"-undo", again});
    const int firstStatus = WaitProgram(first);
    const std::string firstOutput = ReadFile(output);
    for (const auto& [status, text] :
         {std::pair<int, std::string>{firstStatus, firstOutput}, {last_.Status, last_.Stdout}}) {
      EXPECT_EQ(text.find("Undo failed"), std::string::npos) << text;
      EXPECT_TRUE((status == 0 &&
                   (text.find("Undone: ") != std::string::npos ||
                    text.find(" was undone already; nothing was changed") != std::string::npos)) ||
                  (status == 2 && text.find("FATAL Another run of Quarvel is using the backup "
                                            "journal ") != std::string::npos))
          << status << "\n"
          << text;
    }
    EXPECT_EQ(Differ(Files(), before), std::vector<std::string>{});
  }
}

// An undo leaves alone a file that holds what it would put back: -depackfs into
// a read-only folder that holds the entries already (the undo could not write a
// file beside them) is undone, and those files keep their identity.
TEST_P(BackupTest, UndoLeavesAloneAFileThatIsRightAlready) {
  namespace fs = std::filesystem;
  Game();
  ASSERT_EQ(Quarvel({"-depackfs", "game", "out"}).Status, 0) << last_.Stdout;
  const TSnapshot before = Files();
  const std::string out = dir_ / "out";
  fs::permissions(out, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Quarvel({"-depackfs", "game", "out", "-backup=bk"});
  const std::string journal = Journal();
  ASSERT_FALSE(journal.empty()) << last_.Stdout;
  std::map<std::string, ino_t> written;  // the files the run wrote in place
  for (const auto& entry : fs::directory_iterator(out)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0) written[entry.path().string()] = st.st_ino;
  }
  ASSERT_FALSE(written.empty());
  Quarvel({"-undo", journal});
  fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  EXPECT_EQ(last_.Stdout.find("     FATAL "), std::string::npos) << last_.Stdout;
  EXPECT_EQ(Differ(Files(), before), std::vector<std::string>{}) << last_.Stdout;
  // Written in place by the run, the files were not replaced by the undo.
  for (const auto& [path, inode] : written) {
    struct stat st {};
    EXPECT_TRUE(::stat(path.c_str(), &st) == 0 && st.st_ino == inode) << path;
  }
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

// Two journalled runs in one folder: -backups lists them newest first with what
// ran and what each changed; the older one cannot be undone while the newer one,
// which changed the same archive, is not, and the refusal names it.
TEST_P(BackupTest, BackupsAreListedAndTheirOrderOfUndoingIsNamed) {
  Game();
  const TSnapshot before = Files();
  WriteFile(P("mods/a.bin"), std::string(5000, 'A'));
  WriteFile(P("mods/d.bin"), std::string(400, 'D'));
  Quarvel({"-r", "game", "mods/a.bin", "-backup=bk"});
  const std::string older = Journal();
  Quarvel({"-r", "game", "mods/d.bin", "-backup=bk"});
  const std::string newer = Journal();
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(newer.empty());
  const std::string program = Builtin() ? "quarvel-builtin" : "quarvel";
  const auto listing = [&] {
    Quarvel({"-backups", "bk"});
    EXPECT_EQ(last_.Status, 0) << last_.Stdout;
    return last_.Stdout;
  };
  // A folder is listed with the platform's delimiter after it.
  const std::string delimiter = WindowsUnderTest() ? "\\" : "/";
  std::string shown = listing();
  const std::size_t atNewer = shown.find(newer + delimiter + "\n");
  const std::size_t atOlder = shown.find(older + delimiter + "\n");
  ASSERT_NE(atNewer, std::string::npos) << shown;
  ASSERT_NE(atOlder, std::string::npos) << shown;
  EXPECT_LT(atNewer, atOlder);  // newest first
  const std::string newerPart = shown.substr(atNewer, atOlder - atNewer);
  EXPECT_NE(newerPart.find("  ran: " + program + " -r game mods/d.bin -backup=bk\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(newerPart.find("  state: the run ended; not undone\n"), std::string::npos);
  EXPECT_NE(newerPart.find("  changed: " + P("game/zdata_01.big") + "\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.substr(atOlder).find("  changed: " + P("game/zdata_00.big") + "\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(ReadFile(P("quarvel0.log")).find("  ran: " + program + " -r game mods/a.bin"),
            std::string::npos);

  // Both runs rewrote fifa.fat: the older undo is refused and says which to undo first.
  Quarvel({"-undo", older});
  EXPECT_EQ(last_.Status, 2);
  EXPECT_NE(last_.Stdout.find("was changed after the run; nothing was undone (the later run of " +
                              newer + delimiter + " changed it: undo that one first)\n"),
            std::string::npos)
      << last_.Stdout;
  Quarvel({"-undo", newer});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  shown = listing();
  EXPECT_NE(shown.find("  state: the run ended; undone\n"), std::string::npos) << shown;
  Quarvel({"-undo", older});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  TSnapshot now = Files();
  std::erase_if(now, [](const auto& f) { return f.first.rfind("mods", 0) == 0; });
  EXPECT_EQ(Differ(now, before), std::vector<std::string>{});

  Quarvel({"-backups", "nowhere"});
  EXPECT_TRUE(Printed("     FATAL No backup folder at " + P("nowhere/"))) << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
}

INSTANTIATE_TEST_SUITE_P(Editions, BackupTest, ::testing::Bool(), EditionName);

}  // namespace
}  // namespace qvl::test
