// End-to-end: a change that the system refuses for want of permission or room is
// a failed run (fatal error, exit status 2), never a run with a few warnings that
// says it succeeded; and what was there is left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/cli_runner.h"
#include "support/crash_fixture.h"
#include "support/edition_test.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

class RefusedChangesTest : public TEditionTest {
 protected:
  void MakeFiles() {
    BuildFileSystem(P("game/"), {{1, {{"kit.fsh", "old kit"}}}});
    WriteFile(P("mods/kit.fsh"), std::string(300, 'k'));
    WriteFile(P("mods/new.fsh"), std::string(300, 'n'));
  }
  // Every file but the run's log.
  TSnapshot Files() const {
    TSnapshot files = SnapshotTree(dir_.Path());
    std::erase_if(files, [](const auto& f) { return f.first.find(".log") != std::string::npos; });
    return files;
  }
};

// A folder the user cannot write, from the first change after the log on. The
// fault stands in for a read-only game folder, which does not stop root.
TEST_P(RefusedChangesTest, NothingCanBeWritten) {
  // The system's own words, which differ between Windows versions and Wine.
  const std::string denied = WindowsUnderTest() ? "" : "Permission denied";
  const std::string archive = P("game/zdata_01.big");
  struct Case {
    std::vector<std::string> args;
    std::string fatal;  // the start of the line
  } cases[] = {
      {{"-a", "game", "mods/new.fsh", "-c"},
       "Failed changing zdata_01.big: Cannot open file \"" + archive + "\". " + denied},
      {{"-r", "game", "mods/kit.fsh"},
       "Failed changing zdata_01.big: Cannot open file \"" + archive + "\". " + denied},
      {{"-fix", "game"},
       "Failed changing zdata_01.big: Cannot open file \"" + archive + "\". " + denied},
      {{"-a:3", "game", "mods/new.fsh"}, "Failed creating zdata_03.big: "},
      {{"-compress", "mods/new.fsh"},
       "Error compressing new.fsh: Cannot open file \"" + P("mods/new.fsh") + "\". " + denied},
      {{"s.qvl"}, "Failed creating " + P("made/") + ": "},
  };
  for (const auto& c : cases) {
    MakeFiles();
    WriteFile(P("s.qvl"), "mkdir made\r\n");
    const TSnapshot before = Files();
    Quarvel(c.args, {{"QUARVEL_FAULT", "denied:2"}});
    EXPECT_NE(last_.Stdout.find("     FATAL " + c.fatal), std::string::npos) << c.args[0] << "\n"
                                                                             << last_.Stdout;
    EXPECT_EQ(last_.Status, 2) << c.args[0];
    EXPECT_TRUE(Files() == before) << c.args[0];
  }
  // Reading is no change: listing a game it cannot write is no failed change.
  Quarvel({"-l", "game"}, {{"QUARVEL_FAULT", "denied:2"}});
  EXPECT_EQ(last_.Stdout.find("Failed changing"), std::string::npos) << last_.Stdout;
}

// A disk that fills up at any write: the run either did all it was asked to, or
// it says that it failed (status 2) and leaves every file old or new. A failing
// write of the log itself is not reported (nothing could show it).
TEST_P(RefusedChangesTest, DiskFullAtAnyWrite) {
  SKIP_ON_WINDOWS("one sweep of every write is enough; the Windows writes are covered above");
  const std::vector<std::string> args{"-a", "game", "mods/new.fsh", "-c"};
  MakeFiles();
  const TSnapshot before = Files();
  Quarvel(args, {{"QUARVEL_FAULT", "diskfull:0"}});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  const TSnapshot done = Files();
  const int writes = FaultCounts(last_.Stderr)["diskfull"];
  ASSERT_GT(writes, 0);
  int failed = 0;
  for (int n = 1; n <= writes; ++n) {
    MakeFiles();
    Quarvel(args, {{"QUARVEL_FAULT", "diskfull:" + std::to_string(n)}});
    const TSnapshot after = Files();
    if (last_.Status == 0) {
      EXPECT_TRUE(after == done) << n << "\n" << last_.Stdout;
    } else {
      ++failed;
      EXPECT_EQ(last_.Status, 2) << n << "\n" << last_.Stdout << last_.Stderr;
      EXPECT_NE(last_.Stdout.find("No space left on device"), std::string::npos) << n;
      // Each file is as it was or as the whole run leaves it, never a torn one; the
      // .bh files, which the fixture lacks, are written from the archives as they stand.
      for (const auto& [name, content] : after)
        if (!name.ends_with(".bh") && !(before.contains(name) && before.at(name) == content) &&
            !(done.contains(name) && done.at(name) == content))
          ADD_FAILURE() << n << " tore " << name << "\n" << last_.Stdout;
    }
    std::filesystem::remove_all(HostPath(P("game")));
  }
  EXPECT_GT(failed, 0);
}

// The real thing, where permissions stop the user running the tests.
TEST_P(RefusedChangesTest, ReadOnlyGameFolder) {
  SKIP_ON_WINDOWS("a read-only folder is a POSIX permission");
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  namespace fs = std::filesystem;
  MakeFiles();
  const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
  for (const auto& entry : fs::directory_iterator(HostPath(P("game"))))
    fs::permissions(entry.path(), fs::perms::owner_read);
  fs::permissions(HostPath(P("game")), readOnly);
  const TSnapshot before = Files();
  Quarvel({"-a", "game", "mods/new.fsh", "-c"});
  fs::permissions(HostPath(P("game")), fs::perms::owner_all);
  // The owner may make the archive writable again, but not the folder.
  EXPECT_TRUE(Printed("     FATAL Error writing zdata_01.big: Cannot replace \"" +
                      P("game/zdata_01.big") + "\". Permission denied"))
      << last_.Stdout;
  EXPECT_EQ(last_.Status, 2);
  EXPECT_TRUE(Files() == before);
}

INSTANTIATE_TEST_SUITE_P(Editions, RefusedChangesTest, ::testing::Values(false, true), EditionName);

}  // namespace
}  // namespace qvl::test
