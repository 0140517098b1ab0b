// The codec's decoder: Decompress, DecompressInto, DeclaredSize.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "formats/byte_order.h"
#include "formats/refpack.h"
#include "formats/refpack_internal.h"
#include "platform/errors.h"

namespace qvl {
namespace {

using refpack::kFlags;
using refpack::kHeaderSize;
using refpack::kMagic;
using refpack::kMaxMatch;
using refpack::Load64;

void Store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
void Copy16(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 16); }

// Decoder copies. A command that starts at least this far before the input's
// end can be read with its literals in whole blocks: 4 command bytes and 3
// literals read as 16, or 1 command byte and 112 literals copied as 128.
constexpr std::size_t kWideReadSlack = 1 + 128;
// Bytes the block copies may write past the decoded bytes: a literal run of 4
// bytes written as 128.
constexpr std::size_t kWideWriteSlack = 128;
// Output room a command needs to be copied in blocks: its literals (3 before a
// match, written as 16; a run written as 128) and a match of up to kMaxMatch
// bytes copied in blocks of 16, or 32 for a short one.
constexpr std::size_t kWideOutputRoom = 3 + kMaxMatch + 32;
static_assert(kWideOutputRoom >= kWideWriteSlack);

void Copy32(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 32); }

// A literal run (at most 112 bytes) as 128 bytes, without a branch on its length.
void CopyLiteralRun(std::uint8_t* to, const std::uint8_t* from) {
  Copy32(to, from);
  Copy32(to + 32, from + 32);
  Copy32(to + 64, from + 64);
  Copy32(to + 96, from + 96);
}

// Appends len bytes taken from dist (below 16) bytes back, as if one byte at a
// time; writes up to 7 bytes past them.
void CopyMatchClose(std::uint8_t* to, std::size_t dist, std::size_t len) {
  const std::uint8_t* from = to - dist;
  if (dist < 8) {
    // The first 8 bytes repeat the last dist bytes; from there on every later byte
    // equals the one `step` bytes back, a multiple of dist of at least 8.
    static constexpr std::uint8_t kStep[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    std::uint64_t pattern = Load64(from);
    if constexpr (std::endian::native == std::endian::little) {
      pattern &= ~std::uint64_t{0} >> (64 - 8 * dist);
      for (std::size_t shift = 8 * dist; shift < 64; shift *= 2) pattern |= pattern << shift;
    } else {
      pattern &= ~std::uint64_t{0} << (64 - 8 * dist);
      for (std::size_t shift = 8 * dist; shift < 64; shift *= 2) pattern |= pattern >> shift;
    }
    Store64(to, pattern);
    from = to - kStep[dist];
    for (std::size_t k = 8; k < len; k += 8) Store64(to + k, Load64(from + k));
    return;
  }
  for (std::size_t k = 0; k < len; k += 8) Store64(to + k, Load64(from + k));
}

// Copies 4 bytes from 4 to 15 bytes back as one 4-byte move. Those bytes were
// written a moment before, and a load that spans more than one pending store
// waits until they reach the cache instead of taking their values from them: the
// 8-byte moves of CopyMatchClose span the stores of the commands before far more
// often (in 16-bit mesh indices, a 4-byte copy 8 bytes back after a literal run
// lies within the run's single store).
void CopyMatchShort(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 4); }

// What a command's first byte tells about it. The fields its other bytes hold come
// from its first four bytes read as one big-endian number x:
//   length   = Length + (x & LengthMask)                       (0: no match)
//   distance = Distance + ((x >> DistanceShift) & DistanceMask)
// so that every kind of command is decoded by the same instructions. The end
// commands have a distance no output reaches, which ends the block loop. A
// three-byte command's literals are the top two bits of its second byte, which the
// decoder adds to Literals (0 for it) and to the command's advance.
struct TCommandFields {
  std::uint32_t Distance;  // 1 and the distance bits the first byte holds
  std::uint32_t DistanceMask;
  std::uint16_t Length;
  std::uint8_t LengthMask;
  std::uint8_t DistanceShift;
  std::uint8_t Literals;
};

