/*
 * Reads a whole FSH image file into memory and converts its images to and from 8-bit RGBA. The
 * constructor decompresses the buffer when IsCompressedBuffer reports compressed data, checks the
 * header and directory, and has ReadEntry split each entry into blocks and validate its image.
 * FindPalette then resolves palettes for 8-bit indexed images. Decode reads only the top level,
 * while Encode overwrites the pixels in Data in place, including mipmaps built with HalveImage
 * and, when needed, a palette from QuantizeColours. Stored returns Data, so edits made by Encode
 * reach the output only through Stored.
 */
#include "formats/fsh_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include "formats/byte_order.h"
#include "formats/dxt.h"
#include "formats/refpack.h"
#include "platform/errors.h"

namespace qvl {
namespace {

// Block type of the text block; ReadEntry copies the text of the first such block of an entry
// only.
constexpr std::uint8_t kText = 0x6F;
// The two palette block types that can be read, with 4 and 3 bytes per colour.
constexpr std::uint8_t kPalette32 = 0x2A;
constexpr std::uint8_t kPalette24 = 0x24;

struct TFormatInfo {
  std::uint8_t Type;
  const char* Name;
  // Also 0 for the unsupported types; LevelBytes uses it only for supported non-DXT types.
  int BitsPerPixel;  // 0: DXT
  bool Supported;
};
// Only types marked supported can be decoded or encoded; the others get a name and a problem
// message.
constexpr TFormatInfo kFormats[] = {
    {0x7D, "8888", 32, true},          {0x7F, "888", 24, true},  {0x78, "565", 16, true},
    {0x7E, "1555", 16, true},          {0x6D, "4444", 16, true}, {0x7B, "8-bit indexed", 8, true},
    {0x60, "DXT1", 0, true},           {0x61, "DXT3", 0, true},  {0x62, "DXT5", 0, true},
    {0x79, "4-bit indexed", 4, false}, {0x66, "6666", 0, false}, {0x68, "484", 0, false},
    {0x6A, "10-10-10-2", 0, false},
};

// Linear search; a null result makes ReadEntry treat the entry as holding no image.
const TFormatInfo* FindFormat(std::uint8_t type) {
  for (const TFormatInfo& f : kFormats)
    if (f.Type == type) return &f;
  return nullptr;
}

// Five types count as palette blocks when searching, but FindPalette accepts only kPalette32 and
// kPalette24 and records a problem for the rest.
bool IsPaletteType(std::uint8_t type) {
  return type == kPalette32 || type == kPalette24 || type == 0x2D || type == 0x29 || type == 0x22;
}

std::string Hex(unsigned v) {
  char text[8];
  // Only the low byte is printed, so the result is at most "0xFF" and fits the 8-byte buffer with
  // its terminator.
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
  return text;
}

// Little-endian 16-bit read.
std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void Store16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

dxt::TKind DxtKind(std::uint8_t type) {
  // Any type other than 0x60 and 0x61 gives DXT5, so callers check IsDxt first.
  return type == 0x60 ? dxt::TKind::kDxt1 : type == 0x61 ? dxt::TKind::kDxt3 : dxt::TKind::kDxt5;
}
bool IsDxt(std::uint8_t type) { return type >= 0x60 && type <= 0x62; }

// Bytes of one mipmap level, e.g. 565 at 64 x 32 is 64 * 32 * 16 / 8 = 4096.
std::uint64_t LevelBytes(std::uint8_t type, std::uint64_t w, std::uint64_t h) {
  if (IsDxt(type)) return dxt::ImageBytes(DxtKind(type), w, h);
  return w * h * static_cast<std::uint64_t>(FindFormat(type)->BitsPerPixel) / 8;
}

// Widens a value of the given bit width to 0..255 by repeating its high bits, so the maximum maps
// to 255: 5-bit 31 gives 248 | 7 = 255, and 5-bit 16 gives 128 | 4 = 132.
int Expand(int v, int bits) {
  switch (bits) {
    case 1:
      return v ? 255 : 0;
    case 4:
      return v * 17;
    case 5:
      return (v << 3) | (v >> 2);
    default:
      return (v << 2) | (v >> 4);  // 6
  }
}
// Rounds 0..255 to the nearest step of the narrower width: 200 at 5 bits gives (6200 + 127) / 255
// = 24.
int Reduce(int v, int bits) {
  const int top = (1 << bits) - 1;
  return (v * top + 127) / 255;
}

// Writes RGBA; 8888 and 888 store blue first. 565 keeps red in the top bits, 1555 keeps alpha in
// bit 15, 4444 keeps alpha in the top nibble. Other types leave the output bytes unchanged.
void DecodePixels(std::uint8_t type, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i, out += 4) {
    switch (type) {
      case 0x7D:
        out[0] = in[4 * i + 2];
        out[1] = in[4 * i + 1];
        out[2] = in[4 * i];
        out[3] = in[4 * i + 3];
        break;
      case 0x7F:
        out[0] = in[3 * i + 2];
        out[1] = in[3 * i + 1];
        out[2] = in[3 * i];
        out[3] = 255;
        break;
      case 0x78: {
        const int v = Load16(in + 2 * i);
        out[0] = static_cast<std::uint8_t>(Expand(v >> 11, 5));
        out[1] = static_cast<std::uint8_t>(Expand((v >> 5) & 63, 6));
        out[2] = static_cast<std::uint8_t>(Expand(v & 31, 5));
        out[3] = 255;
        break;
      }
      case 0x7E: {
        const int v = Load16(in + 2 * i);
        out[0] = static_cast<std::uint8_t>(Expand((v >> 10) & 31, 5));
        out[1] = static_cast<std::uint8_t>(Expand((v >> 5) & 31, 5));
        out[2] = static_cast<std::uint8_t>(Expand(v & 31, 5));
        out[3] = static_cast<std::uint8_t>(Expand(v >> 15, 1));
        break;
      }
      case 0x6D: {
        const int v = Load16(in + 2 * i);
        out[0] = static_cast<std::uint8_t>(Expand((v >> 8) & 15, 4));
        out[1] = static_cast<std::uint8_t>(Expand((v >> 4) & 15, 4));
        out[2] = static_cast<std::uint8_t>(Expand(v & 15, 4));
        out[3] = static_cast<std::uint8_t>(Expand(v >> 12, 4));
        break;
      }
    }
  }
}

// Inverse of DecodePixels; 888 drops alpha, and 1555 sets its alpha bit for alpha of 128 or more.
void EncodePixels(std::uint8_t type, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i, in += 4) {
    switch (type) {
      case 0x7D:
        out[4 * i] = in[2];
        out[4 * i + 1] = in[1];
        out[4 * i + 2] = in[0];
        out[4 * i + 3] = in[3];
        break;
      case 0x7F:
        out[3 * i] = in[2];
        out[3 * i + 1] = in[1];
        out[3 * i + 2] = in[0];
        break;
      case 0x78:
        Store16(out + 2 * i, Reduce(in[0], 5) << 11 | Reduce(in[1], 6) << 5 | Reduce(in[2], 5));
        break;
      case 0x7E:
        Store16(out + 2 * i, (in[3] >= 128 ? 0x8000 : 0) | Reduce(in[0], 5) << 10 |
                                 Reduce(in[1], 5) << 5 | Reduce(in[2], 5));
        break;
      case 0x6D:
        Store16(out + 2 * i, Reduce(in[3], 4) << 12 | Reduce(in[0], 4) << 8 |
                                 Reduce(in[1], 4) << 4 | Reduce(in[2], 4));
        break;
    }
  }
}

