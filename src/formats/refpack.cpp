/*
 * Implements the 10 FB compression format and the whole-file and stream rewrites built on it. A
 * stream starts with a 5-byte header, the signature followed by the decoded size as 24 bits
 * big-endian. Commands follow: each carries up to 3 literal bytes plus a back-reference copy, or 4
 * to 112 literals alone. The stream ends with a command 0xFC to 0xFF that carries up to 3 last
 * literals. TEncoder finds matches greedily through chains of earlier positions with the same byte
 * pair inside the window. Decompress follows the commands and stops at the first one that does not
 * fit.
 */
#include "formats/refpack.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "formats/byte_order.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace qvl {
namespace {

constexpr std::uint8_t kFlags = 0x10;
constexpr std::uint8_t kMagic = 0xFB;
constexpr std::size_t kHeaderSize = 5;
// This is the longest distance the 4-byte command can hold: 17 bits store distance minus 1,
// covering 1 to 131072.
constexpr std::size_t kWindow = 131072;
// This is the longest length the 4-byte command can hold: 10 bits store length minus 5, so 1023 +
// 5.
constexpr std::size_t kMaxMatch = 1028;
// Caps the chain walk at each position, so repetitive input cannot make the search quadratic in
// the window.
constexpr int kMaxCandidates = 50;

void StoreBE24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}

// Longest input a compressed stream of `size` bytes can need: literal runs are
// the most expensive command (5 bytes per 4 output bytes), plus header and the
// end command with its literals.
std::size_t MaxStreamLength(std::size_t size) { return kHeaderSize + size + size / 4 + 4 + 4; }

