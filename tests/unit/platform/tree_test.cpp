// Copy and delete of files and directory trees.
#include "platform/tree.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "support/cli_runner.h"

namespace qvl::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch directory holding src/a.txt, src/b.dat and src/sub/c.txt; P
// builds every path from dir_, so tests never touch anything outside it.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(P("src/a.txt"), "A");
    test::WriteFile(P("src/b.dat"), "B");
    test::WriteFile(P("src/sub/c.txt"), "C");
  }
  std::string P(const std::string& name) const { return dir_ / name; }
  test::TScratchDir dir_;
};

TEST_F(TreeTest, CopiesFilesTreesAndPatterns) {
  struct Case {
    std::string Source, Target;
    std::vector<std::pair<std::string, std::string>> Files;  // path, content
  } cases[] = {
      {"src/a.txt", "t1/new.txt", {{"t1/new.txt", "A"}}},                 // names the copy
      {"src/a.txt", "t2/", {{"t2/a.txt", "A"}}},                          // into a directory
      {"src/", "t3", {{"t3/a.txt", "A"}, {"t3/sub/c.txt", "C"}}},         // the tree becomes t3
      {"src", "t3", {{"t3/src/a.txt", "A"}, {"t3/src/sub/c.txt", "C"}}},  // t3 exists now
      {"src/*.txt", "t4", {{"t4/a.txt", "A"}}},                           // pattern into directory
      {"src/*", "t5/", {{"t5/b.dat", "B"}, {"t5/sub/c.txt", "C"}}},
      {"src\\sub\\c.txt", "t6\\", {{"t6/c.txt", "C"}}},  // Windows separators
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CopyTree(P(c.Source), P(c.Target))) << c.Source << " -> " << c.Target;
    for (const auto& [path, content] : c.Files) EXPECT_EQ(test::ReadFile(P(path)), content) << path;
  }
  // The *.txt pattern took only a.txt: neither b.dat nor the sub directory, whose name does not
  // match, came along.
  EXPECT_FALSE(test::Exists(P("t4/b.dat")));
  EXPECT_FALSE(test::Exists(P("t4/sub")));
}

// The existing target is made owner-read-only first; CopyTree must still replace its content.
TEST_F(TreeTest, OverwritesExistingAndReadOnlyFiles) {
  test::WriteFile(P("t/a.txt"), "old");
  fs::permissions(P("t/a.txt"), fs::perms::owner_read);
  EXPECT_TRUE(CopyTree(P("src/a.txt"), P("t/")));
  EXPECT_EQ(test::ReadFile(P("t/a.txt")), "A");
}

// Every refusal returns false rather than throwing. After the copy onto itself a.txt still reads
// "A", and no src/sub/src appears, so nothing is written before a refusal.
TEST_F(TreeTest, RefusesWhatCannotBeCopied) {
  EXPECT_FALSE(CopyTree(P("missing"), P("t")));
  EXPECT_FALSE(CopyTree(P("src/*.none"), P("t")));
  EXPECT_FALSE(CopyTree("", P("t")));
  EXPECT_FALSE(CopyTree(P("src/a.txt"), ""));
  EXPECT_FALSE(CopyTree(P("src/a.txt"), P("src/a.txt")));  // onto itself
  EXPECT_EQ(test::ReadFile(P("src/a.txt")), "A");
  EXPECT_FALSE(CopyTree(P("src"), P("src/sub/")));  // into itself
  EXPECT_FALSE(test::Exists(P("src/sub/src")));
}

// The link inside the tree points back at src, forming a loop; it must be reproduced as a link
// with the same text instead of being followed.
TEST_F(TreeTest, LinksAreCopiedAsLinks) {
  SKIP_ON_WINDOWS("the shell copies what a link points to");
  fs::create_directory_symlink(P("src"), P("src/sub/loop"));
  EXPECT_TRUE(CopyTree(P("src/"), P("copy")));
  EXPECT_TRUE(fs::is_symlink(P("copy/sub/loop")));
  EXPECT_EQ(fs::read_symlink(P("copy/sub/loop")), fs::path(P("src")));
}

// A second removal of a tree that is already gone returns false.
TEST_F(TreeTest, RemovesTrees) {
  EXPECT_TRUE(RemoveTree(P("src/")));
  EXPECT_FALSE(test::Exists(P("src")));
  EXPECT_FALSE(RemoveTree(P("src/")));  // gone
}

