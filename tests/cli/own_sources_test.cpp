// End-to-end: a run never destroys what it reads. Extraction (-e, -depackfs,
// -depackbig and the script's -e) refuses to write over the archive it reads,
// fifa.fat, an archive or .bh file of the mounted file system, or the run's own
// log, however the path is spelled; -l refuses such a list file; a mask never
// takes the run's log as an input; and a failed extraction leaves its target as
// it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "support/cli_runner.h"
#include "support/crash_fixture.h"
#include "support/edition_test.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

class OwnSourcesTest : public TEditionTest {
 protected:
  std::string Log() const { return WithoutCR(ReadFile(dir_ / "quarvel0.log")); }
};

// A game whose zdata_00.big holds files, and a zdata_01.big with one more.
void TwoArchiveGame(const TScratchDir& d, const std::vector<TBigFile>& files) {
  BuildFileSystem(d / "game/", {{0, files}, {1, {{"second.txt", "in the second archive"}}}});
  WriteFile(d / "game/zdata_00.bh", "the .bh of zdata_00");
}

// Each case: what the run reads is byte for byte as it was, every other entry is
// extracted, each refused entry has one FATAL line (on the console and in the
// log) naming it and the file it would overwrite, and the exit status is 2.
TEST_P(OwnSourcesTest, ExtractionNeverWritesOverWhatTheRunReads) {
  struct TCase {
    const char* Name;
    std::function<void(const TScratchDir&)> Setup;
    std::vector<std::string> Args;
    std::vector<std::string> Fatal;                              // whole messages
    std::vector<std::pair<std::string, std::string>> Extracted;  // new file, content
  };
  const std::string archive = ": it would overwrite " + P("mod.big");
  const auto modBig = [](const TScratchDir& d) {
    WriteBytes(d / "mod.big", BuildBig({{"other.txt", "hello"}, {"mod.big", "inner"}}));
  };
  const auto game = [](const TScratchDir& d) {
    TwoArchiveGame(d, {{"f1.txt", "one"}, {"ok.txt", "fine"}});
  };
  const std::string fromGame = "Cannot extract f1.txt from " + P("game/zdata_00.big");
  std::vector<TCase> cases = {
      {"-e over the archive it reads",
       modBig,
       {"-e", "mod.big", "other.txt", "mod.big"},
       {"Cannot extract other.txt from " + P("mod.big") + archive + ", a mounted archive"},
       {}},
      {"-e over fifa.fat through a second name (hard link)",
       [&](const TScratchDir& d) {
         game(d);
         std::filesystem::create_hard_link(d / "game/fifa.fat", d / "table.lnk");
       },
       {"-e", "game", "f1.txt", "table.lnk"},
       {fromGame + ": it would overwrite " + P("game/fifa.fat") +
        ", the fifa.fat of the mounted file system (named " + P("table.lnk") + ")"},
       {}},
      {"-e over another archive of the file system, spelled with ..",
       game,
       {"-e", "game", "f1.txt", "game/../game/zdata_01.big"},
       {fromGame + ": it would overwrite " + P("game/zdata_01.big") +
        ", an archive of the mounted file system"},
       {}},
      {"-e over a .bh file of the file system",
       game,
       {"-e", "game", "f1.txt", "game/zdata_00.bh"},
       {fromGame + ": it would overwrite " + P("game/zdata_00.bh") +
        ", a .bh file of the mounted file system"},
       {}},
      {"-e over the run's own log",
       modBig,
       {"-e", "mod.big", "other.txt", "quarvel0.log"},
       {"Cannot extract other.txt from " + P("mod.big") + ": it would overwrite " +
        P("quarvel0.log") + ", the log of this run"},
       {}},
      {"-depackbig beside the archive, which holds an entry of its name",
       modBig,
       {"-depackbig", "mod.big", "."},
       {"Cannot extract mod.big from " + P("mod.big") + archive + ", the archive being unpacked"},
       {{"other.txt", "hello"}}},
      {"-depackfs into the file system's own folder",
       [](const TScratchDir& d) {
         TwoArchiveGame(d, {{"fifa.fat", "x"},
                            {"zdata_01.big", "y"},
                            {"zdata_00.bh", "z"},
                            {"quarvel0.log", "l"},
                            {"ok.txt", "fine"}});
       },
       {"-depackfs", "game", "game"},
       {"Cannot extract fifa.fat from " + P("game/zdata_00.big") + ": it would overwrite " +
            P("game/fifa.fat") + ", the fifa.fat of the mounted file system",
        "Cannot extract zdata_01.big from " + P("game/zdata_00.big") + ": it would overwrite " +
            P("game/zdata_01.big") + ", an archive of the mounted file system",
        "Cannot extract zdata_00.bh from " + P("game/zdata_00.big") + ": it would overwrite " +
            P("game/zdata_00.bh") + ", a .bh file of the mounted file system"},
       {{"game/ok.txt", "fine"},
        {"game/quarvel0.log", "l"},
        {"game/second.txt", "in the second archive"}}},
      {"a script's -e of every entry into the file system's folder",
       [](const TScratchDir& d) {
         TwoArchiveGame(d, {{"zdata_00.big", "x"}, {"ok.txt", "fine"}});
         // disablebh: the run's .bh files would be written anew at its end.
         WriteFile(d / "script.txt", "disablebh\nmountfs game\n-e *, game/\n");
       },
       {"script.txt"},
       {"Cannot extract zdata_00.big from " + P("game/zdata_00.big") + ": it would overwrite " +
        P("game/zdata_00.big") + ", an archive of the mounted file system"},
       {{"game/ok.txt", "fine"}, {"game/second.txt", "in the second archive"}}},
  };
  if (WindowsUnderTest())
    cases.push_back(
        {"-e over fifa.fat spelled in other letter case",
         game,
         {"-e", "game", "f1.txt", "GAME/FIFA.FAT"},
         {fromGame + ": it would overwrite " + P("game/fifa.fat") +
          ", the fifa.fat of the mounted file system (named " + P("GAME/FIFA.FAT") + ")"},
         {}});
  else
    cases.push_back({"-e over fifa.fat through a symbolic link",
                     [&](const TScratchDir& d) {
                       game(d);
                       std::filesystem::create_symlink("game/fifa.fat", d / "table.lnk");
                     },
                     {"-e", "game", "f1.txt", "table.lnk"},
                     {fromGame + ": it would overwrite " + P("game/fifa.fat") +
                      ", the fifa.fat of the mounted file system (named " + P("table.lnk") + ")"},
                     {}});

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directories(dir_.Path());
    c.Setup(dir_);
    const TSnapshot before = SnapshotTree(dir_.Path());
    Quarvel(c.Args);
    EXPECT_EQ(last_.Status, 2) << last_.Stdout;
    const std::string log = Log();
    for (const std::string& fatal : c.Fatal) {
      EXPECT_NE(last_.Stdout.find("     FATAL " + fatal + "\n"), std::string::npos) << fatal << "\n"
                                                                                    << last_.Stdout;
      EXPECT_NE(log.find("     FATAL " + fatal + "\n"), std::string::npos) << fatal;
    }
    EXPECT_NE(last_.Stdout.find("FATAL ERRORS: " + std::to_string(c.Fatal.size()) + "\n"),
              std::string::npos)
        << last_.Stdout;
    const TSnapshot after = SnapshotTree(dir_.Path());
    for (const auto& [path, content] : before)
      EXPECT_TRUE(after.count(path) && after.at(path) == content) << path << " was changed";
    for (const auto& [file, content] : c.Extracted) EXPECT_EQ(ReadFile(dir_ / file), content);
    for (const auto& [path, content] : after) {
      const bool extracted = std::any_of(c.Extracted.begin(), c.Extracted.end(),
                                         [&](const auto& e) { return e.first == path; });
      EXPECT_TRUE(before.count(path) || extracted || path == "quarvel0.log")
          << path << " was written";
    }
  }
}