// Packs R, G, B and A into one word with red in the low byte, so Channel(key, 0) is red and
// Channel(key, 3) is alpha.
std::uint32_t Key(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
int Channel(std::uint32_t key, int c) { return static_cast<int>((key >> (8 * c)) & 0xFF); }

// Squared distance over all four channels; the first closest entry wins ties, an exact match ends
// the search, and an empty palette gives 0.
std::size_t Nearest(std::uint32_t colour, const std::vector<std::uint32_t>& palette) {
  std::size_t best = 0;
  int bestError = std::numeric_limits<int>::max();
  for (std::size_t k = 0; k < palette.size(); ++k) {
    int e = 0;
    for (int c = 0; c < 4; ++c) {
      const int d = Channel(colour, c) - Channel(palette[k], c);
      e += d * d;
    }
    if (e < bestError) {
      bestError = e;
      best = k;
      if (e == 0) break;
    }
  }
  return best;
}

// The palette's colours as RGBA keys.
std::vector<std::uint32_t> ReadPalette(const std::vector<std::uint8_t>& data, std::size_t offset) {
  // The block type alone sets the colour width.
  const bool wide = data[offset] == kPalette32;
  // The colour count is the 16-bit field at byte 4 of the palette header; FindPalette has checked
  // that this many colours fit in the block.
  const std::size_t count = Load16(&data[offset + 4]);
  std::vector<std::uint32_t> colours(count);
  const std::uint8_t* p = &data[offset + 16];
  for (std::size_t k = 0; k < count; ++k, p += wide ? 4 : 3) {
    // Colours are stored blue first; 24-bit palettes get alpha 255.
    const std::uint8_t rgba[4] = {p[2], p[1], p[0], wide ? p[3] : std::uint8_t{255}};
    colours[k] = Key(rgba);
  }
  return colours;
}

// Writes colours.size() entries in the block's own layout and drops alpha for 24-bit palettes.
// Encode pads or cuts the list to the palette's own count, so the write stays inside the checked
// block.
void WritePalette(std::vector<std::uint8_t>& data, std::size_t offset,
                  const std::vector<std::uint32_t>& colours) {
  const bool wide = data[offset] == kPalette32;
  std::uint8_t* p = &data[offset + 16];
  for (std::uint32_t colour : colours) {
    p[0] = static_cast<std::uint8_t>(Channel(colour, 2));
    p[1] = static_cast<std::uint8_t>(Channel(colour, 1));
    p[2] = static_cast<std::uint8_t>(Channel(colour, 0));
    if (wide) p[3] = static_cast<std::uint8_t>(Channel(colour, 3));
    p += wide ? 4 : 3;
  }
}

// Follows the entry's chain, then checks its image block.
void ReadEntry(const std::vector<std::uint8_t>& data, std::size_t end, std::size_t directoryEnd,
               TFshImage& entry) {
  const std::size_t size = data.size();
  // The entry must start after the directory and leave room for a 4-byte block header.
  if (entry.Offset < directoryEnd || std::size_t{entry.Offset} + 4 > size) {
    entry.Problem = "its offset " + std::to_string(entry.Offset) + " lies outside the file";
    return;
  }
  std::size_t pos = entry.Offset;
  for (;;) {
    const std::uint32_t word = LoadLE32(&data[pos]);
    const std::size_t next = word >> 8;
    TFshBlockSpan block{static_cast<std::uint8_t>(word & 0xFF), pos, 0};
    // Example: for an entry spanning 100..300, a block at 100 with distance 200 reaches 300, so it
    // is the last block and gets size 200. A distance of 250 also ends the chain, but with a
    // problem.
    if (next == 0 || pos + next >= end) {
      // The last block; a single block may hold its own size instead of 0.
      if (next != 0 && pos + next > end) {
        entry.Problem = "block " + Hex(block.Type) + " at " + std::to_string(pos) +
                        " reaches past the end of the entry";
        block.Size = end - pos;
        entry.Blocks.push_back(block);
        return;
      }
      block.Size = end - pos;
      entry.Blocks.push_back(block);
      break;
    }
    // A distance of 1 to 3 would put the next header inside this one.
    if (next < 4) {
      entry.Problem = "block " + Hex(block.Type) + " at " + std::to_string(pos) +
                      " has a length of " + std::to_string(next);
      return;
    }
    block.Size = next;
    entry.Blocks.push_back(block);
    pos += next;
    // Fewer than 4 bytes left cannot hold another header, so they are skipped.
    if (pos + 4 > end) break;  // padding up to the next entry
  }

  for (const TFshBlockSpan& block : entry.Blocks) {
    // HasText is set even when the block is too short, so a later text block is never read
    // instead.
    if (block.Type != kText || entry.HasText) continue;
    entry.HasText = true;
    // The length field follows the 4-byte header word.
    if (block.Size < 8) break;
    const std::size_t length = LoadLE32(&data[block.Offset + 4]);
    const std::size_t room = block.Size - 8;
    // The length counts a closing byte, so L - 1 bytes are taken, capped by the block's room: L =
    // 10 in a 12-byte block gives min(9, 4) = 4. L = 0 gives an empty text.
    const std::size_t count = std::min(length > 0 ? length - 1 : 0, room);
    entry.Text.assign(reinterpret_cast<const char*>(&data[block.Offset + 8]), count);
    const std::size_t zero = entry.Text.find('\0');
    // The text ends at its first zero byte.
    if (zero != std::string::npos) entry.Text.resize(zero);
  }

  // Blocks is not empty here, because every break above follows a push_back.
  const TFshBlockSpan& image = entry.Blocks.front();
  const TFormatInfo* format = FindFormat(image.Type);
  if (format == nullptr) return;  // not an image entry
  entry.IsImage = true;
  entry.Format = image.Type;
  if (image.Size < 16) {
    entry.Problem = "its image header is cut short";
    return;
  }
  const std::uint8_t* h = &data[image.Offset];
  // Width and height are 16-bit fields at bytes 4 and 6; the mipmap count is the top 4 bits of the
  // field at byte 14.
  entry.Width = Load16(h + 4);
  entry.Height = Load16(h + 6);
  entry.Mipmaps = Load16(h + 14) >> 12;
  // The size fields are filled even when the chain had a problem, but checks stop at the first
  // problem.
  if (!entry.Problem.empty()) return;
  if (!format->Supported) {
    entry.Problem = "pixel format " + Hex(image.Type) + " (" + format->Name + ") is not supported";
    return;
  }
  if (entry.Width == 0 || entry.Height == 0) {
    entry.Problem = "its image is " + std::to_string(entry.Width) + " x " +
                    std::to_string(entry.Height) + " pixels";
    return;
  }
  // Example: 565 at 8 x 4 with 2 mipmaps needs 64 + 16 + 4 = 84 bytes, each level halved and
  // floored at 1.
  std::uint64_t bytes = 0;
  for (int level = 0; level <= entry.Mipmaps; ++level)
    bytes += LevelBytes(image.Type, std::max(1, entry.Width >> level),
                        std::max(1, entry.Height >> level));
  const std::size_t room = image.Size - 16;
  if (bytes > room) {
    entry.Problem = "its pixels (" + std::to_string(bytes) + " bytes for " +
                    std::to_string(entry.Width) + " x " + std::to_string(entry.Height) + " and " +
                    std::to_string(entry.Mipmaps) + " mipmap levels) do not fit in its " +
                    std::to_string(room) + " bytes";
    return;
  }
  // The pixels of all levels follow the 16-byte image header back to back.
  entry.PixelOffset = image.Offset + 16;
  entry.PixelBytes = static_cast<std::size_t>(bytes);
}

// Finds and checks the palette of an indexed image.
void FindPalette(const std::vector<std::uint8_t>& data, const std::vector<TFshImage>& entries,
                 TFshImage& entry) {
  const TFshBlockSpan* palette = nullptr;
  // The entry's own palette is searched from its second block onward, since the first is the
  // image.
  for (std::size_t b = 1; b < entry.Blocks.size() && palette == nullptr; ++b)
    if (IsPaletteType(entry.Blocks[b].Type)) palette = &entry.Blocks[b];
  // Otherwise the first block of an entry named "!pal" is shared. The pointer stays valid because
  // Entries is not resized after loading.
  if (palette == nullptr)
    for (const TFshImage& other : entries)
      if (other.Name == "!pal" && !other.Blocks.empty() && IsPaletteType(other.Blocks[0].Type)) {
        palette = &other.Blocks[0];
        entry.SharedPalette = true;
        break;
      }
  if (palette == nullptr) {
    entry.Problem = "it has no palette (none in its blocks, no \"!pal\" entry)";
    return;
  }
  if (palette->Type != kPalette32 && palette->Type != kPalette24) {
    entry.Problem = "its palette's type " + Hex(palette->Type) + " is not supported";
    return;
  }
  // Example: 256 colours at 4 bytes need 16 + 1024 bytes of block.
  const std::size_t count = palette->Size >= 16 ? Load16(&data[palette->Offset + 4]) : 0;
  const std::size_t width = palette->Type == kPalette32 ? 4 : 3;
  if (count == 0 || 16 + count * width > palette->Size) {
    entry.Problem = "its palette's " + std::to_string(count) + " colours do not fit in its block";
    return;
  }
  // A palette block always lies past the directory, so this offset is never 0; HasAlpha relies on
  // that.
  entry.PaletteOffset = palette->Offset;
}

}  // namespace

