// What the codec's encoder and decoder share; for refpack_encode.cpp and
// refpack_decode.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/refpack.h"

namespace qvl::refpack {

inline constexpr std::uint8_t kFlags = 0x10;
inline constexpr std::uint8_t kMagic = 0xFB;
inline constexpr std::size_t kHeaderSize = kCompressedHeaderSize;
inline constexpr std::size_t kWindow = 131072;
inline constexpr std::size_t kMaxMatch = 1028;

// Unaligned loads and stores in host order.
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace qvl::refpack
