// The pictures inside FSH files: each directory entry's chain of blocks, its
// image block (pixel format, sides, mipmap levels) and its pixels as 8-bit RGBA.
//
// An image block is the first block of its entry: the header word, then width,
// height, centre x and y, left and top (16 bits each, little-endian); the top
// field's upper 4 bits count the mipmap levels that follow the main image, each
// half the size of the one before (at least 1 pixel, or one 4x4 block for DXT).
// Pixel formats read and written here: 8888 (B, G, R, A in memory), 888
// (B, G, R), 565, 1555, 4444 (16-bit, little-endian, red above green above
// blue, alpha on top), 8-bit indexed with a 32-bit (B, G, R, A) or 24-bit
// (B, G, R) palette that follows in the entry's chain or is the first block of
// an entry named "!pal", and DXT1, DXT3, DXT5. Every other layout is named but
// never decoded.
//
// Every size, offset and count is checked against the data before any pixel is
// touched, so memory stays within a small multiple of the file's size; an entry
// that fails a check carries the reason, the others stay usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl {

struct TFshBlockSpan {
  std::uint8_t Type = 0;
  std::size_t Offset = 0;  // of the header word, in TFshImageFile::Data
  std::size_t Size = 0;    // up to the next block, or to the end of the entry
};

struct TFshImage {
  std::size_t Index = 0;  // place in the directory
  std::string Name;       // 4 characters
  std::uint32_t Offset = 0;
  std::vector<TFshBlockSpan> Blocks;  // the chain, as far as it could be followed
  bool IsImage = false;               // the first block's type is a pixel format
  std::uint8_t Format = 0;
  int Width = 0, Height = 0, Mipmaps = 0;
  std::size_t PixelOffset = 0;  // main image, then the mipmap levels
  std::size_t PixelBytes = 0;
  bool HasText = false;           // a 0x6F block
  std::string Text;               // its text (the hash text in the football games)
  std::size_t PaletteOffset = 0;  // indexed images: the palette block's header word
  bool SharedPalette = false;     // the palette is the "!pal" entry's
  // Why the entry's image cannot be decoded or written; empty when it can.
  std::string Problem;
};

class TFshImageFile {
 public:
  // Parses an FSH as stored (RefPack-compressed data are decoded first). Raises
  // EQuarvelError when the data are no FSH or its header disagrees with its
  // length; problems of single entries are kept in their Problem.
  explicit TFshImageFile(std::vector<std::uint8_t> stored);

  bool Compressed = false;
  std::vector<std::uint8_t> Data;  // uncompressed
  std::string DirectoryId;
  std::vector<TFshImage> Entries;

  // The bytes to store: Data, compressed again when the file was compressed.
  std::vector<std::uint8_t> Stored() const;

  // Whether the entry's pixels carry alpha (otherwise every alpha reads 255).
  bool HasAlpha(const TFshImage& entry) const;
  // The main image as RGBA, rows top to bottom. Raises EQuarvelError when the
  // entry has a problem or its indices lie outside its palette.
  std::vector<std::uint8_t> Decode(const TFshImage& entry) const;
  // Writes a new main image (RGBA, the entry's sides) in the entry's format and
  // makes its mipmap levels anew from it. An indexed image whose colours are
  // not all in its own palette gets a new palette (median cut, then k-means);
  // a shared palette is never changed, the nearest colours are taken and the
  // result says so. Returns a note for the user, empty when there is none.
  std::string Encode(const TFshImage& entry, const std::vector<std::uint8_t>& rgba);
};

// "8888", "DXT5", ... or "type 0xNN" for a type that is no known pixel format.
std::string FshFormatName(std::uint8_t type);
// Whether images of this type can be decoded and written.
bool IsSupportedFshFormat(std::uint8_t type);

// Box-filtered half-size image (each side halved, rounded down, at least 1).
std::vector<std::uint8_t> HalveImage(const std::vector<std::uint8_t>& rgba, int width, int height,
                                     int& newWidth, int& newHeight);

// At most count colours for the pixels (RGBA): median cut, then k-means. The
// palette holds exactly the image's colours when they are count or fewer.
std::vector<std::uint32_t> QuantizeColours(const std::vector<std::uint8_t>& rgba,
                                           std::size_t count);

}  // namespace qvl
