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

// Worst-case output size of Compress for n input bytes (all literals).
inline constexpr std::size_t CompressBound(std::size_t n) { return n + (n + 111) / 112 + 6; }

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
// Raises the platform's open error when the file cannot be opened.
bool IsCompressedFile(const std::string& fileName);
// Looks at the next two bytes; the position is unchanged.
bool IsCompressedStream(platform::TStream& stream);

// Whole-file rewrites. A missing file, or one already in the wanted form, is left
// alone (no error, result true). The new content goes to a temporary file beside
// the target, which replaces it only when complete, so a failing write leaves
// the file as it was; open, read and write failures raise the platform's errors.
//
// CompressFile returns false, leaving the file unchanged, when it holds more than
// kMaxCompressInput bytes (the format cannot describe it; the caller warns).
// DecompressFile returns false, leaving the file unchanged, when its content
// begins 10 FB but does not decode to its declared size (damaged, or not
// compressed data at all).
//
// ahead, when given, is the result of CompressAhead or DecompressAhead for this
// file, made earlier (on another thread): it is used in place of coding only
// when the file still holds exactly the bytes it was made from, so the outcome is
// the same as without it.
struct TCodedAhead {
  bool Ready = false;  // false: nothing was made ahead
  std::vector<std::uint8_t> Input;
  std::vector<std::uint8_t> Output;
  bool Complete = false;  // decoding: whether Output filled the declared size
};
bool CompressFile(const std::string& fileName);
bool DecompressFile(const std::string& fileName);
bool CompressFile(const std::string& fileName, TCodedAhead* ahead);
bool DecompressFile(const std::string& fileName, TCodedAhead* ahead);
// Read the file and code it in memory, without writing anything; never raise
// (nothing is made when the file cannot be read or would be left unchanged).
TCodedAhead CompressAhead(const std::string& fileName) noexcept;
TCodedAhead DecompressAhead(const std::string& fileName) noexcept;

// In-place stream rewrites; neither tests the content first.
// CompressStream: nothing happens for a null stream; the position ends at the end
// of the data. Raises (stream unchanged) when the content is too large.
void CompressStream(platform::TStream* stream);
// DecompressStream: the position ends at 0.
void DecompressStream(platform::TStream& stream);

// Decodes compressed data that starts at source's position and whose compressed
// length is unknown (an entry in an open archive). When the next two bytes are
// not 10 FB, returns false with source and target untouched. Otherwise writes the
// declared size of decoded bytes at target's position, sets target's position to
// 0, puts source back where it was and returns true.
bool DecompressStreamTo(platform::TStream& source, platform::TMemoryStream& target);

}  // namespace qvl
