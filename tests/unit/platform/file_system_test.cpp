// The file layer on the platform under test: share modes, the read-only
// attribute, deletes, the complete-then-replace path, masks and paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/files_replacing.h"
#include "platform/stream.h"
#include "support/scratch.h"

namespace qvl::platform {
namespace {

// Each test gets its own scratch directory, and P builds a path inside it. TearDown disarms the
// fault hooks so that a fault left armed by a failing test cannot carry over into the next one.
class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { faults::Disarm(); }
  std::string P(const std::string& name) const { return dir_ / name; }
  test::TScratchDir dir_;
};

// Opening the stream is the whole probe: it returns true if the constructor succeeds and false on
// EFileError, and the stream closes as the try block ends, so the probe keeps no hold on the file.
// Any other exception passes through.
bool Opens(const std::string& path, TOpenMode mode, TShareMode share) {
  try {
    TFileStream stream(path, mode, share);
    return true;
  } catch (const EFileError&) {
    return false;
  }
}

TEST_F(FilesTest, AnExclusiveHolderKeepsOtherHoldersWritersAndDeletesAway) {
  test::WriteFile(P("held"), "data");
  {
    TFileStream held(P("held"), TOpenMode::kReadWrite, TShareMode::kExclusive);
    EXPECT_FALSE(Opens(P("held"), TOpenMode::kReadWrite, TShareMode::kExclusive));
    EXPECT_FALSE(Opens(P("held"), TOpenMode::kRead, TShareMode::kDenyWrite));
    // A create open would truncate the file, so this refusal is checked again after the holder
    // closes: the content must still be "data".
    EXPECT_FALSE(Opens(P("held"), TOpenMode::kCreate, TShareMode::kExclusive));
    EXPECT_TRUE(Opens(P("held"), TOpenMode::kRead, TShareMode::kDenyNone));  // a reader may look
    EXPECT_FALSE(DeleteFile(P("held")));
    // The error text must begin with the quoted path and a period. rfind with position 0 only
    // matches at the start.
    try {
      TFileStream again(P("held"), TOpenMode::kReadWrite, TShareMode::kExclusive);
      FAIL();
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + P("held") + "\". ", 0), 0u)
          << e.what();
    }
  }
  EXPECT_EQ(test::ReadFile(P("held")), "data");  // a refused create cut nothing
  {
    TFileStream reader(P("held"), TOpenMode::kRead, TShareMode::kDenyWrite);
    EXPECT_TRUE(Opens(P("held"), TOpenMode::kRead, TShareMode::kDenyWrite));  // readers share
    EXPECT_FALSE(Opens(P("held"), TOpenMode::kReadWrite, TShareMode::kExclusive));
    EXPECT_FALSE(DeleteFile(P("held")));
  }
  EXPECT_TRUE(DeleteFile(P("held")));
  EXPECT_FALSE(FileExists(P("held")));
  // Deleting a file that no longer exists reports false and does not throw.
  EXPECT_FALSE(DeleteFile(P("held")));  // gone
}

// The read-only flag blocks a delete, but WriteFileReplacing still rewrites the file. Setting the
// flag on a missing path leaves no file behind.
TEST_F(FilesTest, ReadOnlyAttribute) {
  test::WriteFile(P("ro"), "keep");
  SetReadOnly(P("ro"), true);
  EXPECT_TRUE(IsReadOnly(P("ro")));
  EXPECT_FALSE(DeleteFile(P("ro")));
  EXPECT_EQ(test::ReadFile(P("ro")), "keep");
  ClearReadOnly(P("ro"));
  EXPECT_FALSE(IsReadOnly(P("ro")));
  // A rewrite clears the flag first.
  SetReadOnly(P("ro"), true);
  WriteFileReplacing(P("ro"), "new");
  EXPECT_EQ(test::ReadFile(P("ro")), "new");
  EXPECT_TRUE(DeleteFile(P("ro")));
  // Missing files are ignored.
  SetReadOnly(P("missing"), true);
  EXPECT_FALSE(IsReadOnly(P("missing")));
  EXPECT_FALSE(PathExists(P("missing")));
}

TEST_F(FilesTest, ReplaceFilePutsAHeldTemporaryFileInPlace) {
  test::WriteFile(P("target"), "old");
  {
    // As rewrites do: the temporary file is still held while it is renamed.
    TFileStream temp(P("temp"), TOpenMode::kCreate, TShareMode::kExclusive);
    temp.Write("new", 3);
    ReplaceFile(P("temp"), P("target"));
  }
  EXPECT_EQ(test::ReadFile(P("target")), "new");
  EXPECT_FALSE(PathExists(P("temp")));
  // To a name that does not exist yet.
  test::WriteFile(P("temp"), "first");
  ReplaceFile(P("temp"), P("fresh"));
  EXPECT_EQ(test::ReadFile(P("fresh")), "first");
}

