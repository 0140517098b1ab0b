#include "formats/random_hash.h"

#include <cstdint>
#include <cstdio>

#include "platform/system.h"

namespace qvl {

std::string RandomFshHash() {
  // Drawn in this order; arithmetic wraps as signed 32-bit.
  const auto a = static_cast<std::uint32_t>(platform::Random32());
  const auto b = static_cast<std::uint32_t>(platform::Random(65535));
  const auto c = static_cast<std::uint32_t>(platform::Random(10));
  const auto d = static_cast<std::uint32_t>(platform::Random(1000));
  std::uint32_t v = a - b + c * d;
  if (static_cast<std::int32_t>(v) < 0) v = 0u - v;  // abs; 0x80000000 stays
  char text[16];
  std::snprintf(text, sizeof text, "0x%.8x", static_cast<unsigned>(v));
  return text;
}

}  // namespace qvl