// -l writes no listing over a .bh file of the file system it lists.
TEST_P(OwnSourcesTest, ListingRefusesABhFileOfTheFileSystem) {
  TwoArchiveGame(dir_, {{"f1.txt", "one"}});
  const TSnapshot before = SnapshotTree(dir_.Path());
  for (const char* list : {"game/zdata_00.bh", "game/zdata_01.bh"}) {
    Quarvel({"-l", "game", list});
    EXPECT_EQ(last_.Status, 2) << list << last_.Stdout;
    const std::string message = "     FATAL Refusing to write the listing over " + P(list) +
                                ": it is a .bh file of the file system being listed\n";
    EXPECT_NE(last_.Stdout.find(message), std::string::npos) << last_.Stdout;
    EXPECT_NE(Log().find(message), std::string::npos);
    TSnapshot after = SnapshotTree(dir_.Path());
    after.erase("quarvel0.log");
    EXPECT_EQ(after, before) << list;
  }
}

// A failed extraction over a file leaves that file as it was, also when an
// earlier extraction of the run wrote it, and leaves no temporary file beside it:
// every write, create and rename of the run is made to fail in turn.
TEST_P(OwnSourcesTest, FailedExtractionLeavesItsTargetAsItWas) {
  WriteBytes(dir_ / "mod.big", BuildBig({{"x.txt", "first"}, {"x.txt", "second"}}));
  const struct {
    std::vector<std::string> Args;
    std::string Target;
    std::vector<std::string> Allowed;  // what the target may hold afterwards
  } runs[] = {
      {{"-e", "mod.big", "x.txt", "kept.txt"}, "kept.txt", {"precious", "first"}},
      {{"-depackbig", "mod.big", "out"}, "out/x.txt", {"precious", "first", "second"}},
  };
  for (const auto& run : runs) {
    WriteFile(dir_ / run.Target, "precious");
    const auto counts = FaultCounts(Quarvel(run.Args, {{"QUARVEL_FAULT", "write:0"}}).Stderr);
    ASSERT_FALSE(counts.empty()) << last_.Stderr;
    ASSERT_EQ(ReadFile(dir_ / run.Target), run.Allowed.back());
    for (const char* kind : {"write", "create", "rename"})
      for (int n = 1; n <= counts.at(kind); ++n) {
        SCOPED_TRACE(run.Args[0] + " " + kind + ":" + std::to_string(n));
        WriteFile(dir_ / run.Target, "precious");
        Quarvel(run.Args, {{"QUARVEL_FAULT", kind + (":" + std::to_string(n))}});
        ASSERT_TRUE(Exists(dir_ / run.Target)) << last_.Stdout;
        const std::string now = ReadFile(dir_ / run.Target);
        EXPECT_NE(std::find(run.Allowed.begin(), run.Allowed.end(), now), run.Allowed.end())
            << now << "\n"
            << last_.Stdout;
        EXPECT_TRUE(Leftovers(dir_.Path()).empty())
            << ::testing::PrintToString(Leftovers(dir_.Path()));
      }
  }
}

