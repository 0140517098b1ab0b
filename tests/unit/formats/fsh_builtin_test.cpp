// quarvel-builtin's walk to the hash position: exactly five header words, a
// 0x70 word stepping back 4 bytes, types otherwise ignored; SetHash writes into
// the stream the object read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/fsh.h"
#include "formats/refpack.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "support/fsh_builder.h"

namespace qvl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// From the entry's start E:
//   E+0  word 1: 0x7D, distance 8              -> E+8
//   E+8  word 2: 0x70, distance 8, steps back  -> E+12
//   E+12 word 3: 0x6F (not taken), distance 8  -> E+20
//   E+20 word 4: 0x41, distance 4              -> E+24
//   E+24 word 5: 0x43, distance 0              -> E+28, the hash position
test::TFshChain FiveWordChain(const std::string& text) {
  return {{0x7D, Bytes(4, 0x11)},
          {0x70, {0x6F, 8, 0, 0, 'Z', 'Z', 'Z', 'Z'}, 8},
          {0x41, {}, 4},
          {0x43, test::HashPayload(text)}};
}

TEST(FshBuiltinWalkTest, HashPositionFollowsFiveWords) {
  const Bytes data = test::BuildFsh({FiveWordChain("a,0x00000001")});
  platform::TMemoryStream stream(data);
  TfifaShpi shpi;
  shpi.LoadFromStream(stream);
  const std::int64_t position = shpi.Entries[0].Offset + 28;
  EXPECT_EQ(shpi.HashPositions, std::vector<std::int64_t>{position});
  EXPECT_EQ(shpi.Hashes, std::vector<std::string>{"0x00000001"});
  EXPECT_TRUE(shpi.SetHash("0x00000002").empty());
  EXPECT_EQ(stream.Data(), test::WithHashText(data, position, "a,0x00000002"));
}

TEST(FshBuiltinWalkTest, WalkLeavingTheDataFails) {
  const struct {
    const char* name;
    test::TFshChain chain;
  } cases[] = {
      // The third block is the last and the stream ends behind its header.
      {"stream ends within five words", {{0x7D, Bytes(4, 1)}, {0x41, {}}, {0x43, {}, 0}}},
      {"a distance past the end", {{0x7D, Bytes(4, 1)}, {0x41, {}, 0x100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = test::BuildFsh({c.chain});
    platform::TMemoryStream stream(data);
    TfifaShpi shpi;
    try {
      shpi.LoadFromStream(stream);
      ADD_FAILURE() << "no error";
    } catch (const EQuarvelError& e) {
      EXPECT_STREQ(e.what(), "Seeking FSH hash failed");
    }
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(shpi.HashPositions, std::vector<std::int64_t>{0});
  }
}

TEST(FshBuiltinWalkTest, CompressedImagesAreRewrittenInTheKeptCopy) {
  const Bytes fsh = test::BuildFsh({FiveWordChain("0x00000001")});
  const Bytes packed = Compress(fsh);
  platform::TMemoryStream stream(packed);
  TfifaShpi shpi;
  shpi.LoadFromStream(stream);
  EXPECT_EQ(shpi.Hashes, std::vector<std::string>{"0x00000001"});
  EXPECT_TRUE(shpi.SetHash("0x00000002").empty());  // written into the copy
  EXPECT_EQ(stream.Data(), packed);
}

}  // namespace
}  // namespace qvl
