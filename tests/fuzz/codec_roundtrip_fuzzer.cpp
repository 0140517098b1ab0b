// Compress then Decompress gives back the input, within the worst-case bound.
#include <cstdint>
#include <vector>

#include "formats/refpack.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  if (size > kMaxCompressInput) return 0;
  const std::vector<std::uint8_t> packed = Compress(data, size);
  FUZZ_CHECK(packed.size() <= CompressBound(size), std::to_string(packed.size()));
  FUZZ_CHECK(IsCompressedBuffer(packed.data(), packed.size()), "");
  bool complete = false;
  const std::vector<std::uint8_t> unpacked = Decompress(packed.data(), packed.size(), &complete);
  FUZZ_CHECK(complete, "");
  FUZZ_CHECK(unpacked == std::vector<std::uint8_t>(data, data + size), "round trip");
  return 0;
}
