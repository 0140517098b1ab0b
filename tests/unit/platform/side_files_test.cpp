// The program's own files beside a user's file: masks never name them, and a
// later run removes those a stopped run left, never a user's file nor one that
// a running Quarvel holds.
#include "platform/side_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/stream.h"
#include "support/scratch.h"

namespace qvl {
namespace {

TEST(SideFilesTest, NamesOfTheProgramsOwnFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"a.bin.quarvel-tmp", true},     {"a.bin.quarvel-tmp12", true},
      {"a.bin.QUARVEL-AHEAD", true},  // a Windows volume keeps any case
      {"a.bin.quarvel-ahead3", true},  {"a.bin.quarvel-new1", true},
      {"fifa.fat.quarvel-undo", true}, {"a.bin.quarvel-old", true},
      {"a.bin.quarvel-old2", false},  // never numbered
      {"a.bin.quarvel-older", false},  {"a.quarvel-tmp.bin", false},
      {".quarvel-tmp", false},  // names nothing beside
      {"quarvel-tmp", false},          {"a.bin", false},
      {"a.bin.quarvel-", false},
  };
  for (const auto& [name, side] : cases) EXPECT_EQ(platform::IsSideFileName(name), side) << name;
}

TEST(SideFilesTest, LeftoversOfTheMaskedFilesGoAndMasksNeverNameThem) {
  test::TScratchDir dir;
  const std::string& d = dir.Path();  // with its delimiter
  for (const char* name : {"a.bin", "b.bin", "c.dat"}) test::WriteFile(d + name, name);
  const char* const stale[] = {"a.bin.quarvel-tmp", "a.bin.quarvel-ahead", "a.bin.Quarvel-Ahead1",
                               "a.bin.quarvel-old", "gone.bin.quarvel-new"};
  for (const char* name : stale) test::WriteFile(d + name, "left by a stopped run");
  // Kept: another run holds one, one is read-only, one belongs to a name the
  // mask does not match, an undo's copy (no lock guards it while the undo
  // runs), and a user's file that only looks like one.
  test::WriteFile(d + "b.bin.quarvel-undo", "an undo's");
  test::WriteFile(d + "b.bin.quarvel-tmp", "held");
  test::WriteFile(d + "b.bin.quarvel-ahead", "read-only");
  test::MakeReadOnly(d + "b.bin.quarvel-ahead");
  test::WriteFile(d + "c.dat.quarvel-tmp", "another mask's");
  test::WriteFile(d + "b.bin.quarvel-older", "the user's");
  {
    platform::TFileStream held(d + "b.bin.quarvel-tmp", platform::TOpenMode::kReadWrite,
                               platform::TShareMode::kExclusive);
    EXPECT_EQ(platform::FindMaskedFiles(d + "*"),
              (std::vector<std::string>{"a.bin", "b.bin", "b.bin.quarvel-older", "c.dat"}));
    EXPECT_EQ(platform::FindMaskedFiles(d + "a.bin.quarvel-tmp"), std::vector<std::string>{});
    platform::RemoveLeftoverSideFiles(d + "*.bin");
  }
  for (const char* name : stale) EXPECT_FALSE(test::Exists(d + name)) << name;
  EXPECT_EQ(test::ReadFile(d + "b.bin.quarvel-tmp"), "held");
  EXPECT_EQ(test::ReadFile(d + "b.bin.quarvel-ahead"), "read-only");
  EXPECT_EQ(test::ReadFile(d + "c.dat.quarvel-tmp"), "another mask's");
  EXPECT_EQ(test::ReadFile(d + "b.bin.quarvel-older"), "the user's");
  EXPECT_EQ(test::ReadFile(d + "b.bin.quarvel-undo"), "an undo's");
  for (const char* name : {"a.bin", "b.bin", "c.dat"}) EXPECT_EQ(test::ReadFile(d + name), name);
  test::MakeReadOnly(d + "b.bin.quarvel-ahead", false);
}

}  // namespace
}  // namespace qvl
