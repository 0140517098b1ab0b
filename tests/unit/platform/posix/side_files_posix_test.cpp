// Leftover removal on POSIX: only plain files go; a pipe, a link or a socket
// under a side file's name is never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/side_files.h"
#include "support/scratch.h"

namespace qvl {
namespace {

TEST(SideFilesPosixTest, OnlyPlainFilesAreRemoved) {
  test::TScratchDir dir;
  const std::string& d = dir.Path();  // with its delimiter
  test::WriteFile(d + "a.bin", "data");
  test::WriteFile(d + "target", "a link's target");
  ASSERT_EQ(::mkfifo((d + "a.bin.quarvel-tmp").c_str(), 0600), 0);
  std::filesystem::create_symlink(d + "target", d + "a.bin.quarvel-new");
  test::WriteFile(d + "a.bin.quarvel-ahead", "stale");
  EXPECT_FALSE(platform::IsRegularFile(d + "a.bin.quarvel-tmp"));
  EXPECT_FALSE(platform::IsRegularFile(d + "a.bin.quarvel-new"));
  EXPECT_TRUE(platform::IsRegularFile(d + "a.bin"));
  platform::RemoveLeftoverSideFiles(d + "*.bin");
  struct stat st {};
  ASSERT_EQ(::lstat((d + "a.bin.quarvel-tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_symlink(d + "a.bin.quarvel-new"));
  EXPECT_EQ(test::ReadFile(d + "target"), "a link's target");
  EXPECT_FALSE(test::Exists(d + "a.bin.quarvel-ahead"));
  EXPECT_EQ(test::ReadFile(d + "a.bin"), "data");
}

}  // namespace
}  // namespace qvl
