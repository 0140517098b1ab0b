// FSH images: every pixel format decoded from hand-made bytes, written back,
// mipmaps made anew, palettes in both places, and damaged files refused.
#include "formats/fsh_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/refpack.h"
#include "platform/errors.h"
#include "support/fsh_builder.h"

namespace qvl {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BuildFsh;
using test::ImagePayload;
using test::TFshChain;

// Each value becomes two bytes, low first, and only its low 16 bits are kept; 0xF800 gives 0x00,
// 0xF8.
Bytes Le16(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned v : values) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

// A 32-bit palette block's payload: count, then B, G, R, A per colour.
Bytes PalettePayload(const std::vector<Bytes>& rgba) {
  // The colour count leads, followed by the fixed words 1, 0, 0, 0, 0.
  Bytes out = Le16({static_cast<unsigned>(rgba.size()), 1, 0, 0, 0, 0});
  // Colours are given as R, G, B, A and stored as B, G, R, A.
  for (const Bytes& c : rgba) out.insert(out.end(), {c[2], c[1], c[0], c[3]});
  return out;
}

// Worked values: 0x7D stores B G R A, so 30 20 10 40 gives 10 20 30 40. 0x78 is 565, where 0x8430
// gives r 16, g 33, b 16, widened to 132 134 132. 0x7E uses its top bit as alpha, so 0x4210 is 132
// grey with alpha 0. 0x6D 0x1234 reads A 1, R 2, G 3, B 4, times 17. The DXT1 case takes only
// columns 0 and 1 of rows 0 and 1 of its block.
TEST(FshImageTest, DecodesEveryFormat) {
  const struct {
    std::uint8_t type;
    Bytes pixels;  // 2 x 2
    Bytes rgba;
    bool alpha;
  } cases[] = {
      {0x7D,
       {30, 20, 10, 40, 0, 0, 255, 255, 1, 2, 3, 4, 9, 9, 9, 0},
       {10, 20, 30, 40, 255, 0, 0, 255, 3, 2, 1, 4, 9, 9, 9, 0},
       true},
      {0x7F,
       {30, 20, 10, 0, 0, 255, 1, 2, 3, 9, 9, 9},
       {10, 20, 30, 255, 255, 0, 0, 255, 3, 2, 1, 255, 9, 9, 9, 255},
       false},
      {0x78,
       Le16({0xF800, 0x07E0, 0x001F, 0x8430}),
       {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 132, 134, 132, 255},
       false},
      {0x7E,
       Le16({0xFC00, 0x03E0, 0x801F, 0x4210}),
       {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 132, 132, 132, 0},
       true},
      {0x6D,
       Le16({0xF00F, 0x1234, 0x0F00, 0x00F0}),
       {0, 0, 255, 255, 34, 51, 68, 17, 255, 0, 0, 0, 0, 255, 0, 0},
       true},
      // One DXT1 block: red, blue and the two mixes in its first row.
      {0x60,
       {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
       {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FshFormatName(c.type));
    // The third ImagePayload argument is the mipmap count, 0 here.
    TFshImageFile file(BuildFsh({{{c.type, ImagePayload(2, 2, 0, c.pixels)}}}));
    ASSERT_EQ(file.Entries.size(), 1u);
    const TFshImage& e = file.Entries[0];
    EXPECT_TRUE(e.IsImage);
    // An empty Problem means the entry was accepted.
    EXPECT_EQ(e.Problem, "");
    EXPECT_EQ(file.HasAlpha(e), c.alpha);
    EXPECT_EQ(file.Decode(e), c.rgba);
  }
}

// Each 16-bit value and each byte decodes to a colour that encodes back to it.
TEST(FshImageTest, DecodedPixelsEncodeToTheSameBytes) {
  for (std::uint8_t type : {0x78, 0x7E, 0x6D, 0x7D, 0x7F}) {
    SCOPED_TRACE(FshFormatName(type));
    // 0x7D uses four bytes per pixel, 0x7F three, and the 16-bit formats two.
    const int bytesPerPixel = type == 0x7D ? 4 : type == 0x7F ? 3 : 2;
    Bytes pixels(256 * 256 * static_cast<std::size_t>(bytesPerPixel));
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(bytesPerPixel == 2 ? i : i * 7 + i / 256);
    const Bytes fsh = BuildFsh({{{type, ImagePayload(256, 256, 0, pixels)}}});
    TFshImageFile file(fsh);
    const Bytes rgba = file.Decode(file.Entries[0]);
    // Encode returns "" when it has nothing to report. The check after it requires Decode then
    // Encode to leave the built file unchanged for each format.
    EXPECT_EQ(file.Encode(file.Entries[0], rgba), "");
    EXPECT_EQ(file.Data, fsh);
  }
}

TEST(FshImageTest, MipmapsAreMadeAnewFromTheNewImage) {
  // 4 x 2 8888 with two mipmap levels (2 x 1, 1 x 1); a hash block follows.
  TFshImageFile file(BuildFsh({{{0x7D, ImagePayload(4, 2, 2, Bytes((8 + 2 + 1) * 4, 0))},
                                {0x6F, test::HashPayload("h,1")}}}));
  const TFshImage& e = file.Entries[0];
  ASSERT_EQ(e.Problem, "");
  EXPECT_EQ(e.Mipmaps, 2);
  // The text comes from the hash block that follows the image in the entry's chain.
  EXPECT_EQ(e.Text, "h,1");
  Bytes rgba(32);
  for (int i = 0; i < 8; ++i)
    rgba[4 * i] = static_cast<std::uint8_t>(i * 20), rgba[4 * i + 3] = 255;
  const Bytes before = file.Data;
  file.Encode(e, rgba);
  // Level 0 is 4 x 2 pixels of 4 bytes, 32 bytes, so the 2 x 1 level starts right after it.
  const std::size_t level1 = e.PixelOffset + 32;
  // Red of the 2 x 1 level: means of {0, 20, 80, 100} and {40, 60, 120, 140}; stored B G R A.
  EXPECT_EQ(file.Data[level1 + 2], 50);
  EXPECT_EQ(file.Data[level1 + 6], 90);
  // The 1 x 1 level holds 70, the mean of 50 and 90 and also of all eight reds; alpha stays 255.
  EXPECT_EQ(file.Data[level1 + 8 + 2], 70);
  EXPECT_EQ(file.Data[level1 + 8 + 3], 255);
  // Nothing past the pixels changed.
  const std::size_t end = e.PixelOffset + e.PixelBytes;
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(end), before.end(),
                         file.Data.begin() + static_cast<std::ptrdiff_t>(end)));
}

TEST(FshImageTest, IndexedImagesUseTheirOwnPaletteOrTheSharedOne) {
  const std::vector<Bytes> colours = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}};
  // Indices 2, 1, 0, 1 select blue, green, red, green, which is the order of expected.
  const Bytes indices = {2, 1, 0, 1};
  const Bytes expected = {0, 0, 255, 0, 0, 255, 0, 128, 255, 0, 0, 255, 0, 255, 0, 128};
  // In the entry's chain.
  {
    TFshImageFile file(
        BuildFsh({{{0x7B, ImagePayload(2, 2, 0, indices)}, {0x2A, PalettePayload(colours)}}}));
    const TFshImage& e = file.Entries[0];
    ASSERT_EQ(e.Problem, "");
    EXPECT_FALSE(e.SharedPalette);
    EXPECT_EQ(file.Decode(e), expected);
    // Colours of the palette keep it; a new colour makes a new one.
    Bytes edited = expected;
    // Shifting by one pixel gives green, red, green, blue: only palette colours, so the palette is
    // kept and Encode reports nothing.
    std::rotate(edited.begin(), edited.begin() + 4, edited.end());
    EXPECT_EQ(file.Encode(e, edited), "");
    EXPECT_EQ(file.Decode(e), edited);
    // Pixels 0 and 2 become grey 77 with alpha 77, leaving three colours, one of them new. Encode
    // builds a fresh palette, says so, and the image still decodes exactly.
    for (std::size_t i : {0, 1, 2, 3, 8, 9, 10, 11}) edited[i] = 77;  // three colours again
    EXPECT_EQ(file.Encode(e, edited), "the image has a new palette");
    EXPECT_EQ(file.Decode(e), edited);
  }
  // In an entry named "!pal".
  {
    TFshImageFile file(
        BuildFsh({{{0x2A, PalettePayload(colours)}}, {{0x7B, ImagePayload(2, 2, 0, indices)}}},
                 {"!pal", "kit0"}));
    const TFshImage& e = file.Entries[1];
    ASSERT_EQ(e.Problem, "");
    EXPECT_TRUE(e.SharedPalette);
    // The "!pal" entry holds only a palette and is not an image itself.
    EXPECT_FALSE(file.Entries[0].IsImage);
    EXPECT_EQ(file.Decode(e), expected);
    Bytes edited = expected;
    // The changed pixel, 10 0 255 0, is nearest to blue, so it decodes as before.
    edited[0] = 10;  // nearest: blue
    // Snapshot of the shared palette's bytes, used below to show that Encode left them as they
    // were.
    const Bytes palette = Bytes(file.Data.begin() + 16 + 16, file.Data.begin() + 16 + 32 + 12);
    // A shared palette is not rewritten; Encode maps colours to their nearest entries and returns
    // a message naming "!pal".
    EXPECT_NE(file.Encode(e, edited).find("!pal"), std::string::npos);
    EXPECT_EQ(file.Decode(e), expected);
    EXPECT_EQ(Bytes(file.Data.begin() + 16 + 16, file.Data.begin() + 16 + 32 + 12), palette);
  }
}

