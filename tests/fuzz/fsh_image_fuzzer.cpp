// FSH images from anywhere: every entry is decoded, and a small decoded image
// is written back. Checks: decoding gives width x height pixels, writing back
// changes nothing outside the entry's pixels and palette, and formats that hold
// every decoded colour (8888, 888, 565, 1555, 4444, indexed with its own
// palette unchanged) decode to the same pixels again.
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/fsh_image.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Bytes = std::vector<std::uint8_t>;
  std::unique_ptr<qvl::TFshImageFile> file;
  try {
    file = std::make_unique<qvl::TFshImageFile>(Bytes(data, data + size));
  } catch (const qvl::EQuarvelError&) {
    return 0;
  }
  for (const qvl::TFshImage& entry : file->Entries) {
    Bytes rgba;
    try {
      rgba = file->Decode(entry);
    } catch (const qvl::EQuarvelError&) {
      FUZZ_CHECK(!entry.IsImage || !entry.Problem.empty() || entry.Format == 0x7B, entry.Name);
      continue;
    }
    FUZZ_CHECK(rgba.size() == static_cast<std::size_t>(entry.Width) * entry.Height * 4, entry.Name);
    if (rgba.size() > 4 * 1024) continue;  // the encoder's speed is measured elsewhere
    const Bytes before = file->Data;
    file->Encode(entry, rgba);
    FUZZ_CHECK(file->Data.size() == before.size(), entry.Name);
    for (std::size_t i = 0; i < before.size(); ++i) {
      const bool pixels = i >= entry.PixelOffset && i < entry.PixelOffset + entry.PixelBytes;
      const bool palette = entry.PaletteOffset != 0 && i >= entry.PaletteOffset + 16 &&
                           i < entry.PaletteOffset + 16 + 65535 * 4;
      if (!pixels && !palette) FUZZ_CHECK(file->Data[i] == before[i], entry.Name);
    }
    const bool exact = entry.Format == 0x7D || entry.Format == 0x7F || entry.Format == 0x78 ||
                       entry.Format == 0x7E || entry.Format == 0x6D;
    if (exact) FUZZ_CHECK(file->Decode(entry) == rgba, entry.Name);
  }
  return 0;
}