std::string FshFormatName(std::uint8_t type) {
  const TFormatInfo* f = FindFormat(type);
  return f != nullptr ? f->Name : "type " + Hex(type);
}

bool IsSupportedFshFormat(std::uint8_t type) {
  const TFormatInfo* f = FindFormat(type);
  return f != nullptr && f->Supported;
}

TFshImageFile::TFshImageFile(std::vector<std::uint8_t> stored) {
  // Compressed input is decoded whole; a truncated or damaged stream is rejected.
  if (IsCompressedBuffer(stored.data(), stored.size())) {
    bool complete = false;
    Data = Decompress(stored.data(), stored.size(), &complete);
    if (!complete) throw EQuarvelError("its compressed data are damaged");
    Compressed = true;
  } else {
    Data = std::move(stored);
  }
  const std::size_t size = Data.size();
  if (size < 16 || std::memcmp(Data.data(), "SHPI", 4) != 0) throw EQuarvelError("not a FSH file");
  const std::uint32_t declared = LoadLE32(&Data[4]);
  // The header's size field must equal the decoded length exactly.
  if (declared != size)
    throw EQuarvelError("its header gives a size of " + std::to_string(declared) +
                        " bytes, it has " + std::to_string(size));
  const std::uint32_t count = LoadLE32(&Data[8]);
  // Divides instead of multiplying so that a huge count cannot overflow.
  if (count > (size - 16) / 8)
    throw EQuarvelError("its directory of " + std::to_string(count) +
                        " entries does not fit in the file");
  DirectoryId.assign(reinterpret_cast<const char*>(&Data[12]), 4);
  const std::size_t directoryEnd = 16 + std::size_t{count} * 8;
  Entries.resize(count);
  // Sorted starts give each entry's end: the next larger start, or the end of the file.
  std::vector<std::uint32_t> starts;
  for (std::size_t i = 0; i < count; ++i) {
    Entries[i].Index = i;
    Entries[i].Name.assign(reinterpret_cast<const char*>(&Data[16 + i * 8]), 4);
    Entries[i].Offset = LoadLE32(&Data[16 + i * 8 + 4]);
    starts.push_back(Entries[i].Offset);
  }
  std::sort(starts.begin(), starts.end());
  for (TFshImage& entry : Entries) {
    // Example: with starts 40, 200, 200 and 500 in a 900-byte file, both entries at 200 end at
    // 500, and the entry at 500 ends at 900.
    const auto later = std::upper_bound(starts.begin(), starts.end(), entry.Offset);
    const std::size_t end = later == starts.end() ? size : std::min<std::size_t>(*later, size);
    ReadEntry(Data, end, directoryEnd, entry);
  }
  // Palettes are resolved after every entry is read, because "!pal" may come later in the
  // directory.
  for (TFshImage& entry : Entries)
    if (entry.IsImage && entry.Problem.empty() && entry.Format == 0x7B)
      FindPalette(Data, Entries, entry);
}

