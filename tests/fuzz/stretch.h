// Long inputs for the codec harnesses, made cheaply from short ones. A few
// inputs are stretched past the distance limits and the window: copies of the
// input, each after the first with one byte changed, placed so that the same
// byte of two copies lies from 4 bytes below to 4 bytes above 16384 (the
// farthest a 4-byte match may reach) or 131072 (the window) bytes apart. The
// gaps hold filler in which byte pairs seldom come back (the q-th two bytes are
// q's low byte, then its high byte), so that few of its positions have a
// candidate for the encoders to walk: a stretched input costs milliseconds, not
// the tenth of a second of one made of repeated copies.
//
// Which inputs are stretched is chosen by a hash of the whole input, not by a
// byte the fuzzer could settle: the mutants of a stretched input are mostly not
// stretched, so long runs stay one in about 200 whatever the corpus holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvl::fuzz {

inline std::uint32_t InputHash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// `copies` copies of the input, the k-th starting k * step bytes in, filler between.
inline std::vector<std::uint8_t> Stretch(const std::uint8_t* data, std::size_t size,
                                         std::size_t step, int copies, std::uint32_t h) {
  std::vector<std::uint8_t> out(step * static_cast<std::size_t>(copies - 1) + size);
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

// Calls test(stretched) for the stretched forms of the input, if it has any.
template <class TTest>
void ForEachStretch(const std::uint8_t* data, std::size_t size, TTest test) {
  if (size < 16) return;
  const std::uint32_t h = InputHash(data, size);
  const std::size_t around = (h >> 16) % 9;  // 4 below the limit to 4 above
  if (h % 256 == 0) {
    // Past 16384: three copies.
    test(Stretch(data, size, std::max<std::size_t>(size, 16380 + around), 3, h));
  } else if (h % 2048 == 1) {
    // Past the window: two copies.
    test(Stretch(data, size, std::max<std::size_t>(size, 131068 + around), 2, h));
  }
}

}  // namespace qvl::fuzz
