/*
 * Assembles FSH images byte by byte: a header, a directory of names and offsets, then each entry's
 * chain of blocks, plus small payloads for image and hash blocks. BuildFsh writes placeholders
 * first and fills in the offsets and the file size through SetWord once the positions are known.
 * WordAt and WithHashText read and rewrite the little-endian words these images hold.
 */
#include "support/fsh_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qvl::test {
namespace {

// Appends v in little-endian order.
void PutWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Overwrites four bytes already written at pos; the caller must make sure they exist.
void SetWord(std::vector<std::uint8_t>& out, std::size_t pos, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out[pos + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

std::vector<std::uint8_t> BuildFsh(const std::vector<TFshChain>& entries) {
  return BuildFsh(entries, {});
}

std::vector<std::uint8_t> ImagePayload(int width, int height, int mipmaps,
                                       const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> out;
  // Six 16-bit little-endian fields make 12 bytes before the pixels, with the mipmap count at bit
  // 12 of the last field.
  for (const int v : {width, height, 1, 2, 3, 4 | (mipmaps << 12)}) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

std::vector<std::uint8_t> BuildFsh(const std::vector<TFshChain>& entries,
                                   const std::vector<std::string>& names) {
  std::vector<std::uint8_t> out = {'S', 'H', 'P', 'I'};
  PutWord(out, 0);  // file size, set below
  PutWord(out, static_cast<std::uint32_t>(entries.size()));
  out.insert(out.end(), {'G', 'I', 'M', 'X'});
  // The header is 16 bytes, so the directory starts at 16, with 8 bytes per entry.
  const std::size_t directory = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "e%03zu", i % 1000);
    // A given name is padded with blanks or cut to 4 characters. Entries past the names list keep
    // the numbered name, and the numbers wrap at 1000.
    if (i < names.size()) std::snprintf(name, sizeof name, "%-4.4s", names[i].c_str());
    out.insert(out.end(), name, name + 4);
    PutWord(out, 0);  // offset, set below
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each entry's offset is the position where its first block is about to be written.
    SetWord(out, directory + i * 8 + 4, static_cast<std::uint32_t>(out.size()));
    const TFshChain& chain = entries[i];
    for (std::size_t b = 0; b < chain.size(); ++b) {
      const TFshBlock& block = chain[b];
      // An explicit Next wins. Otherwise the distance is the block's own length (a 4-byte payload
      // gives 8), or 0 for the chain's last block.
      const std::int64_t next = block.Next >= 0 ? block.Next
                                : b + 1 == chain.size()
                                    ? 0
                                    : 4 + static_cast<std::int64_t>(block.Payload.size());
      // The type goes in the low byte and the distance in the upper 24 bits; any higher bits of
      // the distance are lost.
      PutWord(out, block.Type | (static_cast<std::uint32_t>(next) << 8));
      out.insert(out.end(), block.Payload.begin(), block.Payload.end());
    }
  }
  // The file size is known only once every chain is written.
  SetWord(out, 4, static_cast<std::uint32_t>(out.size()));
  return out;
}

std::vector<std::uint8_t> HashPayload(const std::string& text, std::size_t room) {
  std::vector<std::uint8_t> out;
  PutWord(out, static_cast<std::uint32_t>(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  // For "abc" with room 8, the payload is 4 + 3 + 1 + 8 = 16 bytes.
  out.resize(out.size() + 1 + room, 0);
  return out;
}

std::uint32_t WordAt(const std::vector<std::uint8_t>& data, std::size_t pos) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | data.at(pos + k);
  return v;
}

std::vector<std::uint8_t> WithHashText(std::vector<std::uint8_t> data, std::size_t lengthPos,
                                       const std::string& text) {
  // Only the length word and the text must fit; the bytes after the text keep their old values.
  if (lengthPos + 4 + text.size() > data.size()) throw std::out_of_range("hash text too long");
  SetWord(data, lengthPos, static_cast<std::uint32_t>(text.size() + 1));
  std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(lengthPos + 4));
  return data;
}

}  // namespace qvl::test