constexpr std::uint32_t CommandSize(std::uint32_t c) {
  return c < 0x80 ? 2 : c < 0xC0 ? 3 : c < 0xE0 ? 4 : 1;
}
// Literals the first byte tells (none for a three-byte command: see above).
constexpr std::uint32_t CommandLiterals(std::uint32_t c) {
  return c < 0x80 ? c & 3 : c < 0xC0 ? 0 : c < 0xE0 ? c & 3 : (c & 0x1F) * 4 + 4;
}

constexpr std::array<TCommandFields, 256> MakeCommandTable() {
  std::array<TCommandFields, 256> table{};
  for (std::uint32_t c = 0; c < 256; ++c) {
    TCommandFields& f = table[c];
    const auto lit = static_cast<std::uint8_t>(CommandLiterals(c));
    if (c < 0x80) {  // 0DDL LLPP  dddddddd
      f = {((c >> 5) & 3) * 256 + 1,
           0xFF,
           static_cast<std::uint16_t>(((c >> 2) & 7) + 3),
           0,
           16,
           lit};
    } else if (c < 0xC0) {  // 10LL LLLL  PPDD DDDD  dddddddd
      f = {1, 0x3FFF, static_cast<std::uint16_t>((c & 0x3F) + 4), 0, 8, lit};
    } else if (c < 0xE0) {  // 110D LLPP  DDDDDDDD  dddddddd  llllllll
      f = {((c >> 4) & 1) * 65536 + 1,
           0xFFFF,
           static_cast<std::uint16_t>(((c >> 2) & 3) * 256 + 5),
           0xFF,
           8,
           lit};
    } else {  // 111P PPPP: (P + 1) * 4 literals; from FC on, the end command
      f = {c < 0xFC ? 0 : ~std::uint32_t{0}, 0, 0, 0, 0, lit};
    }
  }
  return table;
}
// Where the next command starts (command bytes and the literals the first byte
// tells), by the first byte: a table of its own, one byte an entry, as it decides
// how soon the next command can be read.
constexpr std::array<std::uint8_t, 256> MakeCommandAdvance() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint32_t c = 0; c < 256; ++c)
    table[c] = static_cast<std::uint8_t>(CommandSize(c) + CommandLiterals(c));
  return table;
}
constexpr std::array<TCommandFields, 256> kCommandTable = MakeCommandTable();
constexpr std::array<std::uint8_t, 256> kCommandAdvance = MakeCommandAdvance();

