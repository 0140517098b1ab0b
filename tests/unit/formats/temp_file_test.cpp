/*
 * Checks that WriteFileSafely always leaves the wanted bytes on disk, but renames and syncs only
 * when the existing file is missing or differs in any byte or in length, with no temporary file
 * left behind either way.
 */
#include "formats/temp_file.h"

#include <gtest/gtest.h>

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
    // Each case starts with no file, so only its own before-bytes are present.
    std::remove(path.c_str());
    if (c.before) test::WriteBytes(path, *c.before);
    // Cleared after the setup write, so the rename and sync counts below come only from
    // WriteFileSafely.
    faults::Disarm();
    WriteFileSafely(path, content);
    EXPECT_EQ(test::ReadBytes(path), content);
    // The same bytes cost no write, flush or rename at all.
    EXPECT_EQ(faults::Count(faults::Op::kRename) != 0, c.replaced);
    EXPECT_EQ(faults::Count(faults::Op::kSync) != 0, c.replaced);
    // No temporary file may remain, even when the write was skipped.
    EXPECT_TRUE(dir_.TempFiles().empty());
  }
}

}  // namespace
}  // namespace qvl
