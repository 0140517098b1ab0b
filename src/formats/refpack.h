// The games' compression: a five-byte header (10 FB and the unpacked size in 24
// bits, most significant byte first) followed by LZ77-type commands with a
// window of 131072 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl {

namespace platform {
class TStream;
class TMemoryStream;
}  // namespace platform

// Largest input the 24-bit size field can describe.
inline constexpr std::size_t kMaxCompressInput = 0xFFFFFF;

// Worst-case output size of Compress for n input bytes.
inline constexpr std::size_t CompressBound(std::size_t n) { return n + (n + 111) / 112 + 6; }

// Encodes n bytes into out (at least CompressBound(n) bytes); returns the bytes
// written. Raises for inputs above kMaxCompressInput.
std::size_t Compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& in);

// Decodes a stream; the result always has the declared size. Never reads past
// the input or writes past the declared size; a malformed tail is zero bytes.
std::vector<std::uint8_t> Decompress(const std::uint8_t* in, std::size_t n);

bool IsCompressedBuffer(const std::uint8_t* data, std::size_t n);  // begins 10 FB
bool IsCompressedFile(const std::string& fileName);
bool IsCompressedStream(platform::TStream& stream);

// In-place file and stream wrappers. CompressFile returns false (and leaves the
// file unchanged) when the file is too large for the format.
void DecompressFile(const std::string& fileName);
bool CompressFile(const std::string& fileName);
void CompressStream(platform::TStream* stream);
void DecompressStream(platform::TStream& stream);
void DecompressStreamTo(platform::TStream& source, platform::TMemoryStream& target);

}  // namespace qvl
