// The encoder against the plain encoder kept with the tests: the same bytes for
// every input, and for a few inputs stretched past the distance limits and the
// window (fuzz/stretch.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/refpack.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stretch.h"
#include "support/refpack_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Compare(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  std::vector<std::uint8_t> ours(CompressBound(size)), plain(CompressBound(size));
  const std::size_t n = Compress(data, size, ours.data());
  const std::size_t m = test::ReferenceCompress(data, size, plain.data());
  if (n != m || std::memcmp(ours.data(), plain.data(), n) != 0) {
    std::size_t at = 0;
    while (at < n && at < m && ours[at] == plain[at]) ++at;
    FUZZ_CHECK(false, "input of " + std::to_string(size) + " bytes: outputs of " +
                          std::to_string(n) + " and " + std::to_string(m) +
                          " bytes differ from byte " + std::to_string(at));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > qvl::kMaxCompressInput) return 0;
  Compare(data, size);
  qvl::fuzz::ForEachStretch(
      data, size, [](const Bytes& stretched) { Compare(stretched.data(), stretched.size()); });
  return 0;
}
