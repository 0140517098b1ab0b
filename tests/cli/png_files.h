// PNG files for the end-to-end cases, read and written with libpng directly (the
// host's library, not the program's code).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace qvl::test {

// The result of ReadPngFile; a file libpng cannot decode comes back with zero sizes and an empty
// Rgba.
struct TPngFile {
  int Width = 0, Height = 0;
  int Channels = 0;                // 3 or 4, as stored
  std::vector<std::uint8_t> Rgba;  // read as RGBA
};

inline TPngFile ReadPngFile(const std::string& path) {
  TPngFile result;
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return result;
  // Channels is taken from the stored format before the next line overwrites it to ask libpng for
  // RGBA output.
  result.Channels = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE already sees the RGBA format: a 2×3 image needs 2*3*4 = 24 bytes.
  result.Rgba.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 packs rows tightly, and a failure here returns an empty result rather than
  // partial pixels.
  if (!png_image_finish_read(&image, nullptr, result.Rgba.data(), 0, nullptr)) return TPngFile{};
  result.Width = static_cast<int>(image.width);
  result.Height = static_cast<int>(image.height);
  return result;
}

// format: PNG_FORMAT_RGBA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA_COLORMAP, ...; pixels match it.
inline void WritePngFile(const std::string& path, int width, int height,
                         const std::vector<std::uint8_t>& pixels,
                         png_uint_32 format = PNG_FORMAT_RGBA) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  png_alloc_size_t size = 0;
  // With a null buffer, this first call only stores the needed byte count in size.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  // The second call fills the buffer and leaves the bytes actually written in size, which the
  // resize then keeps.
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  WriteBytes(path, out);
}

}  // namespace qvl::test