// Writes into out without bounds checks, so out must have room for the worst case. head_ and
// chain_ use -1 for no earlier position, and chain_ is a ring indexed by position modulo the
// window.
class TEncoder {
 public:
  TEncoder(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
      : in_(in), n_(n), start_(out), out_(out), head_(65536, -1), chain_(kWindow, -1) {}

  std::size_t Run() {
    *out_++ = kFlags;
    *out_++ = kMagic;
    StoreBE24(out_, static_cast<std::uint32_t>(n_));
    out_ += 3;
    std::size_t run = 0;  // start of the pending literals, end of the last match
    for (std::size_t i = 0; i < n_; ++i) {
      // The key is the exact byte pair, so every candidate shares its first two bytes with
      // position i. At the last byte the missing second byte reads as 0, but no match is searched
      // there.
      const std::uint32_t key =
          (static_cast<std::uint32_t>(in_[i]) << 8) | (i + 1 < n_ ? in_[i + 1] : 0);
      const std::int32_t cand = head_[key];
      // Every position, including those inside a match, goes into the chains so that later
      // searches can find it.
      chain_[i % kWindow] = cand;
      head_[key] = static_cast<std::int32_t>(i);
      // No match can start inside the last emitted match, nor at the last byte.
      if (i < run || i + 1 >= n_) continue;

      std::size_t bestLength = 0;
      std::size_t bestDistance = 0;
      int tried = 0;
      // The window test also ensures that chain_[c % kWindow] still belongs to c: that slot is
      // overwritten only at c + kWindow, which would already be out of range.
      for (std::int32_t c = cand;
           c >= 0 && i - static_cast<std::size_t>(c) < kWindow && tried < kMaxCandidates;
           c = chain_[static_cast<std::size_t>(c) % kWindow], ++tried) {
        const auto from = static_cast<std::size_t>(c);
        // Length starts at 2 because the pair key proves those two bytes equal. The source may run
        // into position i itself, since the decoder copies byte by byte.
        std::size_t length = 2;
        while (i + length < n_ && length < kMaxMatch && in_[i + length] == in_[from + length])
          ++length;
        // Only a strictly longer match replaces the best one, so among equal lengths the nearest
        // candidate, met first on the chain, wins.
        if (length > bestLength) {
          bestLength = length;
          bestDistance = i - from;
        }
      }
      // Length 3 fits only the 2-byte command (distance up to 1024), and length 4 only the 2- or
      // 3-byte one (distance up to 16384). Such matches farther away have no encoding, and no
      // command copies fewer than 3 bytes.
      if (bestLength <= 2 || (bestLength == 3 && bestDistance > 1024) ||
          (bestLength == 4 && bestDistance > 16384))
        continue;
      run = EmitMatch(run, i, bestLength, bestDistance);
    }
    // After the last match, pending literals go out in groups of four and the remaining 0 to 3
    // ride in the end command. With 7 pending, that is 0xE0 with 4 bytes, then 0xFF with 3. Empty
    // input gives 10 FB 00 00 00 FC.
    const std::size_t r = FlushLiterals(run, n_);
    *out_++ = static_cast<std::uint8_t>(0xFC + r);
    CopyLiterals(n_ - r, r);
    return static_cast<std::size_t>(out_ - start_);
  }

 private:
  // Writes literal runs while at least 4 bytes are pending; returns how many
  // (0-3) are still pending.
  std::size_t FlushLiterals(std::size_t& from, std::size_t to) {
    while (to - from >= 4) {
      // A literal command holds 4 to 112 bytes in steps of 4, coded 0xE0 to 0xFB; 10 pending bytes
      // give 0xE1 with 8 bytes and leave 2.
      const std::size_t q = std::min<std::size_t>((to - from) / 4, 28);
      *out_++ = static_cast<std::uint8_t>(0xE0 + (q - 1));
      CopyLiterals(from, 4 * q);
      from += 4 * q;
    }
    return to - from;
  }

  void CopyLiterals(std::size_t from, std::size_t count) {
    if (count == 0) return;
    std::memcpy(out_, in_ + from, count);
    out_ += count;
  }

  std::size_t EmitMatch(std::size_t run, std::size_t i, std::size_t length, std::size_t distance) {
    std::size_t from = run;
    const std::size_t r = FlushLiterals(from, i);
    // Commands store distance minus 1, so distance 1 (repeat the previous byte) is stored as 0.
    const std::size_t d = distance - 1;
    // Length 5 at distance 300 with one pending literal: d is 299 and the bytes are 0x29 0x2B,
    // which Decompress reads back as 1 literal, length 5, distance 300.
    if (length <= 10 && distance <= 1024) {
      *out_++ = static_cast<std::uint8_t>(((d >> 8) << 5) + ((length - 3) << 2) + r);
      *out_++ = static_cast<std::uint8_t>(d & 0xFF);
    } else if (length <= 67 && distance <= 16384) {
      *out_++ = static_cast<std::uint8_t>(0x80 + (length - 4));
      *out_++ = static_cast<std::uint8_t>((r << 6) + (d >> 8));
      *out_++ = static_cast<std::uint8_t>(d & 0xFF);
    } else {
      *out_++ = static_cast<std::uint8_t>(0xC0 + ((d >> 16) << 4) + (((length - 5) >> 8) << 2) + r);
      *out_++ = static_cast<std::uint8_t>((d >> 8) & 0xFF);
      *out_++ = static_cast<std::uint8_t>(d & 0xFF);
      *out_++ = static_cast<std::uint8_t>((length - 5) & 0xFF);
    }
    // The up to 3 pending literals follow the command bytes, since the decoder copies them before
    // the match.
    CopyLiterals(from, r);
    // The next run starts after the match, so positions inside it are skipped for matching.
    return i + length;
  }

  const std::uint8_t* in_;
  std::size_t n_;
  std::uint8_t* start_;
  std::uint8_t* out_;
  std::vector<std::int32_t> head_;   // per byte pair: latest position
  std::vector<std::int32_t> chain_;  // per position mod window: previous position, same pair
};

void CheckCompressible(std::size_t n) {
  if (n > kMaxCompressInput)
    throw EQuarvelError("Cannot compress " + std::to_string(n) +
                        " bytes: compressed data holds at most " +
                        std::to_string(kMaxCompressInput) + " bytes");
}

std::vector<std::uint8_t> ReadStream(platform::TStream& stream) {
  stream.Seek(0);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(stream.Size()));
  stream.ReadBuffer(data.data(), data.size());
  return data;
}

void ReplaceContent(platform::TStream& stream, const std::vector<std::uint8_t>& data) {
  stream.Seek(0);
  stream.Write(data.data(), data.size());
  stream.Truncate();
}

