// PNG images of 8-bit RGB or RGBA: read into RGBA, written from it. POSIX
// builds use libpng, Windows builds the Windows Imaging Component.
#pragma once

#include <cstdint>
#include <vector>

namespace qvl::platform {

struct TPngImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Rgba;  // Width * Height pixels, rows top to bottom
};

// Sides PNG reading accepts: at most kMaxPngSide each way and kMaxPngPixels in all.
inline constexpr int kMaxPngSide = 16384;
inline constexpr std::int64_t kMaxPngPixels = std::int64_t{1} << 26;

// Checks the signature and the header chunk; gives the image's sides. Raises
// EQuarvelError, naming the reason, for data that are no PNG or a damaged one,
// and for a palette image, 16 bits per channel, fewer than 8 bits, interlacing
// or sides beyond the limits above: the pixels are only read after this check.
void ReadPngSize(const std::vector<std::uint8_t>& png, int& width, int& height);

// Decodes a PNG that ReadPngSize accepts into RGBA (grey and missing alpha
// filled in). Raises EQuarvelError for damaged data.
TPngImage DecodePng(const std::vector<std::uint8_t>& png);

// Encodes RGBA pixels as an 8-bit RGBA PNG, or RGB (alpha dropped) when alpha
// is false. Raises EQuarvelError when the image cannot be encoded.
std::vector<std::uint8_t> EncodePng(const TPngImage& image, bool alpha);

}  // namespace qvl::platform
