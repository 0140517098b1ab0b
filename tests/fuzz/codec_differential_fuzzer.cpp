// The encoder against the plain encoder kept with the tests: the same bytes for
// every input. A few inputs are also stretched past the distance limits and the
// window: copies of the input, each with one byte changed, placed so that the
// same byte of two copies lies just below, at or just above 16384 or 131072
// bytes apart, with filler between them that costs both encoders little (no
// byte pair repeats in it, so no position of it has a candidate to walk).
//
// Which inputs are stretched is chosen by a hash of the whole input, not by a
// byte the fuzzer could settle: the mutants of a stretched input are mostly not
// stretched, so long runs stay a small, fixed share of the runs whatever the
// corpus holds, and the harness keeps its pace.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/refpack.h"
#include "fuzz/fuzz_support.h"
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

std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// `copies` copies of the input, the k-th starting k * step bytes in, each after the
// first with one byte changed; the gaps hold filler in which no byte pair repeats
// within 131072 bytes (the q-th pair is q's low byte, then q's high byte).
Bytes Stretch(const std::uint8_t* data, std::size_t size, std::size_t step, int copies,
              std::uint32_t h) {
  Bytes out(step * static_cast<std::size_t>(copies - 1) + size);
  std::uint32_t m = h;
  for (std::size_t at = 0; at < out.size(); at += step) {
    std::memcpy(out.data() + at, data, size);
    if (at > 0) out[at + (h + at * 2654435761u) % size] ^= static_cast<std::uint8_t>(at | 1);
    const std::size_t end = std::min(at + step, out.size());
    for (std::size_t i = at + size; i < end; ++i, ++m)
      out[i] = static_cast<std::uint8_t>((m & 1) != 0 ? m >> 9 : m >> 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > qvl::kMaxCompressInput) return 0;
  Compare(data, size);
  if (size < 16) return 0;
  const std::uint32_t h = Hash(data, size);
  // The distance step around the limit: 4 below to 4 above.
  const std::size_t around = (h >> 16) % 9;
  if (h % 256 == 0) {
    // Past 16384, the farthest a 4-byte match may reach: three copies.
    const Bytes stretched = Stretch(data, size, std::max<std::size_t>(size, 16380 + around), 3, h);
    Compare(stretched.data(), stretched.size());
  } else if (h % 2048 == 1) {
    // Past the window: two copies 131072 bytes apart, give or take 4.
    const Bytes stretched = Stretch(data, size, std::max<std::size_t>(size, 131068 + around), 2, h);
    Compare(stretched.data(), stretched.size());
  }
  return 0;
}
