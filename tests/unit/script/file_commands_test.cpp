// The file-operation commands and the task records they plan.
#include <gtest/gtest.h>

#include "script_fixture.h"

namespace qvl::test {
namespace {

using Texts_ = std::vector<std::string>;

// Adds three .fsh files and one .dat file under in/ to the ScriptTest setup; ArchiveNames lists
// the planned tasks' archive names in order.
class FileCommandsTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    for (const char* name : {"in/a.fsh", "in/b.fsh", "in/c.fsh", "in/x.dat"})
      test::WriteFile(Path(name), "data");
  }
  Texts_ ArchiveNames() const {
    Texts_ names;
    for (const auto& task : parser_.Tasks) names.push_back(task.ArchiveName);
    return names;
  }
};

// "*" takes each matched file's own name and "|c" asks for compression. Each task gets no big
// (BigNumber -1, empty BigID) and the mode in force, random_only being 3.
TEST_F(FileCommandsTest, AddWithPlaceholderNamesEachFileAfterItself) {
  Run({"mountfs fs", "fshhashing random_only", "-a *|c, in\\*.fsh"});
  ASSERT_EQ(ArchiveNames(), (Texts_{"a.fsh", "b.fsh", "c.fsh"}));
  for (const auto& task : parser_.Tasks) {
    EXPECT_EQ(task.Operation, opAdd);
    EXPECT_EQ(task.FileName, task.ArchiveName);
    EXPECT_EQ(task.FileDir, Path("in/"));
    EXPECT_EQ(task.Compress, 1);
    EXPECT_EQ(task.FshHashing, 3);
    EXPECT_EQ(task.BigNumber, -1);
    EXPECT_EQ(task.BigID, "");
  }
  EXPECT_TRUE(Texts(ekWarning).empty());
}

// "?" matches a.fsh, b.fsh and c.fsh, all aimed at one archive name; the first is kept and each of
// the other two warns.
TEST_F(FileCommandsTest, OneNameForSeveralFilesIsDefinedOnce) {
  Run({"mountfs fs", "-a data/one.fsh, in\\?.fsh"});
  EXPECT_EQ(ArchiveNames(), (Texts_{"data/one.fsh"}));
  EXPECT_EQ(parser_.Tasks[0].FileName, "a.fsh");
  EXPECT_EQ(Texts(ekWarning), (Texts_{"Operation for data/one.fsh was already defined",
                                      "Operation for data/one.fsh was already defined"}));
}

// Duplicates are keyed by name and operation: -a, -r and -ar on one name give three tasks, and the
// two later -a lines are refused whichever big they name. IsTaskDefined compares names
// case-sensitively.
TEST_F(FileCommandsTest, DuplicatesAreSoughtPerOperation) {
  test::WriteFile(Path("b1.big"), "");
  test::WriteFile(Path("b2.big"), "");
  Run({"mountfs fs", "mountbig b1.big, one", "mountbig b2.big, two", "-a n.fsh, in\\a.fsh",
       "-r n.fsh, in\\a.fsh", "-ar n.fsh, in\\a.fsh", "-a n.fsh, in\\b.fsh, one",
       "-a n.fsh, in\\b.fsh, two"});
  EXPECT_EQ(ArchiveNames(), (Texts_{"n.fsh", "n.fsh", "n.fsh"}));
  // One refusal, one message: a file refused is not also reported missing.
  EXPECT_EQ(Texts(ekWarning), (Texts_{"Operation for n.fsh was already defined",
                                      "Operation for n.fsh was already defined"}));
  EXPECT_TRUE(parser_.IsTaskDefined("n.fsh", opReplace));
  EXPECT_FALSE(parser_.IsTaskDefined("N.FSH", opReplace));
  EXPECT_FALSE(parser_.IsTaskDefined("other", opAdd));
}

// Only a lowercase c after "|" sets compression and is stripped: "x|C" stays the whole name with
// compression off, and "y|cz" compresses and keeps just y. "-a|7" selects big 7.
TEST_F(FileCommandsTest, CompressionFlagAndEntryNames) {
  Run({"mountfs fs", "-a x|C, in\\a.fsh", "-a y|cz, in\\a.fsh", "-a d[slash]e[colon]f, in\\a.fsh",
       "-a|7 g, in\\a.fsh"});
  ASSERT_EQ(ArchiveNames(), (Texts_{"x|C", "y", "d/e:f", "g"}));
  EXPECT_EQ(parser_.Tasks[0].Compress, 0);
  EXPECT_EQ(parser_.Tasks[1].Compress, 1);
  EXPECT_EQ(parser_.Tasks[3].BigNumber, 7);
  EXPECT_EQ(parser_.Tasks[2].BigNumber, -1);
  // A name is one name however it is written: stored decoded, compared decoded.
  EXPECT_TRUE(parser_.IsTaskDefined("d[slash]e[colon]f", opAdd));
  EXPECT_TRUE(parser_.IsTaskDefined("d/e:f", opAdd));
  // Only lowercase bracket words are decoded; [Slash] stays as written.
  EXPECT_EQ(DecodeEntryName("[slash][backslash][colon][Slash]"), "/\\:[Slash]");
  EXPECT_TRUE(HasPlaceholders("a?b"));
  EXPECT_FALSE(HasPlaceholders("a[b]"));
}

