// The games' encoder written the plain way: a head table per byte pair, a chain of
// earlier positions with the same pair, and a walk of up to 50 of them for every
// searched position. It is the yardstick the program's encoder must match byte for
// byte (tests) and beat (benchmarks); it is not part of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvl::test {

// Writes the stream for n input bytes into out (room for n + (n + 111) / 112 + 6
// bytes) and returns its length.
std::size_t ReferenceCompress(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
std::vector<std::uint8_t> ReferenceCompress(const std::vector<std::uint8_t>& in);

}  // namespace qvl::test