// Puts data in the place of the file's content through a complete temporary file
// beside it.
void RewriteFile(const std::string& fileName, const std::vector<std::uint8_t>& data) {
  // The namer offers base for attempt 0 and base with the attempt number appended after that.
  const std::string base = fileName + ".quarvel-tmp";
  std::string temp;
  try {
    const auto out = platform::CreateUnsharedFile(
        [&](int n) { return n == 0 ? base : base + std::to_string(n); }, temp);
    out->Write(data.data(), data.size());
    // The new file takes over the old one's permissions.
    std::error_code ec;
    // Permission errors are only recorded in ec; the rewrite goes on with the temporary file's own
    // permissions.
    const auto perms = std::filesystem::status(platform::ToDiskPath(fileName), ec).permissions();
    if (!ec) std::filesystem::permissions(platform::ToDiskPath(temp), perms, ec);
    platform::ReplaceFile(temp, fileName);  // flushed and renamed while still locked
  } catch (...) {
    // Only a temporary file that got a name is deleted, and then the error passes on.
    if (!temp.empty()) platform::DeleteFile(temp);
    throw;
  }
}

// Reads a whole file that is about to be rewritten. Opening it for writing makes
// a read-only or locked file fail here, before anything is written.
std::vector<std::uint8_t> ReadFileForRewrite(const std::string& fileName) {
  platform::TFileStream file(fileName, platform::TOpenMode::kReadWrite,
                             platform::TShareMode::kExclusive);
  return ReadStream(file);
}

}  // namespace

std::size_t Compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  CheckCompressible(n);
  return TEncoder(in, n, out).Run();
}

std::vector<std::uint8_t> Compress(const std::uint8_t* in, std::size_t n) {
  CheckCompressible(n);
  // The buffer is sized at the bound, then shrunk to what the encoder wrote.
  std::vector<std::uint8_t> out(CompressBound(n));
  out.resize(Compress(in, n, out.data()));
  return out;
}

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& in) {
  return Compress(in.data(), in.size());
}

std::vector<std::uint8_t> Decompress(const std::uint8_t* in, std::size_t n, bool* complete) {
  // Data shorter than the header raise; anything longer decodes as far as it can.
  if (n < kHeaderSize) throw EQuarvelError("Compressed data is too short");
  const std::size_t size = LoadBE24(in + 2);
  // The output has its declared length from the start, zero-filled, so bytes that are never
  // reached stay 0.
  std::vector<std::uint8_t> out(size, 0);
  // When bit 0 of the first byte is set, three more header bytes are skipped before the commands.
  std::size_t pos = (in[0] & 1) != 0 ? 8 : kHeaderSize;
  std::size_t o = 0;
  while (pos < n && in[pos] < 0xFC) {
    const std::uint8_t c = in[pos];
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
    // A command cut short by the end of the input stops decoding, as do the checks below.
    if (n - pos < commandSize) break;
    const std::uint8_t* p = in + pos;
    if (c < 0x80) {
      lit = c & 3;
      len = ((c >> 2) & 7) + 3;
      // Distance fields hold distance minus 1, hence the +1; 0x29 0x2B gives 1 literal, length 5,
      // distance 300.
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
      // Codes 0xE0 to 0xFB carry literals only: (c & 0x1F) * 4 + 4 bytes, from 4 to 112.
      lit = (c & 0x1F) * 4 + 4;
    }
    // A command that would read past the input, write past the declared size or
    // copy from before the output's start ends decoding.
    if (n - pos - commandSize < lit || size - o < lit + len || (len != 0 && dist > o + lit)) break;
    pos += commandSize;
    if (lit != 0) std::memcpy(out.data() + o, in + pos, lit);
    pos += lit;
    o += lit;
    // When the distance is shorter than the length, the source overlaps the bytes being written,
    // so they are copied one at a time; distance 1 with length 5 repeats the last byte five times.
    if (dist >= len) {
      if (len != 0) std::memcpy(out.data() + o, out.data() + o - dist, len);
      o += len;
    } else {
      for (std::size_t k = 0; k < len; ++k, ++o) out[o] = out[o - dist];
    }
  }
  // The end command's 0 to 3 literals are clamped to the bytes left in both the input and the
  // output.
  if (pos < n && in[pos] >= 0xFC && o < size) {
    const std::size_t lit =
        std::min({static_cast<std::size_t>(in[pos] & 3), n - pos - 1, size - o});
    if (lit != 0) std::memcpy(out.data() + o, in + pos + 1, lit);
    o += lit;
  }
  // complete is true only when the output was filled exactly; a stream that stops early still
  // returns its partial, zero-padded output.
  if (complete != nullptr) *complete = o == size;
  return out;
}