TEST(FshImageTest, QuantizerKeepsFewColoursAndApproachesMany) {
  Bytes rgba;
  for (int i = 0; i < 4096; ++i)
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 4),
                             static_cast<std::uint8_t>(i >> 8 << 4), 255});
  const std::vector<std::uint32_t> palette = QuantizeColours(rgba, 256);
  ASSERT_EQ(palette.size(), 256u);
  double error = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    int best = 1 << 30;
    for (std::uint32_t p : palette) {
      int e = 0;
      for (int c = 0; c < 4; ++c) {
        // Palette entries hold red in the low byte and alpha in the top one.
        const int d = rgba[i + c] - static_cast<int>((p >> (8 * c)) & 0xFF);
        e += d * d;
      }
      best = std::min(best, e);
    }
    error += best;
  }
  // 4096 colours spread over a cube in 256: about 16 steps apart on each side.
  EXPECT_LT(error / 4096, 3 * 12.0 * 12.0);
  // Two distinct colours give a palette of two; it is not padded up to 256.
  EXPECT_EQ(QuantizeColours(Bytes{1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}, 256).size(), 2u);
}

TEST(FshImageTest, CompressedFilesAreReadAndStoredCompressed) {
  const Bytes plain = BuildFsh({{{0x7D, ImagePayload(2, 2, 0, Bytes(16, 7))}}});
  const Bytes packed = Compress(plain);
  // The packed input is unpacked into Data, and Stored() must give back exactly the packed bytes
  // while Data is unchanged.
  TFshImageFile file(packed);
  EXPECT_TRUE(file.Compressed);
  EXPECT_EQ(file.Data, plain);
  EXPECT_EQ(file.Stored(), packed);
}