// A mask never takes the log this run writes as an input, and a file that cannot
// be opened costs only that file.
TEST_P(OwnSourcesTest, CompressionSkipsTheLogAndGoesOnPastAFileItCannotOpen) {
  const std::string text(3000, 'a');
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFile(dir_ / name, text);
  Quarvel({"-compress", "*"});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout << last_.Stderr;
  EXPECT_EQ(last_.Stderr.find("Exception"), std::string::npos) << last_.Stderr;
  EXPECT_EQ(last_.Stdout.find("Compressing quarvel0.log"), std::string::npos) << last_.Stdout;
  for (const char* name : {"a.bin", "b.bin", "c.bin"})
    EXPECT_EQ(ReadFile(dir_ / name).substr(0, 2), "\x10\xFB") << name;
  EXPECT_NE(Log().find("Compressing c.bin)\n"), std::string::npos);  // still text

  for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFile(dir_ / name, text);
  {
    THeldFile held(dir_ / "b.bin");
    Quarvel({"-compress", "*.bin"});
  }
  EXPECT_EQ(last_.Status, 2) << last_.Stdout << last_.Stderr;
  EXPECT_EQ(last_.Stderr.find("Exception"), std::string::npos) << last_.Stderr;
  EXPECT_NE(last_.Stdout.find("     FATAL Error compressing b.bin: "), std::string::npos)
      << last_.Stdout;
  EXPECT_EQ(ReadFile(dir_ / "b.bin"), text);
  EXPECT_EQ(ReadFile(dir_ / "c.bin").substr(0, 2), "\x10\xFB");  // the run went on
}

// A script's mask takes every file of the folder but the run's log.
TEST_P(OwnSourcesTest, ScriptMaskSkipsTheLog) {
  WriteBytes(dir_ / "sub/m.big", BuildBig({}));
  WriteFile(dir_ / "a.txt", "alpha");
  WriteFile(dir_ / "script.txt", "mountbig sub/m.big, b\n-a *, *, b\n");
  last_ = RunScript(dir_.Path(), ReadFile(dir_ / "script.txt"), Builtin());
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  EXPECT_EQ(last_.Stdout.find("quarvel0.log"), std::string::npos) << last_.Stdout;
  const auto names = EntryNames(dir_ / "sub/m.big");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"a.txt", "script.txt"}));
  EXPECT_EQ(ReadEntryData(dir_ / "sub/m.big", "a.txt"), "alpha");
}

INSTANTIATE_TEST_SUITE_P(Editions, OwnSourcesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "builtin" : "xmlconfig"; });

}  // namespace
}  // namespace qvl::test
