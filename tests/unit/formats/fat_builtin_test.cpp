#include <gtest/gtest.h>

#include "formats/fat.h"

namespace qvl {
namespace {

// The built-in-table edition has no PC demo rows: those names hash as themselves.
TEST(FatNameHashBuiltinEditionTest, DemoBuildPathsAreNotAliased) {
  for (const char* name :
       {"E:/PCDemo/pc/obj/compressed/bescene.cs", "E:/PCDemo/pc/obj/compressed/fescene.cs"}) {
    EXPECT_NE(FatNameHash(name), FatNameHash(std::string("data/") + (name + 28))) << name;
    EXPECT_EQ(FatNameHash(name), (std::uint64_t{FatHashHigh(name)} << 32) | FatHashLow(name))
        << name;
  }
  EXPECT_EQ(FatNameHash("C:/WC-Demo/pc/obj/compressed/bescene.cs"), FatNameHash("data/bescene.cs"));
}

}  // namespace
}  // namespace qvl