TEST(FshImageTest, DamagedFilesAndEntriesAreRefused) {
  const Bytes good = BuildFsh({{{0x7D, ImagePayload(2, 2, 0, Bytes(16, 7))}}});
  // Copies the good file and overwrites bytes from pos.
  const auto with = [&good](std::size_t pos, std::initializer_list<std::uint8_t> bytes) {
    Bytes out = good;
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
  };
  // Whole-file refusals.
  const struct {
    // Each of these must make the constructor throw, with the given text in the message.
    const char* what;
    Bytes data;
    const char* error;
  } files[] = {
      {"no magic", with(0, {'S', 'H', 'P', 'X'}), "not a FSH file"},
      {"short", Bytes(good.begin(), good.begin() + 12), "not a FSH file"},
      {"size too large", with(4, {0xFF, 0, 0, 0}), "gives a size of 255 bytes"},
      {"cut off", Bytes(good.begin(), good.end() - 1), "gives a size of"},
      {"directory too long", with(8, {0xFF, 0xFF, 0, 0}), "does not fit in the file"},
      {"damaged compression", Bytes{0x10, 0xFB, 0, 0, 0x40, 0xFC}, "compressed data are damaged"},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.what);
    try {
      TFshImageFile file(c.data);
      ADD_FAILURE() << "accepted";
    } catch (const EQuarvelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // Entry refusals: the file is read, the entry says why.
  const struct {
    // Offsets follow the single entry: its offset in the directory at 20, its first block's type
    // at 24, the block's three length bytes from 25, and the width at 28. The file still loads,
    // but the entry's Problem gives the reason.
    const char* what;
    Bytes data;
    const char* problem;
  } entries[] = {
      {"offset in the directory", with(20, {8, 0, 0, 0}), "lies outside the file"},
      {"offset past the end", with(20, {0xFF, 0xFF, 0, 0}), "lies outside the file"},
      {"zero width", with(24 + 4, {0, 0}), "is 0 x 2 pixels"},
      {"65535 x 65535", with(24 + 4, {0xFF, 0xFF, 0xFF, 0xFF}), "do not fit in its 16 bytes"},
      {"mipmaps past the block", with(24 + 15, {0x10}), "do not fit"},
      {"block past the entry", with(24 + 1, {0x40, 0, 0}), "reaches past the end of the entry"},
      {"block of 2 bytes", with(24 + 1, {2, 0, 0}), "has a length of 2"},
      {"unsupported format", with(24, {0x79}), "0x79 (4-bit indexed) is not supported"},
      {"indexed without a palette", with(24, {0x7B}), "has no palette"},
  };
  for (const auto& c : entries) {
    SCOPED_TRACE(c.what);
    TFshImageFile file(c.data);
    ASSERT_EQ(file.Entries.size(), 1u);
    EXPECT_NE(file.Entries[0].Problem.find(c.problem), std::string::npos)
        << file.Entries[0].Problem;
    // An entry with a Problem refuses both Decode and Encode.
    EXPECT_THROW(file.Decode(file.Entries[0]), EQuarvelError);
    EXPECT_THROW(file.Encode(file.Entries[0], Bytes(16)), EQuarvelError);
  }
  // Indices beyond the palette are refused when decoding.
  TFshImageFile file(BuildFsh(
      {{{0x7B, ImagePayload(2, 2, 0, {0, 1, 2, 3})}, {0x2A, PalettePayload({{1, 2, 3, 4}})}}}));
  // This entry loads without a Problem; indices 2 and 3 against a one-colour palette are refused
  // only when Decode reads them.
  EXPECT_THROW(file.Decode(file.Entries[0]), EQuarvelError);
}

}  // namespace
}  // namespace qvl
