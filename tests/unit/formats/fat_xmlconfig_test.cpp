#include <gtest/gtest.h>

#include "formats/fat.h"

namespace qvl {
namespace {

// The PC demo's build paths are known to this edition only.
TEST(FatNameHashXmlEditionTest, DemoBuildPathsHashAsGamePaths) {
  EXPECT_EQ(FatNameHash("E:/PCDemo/pc/obj/compressed/bescene.cs"), FatNameHash("data/bescene.cs"));
  EXPECT_EQ(FatNameHash("E:/PCDemo/pc/obj/compressed/fescene.cs"), FatNameHash("data/fescene.cs"));
}

}  // namespace
}  // namespace qvl
