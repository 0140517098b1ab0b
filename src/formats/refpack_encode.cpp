// The codec's encoder: Compress.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "formats/refpack.h"
#include "formats/refpack_internal.h"
#include "platform/errors.h"

namespace qvl {
namespace {

using refpack::kFlags;
using refpack::kMagic;
using refpack::kMaxMatch;
using refpack::kWindow;
using refpack::Load32;
using refpack::Load64;

constexpr std::uint32_t kMaxCandidates = 50;

// Number of equal bytes at a and b from `from` on, at most `limit` (both readable up to limit).
std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
                        std::size_t limit) {
  std::size_t length = from;
  while (length + 8 <= limit) {
    const std::uint64_t diff = Load64(a + length) ^ Load64(b + length);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return length + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
      else
        return length + static_cast<std::size_t>(std::countl_zero(diff) >> 3);
    }
    length += 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// The encoder's rule, stated on the position i being searched: among the up to 50
// latest earlier positions with the same first two bytes (the "pair") that lie
// within the window, take the longest match, the nearest one among equals; a
// length of 3 counts only within 1024 bytes, 4 only within 16384.
//
// That rule is computed here without walking every position with the pair:
// - A candidate longer than 4 bytes shares i's first five bytes (its "quint"). The
//   positions with the same quint are chained (a hash of the quint picks the chain;
//   other quints on the same chain are skipped by comparing the bytes). Along that
//   chain positions only get older, so the first exact quint whose pair rank is
//   above 50 ends the walk. The rank comes from a per-pair counter: the number of
//   positions with the pair inserted so far, recorded for every position (in its
//   quad-chain link). The quint chain itself holds only the links, 4 bytes a
//   position: its walk is a chain of dependent loads, which a smaller table keeps
//   more often in cache; the rank is read beside the bytes, for exact quints only.
// - When no candidate reaches 5 bytes, the best is the nearest position with the
//   same first four bytes (its "quad"), if among the 50 latest with the pair: the
//   first exact quad on a chain of quads, built the same way. (Walking the quad
//   chain for longer matches would visit every position with the quad among the
//   50 latest with the pair: in RGBA pixels with a constant alpha byte and noisy
//   smooth colours a dozen of them per position, nearly all ending at their fifth
//   byte.)
// - When no candidate reaches 4 bytes, the best is the nearest position with the
//   same three bytes, if it is among the 50 latest with the pair and within 1024
//   bytes. Those are found on a short chain of pair positions over the last 2048
//   bytes.
// - Per pair, a bit set of the quads seen in the current and the previous block of
//   131072 positions (two bits per quad) tells when no position in the window can
//   share i's quad, so the quad chain is not walked for data without repeats.
// - The quint chain is filled only while matches of 4 bytes or more turn up: on data
//   without repeats its table updates cost time and save no walking.
//   Until it holds every position of the window again (131072 positions after it
//   was taken up), the quad chain is walked to its end for the longest match.
// Positions are stored as base + position: values of earlier calls (tables are reused
// from call to call, base grows by more than the window per call) are out of the window
// for every later position, so nothing has to be cleared between calls.
constexpr std::uint32_t kQuadHashBits = 18;
constexpr std::size_t kNearChain = 2048;
constexpr std::uint32_t kSlot = kWindow - 1;  // a position's place in the per-position tables
// Whether to keep the quint chains is chosen every kChoiceBlock positions from the
// matches of 4 bytes or more found: on above one per kQuintOn positions, off below one
// per kQuintOff.
constexpr std::size_t kChoiceBlock = 16384;
constexpr std::size_t kQuintOn = 256;
constexpr std::size_t kQuintOff = 1024;

struct alignas(32) TPairSlot {  // one cache line each
  std::uint32_t Count;          // positions with the pair so far
  std::uint32_t Last;           // latest stored position with the pair
  std::uint64_t Quads;          // quads of the block of Last
  std::uint64_t Older;          // quads of the block before it
};

// A position's link on the quad chain, with its pair's count before it (its rank),
// so that one memory access gives both.
struct TLink {
  std::uint32_t Previous;
  std::uint32_t Rank;
};

struct TEncoderTables {
  TEncoderTables()
      : Pairs(new TPairSlot[65536]()),
        QuadHeads(new std::uint32_t[std::size_t{1} << kQuadHashBits]()),
        QuadChain(new TLink[kWindow]()),
        QuintHeads(new std::uint32_t[std::size_t{1} << kQuadHashBits]()),
        QuintChain(new std::uint32_t[kWindow]()),
        NearChain(new std::uint32_t[kNearChain]()) {}

  // Makes room for stored positions base .. base + n + window.
  std::uint32_t Reserve(std::size_t n) {
    if (Base > 0xFFFFFFFFu - n - 2 * kWindow) {  // stored positions must not wrap
      std::fill_n(Pairs.get(), 65536, TPairSlot{});
      std::fill_n(QuadHeads.get(), std::size_t{1} << kQuadHashBits, 0u);
      std::fill_n(QuadChain.get(), kWindow, TLink{});
      std::fill_n(QuintHeads.get(), std::size_t{1} << kQuadHashBits, 0u);
      std::fill_n(QuintChain.get(), kWindow, 0u);
      std::fill_n(NearChain.get(), kNearChain, 0u);
      Base = static_cast<std::uint32_t>(kWindow);
    }
    const std::uint32_t base = Base;
    Base += static_cast<std::uint32_t>(n + kWindow);
    return base;
  }

  std::unique_ptr<TPairSlot[]> Pairs;
  std::unique_ptr<std::uint32_t[]> QuadHeads;
  std::unique_ptr<TLink[]> QuadChain;  // per position: previous with the quad hash
  std::unique_ptr<std::uint32_t[]> QuintHeads;
  std::unique_ptr<std::uint32_t[]> QuintChain;  // per position: previous with the quint hash
  std::unique_ptr<std::uint32_t[]> NearChain;   // per position: previous with the pair
  std::uint32_t Base = static_cast<std::uint32_t>(kWindow);
};

// Tables are lent to one call at a time and come back to a small pool, so that a
// thread that compresses many files reuses them. (Not a thread_local object:
// mingw-w64 runs the destructors of those after it has freed the thread's storage.)
class TEncoderTablesLease {
 public:
  TEncoderTablesLease() {
    {
      std::lock_guard<std::mutex> lock(PoolMutex());
      auto& pool = Pool();
      if (!pool.empty()) {
        tables_ = std::move(pool.back());
        pool.pop_back();
      }
    }
    if (!tables_) tables_ = std::make_unique<TEncoderTables>();
  }
  ~TEncoderTablesLease() {
    std::lock_guard<std::mutex> lock(PoolMutex());
    auto& pool = Pool();
    if (pool.size() < kPoolSize) pool.push_back(std::move(tables_));  // room reserved
  }
  TEncoderTablesLease(const TEncoderTablesLease&) = delete;
  TEncoderTablesLease& operator=(const TEncoderTablesLease&) = delete;

  TEncoderTables& operator*() const { return *tables_; }

 private:
  static constexpr std::size_t kPoolSize = 4;
  static std::mutex& PoolMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::unique_ptr<TEncoderTables>>& Pool() {
    static std::vector<std::unique_ptr<TEncoderTables>> pool = [] {
      std::vector<std::unique_ptr<TEncoderTables>> tables;
      tables.reserve(kPoolSize);
      return tables;
    }();
    return pool;
  }

  std::unique_ptr<TEncoderTables> tables_;
};

class TEncoder {
 public:
  TEncoder(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
      : in_(in), n_(n), start_(out), out_(out) {}

  std::size_t Run() {
    *out_++ = kFlags;
    *out_++ = kMagic;
    StoreBE24(out_, static_cast<std::uint32_t>(n_));
    out_ += 3;
    std::size_t run = 0;  // start of the pending literals, end of the last match
    if (n_ >= 3) run = Search();
    const std::size_t r = FlushLiterals(run, n_);
    *out_++ = static_cast<std::uint8_t>(0xFC + r);
    CopyLiterals(n_ - r, r);
    return static_cast<std::size_t>(out_ - start_);
  }

 private:
  static std::uint32_t QuadHash(std::uint32_t quad) {
    return (quad * 2654435761u) >> (32 - kQuadHashBits);
  }
  static std::uint32_t QuintHash(std::uint32_t quad, std::uint8_t fifth) {
    const std::uint64_t quint = quad | (std::uint64_t{fifth} << 32);
    return static_cast<std::uint32_t>((quint * 0x9E3779B97F4A7C15ull) >> (64 - kQuadHashBits));
  }
  // Two bits of the per-pair set for a quad (its last two bytes hashed).
  static std::uint64_t QuadBits(std::uint32_t quad) {
    const std::uint32_t h = (quad >> 16) * 2654435761u;
    return (std::uint64_t{1} << (h >> 26)) | (std::uint64_t{1} << ((h >> 20) & 63));
  }

  // Positions 0 .. n-3 (the last two never start a match); returns the end of the
  // last match.
  std::size_t Search() {
    const TEncoderTablesLease lease;
    TEncoderTables& t = *lease;
    const std::uint32_t base = t.Reserve(n_);
    TPairSlot* const pairs = t.Pairs.get();
    std::uint32_t* const heads = t.QuadHeads.get();
    TLink* const chain = t.QuadChain.get();
    std::uint32_t* const quintHeads = t.QuintHeads.get();
    std::uint32_t* const quintChain = t.QuintChain.get();
    std::uint32_t* const near = t.NearChain.get();
    constexpr std::size_t kAhead = 16;  // positions whose table slots are fetched early

    std::size_t run = 0;
    int quintScore = 0;
    bool quintFirst = false;
    // The quint chains are kept only where they can save walking: on data without
    // repeats filling them is pure cost. Positions below quintEnd (0 while they are
    // not kept) are put on them; from quintReady on they hold every position of the
    // window, without a gap, and are walked.
    constexpr std::size_t kNever = ~std::size_t{0};
    const std::size_t withQuint = n_ >= 4 ? n_ - 4 : 0;  // positions below it have five bytes
    std::size_t quintEnd = withQuint;
    std::size_t quintReady = 0;
    std::size_t nextChoice = kChoiceBlock;
    std::size_t found = 0;  // searches of the block that found 4 bytes or more
    // The hashes of a position are computed once, when its table lines are fetched.
    struct THashes {
      std::uint32_t Quad, Quint;
    };
    const auto hashesAt = [&](std::size_t at) {
      const std::uint32_t quad = Load32(in_ + at);
      return THashes{QuadHash(quad), at + 5 <= n_ ? QuintHash(quad, in_[at + 4]) : 0};
    };
    THashes ahead[kAhead] = {};  // of positions i .. i + kAhead - 1, at their index modulo kAhead
    for (std::size_t k = 0; k < kAhead && k + 4 <= n_; ++k) ahead[k] = hashesAt(k);
    std::size_t i = 0;
    for (; i + 4 <= n_; ++i) {
      const THashes hashes = ahead[i % kAhead];
      if (i + kAhead + 4 <= n_) {
        const THashes later = hashesAt(i + kAhead);
        ahead[i % kAhead] = later;
        __builtin_prefetch(&pairs[PairKey(in_ + i + kAhead)], 1);
        __builtin_prefetch(&heads[later.Quad], 1);
        if (i < quintEnd) __builtin_prefetch(&quintHeads[later.Quint], 1);
      }
      if (i == nextChoice) {
        // On data without repeats filling the quint chains is pure cost; wherever
        // matches of four bytes or more are found they save more walking than
        // they cost.
        if (quintEnd != 0 && found * kQuintOff < kChoiceBlock) {
          quintEnd = 0;
          quintReady = kNever;
        } else if (quintEnd == 0 && found * kQuintOn > kChoiceBlock) {
          quintEnd = withQuint;
          quintReady = i + kWindow - 1;
        }
        found = 0;
        nextChoice += kChoiceBlock;
      }
      const std::uint32_t quad = Load32(in_ + i);
      const std::uint32_t cur = base + static_cast<std::uint32_t>(i);
      TPairSlot& slot = pairs[PairKey(in_ + i)];
      const std::uint32_t rank = slot.Count;
      const std::uint32_t previous = slot.Last;
      std::uint64_t quads = slot.Quads, older = slot.Older;
      {
        // Without a branch (the block changes at random on data without repeats): age 0
        // keeps both sets, 1 makes the current one the older, more clears both.
        // (The masks come from the comparisons' values, so that the compiler makes
        // no branch on the age, which random data would mispredict half the time.)
        const std::uint32_t age = (cur >> 17) - (previous >> 17);
        const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>(age == 0);
        const std::uint64_t moved = std::uint64_t{0} - static_cast<std::uint64_t>(age == 1);
        older = (older & keep) | (quads & moved);
        quads &= keep;
      }
      const std::uint64_t bit = QuadBits(quad);
      const bool maybeQuad = ((quads | older) & bit) == bit;
      slot.Count = rank + 1;
      slot.Last = cur;
      slot.Quads = quads | bit;
      slot.Older = older;
      near[cur & (kNearChain - 1)] = previous;
      const std::uint32_t hash = hashes.Quad;
      std::uint32_t cand = heads[hash];
      chain[cur & kSlot] = TLink{cand, rank};
      heads[hash] = cur;
      // The last position with four bytes left is not put on the quint chains: no
      // later position searches for five bytes that far.
      std::uint32_t quintCand = 0;
      if (i < quintEnd) {
        const std::uint32_t quintHash = hashes.Quint;
        quintCand = quintHeads[quintHash];
        quintChain[cur & kSlot] = quintCand;
        quintHeads[quintHash] = cur;
      }
      if (i < run) continue;

      const std::uint8_t* const ip = in_ + i;
      std::size_t best = 3, bestDistance = 0;
      const std::size_t maxLength = std::min(kMaxMatch, n_ - i);
      if (maybeQuad && i < quintReady) {
        // No quint chain over the whole window: the quad chain is walked to its end.
        LongestQuad(ip, cur, rank, quad, cand, chain, maxLength, best, bestDistance);
      } else if (maybeQuad) {
        // Both orders give the same result; the one that walks less on recent data
        // is taken: the quint chain first while matches of 5 bytes or more are
        // common, else the quad chain first (when there is no quad, no quint).
        if (quintFirst && maxLength >= 5) {
          best = 4;
          LongestQuint(ip, cur, rank, quad, quintCand, quintChain, chain, maxLength, best,
                       bestDistance);
          if (bestDistance == 0) {
            best = 3;
            NearestQuad(ip, cur, rank, quad, cand, chain, best, bestDistance);
          }
        } else {
          NearestQuad(ip, cur, rank, quad, cand, chain, best, bestDistance);
          if (best == 4 && maxLength >= 5)
            LongestQuint(ip, cur, rank, quad, quintCand, quintChain, chain, maxLength, best,
                         bestDistance);
        }
        quintScore += best >= 5 ? 1 : -1;
        quintScore = std::clamp(quintScore, -8, 8);
        quintFirst = quintScore > 0;
      }
      if (best == 3) {
        if (cur - previous > 1024) continue;  // no position with the pair that near
        const std::size_t d = NearestTriple(ip, cur, previous, near);
        if (d != 0) run = EmitMatch(run, i, 3, d);
        continue;
      }
      ++found;
      if (best == 4 && bestDistance > 16384) continue;
      run = EmitMatch(run, i, best, bestDistance);
    }
    // Position n-3: three bytes left, so only a 3-byte match can start there.
    if (i + 3 == n_ && i >= run) {
      const std::uint32_t cur = base + static_cast<std::uint32_t>(i);
      const std::uint32_t previous = pairs[PairKey(in_ + i)].Last;
      const std::size_t d = NearestTriple(in_ + i, cur, previous, near);
      if (d != 0) run = EmitMatch(run, i, 3, d);
    }
    return run;
  }

  // Raises best (at least 3) and sets bestDistance to the longest match of 4 bytes or
  // more among the 50 latest positions with the pair, the nearest among equals, by
  // walking every position with the quad.
  static void LongestQuad(const std::uint8_t* ip, std::uint32_t cur, std::uint32_t rank,
                          std::uint32_t quad, std::uint32_t cand, const TLink* chain,
                          std::size_t maxLength, std::size_t& best, std::size_t& bestDistance) {
    for (;;) {
      const std::uint32_t d = cur - cand;
      if (d >= kWindow) break;
      const std::uint8_t* const cp = ip - d;
      const TLink link = chain[cand & kSlot];
      if (Load32(cp) == quad) {
        if (rank - link.Rank > kMaxCandidates) break;
        // Only a strictly longer match can win: its byte at the best length must agree.
        if (cp[best] == ip[best]) {
          const std::size_t length = MatchLength(ip, cp, 4, maxLength);
          if (length > best) {
            best = length;
            bestDistance = d;
            if (length == maxLength) break;
          }
        }
      }
      cand = link.Previous;
    }
  }

  // Sets best and bestDistance to the nearest position with ip's quad, if among the
  // 50 latest with the pair.
  static void NearestQuad(const std::uint8_t* ip, std::uint32_t cur, std::uint32_t rank,
                          std::uint32_t quad, std::uint32_t cand, const TLink* chain,
                          std::size_t& best, std::size_t& bestDistance) {
    for (;;) {
      const std::uint32_t d = cur - cand;
      if (d >= kWindow) return;
      if (Load32(ip - d) == quad) {
        if (rank - chain[cand & kSlot].Rank <= kMaxCandidates) {
          best = 4;
          bestDistance = d;
        }
        return;
      }
      cand = chain[cand & kSlot].Previous;
    }
  }

  // Raises best (at least 4) and sets bestDistance to the longest match of 5 bytes
  // or more among the 50 latest positions with the pair, the nearest among equals.
  static void LongestQuint(const std::uint8_t* ip, std::uint32_t cur, std::uint32_t rank,
                           std::uint32_t quad, std::uint32_t cand, const std::uint32_t* quintChain,
                           const TLink* chain, std::size_t maxLength, std::size_t& best,
                           std::size_t& bestDistance) {
    const std::uint8_t fifth = ip[4];
    for (;;) {
      const std::uint32_t d = cur - cand;
      if (d >= kWindow) return;
      const std::uint8_t* const cp = ip - d;
      const std::uint32_t next = quintChain[cand & kSlot];
      if (Load32(cp) == quad && cp[4] == fifth) {
        if (rank - chain[cand & kSlot].Rank > kMaxCandidates) return;
        // Only a strictly longer match can win: its byte at the best length must agree.
        if (cp[best] == ip[best]) {
          const std::size_t length = MatchLength(ip, cp, 5, maxLength);
          if (length > best) {
            best = length;
            bestDistance = d;
            if (length == maxLength) return;
          }
        }
      }
      cand = next;
    }
  }

  static std::uint32_t PairKey(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
  }

  // Distance of the nearest of the 50 latest positions with ip's pair that also has
  // its third byte, when within 1024 bytes; otherwise 0.
  static std::size_t NearestTriple(const std::uint8_t* ip, std::uint32_t cur,
                                   std::uint32_t previous, const std::uint32_t* near) {
    std::uint32_t p = previous;
    for (std::uint32_t rank = 1; rank <= kMaxCandidates; ++rank) {
      const std::uint32_t d = cur - p;
      if (d > 1024) return 0;
      if (ip[2 - static_cast<std::ptrdiff_t>(d)] == ip[2]) return d;
      p = near[p & (kNearChain - 1)];
    }
    return 0;
  }

  // Writes literal runs while at least 4 bytes are pending; returns how many
  // (0-3) are still pending.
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
};

}  // namespace

void CheckCompressible(std::size_t n) {
  if (n > kMaxCompressInput)
    throw EQuarvelError("Cannot compress " + std::to_string(n) +
                        " bytes: compressed data holds at most " +
                        std::to_string(kMaxCompressInput) + " bytes");
}

std::size_t Compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  CheckCompressible(n);
  return TEncoder(in, n, out).Run();
}

std::vector<std::uint8_t> Compress(const std::uint8_t* in, std::size_t n) {
  CheckCompressible(n);
  std::vector<std::uint8_t> out(CompressBound(n));
  out.resize(Compress(in, n, out.data()));
  return out;
}

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& in) {
  return Compress(in.data(), in.size());
}

}  // namespace qvl
