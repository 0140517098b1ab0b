// Faults on demand: every operation that writes is run again and again with the
// Nth write, create, rename, flush or a full disk failing, for every N up to the
// number of such operations it makes. Each run either ends as an undisturbed run
// ends, or reports the failure, and every file it rewrites is then either as it
// was or wholly as the undisturbed run leaves it (fifa.fat and .bh files may also
// describe the archives as they now are); no temporary file is left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/crash_fixture.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

using TFiles = std::map<std::string, std::optional<std::string>>;  // absent: nullopt

// One write operation to walk through its fault points; AlsoAcceptable may be nullptr, and then
// each watched file must be exactly old or exactly new.
struct TFaultCase {
  const char* Name;
  std::function<void(const TScratchDir&)> Setup;
  std::vector<std::string> Args;
  std::vector<std::string> Watched;  // relative to the working directory
  // A state of a watched file that is neither old nor new and still acceptable.
  std::function<bool(const std::string& dir, const std::string& file,
                     const std::optional<std::string>& old, const std::optional<std::string>& made)>
      AlsoAcceptable;
};

// An absent file is read as nullopt, so a file that is created and a file left absent compare as
// different.
TFiles Read(const std::string& dir, const std::vector<std::string>& files) {
  TFiles state;
  for (const auto& f : files)
    state[f] = Exists(dir + f) ? std::optional<std::string>(ReadFile(dir + f)) : std::nullopt;
  return state;
}

