/*
 * Checks that CreateTempCopy names its copy by skipping a leftover it cannot delete and reusing
 * one it can.
 */
#include <gtest/gtest.h>

#include "edition/edition.h"
#include "fs/engine.h"
#include "platform/stream.h"
#include "support/format_test_env.h"

namespace qvl {
namespace {

TEST(EngineTempCopy, NamesSkipLeftoversThatCannotBeDeleted) {
  test::TWorkingDir dir;
  // The base name's form depends on kBuiltinGameTable.
  const std::string base = kBuiltinGameTable ? "~fsc30" : "~fsc3_0";
  test::WriteFile(dir / base, "left by an earlier run");
  test::MakeReadOnly(dir / base);
  test::WriteFile(dir / (base + "0"), "a deletable leftover");
  TQVL engine("");
  std::shared_ptr<platform::TStream> source =
      std::make_shared<platform::TMemoryStream>(std::vector<std::uint8_t>{1, 2, 3});
  const auto copy = engine.CreateTempCopy(TQVL::TTempCopy::kFsCompress, 3, "a.bin", source, 0);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(source);  // the source is released
  // The read-only base is passed over, and the deletable leftover's name, base plus "0", is taken.
  EXPECT_EQ(engine.TempFiles(), std::vector<std::string>{base + "0"});
  EXPECT_EQ(copy->ReadAll(), (std::vector<std::uint8_t>{1, 2, 3}));
  // The skipped leftover is left untouched.
  EXPECT_EQ(test::ReadFile(dir / base), "left by an earlier run");
}

}  // namespace
}  // namespace qvl