TEST_F(TreeTest, RefusesWhatMustNotBeRemoved) {
  EXPECT_FALSE(RemoveTree(""));
  EXPECT_FALSE(RemoveTree("/"));
  EXPECT_FALSE(RemoveTree("/./"));
  EXPECT_FALSE(RemoveTree(P("src/a.txt")));  // a file
  EXPECT_TRUE(test::Exists(P("src/a.txt")));
  // The working directory (which holds the run's log) and its parents.
  const std::string old = test::WorkingDir();
  // With the working directory inside src/sub, both src and src/sub contain it, so both removals
  // must fail; the old directory is restored before the last check.
  test::ChangeDir(P("src/sub"));
  EXPECT_FALSE(RemoveTree(P("src")));
  EXPECT_FALSE(RemoveTree(P("src/sub")));
  test::ChangeDir(old);
  EXPECT_TRUE(test::Exists(P("src/sub/c.txt")));
}

// The trailing separator must not make RemoveTree descend into the target: symlink_status looks at
// the link itself, and src keeps its files.
TEST_F(TreeTest, RemovingALinkToADirectoryKeepsItsTarget) {
  SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
  fs::create_directory_symlink(P("src"), P("link"));
  EXPECT_TRUE(RemoveTree(P("link/")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("link"))));
  EXPECT_TRUE(test::Exists(P("src/sub/c.txt")));
}

// Names come back sorted, without their directory's path; a missing name gives kMissing and a
// missing directory an empty list, not an exception.
TEST_F(TreeTest, EntriesAreSeenAsTheyAre) {
  EXPECT_EQ(DirectoryEntries(P("src")), (std::vector<std::string>{"a.txt", "b.dat", "sub"}));
  EXPECT_EQ(EntryKind(P("src/a.txt")), TEntryKind::kFile);
  EXPECT_EQ(EntryKind(P("src/sub")), TEntryKind::kDirectory);
  EXPECT_EQ(EntryKind(P("src/none")), TEntryKind::kMissing);
  EXPECT_EQ(TargetKind(P("src/sub")), TEntryKind::kDirectory);
  EXPECT_TRUE(DirectoryEntries(P("src/none")).empty());
}

#ifndef _WIN32
// Links are seen as links and their text read back as made (relative, absolute,
// leading nowhere, longer than a first guess); a pipe is seen without being opened.
TEST_F(TreeTest, LinksAndPipesAreSeenAsThemselves) {
  // Opening a pipe with no writer would block, so EntryKind has to report kSpecial without opening
  // it; the pipe also gives the to-fifo link a target.
  ASSERT_EQ(::mkfifo(P("src/fifo").c_str(), 0644), 0);
  // 300 characters plus "/y" make a 302-character text that leads nowhere: EntryKind still gives
  // kLink while TargetKind gives kMissing.
  const std::string longText = std::string(300, 'x') + "/y";
  struct Case {
    std::string Text, Name;
    TEntryKind Target;
  } cases[] = {
      {"a.txt", "src/to-file", TEntryKind::kFile},
      {"sub", "src/to-dir", TEntryKind::kDirectory},
      {P("src/sub/c.txt"), "src/absolute", TEntryKind::kFile},
      {"fifo", "src/to-fifo", TEntryKind::kSpecial},
      {longText, "src/nowhere", TEntryKind::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // EntryKind describes the link itself, TargetKind what it leads to (relative texts taken from
    // src), and ReadLink the exact text given to MakeLink.
    MakeLink(c.Text, P(c.Name));
    EXPECT_EQ(EntryKind(P(c.Name)), TEntryKind::kLink);
    EXPECT_EQ(TargetKind(P(c.Name)), c.Target);
    EXPECT_EQ(ReadLink(P(c.Name)), c.Text);
  }
  EXPECT_EQ(EntryKind(P("src/fifo")), TEntryKind::kSpecial);
  EXPECT_EQ(DirectoryEntries(P("src")),
            (std::vector<std::string>{"a.txt", "absolute", "b.dat", "fifo", "nowhere", "sub",
                                      "to-dir", "to-fifo", "to-file"}));
  // These two report failure by throwing, unlike CopyTree and RemoveTree, which return false.
  EXPECT_THROW(ReadLink(P("src/a.txt")), std::exception);
  EXPECT_THROW(MakeLink("a.txt", P("src/to-file")), std::exception);  // the name is taken
}

// A pipe (or any leftover) where a copy writes its temporary file is removed
// first: it neither stops the copy nor is opened.
TEST_F(TreeTest, ALeftoverPipeInTheCopysTemporaryPlaceDoesNotStopIt) {
  // A pipe sits at the very name CopyTree uses for its temporary copy of dst.txt; opening it for
  // writing would block with no reader, so it must be removed first, and afterwards nothing at all
  // is left at that name.
  ASSERT_EQ(::mkfifo(CopyTreeTempName(P("dst.txt")).c_str(), 0644), 0);
  EXPECT_TRUE(CopyTree(P("src/a.txt"), P("dst.txt")));
  EXPECT_EQ(test::ReadFile(P("dst.txt")), "A");
  EXPECT_FALSE(fs::exists(fs::symlink_status(CopyTreeTempName(P("dst.txt")))));
}
#endif

}  // namespace
}  // namespace qvl::platform
