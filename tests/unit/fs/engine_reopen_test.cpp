#include <gtest/gtest.h>

#include <filesystem>

#include "fs/engine.h"
#include "platform/stream.h"
#include "support/archive_builder.h"
#include "support/format_test_env.h"
#include "support/fs_checker.h"

namespace qvl {
namespace {

bool operator==(const test::TFatFileEntry& a, const test::TFatFileEntry& b) {
  return a.Hash == b.Hash && a.FileIndex == b.FileIndex && a.Size == b.Size &&
         a.BigNumber == b.BigNumber && a.Compressed == b.Compressed;
}

// Writing an archive fails (another entry's data lie outside the file, so the
// rebuild refuses) and, before its directory is read again, the file in its
// place has become one that no archive can be read from: its directory is
// unknown. The rebuilt fifa.fat keeps that archive's rows as loaded instead of
// dropping them, and no .bh file is written for it.
TEST(EngineReopen, ArchiveThatCannotBeOpenedAgainKeepsItsFatRows) {
  SKIP_ON_WINDOWS("an archive held open cannot be renamed away there");
  test::TWorkingDir dir;
  const std::string game = dir / "game/";
  test::TBytes big = test::BuildBigRaw({{"far", 100000, 10}, {"b", 256, 4}}, 512);
  test::Put(big, 256, "bbbb");
  test::WriteBytes(game + "zdata_00.big", big);
  test::WriteBytes(game + "fifa.fat", test::BuildFat({"zdata_00.big"},
                                                     {{test::NameHashOf("far"), 0, 10, 0, 0},
                                                      {test::NameHashOf("b"), 1, 4, 0, 0}},
                                                     2));
  test::WriteFile(dir / "mods/b", std::string(200000, 'n'));  // too large for b's room
  const test::TFatFile before = test::ReadFatFile(game + "fifa.fat");

  std::vector<std::string> fatal;
  TEventer eventer;
  eventer.OnEvent = [&](const void*, TEventKind kind, const std::string& text) {
    if (kind != ekFatal) return;
    fatal.push_back(text);
    if (text.rfind("Error writing", 0) != 0) return;
    std::filesystem::rename(game + "zdata_00.big", dir / "moved.big");
    test::WriteFile(game + "zdata_00.big", "no archive");
  };
  {
    TQVL engine(game);
    engine.Eventer = &eventer;
    engine.MountFS();
    TTaskArray tasks(1);
    tasks[0].Operation = opReplace;
    tasks[0].ArchiveName = "b";
    tasks[0].FileName = "b";
    tasks[0].FileDir = dir / "mods/";
    engine.PrepareTasks(tasks);
    engine.ExecuteTasks();
    engine.RewriteFAT();
    engine.WriteBhFiles();
  }
  ASSERT_EQ(fatal.size(), 2u);
  EXPECT_NE(fatal[1].find("Error opening zdata_00.big"), std::string::npos) << fatal[1];
  const test::TFatFile after = test::ReadFatFile(game + "fifa.fat");
  EXPECT_EQ(after.BigNames, before.BigNames);
  ASSERT_EQ(after.Entries.size(), before.Entries.size());
  for (std::size_t i = 0; i < after.Entries.size(); ++i)
    EXPECT_TRUE(after.Entries[i] == before.Entries[i]) << i;
  EXPECT_EQ(test::ReadBytes(dir / "moved.big"), big);
  EXPECT_EQ(test::ReadFile(game + "zdata_00.big"), "no archive");
  EXPECT_FALSE(test::Exists(game + "zdata_00.bh"));
}

}  // namespace
}  // namespace qvl
