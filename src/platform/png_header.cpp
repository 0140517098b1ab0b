/*
 * Checks a PNG's signature and header chunk against what the decoder supports, and gives the
 * image's sides before any pixel data are touched.
 */
#include <algorithm>
#include <string>

#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/png.h"

namespace qvl::platform {

void ReadPngSize(const std::vector<std::uint8_t>& png, int& width, int& height) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes hold the 8-byte signature and the whole header chunk: length, type, 13 data bytes and
  // CRC.
  if (png.size() < 33 || !std::equal(kSignature, kSignature + 8, png.begin()))
    throw EQuarvelError("not a PNG image");
  const std::uint8_t* h = png.data() + 8;
  if (LoadBE32(h) != 13 || std::string(h + 4, h + 8) != "IHDR")
    throw EQuarvelError("damaged PNG image: no header chunk");
  const std::uint32_t w = LoadBE32(h + 8), ht = LoadBE32(h + 12);
  // The header data start at h+8, so width and height take h+8 to h+15, depth is h[16], colour
  // type h[17] and interlace method h[20].
  const int depth = h[16], colour = h[17], interlace = h[20];
  if (colour == 3)
    throw EQuarvelError("palette PNG images are not supported; save it as RGB or RGBA");
  if (depth == 16)
    throw EQuarvelError("16-bit PNG images are not supported; save it with 8 bits per channel");
  if (depth != 8 || (colour != 0 && colour != 2 && colour != 4 && colour != 6))
    throw EQuarvelError("PNG images of " + std::to_string(depth) + " bits and colour type " +
                        std::to_string(colour) + " are not supported");
  if (interlace != 0) throw EQuarvelError("interlaced PNG images are not supported");
  // Each side is checked alone and the product in 64 bits: 16384 x 16384 passes the side test but
  // is 2^28 pixels, above 2^26.
  if (w == 0 || ht == 0 || w > kMaxPngSide || ht > kMaxPngSide ||
      std::int64_t{w} * ht > kMaxPngPixels)
    throw EQuarvelError("the PNG image's size " + std::to_string(w) + " x " + std::to_string(ht) +
                        " is beyond what is read");
  width = static_cast<int>(w);
  height = static_cast<int>(ht);
}

}  // namespace qvl::platform
