// Kill at random: the real program rebuilds several archives, adds files, writes
// one archive in place and rebuilds fifa.fat and the .bh files; it is killed with
// SIGKILL at a random instant of that run, many times over. After every kill each
// archive still reads back, each rebuilt archive is wholly old or wholly new, the
// archive written in place keeps every entry it was not replacing, fifa.fat and
// the .bh files are old or new, and a following -fix makes the whole consistent.
// Journalled runs, a rebuild and an rmdir of a tree with links, are killed the
// same way and then undone: every file and link comes back exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include "support/crash_fixture.h"
#include "support/fs_checker.h"

namespace qvl::test {
namespace {

constexpr int kArchives = 5;
constexpr int kFiles = 16;
const char* const kScript =
    "mountfs game\n"
    "-r data/a0/f1.bin, mods/grow0.bin\n"
    "-a|0 *, mods/add0/*.bin\n"
    "-del data/a1/f2.bin\n"
    "-r data/a2/f3.bin, mods/grow2.bin\n"
    "-del data/a2/f0.bin\n"
    "-r data/a3/f0.bin, mods/shrink3.bin\n"
    "-a|4 *, mods/add4/*.bin\n";
const char* const kInPlaceArchive = "zdata_03.big";
const char* const kInPlaceEntry = "data/a3/f0.bin";

std::string BigName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "zdata_%02d.big", n);
  return name;
}

// Everything a trial compares against.
struct TWorld {
  TScratchDir Pristine;
  TSnapshot Old, New;  // the game directory before and after a whole run
  double Seconds = 0;  // how long a whole run takes
};

void MakeWorld(TWorld& w) {
  BuildGame(w.Pristine.Path(), kArchives, kFiles);
  WriteFile(w.Pristine / "mods/grow0.bin", FileContent(90, 0, 40000));
  WriteFile(w.Pristine / "mods/grow2.bin", FileContent(92, 0, 30000));
  WriteFile(w.Pristine / "mods/shrink3.bin", FileContent(93, 0, 1000));
  for (int i = 0; i < 4; ++i) {
    WriteFile(w.Pristine / ("mods/add0/n" + std::to_string(i) + ".bin"), FileContent(80, i, 5000));
    WriteFile(w.Pristine / ("mods/add4/m" + std::to_string(i) + ".bin"), FileContent(84, i, 7000));
  }
  WriteFile(w.Pristine / "script.txt", kScript);
  w.Old = Snapshot(w.Pristine / "game");

  TScratchDir reference;
  CopyTree(w.Pristine.Path(), reference.Path());
  const auto start = std::chrono::steady_clock::now();
  const TRunResult r = RunProgram(ProgramPath(), {"script.txt"}, reference.Path());
  w.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.Status, 0) << r.Stdout << r.Stderr;
  ASSERT_TRUE(CheckFileSystem(reference / "game/").empty());
  w.New = Snapshot(reference / "game");
  ASSERT_NE(w.New.at(kInPlaceArchive), w.Old.at(kInPlaceArchive));
}

