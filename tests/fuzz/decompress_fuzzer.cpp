// Compressed streams from anywhere: Decompress on the bytes as they are, and
// DecompressStreamTo on the same bytes placed after a prefix in a stream, as an
// entry lies inside an archive.
#include <cstdint>
#include <vector>

#include "formats/refpack.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  // Declared sizes above 1 MiB only cost time: every decoding rule is reached below.
  if (size >= 5 && data[2] >= 0x10) return 0;
  bool complete = false;
  std::vector<std::uint8_t> whole;
  try {
    whole = Decompress(data, size, &complete);
    // The result always has the declared size.
    FUZZ_CHECK(size >= 5 && whole.size() == ((std::size_t{data[2]} << 16) | (data[3] << 8) | data[4]),
               "");
  } catch (const EQuarvelError&) {
    FUZZ_CHECK(size < 5, "only a stream too short for its size field is refused");
  }

  // The same bytes after a prefix of (first byte % 7) bytes, with data following.
  const std::size_t prefix = size == 0 ? 0 : data[0] % 7;
  std::vector<std::uint8_t> bytes(prefix, 0xAA);
  bytes.insert(bytes.end(), data, data + size);
  platform::TMemoryStream source(bytes);
  platform::TMemoryStream target;
  source.Seek(static_cast<std::int64_t>(prefix));
  try {
    const bool compressed = DecompressStreamTo(source, target);
    FUZZ_CHECK(compressed == IsCompressedBuffer(data, size), "");
    FUZZ_CHECK(source.Position() == static_cast<std::int64_t>(prefix), "source moved");
    if (compressed) {
      FUZZ_CHECK(target.Position() == 0, "");
      FUZZ_CHECK(target.Data().size() == whole.size(), "");
      // A stream that decodes completely gives what the whole-buffer decoder gives.
      if (complete) FUZZ_CHECK(target.Data() == whole, "");
    } else {
      FUZZ_CHECK(target.Size() == 0, "target touched");
    }
  } catch (const EQuarvelError&) {
    FUZZ_CHECK(size < 5, "only a stream too short for its size field is refused");
  }
  return 0;
}