std::vector<std::uint8_t> TFshImageFile::Stored() const {
  // Compressed files are compressed again, including changes made by Encode.
  return Compressed ? Compress(Data) : Data;
}

bool TFshImageFile::HasAlpha(const TFshImage& entry) const {
  // 888 and 565 have no alpha; indexed images have it only with a 32-bit palette; all other
  // formats report alpha.
  switch (entry.Format) {
    case 0x7F:
    case 0x78:
      return false;
    case 0x7B:
      return entry.PaletteOffset != 0 && Data[entry.PaletteOffset] == kPalette32;
    default:
      return true;
  }
}

// Returns width * height * 4 RGBA bytes of the top level only; mipmaps are not read.
std::vector<std::uint8_t> TFshImageFile::Decode(const TFshImage& entry) const {
  if (!entry.IsImage) throw EQuarvelError("it holds no image");
  if (!entry.Problem.empty()) throw EQuarvelError(entry.Problem);
  const std::size_t pixels = static_cast<std::size_t>(entry.Width) * entry.Height;
  std::vector<std::uint8_t> rgba(pixels * 4);
  const std::uint8_t* in = &Data[entry.PixelOffset];
  if (IsDxt(entry.Format)) {
    dxt::DecodeImage(DxtKind(entry.Format), in, entry.Width, entry.Height, rgba.data());
  } else if (entry.Format == 0x7B) {
    const std::vector<std::uint32_t> palette = ReadPalette(Data, entry.PaletteOffset);
    for (std::size_t i = 0; i < pixels; ++i) {
      // An index past the palette's colour count throws instead of reading past the palette.
      if (in[i] >= palette.size())
        throw EQuarvelError("its pixels use colour " + std::to_string(in[i]) + " of a palette of " +
                            std::to_string(palette.size()));
      for (int c = 0; c < 4; ++c)
        rgba[4 * i + c] = static_cast<std::uint8_t>(Channel(palette[in[i]], c));
    }
  } else {
    DecodePixels(entry.Format, in, pixels, rgba.data());
  }
  return rgba;
}

