#include "formats/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "support/cli_runner.h"
#include "support/format_test_env.h"

namespace qvl {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace faults = platform::faults;

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class TempFileTest : public ::testing::Test {
 protected:
  void TearDown() override { faults::Disarm(); }
  test::TWorkingDir dir_;
};

TEST_F(TempFileTest, WriteFileSafelyReplacesOnlyWhatDiffers) {
  const std::string path = dir_ / "zdata_00.bh";
  const Bytes content = {'B', 'I', 'N', 'F', 1, 2, 3};
  const struct {
    const char* what;
    std::optional<Bytes> before;  // nullopt: no file
    bool replaced;
  } cases[] = {
      {"no file yet", std::nullopt, true},
      {"other bytes", Bytes{'B', 'I', 'N', 'F', 1, 2, 4}, true},
      {"a longer file", Bytes{'B', 'I', 'N', 'F', 1, 2, 3, 0}, true},
      {"a shorter file", Bytes{'B', 'I', 'N', 'F', 1, 2}, true},
      {"the same bytes", content, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    if (c.before) test::WriteBytes(path, *c.before);
    const ino_t old = Inode(path);
    faults::Disarm();
    WriteFileSafely(path, content);
    EXPECT_EQ(test::ReadBytes(path), content);
    EXPECT_EQ(Inode(path) != old, c.replaced);
    // The same bytes cost no write, flush or rename at all.
    EXPECT_EQ(faults::Count(faults::Op::kSync) != 0, c.replaced);
    EXPECT_TRUE(dir_.TempFiles().empty());
  }
}

}  // namespace
}  // namespace qvl
