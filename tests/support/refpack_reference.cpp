/*
 * Encodes a byte buffer the plain way: a five-byte header with the input length, then literal and
 * match commands, then a closing command. Each position's byte pair keys the shared head table,
 * and each position is linked into the chain of earlier positions with the same pair. Up to 50 of
 * those positions are tried for the longest match. Both tables persist across calls under one
 * mutex, and Run clears the head entries it touched before it returns.
 */
#include "support/refpack_reference.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qvl::test {
namespace {

// The four-byte command keeps one bit of d = distance - 1 above its low 16 (d >> 16 is 0 or 1), so
// d is at most 131071. Likewise 1028 = 5 + 1023 fills the ten bits that command gives to length -
// 5.
constexpr std::size_t kWindow = 131072;
constexpr std::size_t kMaxMatch = 1028;
constexpr int kMaxCandidates = 50;

// The head and chain tables, kept from call to call: for a small input, filling
// fresh ones (768 KiB) cost more than the encoding. A call leaves every head
// entry at -1 again; a chain entry is always written before it is read.
struct TReferenceTables {
  std::mutex Mutex;
  std::vector<std::int32_t> Head = std::vector<std::int32_t>(65536, -1);
  std::vector<std::int32_t> Chain = std::vector<std::int32_t>(kWindow, -1);
};

TReferenceTables& Tables() {
  static TReferenceTables tables;
  return tables;
}

class TReferenceEncoder {
 public:
  TReferenceEncoder(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                    TReferenceTables& tables)
      : in_(in), n_(n), start_(out), out_(out), head_(tables.Head), chain_(tables.Chain) {}

  std::size_t Run() {
    *out_++ = 0x10;
    *out_++ = 0xFB;
    *out_++ = static_cast<std::uint8_t>(n_ >> 16);
    *out_++ = static_cast<std::uint8_t>(n_ >> 8);
    *out_++ = static_cast<std::uint8_t>(n_);
    std::size_t run = 0;  // start of the pending literals, end of the last match
    for (std::size_t i = 0; i < n_; ++i) {
      // At the last position the second byte of the key lies past the input.
      const std::uint32_t key =
          (static_cast<std::uint32_t>(in_[i]) << 8) | (i + 1 < n_ ? in_[i + 1] : 0);
      const std::int32_t cand = head_[key];
      // A chain slot is only read while its position is inside the window. No later position can
      // have overwritten it by then, since the next position with the same slot is 131072 bytes
      // on.
      chain_[i % kWindow] = cand;
      head_[key] = static_cast<std::int32_t>(i);
      // Positions covered by an emitted match are still indexed for later searches. The last
      // position has no real pair to match.
      if (i < run || i + 1 >= n_) continue;

      std::size_t bestLength = 0;
      std::size_t bestDistance = 0;
      int tried = 0;
      for (std::int32_t c = cand;
           c >= 0 && i - static_cast<std::size_t>(c) < kWindow && tried < kMaxCandidates;
           c = chain_[static_cast<std::size_t>(c) % kWindow], ++tried) {
        const auto from = static_cast<std::size_t>(c);
        std::size_t length = 2;
        while (i + length < n_ && length < kMaxMatch && in_[i + length] == in_[from + length])
          ++length;
        // The chain starts at the most recent candidate, so the strict comparison keeps the
        // shorter distance on a tie.
        if (length > bestLength) {
          bestLength = length;
          bestDistance = i - from;
        }
      }
      // The three-byte command stores length - 4 and the four-byte one stores length - 5. A 3-byte
      // match beyond 1024 or a 4-byte match beyond 16384 therefore has no form and stays literal.
      if (bestLength <= 2 || (bestLength == 3 && bestDistance > 1024) ||
          (bestLength == 4 && bestDistance > 16384))
        continue;
      run = EmitMatch(run, i, bestLength, bestDistance);
    }
    const std::size_t r = FlushLiterals(run, n_);
    *out_++ = static_cast<std::uint8_t>(0xFC + r);
    CopyLiterals(n_ - r, r);
    // Recomputes each key so that every head entry is -1 again for the next call.
    for (std::size_t i = 0; i < n_; ++i)
      head_[(static_cast<std::uint32_t>(in_[i]) << 8) | (i + 1 < n_ ? in_[i + 1] : 0)] = -1;
    return static_cast<std::size_t>(out_ - start_);
  }

 private:
  // Emits literal-only commands of 4·q bytes, with q at most 28, and leaves 0 to 3 bytes for the
  // next command. For example, 118 pending bytes give 112, then 4, and the call returns 2.
  std::size_t FlushLiterals(std::size_t& from, std::size_t to) {
    while (to - from >= 4) {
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

  // The 0 to 3 leftover literals ride in the match command and are copied after it. Example:
  // length 5 and distance 300 give d = 299, so the two-byte form is 0x20 + 0x08 + r, then 0x2B.
  std::size_t EmitMatch(std::size_t run, std::size_t i, std::size_t length, std::size_t distance) {
    std::size_t from = run;
    const std::size_t r = FlushLiterals(from, i);
    const std::size_t d = distance - 1;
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
    CopyLiterals(from, r);
    return i + length;
  }

  const std::uint8_t* in_;
  std::size_t n_;
  std::uint8_t* start_;
  std::uint8_t* out_;
  std::vector<std::int32_t>& head_;
  std::vector<std::int32_t>& chain_;
};

}  // namespace

std::size_t ReferenceCompress(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  TReferenceTables& tables = Tables();
  // The lock spans the whole run because every call shares both tables.
  std::lock_guard<std::mutex> lock(tables.Mutex);
  return TReferenceEncoder(in, n, out, tables).Run();
}

std::vector<std::uint8_t> ReferenceCompress(const std::vector<std::uint8_t>& in) {
  // Leaves room for the five-byte header, the closing byte and one command byte per 112 literals.
  // For n = 1000 that is 1000 + 9 + 6.
  std::vector<std::uint8_t> out(in.size() + (in.size() + 111) / 112 + 6);
  out.resize(ReferenceCompress(in.data(), in.size(), out.data()));
  return out;
}

}  // namespace qvl::test