bool IsCompressedBuffer(const std::uint8_t* data, std::size_t n) {
  // Only the first two bytes are tested, so an empty or one-byte buffer is not compressed.
  return n >= 2 && data[0] == kFlags && data[1] == kMagic;
}

bool IsCompressedFile(const std::string& fileName) {
  platform::TFileStream file(fileName, platform::TOpenMode::kRead);
  std::uint8_t head[2];
  return IsCompressedBuffer(head, file.Read(head, 2));
}

bool IsCompressedStream(platform::TStream& stream) {
  const std::int64_t start = stream.Position();
  std::uint8_t head[2];
  const std::size_t got = stream.Read(head, 2);
  stream.Seek(start);
  return IsCompressedBuffer(head, got);
}

bool CompressFile(const std::string& fileName) {
  if (!platform::FileExists(fileName) || IsCompressedFile(fileName)) return true;
  // The size is tested before the read, so a file too large to compress is never loaded.
  if (platform::FileSize(fileName) > static_cast<std::int64_t>(kMaxCompressInput)) return false;
  const std::vector<std::uint8_t> data = ReadFileForRewrite(fileName);
  // The file may have changed since the look above.
  if (IsCompressedBuffer(data.data(), data.size())) return true;
  if (data.size() > kMaxCompressInput) return false;
  RewriteFile(fileName, Compress(data));
  return true;
}

bool DecompressFile(const std::string& fileName) {
  if (!platform::FileExists(fileName) || !IsCompressedFile(fileName)) return true;
  const std::vector<std::uint8_t> data = ReadFileForRewrite(fileName);
  if (!IsCompressedBuffer(data.data(), data.size())) return true;
  // A signature without the 3-byte size cannot be decoded, so the file stays as it is.
  if (data.size() < kHeaderSize) return false;
  bool complete = false;
  const std::vector<std::uint8_t> decoded = Decompress(data.data(), data.size(), &complete);
  // Output that falls short of the declared size is not written over the file.
  if (!complete) return false;
  RewriteFile(fileName, decoded);
  return true;
}

void CompressStream(platform::TStream* stream) {
  if (stream == nullptr) return;
  // The size is checked before reading, so a stream that is too large raises unchanged.
  CheckCompressible(static_cast<std::size_t>(stream->Size()));
  const std::vector<std::uint8_t> data = ReadStream(*stream);
  ReplaceContent(*stream, Compress(data));
}

void DecompressStream(platform::TStream& stream) {
  const std::vector<std::uint8_t> data = ReadStream(stream);
  const std::vector<std::uint8_t> decoded = Decompress(data.data(), data.size());
  ReplaceContent(stream, decoded);
  stream.Seek(0);
}

bool DecompressStreamTo(platform::TStream& source, platform::TMemoryStream& target) {
  const std::int64_t start = source.Position();
  std::uint8_t header[kHeaderSize];
  const std::size_t got = source.Read(header, kHeaderSize);
  source.Seek(start);
  if (!IsCompressedBuffer(header, got)) return false;
  if (got < kHeaderSize) throw EQuarvelError("Compressed data is too short");
  const std::size_t size = LoadBE24(header + 2);
  const auto remaining =
      static_cast<std::uint64_t>(std::max<std::int64_t>(source.Size() - start, 0));
  std::vector<std::uint8_t> data(
      static_cast<std::size_t>(std::min<std::uint64_t>(MaxStreamLength(size), remaining)));
  data.resize(source.Read(data.data(), data.size()));
  source.Seek(start);
  // Decompress raises when fewer than 5 bytes were read. Otherwise the whole decoded output, its
  // declared size, is written at target's position.
  const std::vector<std::uint8_t> decoded = Decompress(data.data(), data.size());
  target.Write(decoded.data(), decoded.size());
  target.Seek(0);
  return true;
}

}  // namespace qvl
