// Block-compressed textures: DXT1, DXT3 and DXT5 (BC1-BC3). An image is cut
// into 4x4 blocks, left to right and top to bottom; a side that is not a
// multiple of 4 is padded to whole blocks. Pixels here are 8-bit RGBA, rows top
// to bottom.
//
// Decoding is the format's exact integer arithmetic: the 565 end points are
// widened by repeating their top bits, the mixed colours are (2*c0 + c1) / 3 and
// (c0 + 2*c1) / 3 (or (c0 + c1) / 2 in DXT1's three-colour mode, taken when
// c0 <= c1), truncated; DXT5 alphas likewise ((7-k)*a0 + k*a1) / 7 when a0 > a1,
// else ((5-k)*a0 + k*a1) / 5 with codes 6 and 7 standing for 0 and 255. DXT3
// and DXT5 colour blocks always use four colours.
//
// Encoding searches the end points that make the block closest to its pixels
// (squared error, all channels alike): one colour takes tables of the best
// end-point pairs; more colours take a cluster fit (the colours ordered along
// their principal axis, every split into four (or three) runs solved by least
// squares), checked against a range fit and refined once on the exact palette.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvl::dxt {

enum class TKind { kDxt1, kDxt3, kDxt5 };

// Bytes of one 4x4 block: 8 for DXT1, 16 otherwise.
constexpr std::size_t BlockBytes(TKind kind) { return kind == TKind::kDxt1 ? 8 : 16; }
// Bytes of a whole image of these sides (at least one block each way).
std::size_t ImageBytes(TKind kind, std::size_t width, std::size_t height);

// rgba: 16 pixels of 4 bytes, row after row.
void DecodeBlock(TKind kind, const std::uint8_t* block, std::uint8_t* rgba);
void EncodeBlock(TKind kind, const std::uint8_t* rgba, std::uint8_t* block);

// rgba holds width * height pixels; data holds ImageBytes(kind, width, height).
void DecodeImage(TKind kind, const std::uint8_t* data, std::size_t width, std::size_t height,
                 std::uint8_t* rgba);
// Pixels of the padding repeat the nearest edge pixel.
void EncodeImage(TKind kind, const std::uint8_t* rgba, std::size_t width, std::size_t height,
                 std::uint8_t* data);

}  // namespace qvl::dxt