// Writes the new top level and every mipmap into Data in place, and returns a note describing any
// change to the colours, or an empty string.
std::string TFshImageFile::Encode(const TFshImage& entry, const std::vector<std::uint8_t>& rgba) {
  if (!entry.IsImage) throw EQuarvelError("it holds no image");
  if (!entry.Problem.empty()) throw EQuarvelError(entry.Problem);
  if (rgba.size() != static_cast<std::size_t>(entry.Width) * entry.Height * 4)
    throw EQuarvelError("the new image does not have the entry's size");
  std::string note;
  std::vector<std::uint32_t> palette;
  std::unordered_map<std::uint32_t, std::uint8_t> indexOf;
  if (entry.Format == 0x7B) {
    palette = ReadPalette(Data, entry.PaletteOffset);
    const bool alpha = HasAlpha(entry);
    std::vector<std::uint8_t> colours = rgba;
    // With an opaque palette all keys use alpha 255, the same as ReadPalette gives 24-bit colours.
    if (!alpha)
      for (std::size_t i = 3; i < colours.size(); i += 4) colours[i] = 255;
    bool inPalette = true;
    // Filling from the end makes a duplicate colour map to its lowest index.
    for (std::size_t k = palette.size(); k-- > 0;)
      indexOf[palette[k]] = static_cast<std::uint8_t>(k);
    for (std::size_t i = 0; i < colours.size() && inPalette; i += 4)
      inPalette = indexOf.count(Key(&colours[i])) != 0;
    if (!inPalette) {
      // A shared palette is never rewritten; writeLevel maps missing colours to their nearest
      // entries.
      if (entry.SharedPalette) {
        note = "colours that are not in the shared \"!pal\" palette were replaced by its nearest";
      } else {
        std::vector<std::uint32_t> fresh = QuantizeColours(colours, palette.size());
        // Padding with the last colour keeps the palette's colour count, so WritePalette fills the
        // block exactly.
        fresh.resize(palette.size(), fresh.empty() ? 0 : fresh.back());
        palette = fresh;
        WritePalette(Data, entry.PaletteOffset, palette);
        note = "the image has a new palette";
      }
      // The index map must be rebuilt for the new palette, or old indices would be written.
      indexOf.clear();
      for (std::size_t k = palette.size(); k-- > 0;)
        indexOf[palette[k]] = static_cast<std::uint8_t>(k);
    }
  }
  const auto writeLevel = [&](const std::vector<std::uint8_t>& level, int w, int h,
                              std::uint8_t* out) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    if (IsDxt(entry.Format)) {
      dxt::EncodeImage(DxtKind(entry.Format), level.data(), w, h, out);
    } else if (entry.Format == 0x7B) {
      // Mipmap levels are averaged from rgba, so their colours are often missing from the palette
      // and go through Nearest.
      const bool alpha = HasAlpha(entry);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t p[4] = {level[4 * i], level[4 * i + 1], level[4 * i + 2],
                             alpha ? level[4 * i + 3] : std::uint8_t{255}};
        const std::uint32_t key = Key(p);
        auto found = indexOf.find(key);
        if (found == indexOf.end())
          found = indexOf.emplace(key, static_cast<std::uint8_t>(Nearest(key, palette))).first;
        out[i] = found->second;
      }
    } else {
      EncodePixels(entry.Format, level.data(), n, out);
    }
  };
  // Levels are written back to back. HalveImage halves with a floor of 1, giving the same sizes
  // that ReadEntry checked against the block, so writes stay inside PixelBytes.
  std::uint8_t* out = &Data[entry.PixelOffset];
  std::vector<std::uint8_t> level = rgba;
  int w = entry.Width, h = entry.Height;
  for (int k = 0; k <= entry.Mipmaps; ++k) {
    if (k > 0) {
      int nw = 0, nh = 0;
      level = HalveImage(level, w, h, nw, nh);
      w = nw;
      h = nh;
    }
    writeLevel(level, w, h, out);
    out += LevelBytes(entry.Format, w, h);
  }
  return note;
}