// Decodes the commands of a stream (n >= kHeaderSize) into dst, whose end is
// `size` bytes on; returns the bytes decoded. Bytes past them, up to
// kWideWriteSlack, may have been written.
std::size_t DecodeInto(const std::uint8_t* in, std::size_t n, std::uint8_t* dst, std::size_t size) {
  std::size_t pos = (in[0] & 1) != 0 ? 8 : kHeaderSize;
  std::size_t o = 0;
  if (n > kWideReadSlack && size > kWideOutputRoom) {
    // While a command starts far enough before the input's and the output's ends
    // it is read and copied in blocks. The rest is left to the careful loop below.
    const std::uint8_t* ip = in + pos;
    const std::uint8_t* const inputLimit = in + n - kWideReadSlack;
    std::uint8_t* op = dst;
    std::uint8_t* const outputLimit = dst + size - kWideOutputRoom;
    while (ip < inputLimit && op < outputLimit) {
      const std::uint32_t c = ip[0];
      const TCommandFields& f = kCommandTable[c];
      const std::uint32_t x = LoadBE32(ip);
      // Only the first byte's advance stands between one command's start and the
      // next one's: a three-byte command's literals come from its second byte
      // beside it, by a mask computed from c without a branch.
      const std::size_t extra = (std::size_t{ip[1]} >> 6) &
                                (std::size_t{0} - static_cast<std::size_t>(c - 0x80u < 0x40u));
      const std::size_t lit = f.Literals + extra;
      const std::uint8_t* const next = ip + extra + kCommandAdvance[c];
      const std::uint8_t* const literals = next - lit;
      const std::size_t len = f.Length + (x & f.LengthMask);
      const std::size_t dist = f.Distance + ((x >> f.DistanceShift) & f.DistanceMask);
      // A match that would copy from before the output's start ends decoding, and
      // so does the end command.
      if (dist > static_cast<std::size_t>(op - dst) + lit) [[unlikely]]
        break;
      Copy16(op, literals);
      ip = next;
      if (lit > 16) [[unlikely]] {  // a literal run of more than 16 bytes
        CopyLiteralRun(op, literals);
        op += lit;
        // Data that does not compress is a series of literal runs: they are taken
        // one after another here, where each one's length is known sooner.
        while (ip < inputLimit && op < outputLimit && ip[0] >= 0xE0 && ip[0] < 0xFC) {
          const std::size_t run = (ip[0] & 0x1F) * 4 + 4;
          CopyLiteralRun(op, ip + 1);
          ip += 1 + run;
          op += run;
        }
        continue;
      }
      op += lit;
      if (dist - 1 >= 15) [[likely]] {  // 16 bytes back or more, or a literal run
        // A literal run's empty match copies bytes of the input, to be overwritten.
        const std::uint8_t* const from = dist != 0 ? op - dist : literals;
        Copy16(op, from);
        Copy16(op + 16, from + 16);
        for (std::size_t k = 32; k < len; k += 16) Copy16(op + k, from + k);
      } else if (len <= 4 && dist >= 4) {
        CopyMatchShort(op, op - dist);
      } else {
        CopyMatchClose(op, dist, len);
      }
      op += len;
    }
    pos = static_cast<std::size_t>(ip - in);
    o = static_cast<std::size_t>(op - dst);
  }
  while (pos < n && in[pos] < 0xFC) {
    const std::uint8_t* p = in + pos;
    const std::uint8_t c = p[0];
    std::size_t commandSize, lit, len = 0, dist = 0;
    if (c < 0x80) {
      commandSize = 2;
    } else if (c < 0xC0) {
      commandSize = 3;
    } else if (c < 0xE0) {
      commandSize = 4;
    } else {
      commandSize = 1;
    }
    if (n - pos < commandSize) break;
    if (c < 0x80) {
      lit = c & 3;
      len = ((c >> 2) & 7) + 3;
      dist = ((c >> 5) & 3) * 256 + p[1] + 1;
    } else if (c < 0xC0) {
      lit = p[1] >> 6;
      len = (c & 0x3F) + 4;
      dist = (p[1] & 0x3F) * 256 + p[2] + 1;
    } else if (c < 0xE0) {
      lit = c & 3;
      len = ((c >> 2) & 3) * 256 + p[3] + 5;
      dist = ((c >> 4) & 1) * 65536 + p[1] * 256 + p[2] + 1;
    } else {
      lit = (c & 0x1F) * 4 + 4;
    }
    // A command that would read past the input, write past the end or copy from
    // before the output's start ends decoding.
    if (n - pos - commandSize < lit || size - o < lit + len || (len != 0 && dist > o + lit)) break;
    pos += commandSize;
    if (lit != 0) std::memcpy(dst + o, in + pos, lit);
    pos += lit;
    o += lit;
    for (std::size_t k = 0; k < len; ++k) dst[o + k] = dst[o + k - dist];
    o += len;
  }
  if (pos < n && in[pos] >= 0xFC && o < size) {
    const std::size_t lit =
        std::min({static_cast<std::size_t>(in[pos] & 3), n - pos - 1, size - o});
    if (lit != 0) std::memcpy(dst + o, in + pos + 1, lit);
    o += lit;
  }
  return o;
}

}  // namespace

std::size_t DeclaredSize(const std::uint8_t* in, std::size_t n) {
  if (n < kHeaderSize) throw EQuarvelError("Compressed data is too short");
  return LoadBE24(in + 2);
}

std::size_t DecompressInto(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                           std::size_t capacity) {
  const std::size_t size = DeclaredSize(in, n);
  return DecodeInto(in, n, out, std::min(size, capacity));
}

std::vector<std::uint8_t> Decompress(const std::uint8_t* in, std::size_t n, bool* complete) {
  const std::size_t size = DeclaredSize(in, n);
  std::vector<std::uint8_t> out(size, 0);
  const std::size_t o = DecodeInto(in, n, out.data(), size);
  // What the block copies wrote past the decoded bytes goes back to zero.
  if (o < size) std::memset(out.data() + o, 0, std::min(kWideWriteSlack, size - o));
  if (complete != nullptr) *complete = o == size;
  return out;
}

bool IsCompressedBuffer(const std::uint8_t* data, std::size_t n) {
  return n >= 2 && data[0] == kFlags && data[1] == kMagic;
}

}  // namespace qvl
