// PNG through libpng's simplified interface.
#include "platform/png.h"

#include <png.h>

#include <cstring>
#include <string>

#include "platform/errors.h"

namespace qvl::platform {

// The size from ReadPngSize must match the size in libpng's own header, or the image is rejected
// before any pixels are read.
TPngImage DecodePng(const std::vector<std::uint8_t>& png) {
  TPngImage result;
  ReadPngSize(png, result.Width, result.Height);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    throw EQuarvelError(std::string("damaged PNG image: ") + image.message);
  // Set after the header is read, so libpng converts any stored format to four bytes per pixel.
  image.format = PNG_FORMAT_RGBA;
  if (static_cast<int>(image.width) != result.Width ||
      static_cast<int>(image.height) != result.Height) {
    png_image_free(&image);
    throw EQuarvelError("damaged PNG image");
  }
  // PNG_IMAGE_SIZE uses that RGBA format, so a 10x2 image needs 10·2·4 = 80 bytes; stride 0 below
  // means packed rows.
  result.Rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.Rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    throw EQuarvelError("damaged PNG image: " + message);
  }
  return result;
}

std::vector<std::uint8_t> EncodePng(const TPngImage& source, bool alpha) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(source.Width);
  image.height = static_cast<png_uint_32>(source.Height);
  image.format = PNG_FORMAT_RGBA;
  // RGB output: the alpha channel is dropped from a copy without it.
  std::vector<std::uint8_t> rgb;
  const void* pixels = source.Rgba.data();
  if (!alpha) {
    image.format = PNG_FORMAT_RGB;
    // Each pixel keeps its first three bytes, so 8 RGBA bytes become 6 RGB bytes.
    rgb.resize(source.Rgba.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i < source.Rgba.size(); i += 4, o += 3)
      std::memcpy(&rgb[o], &source.Rgba[i], 3);
    pixels = rgb.data();
  }
  // Starts as libpng's upper bound for the encoded size; the write call lowers it to the bytes
  // used, and the buffer is then trimmed to that.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr))
    throw EQuarvelError(std::string("cannot encode the PNG image: ") + image.message);
  out.resize(size);
  return out;
}

}  // namespace qvl::platform
