// ReplaceFileContent: the new content takes the target's place only when
// complete; the hooks come in order; a failure leaves the target as it was,
// read-only flag included, and no temporary file behind.
#include "platform/files_replacing.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/side_files.h"
#include "platform/stream.h"
#include "support/format_test_env.h"
#include "support/scratch.h"

namespace qvl::platform {
namespace {

enum class TFailure { kNone, kWrite, kCommitHook, kRename };

struct TCase {
  const char* What;
  std::optional<std::string> Before;  // nullopt: no target yet
  bool ReadOnly;
  TTempPlace Place;
  TFailure Failure;
};

TEST(ReplaceFileContentTest, ReplacesWhenCompleteAndLeavesTheTargetOnFailure) {
  const TCase cases[] = {
      {"a new file", std::nullopt, false, TTempPlace::kBesideTarget, TFailure::kNone},
      {"an existing file", "old", false, TTempPlace::kBesideTarget, TFailure::kNone},
      {"a read-only file", "old", true, TTempPlace::kBesideTarget, TFailure::kNone},
      {"through the working directory", "old", false, TTempPlace::kWorkingDirectory,
       TFailure::kNone},
      {"a write that fails", "old", true, TTempPlace::kBesideTarget, TFailure::kWrite},
      {"a commit hook that refuses", "old", true, TTempPlace::kBesideTarget, TFailure::kCommitHook},
      {"a rename that fails", "old", true, TTempPlace::kBesideTarget, TFailure::kRename},
      {"a rename that fails, working directory", "old", false, TTempPlace::kWorkingDirectory,
       TFailure::kRename},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    test::TWorkingDir dir;
    const std::string target = dir / "table.dat";
    if (c.Before) test::WriteFile(target, *c.Before);
    if (c.ReadOnly) test::MakeReadOnly(target);

    std::vector<std::string> calls;
    TReplacing how;
    how.Place = c.Place;
    how.BeforeCreate = [&](const std::string& temp) { calls.push_back("create " + temp); };
    how.BeforeCommit = [&](const std::string& path) {
      calls.push_back("commit " + path);
      // The old content is still in place, flag and all, when the hook runs.
      EXPECT_EQ(FileExists(path) ? test::ReadFile(path) : std::string(), c.Before.value_or(""));
      EXPECT_EQ(IsReadOnly(path), c.ReadOnly);
      if (c.Failure == TFailure::kCommitHook) throw std::runtime_error("journal full");
    };
    faults::Disarm();
    if (c.Failure == TFailure::kWrite) faults::Arm(faults::Op::kWrite, 1);
    if (c.Failure == TFailure::kRename) faults::Arm(faults::Op::kRename, 1);
    std::string error;
    try {
      ReplaceFileContent(
          target, [](TFileStream& out) { out.Write("new content", 11); }, how);
    } catch (const std::exception& e) {
      error = e.what();
    }
    faults::Disarm();

    const std::string temp = c.Place == TTempPlace::kBesideTarget ? ToDiskPath(target) + kTempSuffix
                                                                  : std::string(kWorkingTempName);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "create " + temp);
    EXPECT_FALSE(test::Exists(temp));
    EXPECT_TRUE(dir.TempFiles().empty());
    if (c.Failure == TFailure::kNone) {
      EXPECT_EQ(error, "");
      // The name may be announced more than once; the commit comes last, once.
      EXPECT_EQ(calls.back(), "commit " + target);
      for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], "create " + temp);
      EXPECT_EQ(test::ReadFile(target), "new content");
      EXPECT_FALSE(IsReadOnly(target));  // the new file can be written again
      continue;
    }
    EXPECT_NE(error, "");
    EXPECT_EQ(test::ReadFile(target), *c.Before);
    EXPECT_EQ(IsReadOnly(target), c.ReadOnly);
    if (c.Failure == TFailure::kWrite) {
      EXPECT_NE(calls.back(), "commit " + target);  // never reached the commit
    }
    // Beside the target, errors name the target the user knows.
    if (c.Place == TTempPlace::kBesideTarget && c.Failure != TFailure::kCommitHook) {
      EXPECT_NE(error.find(target), std::string::npos) << error;
      EXPECT_EQ(error.find(kTempSuffix), std::string::npos) << error;
    }
    test::MakeReadOnly(target, false);
  }
}

TEST(ReplaceFileContentTest, AfterWriteWorksOnTheClosedFileBeforeTheRename) {
  test::TWorkingDir dir;
  const std::string target = dir / "packed.bin";
  test::WriteFile(target, "old");
  TReplacing how;
  how.Flush = false;
  how.AfterWrite = [&](const std::string& temp) {
    EXPECT_EQ(test::ReadFile(target), "old");
    // Closed: the file can be opened alone and changed by name.
    TFileStream again(temp, TOpenMode::kReadWrite, TShareMode::kExclusive);
    again.Seek(again.Size());
    again.Write("+more", 5);
  };
  ReplaceFileContent(
      target, [](TFileStream& out) { out.Write("data", 4); }, how);
  EXPECT_EQ(test::ReadFile(target), "data+more");
  EXPECT_TRUE(dir.TempFiles().empty());
}

TEST(ReplaceFileContentTest, TheNewFileKeepsTheOldPermissions) {
  if (test::WindowsUnderTest()) GTEST_SKIP() << "POSIX mode bits";
  test::TWorkingDir dir;
  const std::string target = dir / "shared.reg";
  for (const std::int64_t mode : {0600, 0640, 0664, 0755}) {
    test::WriteFile(target, "old");
    SetFileMode(target, mode);
    WriteFileReplacing(target, "new");
    EXPECT_EQ(FileMode(target), mode) << std::oct << mode;
    EXPECT_EQ(test::ReadFile(target), "new");
  }
}

}  // namespace
}  // namespace qvl::platform
