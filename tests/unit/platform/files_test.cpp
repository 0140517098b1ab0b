// Files that belong to one run: CreateUnsharedFile takes a name no other run
// holds, and DeleteFile never removes a file another open holds locked.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/stream.h"
#include "support/format_test_env.h"
#include "support/scratch.h"

namespace qvl {
namespace {

namespace faults = platform::faults;

std::string Numbered(int n) { return "~run" + std::to_string(n); }

TEST(UnsharedFileTest, NamesHeldReadOnlyOrLockedAreSkippedLeftoversAreTaken) {
  test::TWorkingDir dir;
  // ~run0 is held open (locked) by another stream, ~run1 is read-only, ~run2 is
  // a leftover of a run that ended: it is taken over.
  platform::TFileStream held("~run0", platform::TOpenMode::kCreate,
                             platform::TShareMode::kExclusive);
  test::WriteFile(dir / "~run1", "keep");
  test::MakeReadOnly(dir / "~run1");
  test::WriteFile(dir / "~run2", "stale");

  std::string name;
  const auto stream = platform::CreateUnsharedFile(Numbered, name);
  EXPECT_EQ(name, "~run2");
  EXPECT_EQ(stream->Size(), 0);
  EXPECT_EQ(test::ReadFile(dir / "~run1"), "keep");
  // While it is open no one else can delete it or take its name.
  EXPECT_FALSE(platform::DeleteFile("~run2"));
  std::string second;
  const auto other = platform::CreateUnsharedFile(Numbered, second);
  EXPECT_EQ(second, "~run3");
  EXPECT_TRUE(platform::FileExists("~run2"));
}

TEST(UnsharedFileTest, AnInjectedCreateFailureIsNotRetriedAway) {
  test::TWorkingDir dir;
  faults::Arm(faults::Op::kCreate, 1);
  std::string name;
  EXPECT_THROW(platform::CreateUnsharedFile(Numbered, name), EFileError);
  faults::Disarm();
  EXPECT_TRUE(name.empty());
  EXPECT_FALSE(platform::FileExists("~run0"));
}

TEST(UnsharedFileTest, DeleteFileLeavesALockedFileAlone) {
  test::TWorkingDir dir;
  {
    platform::TFileStream locked("f", platform::TOpenMode::kCreate,
                                 platform::TShareMode::kExclusive);
    EXPECT_FALSE(platform::DeleteFile("f"));
    EXPECT_TRUE(platform::FileExists("f"));
  }
  EXPECT_TRUE(platform::DeleteFile("f"));
  EXPECT_FALSE(platform::FileExists("f"));
}

// Names compared as the platform's file system compares them.
TEST(SameFileNameTest, CaseAndTrailingDotsCountOnlyOnPosix) {
  const bool windows = test::WindowsUnderTest();
  EXPECT_TRUE(platform::SameFileName("zdata_00.big", "zdata_00.big"));
  EXPECT_FALSE(platform::SameFileName("zdata_00.big", "zdata_00.bh"));
  EXPECT_EQ(platform::SameFileName("ZDATA_00.BIG", "zdata_00.big"), windows);
  EXPECT_EQ(platform::SameFileName("fifa.fat", "FIFA.FAT. "), windows);
  EXPECT_FALSE(platform::SameFileName("a.bh", "a.bh2"));
}

}  // namespace
}  // namespace qvl