// fifa.fat that agrees with the archives, .bh files built from their archive,
// and archives in which a task that could not be prepared was left out (reported
// as a warning): each entry holds its old or its new data, and none that both
// runs keep is missing. An archive made anew may be empty.
// An entry written in place (exempt) may hold anything after a failure.
bool DescribesArchivesAsTheyAre(const std::string& dir, const std::string& file,
                                const std::optional<std::string>& old,
                                const std::optional<std::string>& made,
                                const std::string& exempt = "") {
  // Any exception while reading or parsing counts as not acceptable, as does a file of any other
  // kind.
  try {
    if (file.ends_with("fifa.fat"))
      return CheckFileSystem(dir + file.substr(0, file.size() - 8)).empty();
    if (file.ends_with(".bh")) {
      // The archive beside the .bh, as "game/zdata_00.bh" gives "game/zdata_00.big".
      const std::string big = file.substr(0, file.size() - 3) + ".big";
      return ReadBytes(dir + file) == ExpectedBh(ReadBigFile(dir + big));
    }
    if (file.ends_with(".big")) {
      const auto now = EntriesOf(ReadFile(dir + file));
      // An empty archive is accepted.
      if (now.empty()) return true;
      const auto before = old ? EntriesOf(*old) : std::map<std::string, std::string>{};
      const auto after = made ? EntriesOf(*made) : std::map<std::string, std::string>{};
      // Each entry now present, except the exempt one, must hold the data it had before or the
      // data the reference run gives it.
      for (const auto& [name, data] : now)
        if (name != exempt && !(before.count(name) && before.at(name) == data) &&
            !(after.count(name) && after.at(name) == data))
          return false;
      // An entry that existed before and that the reference run also keeps must not be missing.
      for (const auto& [name, data] : before)
        if (after.count(name) && now.count(name) == 0) return false;
      return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Fits the four-argument AlsoAcceptable; DescribesArchivesAsTheyAre cannot be stored there
// directly because its default argument does not carry into a std::function.
bool AsTheyAre(const std::string& dir, const std::string& file,
               const std::optional<std::string>& old, const std::optional<std::string>& made) {
  return DescribesArchivesAsTheyAre(dir, file, old, made);
}

void Game(const TScratchDir& d) {
  BuildGame(d.Path(), 3, 6);
  // The source files the game scripts add and replace from.
  WriteFile(d / "mods/grow.bin", FileContent(70, 1, 9000));
  WriteFile(d / "mods/n1.bin", FileContent(71, 1, 2000));
  WriteFile(d / "mods/n2.bin", FileContent(71, 2, 2500));
}

// GameFiles(3) gives fifa.fat and then zdata_00.big, zdata_00.bh up to zdata_02.bh, seven names;
// the "0" prefix fits only while archives stay below 10.
std::vector<std::string> GameFiles(int archives) {
  std::vector<std::string> files{"game/fifa.fat"};
  for (int a = 0; a < archives; ++a) {
    files.push_back("game/zdata_0" + std::to_string(a) + ".big");
    files.push_back("game/zdata_0" + std::to_string(a) + ".bh");
  }
  return files;
}

void Archive(const TScratchDir& d) {
  WriteBytes(d / "a.big",
             BuildBig({{"x", FileContent(1, 1, 3000)}, {"y", FileContent(1, 2, 700)}}));
  WriteFile(d / "mods/n1.bin", FileContent(71, 1, 2000));
  WriteFile(d / "mods/n2.bin", FileContent(71, 2, 2500));
}

const TFaultCase kCases[] = {
    {"script rebuilding archives",
     [](const TScratchDir& d) {
       Game(d);
       WriteFile(d / "script.txt",
                 "mountfs game\n-r data/a0/f1.bin, mods/grow.bin\n-del data/a1/f2.bin\n"
                 "-a|2 *, mods/n*.bin\n");
     },
     {"script.txt"},
     GameFiles(3),
     AsTheyAre},
    {"script compressing and hashing through temporary copies",
     [](const TScratchDir& d) {
       BuildFileSystem(d / "game/", {{0, {{"t.fsh", MakeFsh("a,0x00000001")}, {"x", "xx"}}}});
       WriteFile(d / "mods/t.fsh", MakeFsh("b,0x00000007"));
       WriteFile(d / "mods/c.bin", FileContent(5, 5, 4000));
       WriteFile(d / "script.txt",
                 "mountfs game\nfshhashing retrieve_only\n-r t.fsh, mods/t.fsh\n"
                 "-a|0 c.bin|c, mods/c.bin\n");
     },
     {"script.txt"},
     GameFiles(1),
     AsTheyAre},
    {"script replacing in place",
     [](const TScratchDir& d) {
       Game(d);
       WriteFile(d / "mods/small.bin", FileContent(72, 1, 1500));
       WriteFile(d / "script.txt", "mountfs game\n-r data/a1/f3.bin, mods/small.bin\n");
     },
     {"script.txt"},
     GameFiles(3),
     [](const std::string& dir, const std::string& file, const std::optional<std::string>& old,
        const std::optional<std::string>& made) {
       // The entry replaced in place may hold any data after a failure.
       return DescribesArchivesAsTheyAre(dir, file, old, made, "data/a1/f3.bin");
     }},
    {"-fix",
     [](const TScratchDir& d) {
       Game(d);
       // Overwrites the fifa.fat that BuildGame wrote, so the reference run of -fix must rewrite
       // it.
       WriteBytes(d / "game/fifa.fat",
                  BuildFat({"zdata_00.big", "zdata_01.big", "zdata_02.big"}, {}, 0));
     },
     {"-fix", "game"},
     GameFiles(3),
     AsTheyAre},
    {"-createfs",
     [](const TScratchDir& d) { Archive(d); },
     {"-createfs", "newfs", "mods/*.bin"},
     {"newfs/fifa.fat", "newfs/zdata_01.big", "newfs/zdata_01.bh"},
     AsTheyAre},
    {"-createbig",
     [](const TScratchDir& d) { Archive(d); },
     {"-createbig", "new.big", "mods/*.bin"},
     {"new.big"},
     AsTheyAre},
    {"-a on an archive",
     [](const TScratchDir& d) { Archive(d); },
     {"-a", "a.big", "mods/*.bin"},
     {"a.big"},
     nullptr},
    {"-del on an archive",
     [](const TScratchDir& d) { Archive(d); },
     {"-del", "a.big", "x"},
     {"a.big"},
     nullptr},
    {"-makeover",
     [](const TScratchDir& d) {
       // Entry data is placed at offsets 1024 and 4096 of an 8192-byte archive.
       TBytes big = BuildBigRaw({{"x", 1024, 300}, {"y", 4096, 500}}, 8192);
       Put(big, 1024, FileContent(2, 1, 300));
       Put(big, 4096, FileContent(2, 2, 500));
       WriteBytes(d / "a.big", big);
     },
     {"-makeover", "a.big"},
     {"a.big"},
     nullptr},
    {"-compress",
     [](const TScratchDir& d) {
       WriteFile(d / "mods/p.bin", FileContent(3, 1, 5000));
       WriteFile(d / "mods/q.bin", FileContent(3, 2, 3000));
     },
     {"-compress", "mods/*.bin"},
     {"mods/p.bin", "mods/q.bin"},
     nullptr},
    {"-decompress",
     [](const TScratchDir& d) {
       WriteFile(d / "mods/p.bin", LiteralCompressed(FileContent(3, 1, 5000)));
       WriteFile(d / "mods/q.bin", LiteralCompressed(FileContent(3, 2, 3000)));
     },
     {"-decompress", "mods/*.bin"},
     {"mods/p.bin", "mods/q.bin"},
     nullptr},
    {"registry write",
     [](const TScratchDir& d) {
       // A file that already holds another key, which each run must keep.
       WriteFile(
           d / "registry.reg",
           "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n"
           "\"Keep\"=\"this\"\r\n");
       WriteFile(d / "script.txt",
                 "write registry{HKEY_CURRENT_USER:Software\\Quarvel:Dir}, C:\\games\n");
     },
     {"script.txt"},
     {"registry.reg"},
     nullptr},
    {"-l with a list file",
     [](const TScratchDir& d) {
       Game(d);
       // An existing list the run must either leave or replace whole.
       WriteFile(d / "list.txt", "an older list\r\n");
     },
     {"-l", "game", "list.txt"},
     {"list.txt"},
     nullptr},
};

class FaultTest : public ::testing::TestWithParam<TFaultCase> {};

// Each run starts from a copy of pristine; the reference run gives the finished files and the
// number of each kind of operation, and the walk then fails each of those in turn.
TEST_P(FaultTest, EveryFailingOperationLeavesOldOrNewFiles) {
  const TFaultCase& c = GetParam();
  TScratchDir pristine;
  c.Setup(pristine);
  const TFiles before = Read(pristine.Path(), c.Watched);

  TScratchDir work;
  CopyTree(pristine.Path(), work.Path());
  // N counts from 1 below, so the fault set at write 0 is never one the walk uses; the reference
  // run's stderr carries the counts.
  const TRunResult reference =
      RunProgram(ProgramPath(), c.Args, work.Path(), {{"QUARVEL_FAULT", "write:0"}});
  ASSERT_EQ(reference.Status, 0) << reference.Stdout << reference.Stderr;
  const TFiles after = Read(work.Path(), c.Watched);
  // A case that changes none of its watched files would test nothing.
  ASSERT_NE(after, before) << "the operation changes nothing";
  const std::map<std::string, int> counts = FaultCounts(reference.Stderr);
  ASSERT_FALSE(counts.empty()) << reference.Stderr;

  int runs = 0, reported = 0;
  for (const char* kind : {"write", "create", "rename", "sync", "diskfull"}) {
    // at() throws if stderr gave no count for a kind, so the test ends with an error.
    for (int n = 1; n <= counts.at(kind); ++n) {
      SCOPED_TRACE(std::string(kind) + ":" + std::to_string(n));
      CopyTree(pristine.Path(), work.Path());
      const TRunResult r = RunProgram(ProgramPath(), c.Args, work.Path(),
                                      {{"QUARVEL_FAULT", kind + (":" + std::to_string(n))}});
      ++runs;
      // Status 0, 1 or 2 is accepted; any other status, such as from a crash, fails.
      ASSERT_TRUE(r.Status == 0 || r.Status == 1 || r.Status == 2) << r.Status << r.Stderr;
      const TFiles now = Read(work.Path(), c.Watched);
      for (const auto& [file, content] : now) {
        const bool fine = content == before.at(file) || content == after.at(file) ||
                          (c.AlsoAcceptable &&
                           c.AlsoAcceptable(work.Path(), file, before.at(file), after.at(file)));
        EXPECT_TRUE(fine) << file << " is neither old nor new\n" << r.Stdout << r.Stderr;
      }
      // A fifa.fat that the run rewrote describes the archives as they are on disk.
      for (const auto& [file, content] : now) {
        // Skips a fifa.fat the run left unchanged or that is absent.
        if (!file.ends_with("fifa.fat") || content == before.at(file) || !content) continue;
        const auto problems = CheckFileSystem(work.Path() + file.substr(0, file.size() - 8));
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << r.Stdout;
      }
      // If the files differ from the reference run's, the output must give one of these four
      // reasons.
      if (now != after) {
        ++reported;
        const std::string output = r.Stdout + r.Stderr;
        EXPECT_TRUE(output.find("Injected failure") != std::string::npos ||
                    output.find("No space left on device") != std::string::npos ||
                    output.find("Failed to set data") != std::string::npos ||
                    output.find("Failed opening log file!") != std::string::npos)
            << "the run did not report why it did not finish\n"
            << output;
      }
      const auto left = Leftovers(work.Path());
      EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left) << r.Stdout;
      // Stops at the first fault point that fails, so one fault does not repeat its messages for
      // every later N.
      if (HasFailure()) return;
    }
  }
  std::printf(
      "%s: %d fault points (write %d, create %d, rename %d, sync %d, disk full %d); "
      "%d of them left the files unfinished and reported it\n",
      c.Name, runs, counts.at("write"), counts.at("create"), counts.at("rename"), counts.at("sync"),
      counts.at("diskfull"), reported);
}

// Test names may hold only letters, digits and underscores, so "-a on an archive" becomes
// "_a_on_an_archive".
INSTANTIATE_TEST_SUITE_P(Operations, FaultTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char ch : std::string(info.param.Name))
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// The files of a working directory but the logs and the journals.
TSnapshot WorkFiles(const std::string& dir) {
  TSnapshot files = SnapshotTree(dir);
  std::erase_if(files, [](const auto& f) {
    // Drops paths starting "bk" (the journals) and any path containing ".log".
    return f.first.rfind("bk", 0) == 0 || f.first.find(".log") != std::string::npos;
  });
  return files;
}

// Returns "" if bk is absent or empty; with one journal it returns that journal; with several,
// which one comes back depends on the unspecified order of directory_iterator.
std::string OnlyJournal(const std::string& bk) {
  if (!std::filesystem::exists(bk)) return "";
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(bk)) found = entry.path().string();
  return found;
}

// A journalled run with its Nth write, create, rename or flush failing, the
// journal's own included: a run whose journal cannot be written changes nothing
// it cannot undo, and -undo then gives back every file exactly. Then the undo of
// a whole run fails at each point in turn and, run again, completes.
TEST(JournalFaultTest, EveryFailureIsUndoneExactly) {
  TScratchDir pristine;
  BuildGame(pristine.Path(), 2, 4);
  WriteFile(pristine / "mods/grow.bin", FileContent(70, 1, 9000));
  WriteFile(pristine / "mods/small.bin", FileContent(72, 1, 1500));
  // "backup bk" makes the run keep a journal in bk, which -undo reads.
  WriteFile(pristine / "script.txt",
            "backup bk\nmountfs game\n-r data/a0/f1.bin, mods/grow.bin\n"
            "-r data/a1/f3.bin, mods/small.bin\n");
  const TSnapshot before = WorkFiles(pristine.Path());
  TScratchDir work;
  CopyTree(pristine.Path(), work.Path());
  const TRunResult reference =
      RunProgram(ProgramPath(), {"script.txt"}, work.Path(), {{"QUARVEL_FAULT", "write:0"}});
  ASSERT_EQ(reference.Status, 0) << reference.Stdout << reference.Stderr;
  const TSnapshot after = WorkFiles(work.Path());
  ASSERT_NE(after, before);
  const std::string journal = OnlyJournal(work / "bk");
  const TRunResult undoReference =
      RunProgram(ProgramPath(), {"-undo", journal}, work.Path(), {{"QUARVEL_FAULT", "write:0"}});
  ASSERT_EQ(undoReference.Status, 0) << undoReference.Stdout;
  // The undo of the reference run must give back every work file exactly.
  ASSERT_TRUE(WorkFiles(work.Path()) == before);
  const auto runCounts = FaultCounts(reference.Stderr);
  const auto undoCounts = FaultCounts(undoReference.Stderr);

  int points = 0;
  // A full disk fails the same writes as a failing write does: not walked again.
  for (const char* kind : {"write", "create", "rename", "sync"}) {
    for (int n = 1; n <= runCounts.at(kind); ++n) {
      SCOPED_TRACE(std::string("run, ") + kind + ":" + std::to_string(n));
      CopyTree(pristine.Path(), work.Path());
      RunProgram(ProgramPath(), {"script.txt"}, work.Path(),
                 {{"QUARVEL_FAULT", kind + (":" + std::to_string(n))}});
      ++points;
      const std::string made = OnlyJournal(work / "bk");
      // With no journal written, the run must have changed nothing.
      if (made.empty()) {
        ASSERT_TRUE(WorkFiles(work.Path()) == before) << "changed without a journal";
        continue;
      }
      const TRunResult undo = RunProgram(ProgramPath(), {"-undo", made}, work.Path());
      ASSERT_EQ(undo.Status, 0) << undo.Stdout;
      ASSERT_TRUE(WorkFiles(work.Path()) == before) << undo.Stdout;
    }
    // Each point of an undo: a full run without faults, a faulted undo, then an undo again that
    // must finish and restore every file.
    for (int n = 1; n <= undoCounts.at(kind); ++n) {
      SCOPED_TRACE(std::string("undo, ") + kind + ":" + std::to_string(n));
      CopyTree(pristine.Path(), work.Path());
      ASSERT_EQ(RunProgram(ProgramPath(), {"script.txt"}, work.Path()).Status, 0);
      const std::string made = OnlyJournal(work / "bk");
      // Its status is not checked; only the following undo must succeed.
      RunProgram(ProgramPath(), {"-undo", made}, work.Path(),
                 {{"QUARVEL_FAULT", kind + (":" + std::to_string(n))}});
      ++points;
      const TRunResult again = RunProgram(ProgramPath(), {"-undo", made}, work.Path());
      ASSERT_EQ(again.Status, 0) << again.Stdout;
      ASSERT_TRUE(WorkFiles(work.Path()) == before) << again.Stdout;
    }
  }
  std::printf(
      "journalled run and undo: %d fault points (run: write %d, create %d, rename %d, sync %d; "
      "undo: write %d, create %d, rename %d, sync %d)\n",
      points, runCounts.at("write"), runCounts.at("create"), runCounts.at("rename"),
      runCounts.at("sync"), undoCounts.at("write"), undoCounts.at("create"),
      undoCounts.at("rename"), undoCounts.at("sync"));
}

}  // namespace
}  // namespace qvl::test
