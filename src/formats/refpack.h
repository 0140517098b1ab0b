// The games' compression: a five-byte header (10 FB and the unpacked size in 24
// bits, most significant byte first) followed by LZ77-type commands with a
// window of 131072 bytes. This is the codec on bytes in memory; compressing and
// decompressing files and streams is formats/packed_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvl {

// Largest input the 24-bit size field can describe.
inline constexpr std::size_t kMaxCompressInput = 0xFFFFFF;

// Bytes of the header: the two marker bytes and the size field.
inline constexpr std::size_t kCompressedHeaderSize = 5;

// Worst-case output size of Compress for n input bytes (all literals).
inline constexpr std::size_t CompressBound(std::size_t n) { return n + (n + 111) / 112 + 6; }

// Longest compressed stream that a decoded size of `size` bytes can need: literal
// runs are the most expensive command (5 bytes per 4 output bytes), plus the
// header and the end command with its literals.
inline constexpr std::size_t MaxCompressedLength(std::size_t size) {
  return kCompressedHeaderSize + size + size / 4 + 4 + 4;
}

// Raises the EQuarvelError that Compress raises for n input bytes above
// kMaxCompressInput; does nothing for other sizes.
void CheckCompressible(std::size_t n);

// Encodes n bytes into out (at least CompressBound(n) bytes); returns the bytes
// written. The output is fixed byte for byte by the encoder's rules, since game
// archives and tests compare it. Raises EQuarvelError for inputs above
// kMaxCompressInput, before writing anything.
std::size_t Compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
std::vector<std::uint8_t> Compress(const std::uint8_t* in, std::size_t n);
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& in);

// Decodes a stream; the result always has the declared size. Never reads past
// the input, never copies from before the output's start and never writes past
// the declared size: a command that would do so ends decoding, and the rest of
// the output is zero bytes. When complete is given it is set to whether the
// decoded bytes filled the declared size. Raises EQuarvelError when the input is
// too short to hold the size field.
std::vector<std::uint8_t> Decompress(const std::uint8_t* in, std::size_t n,
                                     bool* complete = nullptr);

// The unpacked size a stream declares. Raises EQuarvelError when the input is too
// short to hold the size field.
std::size_t DeclaredSize(const std::uint8_t* in, std::size_t n);

// Decodes a stream into out, by the same rules as Decompress but with the end at
// min(declared size, capacity): a command that would write past it ends decoding
// (the end command's literals are cut there). Returns the bytes decoded; they are
// the start of what Decompress gives. Never reads past in + n and never writes
// past out + capacity; what lies in out past the decoded bytes is unspecified.
// Raises EQuarvelError when the input is too short to hold the size field.
std::size_t DecompressInto(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                           std::size_t capacity);

bool IsCompressedBuffer(const std::uint8_t* data, std::size_t n);  // begins 10 FB

}  // namespace qvl
