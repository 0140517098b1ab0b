// PNG on Windows: the Windows Imaging Component is not wired in yet; both
// directions refuse with a clear error instead of guessing.
#include "platform/errors.h"
#include "platform/png.h"

namespace qvl::platform {

TPngImage DecodePng(const std::vector<std::uint8_t>& png) {
  TPngImage result;
  ReadPngSize(png, result.Width, result.Height);
  throw EQuarvelError("PNG images cannot be read by the Windows program yet");
}

std::vector<std::uint8_t> EncodePng(const TPngImage&, bool) {
  throw EQuarvelError("PNG images cannot be written by the Windows program yet");
}

}  // namespace qvl::platform
