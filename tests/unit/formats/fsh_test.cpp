// FSH reading and hash rewriting common to both programs. The chains used here
// lead both programs' walks to the same hash block: four blocks of other types
// (none 0x70), then the hash block as the chain's last.
#include "formats/fsh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "edition/edition.h"
#include "formats/refpack.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "support/fsh_builder.h"

namespace qvl {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TFshChain;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Image, two attachments and a fourth block, then the hash block (last).
TFshChain Chain(const Bytes& hashPayload) {
  return {{0x7D, Bytes(16, 0xAB)},
          {0x69, Bytes(4, 0x01)},
          {0x7C, Bytes(8, 0x02)},
          {0x41, {}},
          {0x6F, hashPayload}};
}
constexpr std::int64_t kHashFromEntry = 20 + 8 + 12 + 4 + 4;  // blocks before + header word

// Each program's way to write hashes into the stream it loaded.
std::vector<std::size_t> SetHashIn(TfifaShpi& shpi, const std::string& hash,
                                   platform::TStream& stream) {
  if constexpr (kBuiltinGameTable) {
    return shpi.SetHash(hash);
  } else {
    return shpi.SetHash(hash, stream);
  }
}

std::string ErrorOf(TfifaShpi& shpi, platform::TStream& stream) {
  try {
    shpi.LoadFromStream(stream);
  } catch (const EQuarvelError& e) {
    return e.what();
  }
  return "";
}

TEST(FshTest, HashTextsAreSplitAndTheirLastFieldRewritten) {
  const struct {
    const char* text;
    std::vector<std::string> hashes;
    const char* rewritten;  // nullptr: left as it is
  } cases[] = {
      {"a,b,0x00000001", {"0x00000001"}, "a,b,0x00000002"},
      // Spaces go; the old text's last bytes stay behind the shorter new one.
      {"x, y ,0x00000001", {"0x00000001"}, "x,y,0x00000002"},
      {"name, 0x1", {" 0x1"}, "name,0x00000002"},
      {"a b,c d", {"c d"}, "ab,0x00000002"},
      {"a,'b,c',0x1", {"0x1"}, "a,'b,c',0x00000002"},
      {"a,\"x,\r\ny\"", {"\"x,\r\ny\""}, "a,0x00000002"},
      {"a,'open,b", {"'open,b"}, "a,0x00000002"},
      {"'q r'", {"'q r'"}, "0x00000002"},
      {"a\r\nb", {"b"}, "a,0x00000002"},
      {"a,b,\r\n,", {"b"}, "a,0x00000002"},
      {"\r\n\r\nhash", {"hash"}, "0x00000002"},
      {"", {}, nullptr},
      {",,,", {}, nullptr},
      {"\r\n,\n", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The FSH sits at offset 8 of a larger stream.
    const Bytes fsh = test::BuildFsh({Chain(test::HashPayload(c.text, 16))});
    Bytes data = Text("PREFIX..");
    data.insert(data.end(), fsh.begin(), fsh.end());
    platform::TMemoryStream stream(data);
    stream.Seek(8);
    TfifaShpi shpi;
    shpi.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), 8);
    EXPECT_EQ(shpi.StartPosition, 8);
    EXPECT_EQ(shpi.Magic, "SHPI");
    EXPECT_EQ(shpi.DirectoryId, "GIMX");
    ASSERT_EQ(shpi.Entries.size(), 1u);
    EXPECT_EQ(shpi.Entries[0].Name, "e000");
    const std::int64_t hashPosition = 8 + shpi.Entries[0].Offset + kHashFromEntry;
    EXPECT_EQ(shpi.HashPositions, std::vector<std::int64_t>{hashPosition});
    EXPECT_EQ(shpi.Hashes, c.hashes);

    EXPECT_TRUE(SetHashIn(shpi, "0x00000002", stream).empty());
    EXPECT_EQ(stream.Position(), 8);
    const Bytes expected =
        c.rewritten == nullptr ? data : test::WithHashText(data, hashPosition, c.rewritten);
    EXPECT_EQ(stream.Data(), expected);
  }
}

