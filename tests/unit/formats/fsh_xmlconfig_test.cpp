// quarvel's walk to the hash block: the first block of type 0x6F along the chain.
#include <gtest/gtest.h>

#include <initializer_list>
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

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string ErrorOf(TfifaShpi& shpi, platform::TStream& stream) {
  try {
    shpi.LoadFromStream(stream);
  } catch (const EQuarvelError& e) {
    return e.what();
  }
  return "";
}

TEST(FshWalkTest, ImageThenHashBlock) {
  const Bytes data =
      test::BuildFsh({{{0x7D, Bytes(32, 0x11)}, {0x6F, test::HashPayload("a,b,0x00000001")}}});
  platform::TMemoryStream stream(data);
  TfifaShpi shpi;
  shpi.LoadFromStream(stream);
  EXPECT_EQ(shpi.Hashes, std::vector<std::string>{"0x00000001"});
  const std::int64_t position = shpi.Entries[0].Offset + 36 + 4;
  EXPECT_EQ(shpi.HashPositions, std::vector<std::int64_t>{position});
  EXPECT_TRUE(shpi.SetHash("0x00000002", stream).empty());
  EXPECT_EQ(test::WordAt(stream.Data(), position), 15u);
  EXPECT_EQ(stream.Data(), test::WithHashText(data, position, "a,b,0x00000002"));
}

TEST(FshWalkTest, ChainsWithoutAHashBlockFail) {
  // A block that looks like a hash block lies right behind the chain's last
  // block; it is never taken for a header.
  const Bytes lookalike = {0x6F, 0, 0, 0, 6, 0, 0, 0, 'a', ',', '0', 'x', '1', 0};
  const struct {
    const char* name;
    test::TFshChain chain;
  } cases[] = {
      {"last block is not 0x6F", {{0x7D, Bytes(8, 1)}, {0x70, lookalike, 0}}},
      // Distance 3 would land on a 0x00 word of distance 4 inside the payload,
      // and from there on the lookalike.
      {"distance inside the block's own header", {{0x7D, Concat({Bytes{4, 0, 0}, lookalike}), 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = test::BuildFsh({c.chain});
    platform::TMemoryStream stream(data);
    TfifaShpi shpi;
    EXPECT_EQ(ErrorOf(shpi, stream), "Seeking FSH hash failed");
    EXPECT_EQ(shpi.HashPositions, std::vector<std::int64_t>{0});
    EXPECT_TRUE(shpi.Hashes.empty());
    EXPECT_EQ(stream.Position(), 0);
  }
}

TEST(FshWalkTest, HashBlockEndsWhereItsDistancePoints) {
  // The hash block (room for 8 text bytes) is followed by another block.
  const Bytes data = test::BuildFsh(
      {{{0x7D, Bytes(8, 1)}, {0x6F, test::HashPayload("a,0x1", 2)}, {0x7C, Bytes(4, 0x33)}}});
  for (const auto& [hash, fits] : {std::pair{"0x1234", true}, std::pair{"0x12345", false}}) {
    SCOPED_TRACE(hash);
    platform::TMemoryStream stream(data);
    TfifaShpi shpi;
    shpi.LoadFromStream(stream);
    EXPECT_EQ(shpi.SetHash(hash, stream).empty(), fits);
    EXPECT_EQ(
        stream.Data(),
        fits ? test::WithHashText(data, shpi.HashPositions[0], std::string("a,") + hash) : data);
  }
}

TEST(FshWalkTest, StreamlessSetHashWritesOnlyIntoAnUncompressedStream) {
  const Bytes fsh = test::BuildFsh({{{0x6F, test::HashPayload("0x00000001")}}});
  platform::TMemoryStream plain(fsh);
  TfifaShpi shpi;
  shpi.LoadFromStream(plain);
  EXPECT_TRUE(shpi.SetHash("0x00000003").empty());
  EXPECT_EQ(plain.Data(), test::WithHashText(fsh, shpi.HashPositions[0], "0x00000003"));

  // quarvel frees the decoded copy of compressed data: nothing to write into.
  platform::TMemoryStream packed(Compress(fsh));
  TfifaShpi fromPacked;
  fromPacked.LoadFromStream(packed);
  EXPECT_EQ(fromPacked.Hashes, std::vector<std::string>{"0x00000001"});
  EXPECT_EQ(fromPacked.SetHash("0x00000003"), std::vector<std::size_t>{0});
  EXPECT_EQ(packed.Data(), Compress(fsh));
}

// An entry whose offset points into the directory finds a "hash block" there
// (its own name "o" reads as a block header of type 0x6F). Its text can be read,
// but the directory is never written.
TEST(FshWalkTest, HashBlockInsideTheDirectoryIsNeverWritten) {
  const std::string text = "a,0x00000001";
  Bytes fsh = {'S', 'H', 'P', 'I', 0, 0, 0, 0, 1, 0, 0, 0, 'G', 'I', 'M', 'X',
               // directory: name "o\0\0\0", offset 16 (the name itself)
               0x6F, 0, 0, 0, 16, 0, 0, 0};
  fsh.insert(fsh.end(), text.begin(), text.end());
  fsh.resize(fsh.size() + 8, 0);
  platform::TMemoryStream stream(fsh);
  TfifaShpi shpi;
  shpi.LoadFromStream(stream);
  EXPECT_EQ(shpi.HashPositions, std::vector<std::int64_t>{20});
  EXPECT_EQ(shpi.SetHash("0x00000002", stream), std::vector<std::size_t>{0});
  EXPECT_EQ(stream.Data(), fsh);
}

}  // namespace
}  // namespace qvl
