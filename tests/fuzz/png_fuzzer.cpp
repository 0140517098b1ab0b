// PNG data from anywhere: decoded when the header is accepted, then encoded and
// decoded again. Checks: the pixels fill width x height, and an accepted image
// comes back from its own encoding unchanged.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> png(data, data + size);
  int width = 0, height = 0;
  try {
    qvl::platform::ReadPngSize(png, width, height);
  } catch (const qvl::EQuarvelError&) {
    return 0;
  }
  // Inputs of a few bytes may declare large images: only small ones are decoded.
  if (static_cast<std::int64_t>(width) * height > (1 << 20)) return 0;
  qvl::platform::TPngImage image;
  try {
    image = qvl::platform::DecodePng(png);
  } catch (const qvl::EQuarvelError&) {
    return 0;
  }
  FUZZ_CHECK(image.Width == width && image.Height == height, "");
  FUZZ_CHECK(image.Rgba.size() == static_cast<std::size_t>(width) * height * 4, "");
  const qvl::platform::TPngImage again =
      qvl::platform::DecodePng(qvl::platform::EncodePng(image, true));
  FUZZ_CHECK(again.Rgba == image.Rgba, "");
  return 0;
}