// What one kill left; empty when all is as promised. rebuilt counts the archives
// found in their new state, fatNew tells the state of fifa.fat.
std::vector<std::string> Check(const TWorld& w, const std::string& game, int& rebuilt,
                               bool& fatNew) {
  std::vector<std::string> problems;
  const TSnapshot now = Snapshot(game);
  const auto oldOrNew = [&](const std::string& name) {
    const auto it = now.find(name);
    const auto old = w.Old.find(name);
    if (it == now.end()) {
      if (old != w.Old.end()) problems.push_back(name + " is gone");
      return false;
    }
    const bool isNew = it->second == w.New.at(name);
    if (!isNew && (old == w.Old.end() || it->second != old->second))
      problems.push_back(name + " is neither old nor new");
    return isNew && (old == w.Old.end() || old->second != it->second);
  };
  for (const auto& [name, content] : now)
    if (w.New.count(name) == 0 && w.Old.count(name) == 0) problems.push_back("stray file " + name);
  rebuilt = 0;
  for (int a = 0; a < kArchives; ++a) {
    const std::string name = BigName(a);
    try {
      ReadBigFile(game + name);
    } catch (const std::exception& e) {
      problems.push_back(name + " does not read back: " + e.what());
      continue;
    }
    if (name == kInPlaceArchive) {
      // Written in place: every entry but the one being replaced is untouched.
      const auto before = EntriesOf(w.Old.at(name));
      const auto after = EntriesOf(now.at(name));
      for (const auto& [entry, data] : before)
        if (entry != kInPlaceEntry && (after.count(entry) == 0 || after.at(entry) != data))
          problems.push_back(name + ": " + entry + " was changed");
    } else if (oldOrNew(name)) {
      ++rebuilt;
    }
    oldOrNew(name.substr(0, name.size() - 4) + ".bh");
  }
  fatNew = oldOrNew("fifa.fat");
  try {
    ReadFatFile(game + "fifa.fat");
  } catch (const std::exception& e) {
    problems.push_back(std::string("fifa.fat does not read back: ") + e.what());
  }
  return problems;
}

TEST(KillTest, ArchivesAndTablesSurviveKillsAtRandomInstants) {
  TWorld w;
  MakeWorld(w);
  if (HasFatalFailure()) return;
  const int trials = Repetitions("QUARVEL_KILL_TRIALS", 200, 50);
  const unsigned seed = std::getenv("QUARVEL_KILL_SEED") != nullptr
                            ? static_cast<unsigned>(std::atoi(std::getenv("QUARVEL_KILL_SEED")))
                            : std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(0, static_cast<long>(w.Seconds * 1.1e6));

  TScratchDir work;
  CopyTree(w.Pristine.Path(), work.Path());
  int fatNewCount = 0, finished = 0;
  std::map<int, int> rebuiltHistogram;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + ", seed " + std::to_string(seed));
    // The game directory is put back; leftovers of earlier kills in the working
    // directory stay, as they would for a user.
    CopyTree(w.Pristine / "game", work / "game");
    const int pid = StartProgram(ProgramPath(), {"script.txt"}, work.Path());
    usleep(static_cast<useconds_t>(delay(random)));
    kill(pid, SIGKILL);
    if (WaitProgram(pid) == 0) ++finished;

    int rebuilt = 0;
    bool fatNew = false;
    const auto problems = Check(w, work / "game/", rebuilt, fatNew);
    ASSERT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    ++rebuiltHistogram[rebuilt];
    fatNewCount += fatNew;
    // A -fix after the kill makes fifa.fat agree with the archives again.
    if (trial % 4 == 0) {
      const TRunResult fix = RunProgram(ProgramPath(), {"-fix", "game"}, work.Path());
      ASSERT_EQ(fix.Status, 0) << fix.Stdout << fix.Stderr;
      const auto after = CheckFileSystem(work / "game/");
      ASSERT_TRUE(after.empty()) << ::testing::PrintToString(after);
    }
  }
  std::string histogram;
  for (const auto& [n, count] : rebuiltHistogram)
    histogram += " " + std::to_string(n) + ":" + std::to_string(count);
  std::printf(
      "kill trials: %d (seed %u, run %.3f s); finished before the kill: %d; "
      "fifa.fat new after %d; trials by archives found rebuilt:%s\n",
      trials, seed, w.Seconds, finished, fatNewCount, histogram.c_str());
}

// The files of a working directory but the logs and the journals.
TSnapshot WorkFiles(const std::string& dir) {
  TSnapshot files = SnapshotTree(dir);
  std::erase_if(files, [](const auto& f) {
    return f.first.rfind("bk", 0) == 0 || f.first.find(".log") != std::string::npos;
  });
  return files;
}

std::vector<std::string> Differ(const TSnapshot& now, const TSnapshot& before) {
  std::vector<std::string> names;
  for (const auto& [name, content] : before)
    if (now.count(name) == 0)
      names.push_back(name + " is gone");
    else if (now.at(name) != content)
      names.push_back(name + " differs");
  for (const auto& [name, content] : now)
    if (before.count(name) == 0) names.push_back("stray file " + name);
  return names;
}

