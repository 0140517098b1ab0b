// Compress then Decompress gives back the input, within the worst-case bound; for
// a few inputs also stretched past the distance limits and the window
// (fuzz/stretch.h), so that the decoder copies from far back.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/refpack.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stretch.h"

namespace {

void RoundTrip(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  const std::vector<std::uint8_t> packed = Compress(data, size);
  FUZZ_CHECK(packed.size() <= CompressBound(size), std::to_string(packed.size()));
  FUZZ_CHECK(IsCompressedBuffer(packed.data(), packed.size()), "");
  bool complete = false;
  const std::vector<std::uint8_t> unpacked = Decompress(packed.data(), packed.size(), &complete);
  FUZZ_CHECK(complete, "");
  FUZZ_CHECK(unpacked == std::vector<std::uint8_t>(data, data + size), "round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > qvl::kMaxCompressInput) return 0;
  RoundTrip(data, size);
  qvl::fuzz::ForEachStretch(data, size, [](const std::vector<std::uint8_t>& stretched) {
    RoundTrip(stretched.data(), stretched.size());
  });
  return 0;
}
