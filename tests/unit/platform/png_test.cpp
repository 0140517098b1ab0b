// PNG writing and reading (libpng on POSIX, WIC on Windows), and the images that
// are refused.
#include "platform/png.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace qvl::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills a w-by-h RGBA buffer with bytes that vary with their index (i * 37 + i / 7, cut to 8
// bits), so swapped, shifted or dropped channels give a different buffer. The size is multiplied
// in std::size_t so large w * h does not overflow int.
TPngImage Sample(int w, int h) {
  TPngImage image{w, h, Bytes(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < image.Rgba.size(); ++i)
    image.Rgba[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  return image;
}

// Returns the message of the EQuarvelError that DecodePng raises for png, or an empty string when
// it decodes. Any other exception type passes through and fails the test.
std::string ErrorOf(const Bytes& png) {
  try {
    DecodePng(png);
  } catch (const EQuarvelError& e) {
    return e.what();
  }
  return "";
}

TEST(PngTest, RgbaAndRgbComeBackExactly) {
  const TPngImage image = Sample(13, 7);
  const TPngImage rgba = DecodePng(EncodePng(image, true));
  EXPECT_EQ(rgba.Width, 13);
  EXPECT_EQ(rgba.Height, 7);
  EXPECT_EQ(rgba.Rgba, image.Rgba);
  const Bytes rgbPng = EncodePng(image, false);
  // Offset 25 is IHDR's colour-type byte: 8 signature bytes, the chunk's length and type (8), then
  // width (4), height (4) and bit depth (1).
  EXPECT_EQ(rgbPng[8 + 8 + 9], 2);  // colour type RGB
  const TPngImage rgb = DecodePng(rgbPng);
  for (std::size_t i = 0; i < image.Rgba.size(); ++i)
    EXPECT_EQ(rgb.Rgba[i], i % 4 == 3 ? 255 : image.Rgba[i]) << i;
}

// A PNG header with these fields (the chunk's CRC is not checked before them).
Bytes Header(std::uint32_t w, std::uint32_t h, int depth, int colour, int interlace) {
  // IHDR declares 13 data bytes. Width and height go in big-endian, shifting by 24, 16, 8 and 0,
  // then depth, colour type, two zero bytes and interlace, followed by four zero bytes in the
  // CRC's place.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(v >> s));
  png.insert(png.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour), 0, 0,
                         static_cast<std::uint8_t>(interlace), 0, 0, 0, 0});
  return png;
}

TEST(PngTest, RefusesWhatItCannotReadFaithfully) {
  const Bytes good = EncodePng(Sample(16, 16), true);
  // cut keeps the first half of a valid file and flipped toggles bits of its middle byte. Both
  // must be reported as damaged, not decoded.
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  const struct {
    const char* what;
    Bytes png;
    const char* error;
  } cases[] = {
      {"empty", {}, "not a PNG image"},
      {"jpeg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "not a PNG image"},
      {"palette", Header(4, 4, 8, 3, 0), "palette PNG images are not supported"},
      {"16-bit", Header(4, 4, 16, 6, 0), "16-bit PNG images are not supported"},
      {"2-bit grey", Header(4, 4, 2, 0, 0), "PNG images of 2 bits and colour type 0"},
      {"interlaced", Header(4, 4, 8, 6, 1), "interlaced PNG images are not supported"},
      {"zero", Header(0, 4, 8, 6, 0), "size 0 x 4"},
      {"too wide", Header(16385, 1, 8, 6, 0), "size 16385 x 1"},
      {"too many pixels", Header(16384, 16384, 8, 2, 0), "is beyond what is read"},
      {"cut in half", cut, "damaged PNG image"},
      {"flipped bits", flipped, "damaged PNG image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Matching a substring lets messages carry extra detail such as the sizes. ErrorOf runs a
    // second time only to print the actual message when the check fails.
    EXPECT_NE(ErrorOf(c.png).find(c.error), std::string::npos) << ErrorOf(c.png);
  }
}

}  // namespace
}  // namespace qvl::platform
