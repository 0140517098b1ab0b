// End-to-end: the backup journal of a run and -undo. Every case changes files
// with a journal, undoes the run and demands every file back byte for byte, and
// nothing the run created left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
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
    // Through a copy the link cannot come back yet: only its second name keeps it.
    if (!WindowsUnderTest() && sameVolume) {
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

INSTANTIATE_TEST_SUITE_P(Editions, BackupTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "builtin" : "quarvel"; });

}  // namespace
}  // namespace qvl::test