// Starts an undo of journal in dir and kills it after delay; true when it was
// killed before it ended.
bool KillAnUndo(const std::string& dir, const std::string& journal, useconds_t delay) {
  const int undo = StartProgram(ProgramPath(), {"-undo", journal}, dir);
  usleep(delay);
  kill(undo, SIGKILL);
  return WaitProgram(undo) != 0;
}

std::string OnlyJournal(const std::string& bk) {
  if (!std::filesystem::exists(bk)) return "";
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(bk)) found = entry.path().string();
  return found;
}

// The same run with a backup journal, killed at random instants; each kill is
// followed by -undo, after which the working directory holds exactly what it held
// before the run. Every fourth undo is itself killed first and then run again.
TEST(KillTest, AJournalledRunKilledAtAnyInstantIsUndoneExactly) {
  TWorld w;
  MakeWorld(w);
  if (HasFatalFailure()) return;
  // Fewer files than the run above, to keep 200 kills cheap: a rebuild that grows
  // an entry, one that deletes, a replacement in place, fifa.fat and the .bh files.
  WriteFile(w.Pristine / "journalled.txt",
            "backup bk\nmountfs game\n-r data/a0/f1.bin, mods/grow0.bin\n-del data/a1/f2.bin\n"
            "-r data/a3/f0.bin, mods/shrink3.bin\n");
  const TSnapshot before = WorkFiles(w.Pristine.Path());
  TScratchDir work;
  const auto timed = [&](const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const TRunResult r = RunProgram(ProgramPath(), args, work.Path());
    EXPECT_EQ(r.Status, 0) << r.Stdout << r.Stderr;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  CopyTree(w.Pristine.Path(), work.Path());
  const double runSeconds = timed({"journalled.txt"});
  const double undoSeconds = timed({"-undo", OnlyJournal(work / "bk")});
  ASSERT_EQ(Differ(WorkFiles(work.Path()), before), std::vector<std::string>{});

  const int trials = Repetitions("QUARVEL_KILL_TRIALS", 200, 50);
  const unsigned seed = std::getenv("QUARVEL_KILL_SEED") != nullptr
                            ? static_cast<unsigned>(std::atoi(std::getenv("QUARVEL_KILL_SEED")))
                            : std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> runDelay(0, static_cast<long>(runSeconds * 1.1e6));
  std::uniform_int_distribution<long> undoDelay(0, static_cast<long>(undoSeconds * 1.1e6));
  int finished = 0, undoKilled = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + ", seed " + std::to_string(seed));
    CopyTree(w.Pristine.Path(), work.Path());
    const int pid = StartProgram(ProgramPath(), {"journalled.txt"}, work.Path());
    usleep(static_cast<useconds_t>(runDelay(random)));
    kill(pid, SIGKILL);
    if (WaitProgram(pid) == 0) ++finished;
    const std::string journal = OnlyJournal(work / "bk");
    if (!journal.empty()) {
      if (trial % 4 == 0)
        undoKilled += KillAnUndo(work.Path(), journal, static_cast<useconds_t>(undoDelay(random)));
      const TRunResult r = RunProgram(ProgramPath(), {"-undo", journal}, work.Path());
      ASSERT_EQ(r.Status, 0) << r.Stdout << r.Stderr;
    }
    const auto problems = Differ(WorkFiles(work.Path()), before);
    ASSERT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  }
  std::printf(
      "journalled kill trials: %d (seed %u, run %.3f s, undo %.3f s); finished before "
      "the kill: %d; undos killed: %d\n",
      trials, seed, runSeconds, undoSeconds, finished, undoKilled);
}