TEST_F(FilesTest, FailedReplaceLeavesTheTarget) {
  // Each loop pass makes fresh files and disarms right after the throw, so a fault armed for one
  // operation never affects the next pass or the checks.
  for (const faults::Op op : {faults::Op::kSync, faults::Op::kRename}) {
    test::WriteFile(P("target"), "old");
    test::WriteFile(P("temp"), "new");
    faults::Arm(op, 1);
    EXPECT_THROW(ReplaceFile(P("temp"), P("target")), EFileError);
    faults::Disarm();
    EXPECT_EQ(test::ReadFile(P("target")), "old");
    EXPECT_EQ(test::ReadFile(P("temp")), "new");  // left for the caller
  }
}

TEST_F(FilesTest, ReplaceAcrossVolumesCopiesBesideTheTargetFirst) {
  // An empty result means no second volume is available, so the test is skipped. The random number
  // keeps the temporary name from clashing with files left by earlier runs.
  const std::string other = test::OtherVolumeDir();
  if (other.empty()) GTEST_SKIP() << "no second volume on this machine";
  const std::string temp = other + "quarvel-test-" + std::to_string(std::random_device()());
  test::WriteFile(P("target"), "old");
  // The copy beside the target cannot be renamed: the target stays, the copy goes.
  test::WriteFile(temp, "new");
  // Per the comment above, this fault makes the rename of the copy beside the target fail.
  // Afterwards the target must keep "old", the side copy must be gone, and the source must remain.
  faults::Arm(faults::Op::kRename, 2);
  EXPECT_THROW(ReplaceFile(temp, P("target")), EFileError);
  faults::Disarm();
  EXPECT_EQ(test::ReadFile(P("target")), "old");
  EXPECT_FALSE(PathExists(P("target.quarvel-new")));
  EXPECT_TRUE(PathExists(temp));
  // Without a failure.
  ReplaceFile(temp, P("target"));
  EXPECT_EQ(test::ReadFile(P("target")), "new");
  EXPECT_FALSE(PathExists(P("target.quarvel-new")));
  EXPECT_FALSE(PathExists(temp));
  // Removal takes an error_code, so a source that the replace already moved away does not make the
  // cleanup throw.
  std::error_code ec;
  std::filesystem::remove(temp, ec);
}

TEST_F(FilesTest, FindFilesMatchesAsWindowsDoes) {
  for (const char* name : {"a.big", "B.BIG", "c.bigger", "noext", ".hidden.big"})
    test::WriteFile(P(name), "x");
  test::MakeHidden(P(".hidden.big"));
  std::filesystem::create_directory(P("d.big"));
  using Names = std::vector<std::string>;
  // The vectors are compared in order, so this checks both which names match and the order
  // FindFiles returns them in. The hidden file is included, the directory d.big is not, and "*.*"
  // also matches "noext", which has no dot.
  EXPECT_EQ(FindFiles(P("*.big")), (Names{".hidden.big", "a.big", "B.BIG"}));
  EXPECT_EQ(FindFiles(P("*.*")), (Names{".hidden.big", "a.big", "B.BIG", "c.bigger", "noext"}));
  EXPECT_EQ(FindFiles(P("*")), FindFiles(P("*.*")));
  EXPECT_EQ(FindFiles(P("noext.*")), Names{"noext"});
  EXPECT_EQ(FindFiles(P("?.big")), (Names{"a.big", "B.BIG"}));
  EXPECT_EQ(FindFiles(P("A.BIG")), Names{"a.big"});  // a plain name in other letters
  EXPECT_EQ(FindFiles(P("d.big")), Names{});         // directories are not found
  // A missing folder, a bare directory path and an empty pattern all give an empty list rather
  // than an error.
  EXPECT_EQ(FindFiles(P("missing/*.*")), Names{});
  EXPECT_EQ(FindFiles(dir_.Path()), Names{});
  EXPECT_EQ(FindFiles(""), Names{});
}

TEST_F(FilesTest, PathsTakeThePlatformsForm) {
  // CurrentDir ends in the delimiter, so an expanded relative path is just `here` plus its parts.
  // For example, "x/../y/./z" becomes here + "y" + delim + "z". Backslashes are taken as
  // separators too, and a trailing one is dropped.
  const std::string here = CurrentDir();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.back(), kPathDelim);
  EXPECT_EQ(ExpandFileName("x/../y/./z"), here + "y" + kPathDelim + "z");
  EXPECT_EQ(ExpandFileName("y\\z\\"), here + "y" + kPathDelim + "z");
  EXPECT_EQ(IncludeTrailingDelimiter("a"), std::string("a") + kPathDelim);
  EXPECT_EQ(IncludeTrailingDelimiter("a/"), "a/");
  EXPECT_EQ(IncludeTrailingDelimiter("a\\"), "a\\");
  EXPECT_EQ(ExtractFileName("d/e\\f.txt"), "f.txt");
  EXPECT_EQ(ExtractFileDir("d/e\\f.txt"), test::Shown("d/e/"));
  EXPECT_EQ(ExtractFileDir("f.txt"), "");
  EXPECT_TRUE(IsFilesystemRoot("/"));
  EXPECT_FALSE(IsFilesystemRoot(dir_.Path()));
  EXPECT_FALSE(IsFilesystemRoot(""));
  // SameFile is true for a path compared with itself even before x is written.
  EXPECT_TRUE(SameFile(P("x"), P("x")));
  test::WriteFile(P("x"), "");
  EXPECT_TRUE(SameFile(P("x"), dir_.Path() + "." + kPathDelim + "x"));
  EXPECT_FALSE(SameFile(P("x"), P("y")));
}