// Without mountfs, add, extract and delete all refuse, and an unmounted big ID is refused too.
// After mountfs, a missing file, a directory and an empty source are each reported not found, and
// no task is planned.
TEST_F(FileCommandsTest, Refusals) {
  Run({"-a n, in\\a.fsh", "-e n, out.fsh", "-del n", "-a n, in\\a.fsh, nobig",
       "-e n, out.fsh, nobig", "-del n, nobig", "mountfs fs", "-a n, in\\none.fsh", "-a n, in",
       "-r n, "});
  EXPECT_TRUE(parser_.Tasks.empty());
  EXPECT_EQ(Texts(ekWarning), (Texts_{"No file or FS mounted for this operation",
                                      "No file or FS mounted for this operation",
                                      "No file or FS mounted for this operation",
                                      "Invalid ID: nobig", "Invalid ID: nobig", "Invalid ID: nobig",
                                      "File not found: " + Path("in/none.fsh"),
                                      "File not found: " + Path("in/"), "File not found: "}));
}

// Extract and delete keep the archive name undecoded and as a pattern. A target ending in a
// separator, or an empty one, leaves FileName empty, while out\x.fsh splits into directory and
// name. Compression and FSH settings are zero for both.
TEST_F(FileCommandsTest, ExtractAndDeleteKeepTheirNames) {
  test::WriteFile(Path("c.big"), "");
  Run({"mountfs fs", "mountbig c.big, big01", "-e data/*.fsh, out\\, big01",
       "-e d[slash]x, out\\x.fsh", "-e|3 y, ", "-del d[slash]*, big01", "-del|12 z"});
  ASSERT_EQ(parser_.Tasks.size(), 5u);
  const auto& e1 = parser_.Tasks[0];
  EXPECT_EQ(e1.Operation, opExtract);
  EXPECT_EQ(e1.ArchiveName, "data/*.fsh");
  EXPECT_EQ(e1.FileName, "");  // a directory written as such
  EXPECT_EQ(e1.FileDir, Path("out/"));
  EXPECT_EQ(e1.BigID, "big01");
  const auto& e2 = parser_.Tasks[1];
  EXPECT_EQ(e2.ArchiveName, "d[slash]x");
  EXPECT_EQ(e2.FileName, "x.fsh");
  EXPECT_EQ(e2.FileDir, Path("out/"));
  EXPECT_EQ(parser_.Tasks[2].BigNumber, 3);
  EXPECT_EQ(parser_.Tasks[2].FileName, "");
  const auto& d1 = parser_.Tasks[3];
  EXPECT_EQ(d1.Operation, opDelete);
  EXPECT_EQ(d1.ArchiveName, "d[slash]*");
  EXPECT_EQ(d1.FileName, "");
  EXPECT_EQ(d1.FileDir, "");
  EXPECT_EQ(d1.BigID, "big01");
  EXPECT_EQ(parser_.Tasks[4].BigNumber, 12);
  for (const auto& task : parser_.Tasks) {
    EXPECT_EQ(task.Compress, 0);
    EXPECT_EQ(task.FshHashing, 0);
    EXPECT_EQ(task.FshHash, "");
  }
  // Neither looks for duplicates.
  EXPECT_FALSE(parser_.IsTaskDefined("z", opDelete));
}

// Each task takes the FSH mode and hash in force when its line runs; later lines do not change it.
// The second hash is cut to its first 15 characters.
TEST_F(FileCommandsTest, TasksKeepTheFshSettingsOfTheirLine) {
  Run({"mountfs fs", "fshhash 0x11111111", "-a a.fsh, in\\a.fsh", "fshhashing off",
       "fshhash 0123456789abcdefXYZ", "-a b.fsh, in\\b.fsh"});
  ASSERT_EQ(parser_.Tasks.size(), 2u);
  EXPECT_EQ(parser_.Tasks[0].FshHash, "0x11111111");
  EXPECT_EQ(parser_.Tasks[0].FshHashing, 2);
  EXPECT_EQ(parser_.Tasks[1].FshHash, "0123456789abcde");
  EXPECT_EQ(parser_.Tasks[1].FshHashing, 0);
}

// IsTaskDefined has to follow Tasks as it stands, whether changed through AddTask or by clear and
// push_back directly.
TEST_F(FileCommandsTest, TheIndexFollowsTasksAddedByHand) {
  TTask task;
  task.Operation = opAddReplace;
  task.ArchiveName = "manual";
  parser_.AddTask(task);
  EXPECT_TRUE(parser_.IsTaskDefined("manual", opAddReplace));
  parser_.Tasks.clear();
  EXPECT_FALSE(parser_.IsTaskDefined("manual", opAddReplace));
  parser_.Tasks.push_back(task);
  EXPECT_TRUE(parser_.IsTaskDefined("manual", opAddReplace));
}

}  // namespace
}  // namespace qvl::test
