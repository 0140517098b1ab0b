// Compressed streams from anywhere: Decompress on the bytes as they are,
// DecompressInto on them into buffers of exactly the declared size and smaller
// (each its own allocation, so that the sanitizer sees any access past it), and
// DecompressStreamTo on the same bytes placed after a prefix in a stream, as an
// entry lies inside an archive.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/packed_file.h"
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
    FUZZ_CHECK(
        size >= 5 && whole.size() == ((std::size_t{data[2]} << 16) | (data[3] << 8) | data[4]), "");
  } catch (const EQuarvelError&) {
    FUZZ_CHECK(size < 5, "only a stream too short for its size field is refused");
  }

  if (size >= 5) {
    // Capacities: the declared size, and one chosen by the last byte below it.
    const std::size_t declared = whole.size();
    const std::size_t smaller = declared == 0 ? 0 : data[size - 1] % declared;
    for (const std::size_t capacity : {declared, smaller}) {
      const auto out = std::make_unique<std::uint8_t[]>(capacity);
      const std::size_t n = DecompressInto(data, size, out.get(), capacity);
      FUZZ_CHECK(n <= capacity, "");
      FUZZ_CHECK(std::equal(out.get(), out.get() + n, whole.begin()),
                 "not the start of Decompress");
      if (capacity == declared) FUZZ_CHECK((n == declared) == complete, "");
    }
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
