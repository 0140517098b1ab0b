// End-to-end: mods shipped as folder trees that mirror the internal names, added
// with "*" for the folder (on the command line, the folder as the file operand).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/cli_runner.h"
#include "support/edition_test.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

// Fixture for the folder-tree tests, run once per edition; WriteMod lays down the same mod tree
// that kTreeNames describes.
class FolderTreeTest : public TEditionTest {
 protected:
  // Writes one mod of four files: two kits three folders down, one file two folders down and
  // readme.txt at the top. This lets kTreeNames check both the files-before-folders order and the
  // full depth of each internal name.
  void WriteMod() {
    // 600 bytes of one letter. The FAT check in the first test expects this entry to record size
    // 600 and to be compressed.
    WriteFile(P("mymod/data/sceneassets/kits/kit_200_0.fsh"), std::string(600, 'k'));
    WriteFile(P("mymod/data/sceneassets/kits/kit_200_1.fsh"), "k1");
    WriteFile(P("mymod/data/ui/menu.txt"), "menu");
    WriteFile(P("mymod/readme.txt"), "top");
  }
};

// A folder's files come first, then its subfolders, each by name.
const std::vector<std::string> kTreeNames = {"readme.txt", "data/sceneassets/kits/kit_200_0.fsh",
                                             "data/sceneassets/kits/kit_200_1.fsh",
                                             "data/ui/menu.txt"};

TEST_P(FolderTreeTest, AddsAndReplacesATreeUnderItsInternalNames) {
  BuildFileSystem(P("game/"), {{1, {{"data/ui/menu.txt", "old menu"}, {"keep.bin", "keep"}}}});
  WriteMod();
  // With a trailing separator and without: a folder operand names its tree.
  for (const std::string& folder : {std::string("mymod/"), std::string("mymod")}) {
    // The second pass finds every name of the tree in zdata_01.big already and replaces it.
    // keep.bin, which is not in the tree, must survive both passes.
    Quarvel({"-ar", "game", folder, "-c"});
    EXPECT_EQ(last_.Status, 0) << folder << "\n" << last_.Stdout;
    std::vector<std::string> expected = {"keep.bin"};
    for (const auto& name : kTreeNames) expected.push_back(name);
    // Both lists are sorted, because this test checks only the set of names, not their order
    // inside the archive.
    std::vector<std::string> names = EntryNames(P("game/zdata_01.big"));
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << folder;
    EXPECT_TRUE(CheckFileSystem(P("game/")).empty()) << folder;
  }
  // last_ holds the second pass, where kit_200_0.fsh, added by the first pass, is found again.
  EXPECT_TRUE(
      Printed("     (File 'data/sceneassets/kits/kit_200_0.fsh' found in zdata_01.big and "
              "will be replaced)"))
      << last_.Stdout;
  const auto fat = ReadFatFile(P("game/fifa.fat"));
  bool found = false;
  for (const auto& e : fat.Entries) {
    // FAT entries are matched by the hash of the internal name, since the table keeps no names.
    if (e.Hash != NameHashOf("data/sceneassets/kits/kit_200_0.fsh")) continue;
    found = true;
    EXPECT_EQ(e.Size, 600);
    EXPECT_EQ(e.Compressed, 1);
  }
  EXPECT_TRUE(found);
  // Round trip: the entry is extracted by its internal name, then decompressed, and must give the
  // mod's text back.
  Quarvel({"-e", "game", "data/ui/menu.txt", "menu.out"});
  Quarvel({"-decompress", "menu.out"});
  EXPECT_EQ(ReadFile(P("menu.out")), "menu");
}

TEST_P(FolderTreeTest, ScriptsNameTheTreeWithStarAndTheFolderIntoABigArchive) {
  WriteMod();
  Quarvel({"-createbig", "mod.big"});
  // A backslash after the folder is accepted like a slash. Unlike the first test, the order of
  // names is compared exactly with kTreeNames.
  const auto r = RunScript(dir_.Path(), "mountbig mod.big, b1\n-a *, mymod\\, b1\n", Builtin());
  EXPECT_EQ(r.Status, 0) << r.Stdout;
  EXPECT_EQ(EntryNames(P("mod.big")), kTreeNames);
  // The same tree again: every name is planned already, each refused once by its name.
  const auto twice = RunScript(
      dir_.Path(), "mountbig mod.big, b1\n-r *, mymod/, b1\n-r *, mymod/, b1\n", Builtin());
  EXPECT_NE(twice.Stdout.find("     WARNING Operation for data/ui/menu.txt was already defined\n"),
            std::string::npos)
      << twice.Stdout;
}

TEST_P(FolderTreeTest, AnEmptyTreeIsNotFoundAndLinksToFoldersAreNotFollowed) {
  Quarvel({"-createbig", "mod.big"});
  // The tree holds only an empty subfolder and so no files. The add therefore reports the folder
  // as not found, and the archive stays empty.
  std::filesystem::create_directories(dir_ / "empty/sub");
  Quarvel({"-a", "mod.big", "empty/"});
  EXPECT_TRUE(Printed("     WARNING File not found: " + P("empty/"))) << last_.Stdout;
  EXPECT_TRUE(EntryNames(P("mod.big")).empty());
  SKIP_ON_WINDOWS("the tree's link is a POSIX symbolic link");
  WriteFile(P("tree/a/f.txt"), "f");
  // The link points from tree/a back up to tree, so following it would loop. Only a/f.txt may be
  // added.
  ASSERT_EQ(::symlink("..", (dir_ / "tree/a/up").c_str()), 0);
  Quarvel({"-a", "mod.big", "tree/"});
  EXPECT_EQ(EntryNames(P("mod.big")), std::vector<std::string>{"a/f.txt"});
}

INSTANTIATE_TEST_SUITE_P(Editions, FolderTreeTest, ::testing::Values(false, true), EditionName);

}  // namespace
}  // namespace qvl::test