// A tree of files in directories with links of every kind among them: relative
// to a file beside, above and below, to a directory inside and outside the tree,
// absolute, and one that leads nowhere.
void MakeLinkedTree(const std::string& root) {
  namespace fs = std::filesystem;
  WriteFile(root + "outside/o.bin", FileContent(70, 0, 500));
  for (int d = 0; d < 5; ++d)
    for (int f = 0; f < 4; ++f)
      WriteFile(root + "tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".bin",
                FileContent(71 + d, f, 2000));
  fs::create_symlink("f1.bin", root + "tree/d0/beside");
  fs::create_symlink("../d0/f2.bin", root + "tree/d1/above");
  fs::create_symlink("d2/f3.bin", root + "tree/below");
  fs::create_symlink("d3", root + "tree/dir");
  fs::create_symlink("../../outside", root + "tree/d4/out");
  fs::create_symlink(root + "outside/o.bin", root + "tree/absolute");
  fs::create_symlink("/nonexistent/quarvel/x", root + "tree/d4/nowhere");
}

// Every entry of a working directory, links as links, but the logs, the
// journals and the script.
TSnapshot WorkEntries(const std::string& dir) {
  TSnapshot entries = SnapshotEntries(dir);
  std::erase_if(entries, [](const auto& f) {
    return f.first.rfind("bk", 0) == 0 || f.first.find(".log") != std::string::npos ||
           f.first == "rmdir.txt";
  });
  return entries;
}

// rmdir of that tree with a journal, killed at random instants, then -undo
// (itself killed first every fourth time): the tree is back, each link with its
// own text, each file byte for byte, and nothing else is left.
TEST(KillTest, AnRmdirOfATreeWithLinksKilledAtAnyInstantIsUndoneExactly) {
  TScratchDir work;
  WriteFile(work / "rmdir.txt", "backup bk\nrmdir tree\n");
  const auto reset = [&] {
    std::filesystem::remove_all(work / "tree");
    std::filesystem::remove_all(work / "outside");
    std::filesystem::remove_all(work / "bk");
    MakeLinkedTree(work.Path());
  };
  const auto timed = [&](const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const TRunResult r = RunProgram(ProgramPath(), args, work.Path());
    EXPECT_EQ(r.Status, 0) << r.Stdout << r.Stderr;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  reset();
  const TSnapshot before = WorkEntries(work.Path());
  const double runSeconds = timed({"rmdir.txt"});
  ASSERT_FALSE(std::filesystem::exists(work / "tree"));
  const double undoSeconds = timed({"-undo", OnlyJournal(work / "bk")});
  ASSERT_EQ(WorkEntries(work.Path()), before);

  const int trials = Repetitions("QUARVEL_KILL_TRIALS", 200, 50);
  const unsigned seed = std::getenv("QUARVEL_KILL_SEED") != nullptr
                            ? static_cast<unsigned>(std::atoi(std::getenv("QUARVEL_KILL_SEED")))
                            : std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> runDelay(0, static_cast<long>(runSeconds * 1.1e6));
  std::uniform_int_distribution<long> undoDelay(0, static_cast<long>(undoSeconds * 1.1e6));
  int finished = 0, undoKilled = 0, treeGone = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + ", seed " + std::to_string(seed));
    reset();
    const int pid = StartProgram(ProgramPath(), {"rmdir.txt"}, work.Path());
    usleep(static_cast<useconds_t>(runDelay(random)));
    kill(pid, SIGKILL);
    if (WaitProgram(pid) == 0) ++finished;
    treeGone += !std::filesystem::exists(work / "tree");
    const std::string journal = OnlyJournal(work / "bk");
    if (!journal.empty()) {
      if (trial % 4 == 0)
        undoKilled += KillAnUndo(work.Path(), journal, static_cast<useconds_t>(undoDelay(random)));
      const TRunResult r = RunProgram(ProgramPath(), {"-undo", journal}, work.Path());
      ASSERT_EQ(r.Status, 0) << r.Stdout << r.Stderr;
    }
    const TSnapshot after = WorkEntries(work.Path());
    ASSERT_EQ(after, before);
  }
  std::printf(
      "rmdir kill trials: %d (seed %u, run %.3f s, undo %.3f s); finished before the kill: %d; "
      "tree gone before the undo: %d; undos killed: %d\n",
      trials, seed, runSeconds, undoSeconds, finished, treeGone, undoKilled);
}

}  // namespace
}  // namespace qvl::test