TEST(FshTest, NewTextsNeverPassTheEndOfTheirHashBlock) {
  // Entry 0's hash block ends where entry 1 begins: room for 6 text bytes (the
  // old text "a,0x1" and its zero byte). Entry 1's ends with the stream: room for 9.
  const Bytes data =
      test::BuildFsh({Chain(test::HashPayload("a,0x1")), Chain(test::HashPayload("a,0x1", 3))});
  const struct {
    const char* hash;
    std::vector<std::size_t> refused;
  } cases[] = {
      {"0x12", {}},  // fills entry 0's block exactly
      {"0x123", {0}},
      {"0x12345", {0}},  // fills entry 1's block exactly
      {"0x123456", {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    platform::TMemoryStream stream(data);
    TfifaShpi shpi;
    shpi.LoadFromStream(stream);
    EXPECT_EQ(shpi.Hashes, (std::vector<std::string>{"0x1", "0x1"}));
    EXPECT_EQ(SetHashIn(shpi, c.hash, stream), c.refused);
    Bytes expected = data;
    for (std::size_t i = 0; i < 2; ++i) {
      if (std::find(c.refused.begin(), c.refused.end(), i) == c.refused.end())
        expected = test::WithHashText(expected, shpi.HashPositions[i], std::string("a,") + c.hash);
    }
    EXPECT_EQ(stream.Data(), expected);
  }
}

TEST(FshTest, MalformedImagesFailAndLeaveTheStreamWhereItWas) {
  const Bytes good = test::BuildFsh({Chain(test::HashPayload("a,0x1"))});
  const std::uint32_t entryOffset = test::WordAt(good, 20);
  const struct {
    const char* name;
    std::size_t at;  // a 32-bit value replaced in the image
    std::uint32_t value;
    std::size_t keep;  // when not 0: the image is cut to this many bytes
    const char* message;
  } cases[] = {
      {"other magic", 0, 0x58504853 /* "SHPX" */, 0, "Not a FSH file"},
      {"header cut short", 0, 0x49504853 /* "SHPI" */, 15, "Not a FSH file"},
      {"more entries than data", 8, 1000000, 0, "Not a FSH file"},
      {"negative entry count", 8, 0xFFFFFFFF, 0, "Not a FSH file"},
      {"entry offset past the end", 20, 0x7FFFFFF0, 0, "Seeking FSH hash failed"},
      {"negative entry offset", 20, 0xFFFFFFF0, 0, "Seeking FSH hash failed"},
      {"no room for a header word", 20, static_cast<std::uint32_t>(good.size() - 2), 0,
       "Seeking FSH hash failed"},
      {"distance past the end", entryOffset, 0x7D | 0xFFFF00u, 0, "Seeking FSH hash failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = good;
    for (int k = 0; k < 4; ++k) image[c.at + k] = static_cast<std::uint8_t>(c.value >> (8 * k));
    if (c.keep != 0) image.resize(c.keep);
    Bytes data = Text("ARCHIVE");
    data.insert(data.end(), image.begin(), image.end());
    platform::TMemoryStream stream(data);
    stream.Seek(7);
    TfifaShpi shpi;
    EXPECT_EQ(ErrorOf(shpi, stream), c.message);
    EXPECT_EQ(stream.Position(), 7);
    EXPECT_TRUE(shpi.Hashes.empty());
    // Nothing located: SetHash writes nothing.
    EXPECT_TRUE(SetHashIn(shpi, "0x00000002", stream).empty());
    EXPECT_EQ(stream.Data(), data);
  }
}

TEST(FshTest, EntriesBeforeAFailureKeepTheirHashes) {
  Bytes data =
      test::BuildFsh({Chain(test::HashPayload("a,0x1", 8)), Chain(test::HashPayload("b,0x2"))});
  data[28] = 0xFF;  // entry 1's offset points far past the end
  data[29] = 0xFF;
  platform::TMemoryStream stream(data);
  TfifaShpi shpi;
  EXPECT_EQ(ErrorOf(shpi, stream), "Seeking FSH hash failed");
  EXPECT_EQ(shpi.Hashes, std::vector<std::string>{"0x1"});
  ASSERT_EQ(shpi.HashPositions.size(), 2u);
  EXPECT_NE(shpi.HashPositions[0], 0);
  EXPECT_EQ(shpi.HashPositions[1], 0);
  EXPECT_TRUE(SetHashIn(shpi, "0x00000009", stream).empty());
  EXPECT_EQ(stream.Data(), test::WithHashText(data, shpi.HashPositions[0], "a,0x00000009"));
}

TEST(FshTest, CompressedImageInAnArchiveIsReadFromADecodedCopy) {
  const Bytes fsh = test::BuildFsh(
      {Chain(test::HashPayload("k,0x0000abcd")), Chain(test::HashPayload("0x00001234"))});
  Bytes archive = Text("BIGF-header.");
  const Bytes packed = Compress(fsh);
  archive.insert(archive.end(), packed.begin(), packed.end());
  archive.insert(archive.end(), 300, 0xEE);  // the next entry's data
  platform::TMemoryStream stream(archive);
  stream.Seek(12);
  TfifaShpi shpi;
  shpi.LoadFromStream(stream);
  EXPECT_EQ(stream.Position(), 12);
  EXPECT_EQ(shpi.Hashes, (std::vector<std::string>{"0x0000abcd", "0x00001234"}));
  // Positions refer to the copy, so the archive itself is never written.
  EXPECT_EQ(shpi.HashPositions[0], shpi.Entries[0].Offset + kHashFromEntry);
  EXPECT_EQ(shpi.SetHash("0x00000002", stream), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(stream.Data(), archive);
  EXPECT_EQ(stream.Position(), 12);
}

}  // namespace
}  // namespace qvl