// Each output pixel is the rounded mean of a 2 x 2 box; odd or 1-pixel sizes clamp to the last row
// or column. Example: 5 x 1 becomes 2 x 1, and values 10, 11, 11, 11 give (43 + 2) / 4 = 11.
std::vector<std::uint8_t> HalveImage(const std::vector<std::uint8_t>& rgba, int width, int height,
                                     int& newWidth, int& newHeight) {
  newWidth = std::max(1, width / 2);
  newHeight = std::max(1, height / 2);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(newWidth) * newHeight * 4);
  for (int y = 0; y < newHeight; ++y)
    for (int x = 0; x < newWidth; ++x) {
      const int x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
      const int y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
      for (int c = 0; c < 4; ++c) {
        const auto at = [&](int px, int py) {
          return rgba[(static_cast<std::size_t>(py) * width + px) * 4 + c];
        };
        const int sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
        out[(static_cast<std::size_t>(y) * newWidth + x) * 4 + c] =
            static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  return out;
}

std::vector<std::uint32_t> QuantizeColours(const std::vector<std::uint8_t>& rgba,
                                           std::size_t count) {
  // The std::map keeps distinct colours in key order, so a short image returns its colours in that
  // order.
  std::map<std::uint32_t, std::uint32_t> histogram;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) ++histogram[Key(&rgba[i])];
  struct TColour {
    std::uint32_t Key;
    std::uint32_t Count;
  };
  std::vector<TColour> colours;
  for (const auto& [key, n] : histogram) colours.push_back({key, n});
  std::vector<std::uint32_t> palette;
  if (colours.size() <= count) {
    for (const TColour& c : colours) palette.push_back(c.Key);
    return palette;
  }
  // Median cut: the box with the widest channel (weighted by its pixels) is split
  // at its median along that channel, until there are count boxes.
  struct TBox {
    // A half-open range of colours, so the boxes always partition colours.
    std::size_t Begin, End;
  };
  // Returns the largest channel range in the box; with equal ranges the lower channel is kept.
  const auto widest = [&](const TBox& box, int& channel) {
    int best = -1;
    for (int c = 0; c < 4; ++c) {
      int lo = 255, hi = 0;
      for (std::size_t i = box.Begin; i < box.End; ++i) {
        lo = std::min(lo, Channel(colours[i].Key, c));
        hi = std::max(hi, Channel(colours[i].Key, c));
      }
      if (hi - lo > best) {
        best = hi - lo;
        channel = c;
      }
    }
    return best;
  };
  std::vector<TBox> boxes{{0, colours.size()}};
  while (boxes.size() < count) {
    // boxes.size() means no box has been picked yet.
    std::size_t pick = boxes.size();
    double pickScore = 0;
    int pickChannel = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      // A box with a single distinct colour cannot be split.
      if (boxes[b].End - boxes[b].Begin < 2) continue;
      int channel = 0;
      const int range = widest(boxes[b], channel);
      std::uint64_t pixels = 0;
      for (std::size_t i = boxes[b].Begin; i < boxes[b].End; ++i) pixels += colours[i].Count;
      // Range times pixel count, so a widely spread but rarely used box may lose to a common one.
      const double score = static_cast<double>(range) * static_cast<double>(pixels);
      if (pick == boxes.size() || score > pickScore) {
        pick = b;
        pickScore = score;
        pickChannel = channel;
      }
    }
    // Ends early when no box can be split, so fewer than count colours come out.
    if (pick == boxes.size()) break;
    TBox& box = boxes[pick];
    std::sort(colours.begin() + static_cast<std::ptrdiff_t>(box.Begin),
              colours.begin() + static_cast<std::ptrdiff_t>(box.End),
              [pickChannel](const TColour& a, const TColour& b) {
                return Channel(a.Key, pickChannel) < Channel(b.Key, pickChannel);
              });
    std::uint64_t total = 0, half = 0;
    for (std::size_t i = box.Begin; i < box.End; ++i) total += colours[i].Count;
    std::size_t split = box.Begin;
    // Moves the split while the lower part stays at most half the pixels, leaving one colour for
    // the upper part. Example: counts 1, 1, 6 split as {1, 1} and {6}.
    while (split < box.End - 1 && (half + colours[split].Count) * 2 <= total)
      half += colours[split++].Count;
    // A first colour heavier than half, as with counts 9, 1, would otherwise leave the lower box
    // empty.
    split = std::max(split, box.Begin + 1);
    const TBox upper{split, box.End};
    box.End = split;
    boxes.push_back(upper);
  }
  // Each box's weighted mean, then a few k-means rounds over the distinct colours.
  std::vector<double> sums(boxes.size() * 5, 0.0);
  // Five sums per box: pixel-weighted R, G, B and A, then the pixel count.
  for (std::size_t b = 0; b < boxes.size(); ++b)
    for (std::size_t i = boxes[b].Begin; i < boxes[b].End; ++i) {
      for (int c = 0; c < 4; ++c)
        sums[b * 5 + c] += static_cast<double>(colours[i].Count) * Channel(colours[i].Key, c);
      sums[b * 5 + 4] += colours[i].Count;
    }
  // Empty clusters are skipped, so the palette can shrink; Encode pads it back to size.
  const auto means = [&]() {
    std::vector<std::uint32_t> result;
    for (std::size_t b = 0; b < sums.size() / 5; ++b) {
      if (sums[b * 5 + 4] == 0) continue;
      std::uint8_t p[4];
      for (int c = 0; c < 4; ++c)
        p[c] = static_cast<std::uint8_t>(sums[b * 5 + c] / sums[b * 5 + 4] + 0.5);
      result.push_back(Key(p));
    }
    return result;
  };
  palette = means();
  // Each round assigns every distinct colour, weighted by its pixel count, to its nearest current
  // entry, then recomputes the means.
  for (int round = 0; round < 4; ++round) {
    sums.assign(palette.size() * 5, 0.0);
    for (const TColour& colour : colours) {
      const std::size_t k = Nearest(colour.Key, palette);
      for (int c = 0; c < 4; ++c)
        sums[k * 5 + c] += static_cast<double>(colour.Count) * Channel(colour.Key, c);
      sums[k * 5 + 4] += colour.Count;
    }
    palette = means();
  }
  return palette;
}

}  // namespace qvl