TEST_F(FilesTest, DriveLettersAndNetworkNames) {
  // Only run where Windows path forms apply: drive roots with either slash, server shares with or
  // without a trailing delimiter, and a drive-relative name like "C:name.txt".
  SKIP_ON_LINUX("drive letters and network names are Windows paths");
  EXPECT_TRUE(IsFilesystemRoot("C:\\"));
  EXPECT_TRUE(IsFilesystemRoot("C:/"));
  EXPECT_FALSE(IsFilesystemRoot("C:\\windows"));
  EXPECT_TRUE(IsFilesystemRoot("\\\\server\\share"));
  EXPECT_TRUE(IsFilesystemRoot("\\\\server\\share\\"));
  EXPECT_FALSE(IsFilesystemRoot("\\\\server\\share\\dir"));
  EXPECT_EQ(ExpandFileName("C:\\a\\..\\b\\"), "C:\\b");
  EXPECT_EQ(ExpandFileName("C:/a/b"), "C:\\a\\b");
  EXPECT_EQ(ExpandFileName("\\\\server\\share\\x\\..\\y"), "\\\\server\\share\\y");
  EXPECT_EQ(ExtractFileName("C:name.txt"), "name.txt");
  EXPECT_EQ(ExtractFileDir("C:name.txt"), "C:");
}

TEST_F(FilesTest, LinksAreSeen) {
  test::WriteFile(P("file"), "");
  EXPECT_FALSE(IsLink(P("file")));
  EXPECT_FALSE(IsLink(P("missing")));
  std::error_code ec;
  // Creating the link uses an error_code, so a platform that needs a privilege skips the test
  // instead of failing it.
  std::filesystem::create_symlink(P("file"), P("link"), ec);
  if (ec) GTEST_SKIP() << "links need a privilege here";
  EXPECT_TRUE(IsLink(P("link")));
  EXPECT_TRUE(DeleteFile(P("link")));  // the link goes, its target stays
  EXPECT_TRUE(FileExists(P("file")));
}

TEST_F(FilesTest, NamesThePlatformCanCreate) {
  // Windows: device names with or without extension and in any case, and < > : " | ? *.
  for (const std::string name :
       {"nul",      "NUL",  "con",  "Con.txt", "aux",     "prn.x.y",  "com1",
        "COM9.dat", "lpt1", "LPT9", "conin$",  "CONOUT$", "nul .txt", "a<b",
        "a>b",      "a:b",  "a\"b", "a|b",     "a?b",     "a*b"})
    EXPECT_EQ(IsCreatableName(name), !test::WindowsUnderTest()) << name;
  for (const std::string name :
       {"nully", "com10", "com0", "lpt", "xnul", "null.txt", "a.nul", "a b"})
    EXPECT_TRUE(IsCreatableName(name)) << name;
}

TEST_F(FilesTest, NameKeysMatchWhenThePlatformTakesTwoNamesForOneFile) {
  EXPECT_EQ(NameKey(P("a/b.txt")), NameKey(P("a/b.txt")));
  EXPECT_NE(NameKey(P("a/b.txt")), NameKey(P("a/c.txt")));
  // Windows: letters in any case, and trailing dots and blanks, name one file.
  EXPECT_EQ(NameKey(P("Same.txt")) == NameKey(P("same.txt")), test::WindowsUnderTest());
  EXPECT_EQ(NameKey(P("a")) == NameKey(P("a.")), test::WindowsUnderTest());
}

TEST_F(FilesTest, UnsharedFilesMoveOnOnlyOnANameClash) {
  // asked counts how many names the factory was asked for. Since the folder is missing, at most
  // two attempts may happen before the error, and the out-parameter stays empty.
  int asked = 0;
  const auto nameOf = [&](int n) {
    ++asked;
    return P("missing/t" + std::to_string(n));
  };
  std::string name;
  // No other name would cure a missing folder: the error comes at once.
  EXPECT_THROW(CreateUnsharedFile(nameOf, name), EFileError);
  EXPECT_LE(asked, 2);
  EXPECT_TRUE(name.empty());
}

TEST_F(FilesTest, WholeFileReplacementNamesTheFileInItsErrors) {
  try {
    WriteFileReplacing(P("missing/list.txt"), "x");
    ADD_FAILURE() << "no error";
  } catch (const EFileError& e) {
    const std::string message = e.what();
    // The message must quote the caller's path, closing quote included, and must not mention the
    // temporary file.
    EXPECT_NE(message.find(P("missing/list.txt") + "\""), std::string::npos) << message;
    EXPECT_EQ(message.find("quarvel-tmp"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace qvl::platform
