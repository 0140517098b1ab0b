// The encoder against the plain encoder kept with the tests: the same bytes for
// every input. Some inputs are also stretched, repeated with small changes, past
// the window and the distance limits.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/refpack.h"
#include "fuzz/fuzz_support.h"
#include "support/refpack_reference.h"

namespace {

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
  // One input in sixteen (by its first byte) is repeated up to 150000 bytes,
  // every copy with one byte changed, so that matches reach 16384 and 131072 bytes
  // back and positions leave the window.
  if (size >= 16 && (data[0] & 15) == 0) {
    std::vector<std::uint8_t> stretched;
    const std::size_t target = std::min<std::size_t>(150000, size * 64);
    for (std::size_t copy = 0; stretched.size() < target; ++copy) {
      const std::size_t at = stretched.size();
      stretched.insert(stretched.end(), data, data + size);
      stretched[at + (copy * 2654435761u) % size] ^= static_cast<std::uint8_t>(copy | 1);
    }
    Compare(stretched.data(), stretched.size());
  }
  return 0;
}
