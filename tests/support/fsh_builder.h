// Builds FSH images in memory for tests: header, directory and block chains.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::test {

struct TFshBlock {
  std::uint8_t Type = 0;
  std::vector<std::uint8_t> Payload;  // the bytes after the header word
  // Distance written into the header word; -1: the block's own size (4 + payload),
  // or 0 for the last block of its chain.
  std::int64_t Next = -1;
};
using TFshChain = std::vector<TFshBlock>;

// An FSH whose entries ("e000", "e001", ...) have these chains, laid out one after
// another behind the directory.
std::vector<std::uint8_t> BuildFsh(const std::vector<TFshChain>& entries);
// The same with the entries' names given (4 characters each; missing ones as above).
std::vector<std::uint8_t> BuildFsh(const std::vector<TFshChain>& entries,
                                   const std::vector<std::string>& names);

// An image block's payload: width, height, centre (1, 2), left (3), top (4 with
// the mipmap count in its upper 4 bits), then the pixel bytes.
std::vector<std::uint8_t> ImagePayload(int width, int height, int mipmaps,
                                       const std::vector<std::uint8_t>& pixels);

// A hash block's payload: length field (text length + 1), the text, a zero byte,
// then room zero bytes.
std::vector<std::uint8_t> HashPayload(const std::string& text, std::size_t room = 0);

// Little-endian 32-bit value at pos.
std::uint32_t WordAt(const std::vector<std::uint8_t>& data, std::size_t pos);
// data with a hash text written as the codec writes it: length field, text, no zero byte.
std::vector<std::uint8_t> WithHashText(std::vector<std::uint8_t> data, std::size_t lengthPos,
                                       const std::string& text);

}  // namespace qvl::test
