/*
 * Tests the RefPack codec: exact encoder streams for small inputs, the decoder on hand-made, cut
 * and damaged streams, the bounded DecompressInto, byte-for-byte agreement of Compress with
 * test::ReferenceCompress, and the stream and file wrappers. A stream starts with 0x10 0xFB and a
 * 24-bit big-endian output size (flag bit 0 in the first byte adds three skipped bytes), then
 * commands follow: 2-, 3- and 4-byte copies that each carry 0-3 literals, literal runs of 4-112
 * bytes, and an end command with 0-3 final literals. WalkEncoded reads that layout on its own,
 * without the library, to check the encoder's choices. The file tests share a scratch directory
 * and a fault injector that TearDown disarms after each test.
 */
#include "formats/refpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "formats/packed_file.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/stream.h"
#include "support/cli_runner.h"
#include "support/refpack_reference.h"

namespace qvl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads pairs of hex digits and skips spaces between pairs, so "10 FB" gives {0x10, 0xFB}; a lone
// digit at the end is dropped.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    // Steps over the second digit of the pair just read.
    ++i;
  }
  return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------
// Exact encoder output.

struct TVector {
  const char* name;
  Bytes input;
  // The expected output of Compress, in the notation Hex reads.
  const char* compressed;
};

TEST(RefpackTest, CompressWritesExactStreams) {
  // Worked trace of "four equal bytes": 0x01 is a 2-byte command with literal count 0x01&3 = 1,
  // length ((0x01>>2)&7)+3 = 3 and distance 0x00+1 = 1, so 'a' goes out and is then repeated three
  // times, and 0xFC ends with no literals. In "2500 zeros", 0xCD carries 1 literal and length
  // 3*256+0xFF+5 = 1028 at distance 1.
  const TVector vectors[] = {
      {"empty", {}, "10 FB 00 00 00 FC"},
      {"one byte", Text("a"), "10 FB 00 00 01 FD 61"},
      {"three bytes", Text("abc"), "10 FB 00 00 03 FF 61 62 63"},
      // One pending literal carried by a 2-byte command of length 3 at distance 1.
      {"four equal bytes", Text("aaaa"), "10 FB 00 00 04 01 00 61 FC"},
      // A 3-byte command of length 11 whose match ends at the last input byte.
      {"12 zeros", Bytes(12, 0), "10 FB 00 00 0C 87 40 00 00 FC"},
      // Two 1028-byte 4-byte commands and one of length 443.
      {"2500 zeros", Bytes(2500, 0), "10 FB 00 09 C4 CD 00 00 FF 00 CC 00 00 FF C4 00 00 B6 FC"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const Bytes packed = Compress(v.input);
    EXPECT_EQ(packed, Hex(v.compressed));
    // Each vector must also decode back to its input, so the expected bytes are checked to be a
    // valid stream for that input.
    EXPECT_EQ(Decompress(packed.data(), packed.size()), v.input);
  }
}

// The three-byte size field caps the input; one byte past kMaxCompressInput must throw, with the
// pointer overload refusing before it touches its output.
TEST(RefpackTest, InputsTooLargeForTheSizeFieldAreRefused) {
  Bytes big(kMaxCompressInput + 1, 0);
  // Four guard bytes that would show any write made before the refusal.
  Bytes out(4, 0xAA);
  EXPECT_THROW(Compress(big.data(), big.size(), out.data()), EQuarvelError);
  EXPECT_EQ(out, Bytes(4, 0xAA));  // nothing written
  EXPECT_THROW(Compress(big), EQuarvelError);
}

// ---------------------------------------------------------------------------
// Decoder on hand-made streams.

struct TDecodeCase {
  const char* name;
  const char* stream;
  Bytes expected;
  // The expected completion flag: false when the stream breaks off or ends before the declared
  // size is filled.
  bool complete;
};

TEST(RefpackTest, DecodesHandMadeStreams) {
  // In the overlapping case, 0x02 holds 2 literals ("ab"), length 3 and distance 0x01+1 = 2, so
  // the copy reads bytes it has just written and "ab" becomes "ababa"; 0xFD then appends its one
  // literal "c". A malformed stream still yields exactly the declared number of bytes, zero
  // wherever decoding did not reach: in "input ends inside a literal run" neither available
  // literal appears, while in "end literals missing" the one available end literal does.
  const TDecodeCase cases[] = {
      {"flag bit 0 skips bytes 5-7", "11 FB 00 00 03 AA BB CC FF 61 62 63", Text("abc"), true},
      {"overlapping 2-byte copy repeats the last bytes", "10 FB 00 00 06 02 01 61 62 FD 63",
       Text("ababac"), true},
      {"3-byte copy after a literal run", "10 FB 00 00 09 E0 61 62 63 64 81 00 03 FC",
       Text("abcdabcda"), true},
      {"4-byte copy with literals", "10 FB 00 00 07 C2 00 01 00 61 62 FC", Text("abababa"), true},
      {"output full without an end command", "10 FB 00 00 04 E0 61 62 63 64", Text("abcd"), true},
      {"end literals beyond the size are dropped", "10 FB 00 00 01 FF 61 62 63", Text("a"), true},
      {"trailing bytes after the end command", "10 FB 00 00 01 FD 61 00 01 02", Text("a"), true},
      // Malformed streams: decoding stops, the tail is zero.
      {"end command before the size is reached", "10 FB 00 00 04 FD 61", Hex("61 00 00 00"), false},
      {"input ends inside a literal run", "10 FB 00 00 05 E0 61 62", Bytes(5, 0), false},
      {"input ends inside a 2-byte command", "10 FB 00 00 05 E0 61 62 63 64 05",
       Hex("61 62 63 64 00"), false},
      {"input ends inside a 4-byte command", "10 FB 00 00 05 E0 61 62 63 64 C0 00",
       Hex("61 62 63 64 00"), false},
      {"end literals missing", "10 FB 00 00 03 FF 61", Hex("61 00 00"), false},
      {"copy from before the output's start", "10 FB 00 00 04 01 01 61 FC", Bytes(4, 0), false},
      {"copy past the declared size", "10 FB 00 00 03 01 00 61 FC", Bytes(3, 0), false},
      {"literals past the declared size", "10 FB 00 00 02 E0 61 62 63 64 FC", Bytes(2, 0), false},
      {"flag bit 0 and no commands", "11 FB 00 00 02 00", Bytes(2, 0), false},
      {"no commands", "10 FB 00 00 03", Bytes(3, 0), false},
      {"declared size 0", "10 FB 00 00 00 E0 61 62 63 64", Bytes(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = Hex(c.stream);
    // Starts the flag at the opposite of the expected value, so the check below only passes if
    // Decompress sets it.
    bool complete = !c.complete;
    EXPECT_EQ(Decompress(in.data(), in.size(), &complete), c.expected);
    EXPECT_EQ(complete, c.complete);
  }
}

TEST(RefpackTest, FourByteCopyReachesTheWholeWindow) {
  // 131072 literal bytes, then copies of 5 bytes from distances 131072 and 65537.
  Bytes expected;
  // The size bytes stay zero here and are patched once the output length, 131072 + 2*5 = 131082,
  // is known.
  Bytes stream = Hex("10 FB 00 00 00");
  // 0xFB is a literal run of 0x1B*4+4 = 112 bytes; 1170 such runs give 131040 bytes, and the loop
  // below adds the last 32 in 0xE0 runs of 4.
  for (int run = 0; run < 131072 / 112; ++run) {
    stream.push_back(0xFB);
    for (int k = 0; k < 112; ++k) {
      const auto b =
          static_cast<std::uint8_t>((expected.size() * 7 + expected.size() / 251) & 0xFF);
      expected.push_back(b);
      stream.push_back(b);
    }
  }
  while (expected.size() < 131072) {  // the remainder in runs of 4
    stream.push_back(0xE0);
    for (int k = 0; k < 4; ++k) {
      expected.push_back(static_cast<std::uint8_t>(k));
      stream.push_back(static_cast<std::uint8_t>(k));
    }
  }
  for (const std::size_t distance : {std::size_t{131072}, std::size_t{65537}}) {
    const std::size_t d = distance - 1;
    // The first byte is 0xC0 plus distance bit 16 at 0x10: for 131072, d = 0x1FFFF gives 0xD0 0xFF
    // 0xFF 0x00, and for 65537, d = 0x10000 gives 0xD0 0x00 0x00 0x00; the last byte 0x00 is
    // length 0+5 and the two low bits of the first byte mean no literals.
    stream.insert(stream.end(),
                  {static_cast<std::uint8_t>(0xC0 + ((d >> 16) << 4)),
                   static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d), 0x00});
    // Reads from the growing expected buffer, as the decoder copies from its own output.
    for (int k = 0; k < 5; ++k) expected.push_back(expected[expected.size() - distance]);
  }
  stream.push_back(0xFC);
  // Writes the 24-bit big-endian output size into bytes 2-4.
  stream[2] = static_cast<std::uint8_t>(expected.size() >> 16);
  stream[3] = static_cast<std::uint8_t>(expected.size() >> 8);
  stream[4] = static_cast<std::uint8_t>(expected.size());
  bool complete = false;
  EXPECT_EQ(Decompress(stream.data(), stream.size(), &complete), expected);
  EXPECT_TRUE(complete);
}

// Random commands of every kind, a third of the copies from 1 to 40 bytes back
// (overlapping ones), the stream cut after each of them with the declared size
// ending right there: what is decoded in blocks, and by the careful loop near the
// end, is what copying byte after byte gives, into a buffer of exactly that size.
TEST(RefpackTest, EveryCommandEndingAtTheOutputsEndDecodesExactly) {
  std::mt19937 rng(5);
  // One long valid stream and the bytes it must decode to; its size field stays zero until each
  // cut is patched.
  Bytes stream = Hex("10 FB 00 00 00"), expected;
  std::vector<std::pair<std::size_t, std::size_t>> ends;  // stream and output size
  const auto literals = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      expected.push_back(static_cast<std::uint8_t>(rng()));
      stream.push_back(expected.back());
    }
  };
  while (expected.size() < 20000) {
    // The first command is always a literal run, since a copy needs earlier output.
    const unsigned kind = expected.empty() ? 0 : rng() % 4;
    // The 0-3 literals a copy command carries before its copy; literal runs draw it but do not use
    // it.
    const std::size_t lit = rng() % 4;
    std::size_t len = 0, dist = 0;
    const auto pick = [&](std::size_t shortest, std::size_t longest, std::size_t farthest) {
      len = shortest + rng() % (longest - shortest + 1);
      // The carried literals go out before the copy, so they count toward the reachable distance;
      // farthest is the form's largest distance (1024, 16384 or 131072).
      const std::size_t reach = std::min(farthest, expected.size() + lit);
      // One time in three the distance is at most 40, so longer copies overlap the bytes they are
      // writing.
      dist = 1 + rng() % (rng() % 3 == 0 ? std::min<std::size_t>(reach, 40) : reach);
    };
    if (kind == 0) {
      const std::size_t blocks = 1 + rng() % 28;
      stream.push_back(static_cast<std::uint8_t>(0xE0 + blocks - 1));
      literals(blocks * 4);
    } else if (kind == 1) {
      pick(3, 10, 1024);
      // 2-byte form: distance bits 8-9 in bits 5-6, length-3 in bits 2-4, literals in bits 0-1,
      // then the low distance byte; dist 300, len 5, lit 2 gives 299 = 0x12B and so 0x2A 0x2B.
      stream.insert(stream.end(),
                    {static_cast<std::uint8_t>(((dist - 1) >> 8) << 5 | (len - 3) << 2 | lit),
                     static_cast<std::uint8_t>(dist - 1)});
    } else if (kind == 2) {
      pick(4, 67, 16384);
      // 3-byte form: 0x80 plus length-4, then the literal count in the top two bits over distance
      // bits 8-13, then the low distance byte.
      stream.insert(stream.end(), {static_cast<std::uint8_t>(0x80 | (len - 4)),
                                   static_cast<std::uint8_t>(lit << 6 | (dist - 1) >> 8),
                                   static_cast<std::uint8_t>(dist - 1)});
    } else {
      // 4-byte form, lengths 5-40 mostly and up to 1028 one time in eight: bit 4 of the first byte
      // is distance bit 16, bits 2-3 are bits 8-9 of length-5, and the last byte holds its low
      // bits.
      pick(5, rng() % 8 == 0 ? 1028 : 40, 131072);
      stream.insert(
          stream.end(),
          {static_cast<std::uint8_t>(0xC0 | ((dist - 1) >> 16) << 4 | ((len - 5) >> 8) << 2 | lit),
           static_cast<std::uint8_t>((dist - 1) >> 8), static_cast<std::uint8_t>(dist - 1),
           static_cast<std::uint8_t>(len - 5)});
    }
    if (kind != 0) {
      literals(lit);
      // Copies byte after byte, so an overlapping copy repeats its own output as the decoder must.
      for (std::size_t k = 0; k < len; ++k) expected.push_back(expected[expected.size() - dist]);
    }
    ends.emplace_back(stream.size(), expected.size());
  }
  for (const auto& [streamSize, size] : ends) {
    SCOPED_TRACE("output of " + std::to_string(size) + " bytes");
    // Each cut ends right after a command and gets an end command and its exact size, so the last
    // command fills the buffer up to its final byte.
    Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(streamSize));
    cut.push_back(0xFC);
    cut[2] = static_cast<std::uint8_t>(size >> 16);
    cut[3] = static_cast<std::uint8_t>(size >> 8);
    cut[4] = static_cast<std::uint8_t>(size);
    // A heap buffer of exactly size bytes, so the sanitizers catch any access past its end.
    const auto out = std::make_unique<std::uint8_t[]>(size);
    ASSERT_EQ(DecompressInto(cut.data(), cut.size(), out.get(), size), size);
    ASSERT_TRUE(std::equal(out.get(), out.get() + size, expected.begin()));
  }
}

TEST(RefpackTest, InputTooShortForTheSizeFieldRaises) {
  // Each input has fewer than the five bytes of magic and size field.
  for (const char* stream : {"", "10", "10 FB", "10 FB 00 01"}) {
    const Bytes in = Hex(stream);
    EXPECT_THROW(Decompress(in.data(), in.size()), EQuarvelError) << stream;
  }
}

// Checks that every output byte is either the original's or, from the first
// difference on, zero; a complete decode must be exact.
void ExpectPrefixThenZeros(const Bytes& decoded, const Bytes& original, bool complete) {
  ASSERT_EQ(decoded.size(), original.size());
  // diff is the first differing byte; a decode that matches throughout leaves it at the end and
  // passes the zero check trivially.
  const auto diff = std::mismatch(decoded.begin(), decoded.end(), original.begin()).first;
  EXPECT_TRUE(std::all_of(diff, decoded.end(), [](std::uint8_t b) { return b == 0; }));
  if (complete) {
    EXPECT_EQ(decoded, original);
  }
}

// Every kind of data the games store, deterministically generated.
enum class TKind { kZeros, kText, kRandom, kRecords, kFarRepeats };

// Produces n bytes of the given kind from seed, the same bytes for the same arguments; kinds that
// overshoot are cut to n at the end.
Bytes Generate(TKind kind, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n);
  static const char* const kWords[] = {"player", "team", "goal ", "0x1f3a",  "\r\n", "kit",
                                       ",",      "name", "fifa",  "stadium", "ball", " "};
  switch (kind) {
    case TKind::kZeros:
      out.assign(n, 0);
      break;
    case TKind::kText:
      while (out.size() < n) {
        const std::string w = kWords[rng() % std::size(kWords)];
        out.insert(out.end(), w.begin(), w.end());
      }
      break;
    case TKind::kRandom:
      while (out.size() < n) out.push_back(static_cast<std::uint8_t>(rng()));
      break;
    case TKind::kRecords:  // 48-byte records with a counter and a few random fields
      for (std::uint32_t id = 0; out.size() < n; ++id) {
        // Each record is 48 spaces with the id as a little-endian 32-bit counter in bytes 0-3 and
        // one random byte somewhere in bytes 10-39.
        Bytes record(48, 0x20);
        for (int k = 0; k < 4; ++k) record[k] = static_cast<std::uint8_t>(id >> (8 * k));
        record[10 + rng() % 30] = static_cast<std::uint8_t>(rng());
        out.insert(out.end(), record.begin(), record.end());
      }
      break;
    case TKind::kFarRepeats: {  // a random block repeated beyond 65536 and 131072 bytes
      // The 70001-byte block recurs at distance 70001, past the 65536 a 4-byte command reaches
      // without its distance bit 16, yet within 131072.
      Bytes block = Generate(TKind::kRandom, 70001, seed + 1);
      while (out.size() < n) out.insert(out.end(), block.begin(), block.end());
      break;
    }
  }
  out.resize(n);
  return out;
}

// One copy found by WalkEncoded: at is the output position after the command's literals, where the
// copied bytes begin.
struct TMatch {
  std::size_t at, length, distance;  // output position of the copy
  bool operator==(const TMatch&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TMatch& m) {
  return os << "{at " << m.at << ", length " << m.length << ", distance " << m.distance << "}";
}

// Walks a stream written by Compress, checks the encoder's rules of form (header,
// literal runs in whole blocks, the shortest command form, one end command at the
// very end, the worst-case size) and returns its copies.
std::vector<TMatch> WalkEncoded(const Bytes& packed, std::size_t n) {
  std::vector<TMatch> matches;
  // CompressBound(n) is the largest stream the encoder may write for n bytes; every stream here
  // must stay within it.
  EXPECT_LE(packed.size(), CompressBound(n));
  // Six bytes is the smallest stream: five of header and a bare end command, as for empty input.
  if (packed.size() < 6) {
    ADD_FAILURE() << "shorter than header and end command";
    return matches;
  }
  EXPECT_EQ(packed[0], 0x10);
  EXPECT_EQ(packed[1], 0xFB);
  // The size field is 24-bit big-endian.
  EXPECT_EQ((std::size_t{packed[2]} << 16) | (packed[3] << 8) | packed[4], n);
  std::size_t pos = 5, out = 0;
  bool previousShortRun = false;
  while (pos < packed.size()) {
    const std::uint8_t c = packed[pos];
    const std::size_t left = packed.size() - pos;
    EXPECT_FALSE(previousShortRun && c >= 0xE0 && c < 0xFC)
        << "a literal run below 112 bytes followed by another at " << pos;
    std::size_t lit = 0, len = 0, dist = 0, size = 1;
    // A copy command byte without its full length left in the stream falls through every branch to
    // the break, and the walk ends with "no end command".
    if (c < 0x80 && left > 1) {
      size = 2;
      lit = c & 3;
      len = ((c >> 2) & 7) + 3;
      // Worked example: 0x2A 0x2B gives 2 literals, length ((0x2A>>2)&7)+3 = 5 and distance
      // 1*256+0x2B+1 = 300.
      dist = ((c >> 5) & 3) * 256 + packed[pos + 1] + 1;
    } else if (c >= 0x80 && c < 0xC0 && left > 2) {
      size = 3;
      lit = packed[pos + 1] >> 6;
      len = (c & 0x3F) + 4;
      dist = (packed[pos + 1] & 0x3F) * 256 + packed[pos + 2] + 1;
      // The shortest form is required: a 2-byte command holds lengths 3-10 and distances up to
      // 1024, so a 3-byte one must exceed one of these.
      EXPECT_TRUE(len > 10 || dist > 1024) << "3-byte command where 2 bytes fit at " << pos;
    } else if (c >= 0xC0 && c < 0xE0 && left > 3) {
      size = 4;
      lit = c & 3;
      len = ((c >> 2) & 3) * 256 + packed[pos + 3] + 5;
      dist = ((c >> 4) & 1) * 65536 + packed[pos + 1] * 256 + packed[pos + 2] + 1;
      // Likewise a 3-byte command holds lengths 4-67 and distances up to 16384.
      EXPECT_TRUE(len > 67 || dist > 16384) << "4-byte command where 3 bytes fit at " << pos;
    } else if (c >= 0xE0 && c < 0xFC) {
      // Literal runs hold (c&0x1F)*4+4 bytes, 4 to 112 in steps of 4; 0xFB is the longest.
      lit = (c & 0x1F) * 4 + 4;
    } else if (c >= 0xFC) {
      // The end command's 0-3 literals must be the stream's last bytes and complete exactly n
      // output bytes.
      EXPECT_EQ(pos + 1 + (c & 3), packed.size()) << "end command not at the end";
      EXPECT_EQ(out + (c & 3), n);
      return matches;
    } else {
      break;
    }
    out += lit;
    if (len != 0) matches.push_back({out, len, dist});
    out += len;
    // Only a run below the 112-byte maximum forbids a following run; copies and full runs clear
    // the flag.
    previousShortRun = c >= 0xE0 && lit < 112;
    // Moves past the command and the literals it carries.
    pos += size + lit;
  }
  ADD_FAILURE() << "no end command";
  return matches;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// "ab" followed by `count` distinct bytes, each after its own "ab".
Bytes PairChain(int count) {
  Bytes out;
  for (int k = 0; k < count; ++k)
    out.insert(out.end(), {'a', 'b', static_cast<std::uint8_t>(0x80 + k)});
  return out;
}

// Bytes 0-0x3F: never contain the letters the cases look for.
Bytes Filler(std::size_t n) {
  // The fixed seed gives the same bytes on every call, so the positions the cases expect stay put.
  std::mt19937 rng(42);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() & 0x3F);
  return out;
}

TEST(RefpackTest, MatchSearchFollowsItsLimits) {
  // Positions worked out: "abcdefgh" (8 bytes) plus 49 triples (147 bytes) puts the repeat at 155,
  // copying 8 bytes from position 0; with 50 triples it starts at 158, the "ab" there is one
  // candidate too far, so 'a' goes out as a literal and "bcdefgh" at 159 copies from position 1,
  // distance 158. Length 3 fits only the 2-byte form, length 4 the 3-byte form, length 5 the
  // 4-byte form; the search reaches 131071 but not 131072, although the decoder accepts 131072.
  const struct {
    const char* name;
    Bytes input;
    std::size_t from;  // only copies from this output position on are compared
    std::vector<TMatch> expected;
  } cases[] = {
      // 49 nearer "ab" pairs: the 50th candidate is the long match.
      {"the 50th candidate is tried",
       Concat({Text("abcdefgh"), PairChain(49), Text("abcdefgh")}),
       0,
       {{155, 8, 155}}},
      // 50 nearer pairs: the long match is out of reach; "bcdefgh" is found one later.
      {"the 51st candidate is not",
       Concat({Text("abcdefgh"), PairChain(50), Text("abcdefgh")}),
       0,
       {{159, 7, 158}}},
      // A 3-byte match: the nearest position with the same three bytes counts
      // only while it is among the 50 latest with its pair.
      {"a 3-byte match at the 50th candidate",
       Concat({Text("abc"), PairChain(49), Text("abc!")}),
       150,
       {{150, 3, 150}}},
      {"no 3-byte match at the 51st", Concat({Text("abc"), PairChain(50), Text("abc!")}), 153, {}},
      {"length 3 at distance 1024",
       Concat({Text("wxy"), Filler(1021), Text("wxy")}),
       1024,
       {{1024, 3, 1024}}},
      {"length 3 beyond distance 1024", Concat({Text("wxy"), Filler(1022), Text("wxy")}), 1025, {}},
      {"length 4 at distance 16384",
       Concat({Text("wxyz"), Filler(16380), Text("wxyz")}),
       16384,
       {{16384, 4, 16384}}},
      {"length 4 beyond distance 16384",
       Concat({Text("wxyz"), Filler(16381), Text("wxyz")}),
       16385,
       {}},
      {"length 5 at the window's far end",
       Concat({Text("vwxyz"), Filler(131066), Text("vwxyz")}),
       131071,
       {{131071, 5, 131071}}},
      {"length 5 beyond the window",
       Concat({Text("vwxyz"), Filler(131067), Text("vwxyz")}),
       131072,
       {}},
      {"a match is capped at 1028 bytes", Bytes(1032, 0x55), 0, {{1, 1028, 1}, {1029, 3, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = Compress(c.input);
    // WalkEncoded also checks each stream's form; 1032 equal bytes become one literal, a 1028-byte
    // copy at distance 1 and a 3-byte copy for the rest, 1+1028+3 = 1032.
    std::vector<TMatch> matches = WalkEncoded(packed, c.input.size());
    // Drops copies before from, so that only the repeat under test is compared and matches found
    // inside the filler do not count.
    std::erase_if(matches, [&](const TMatch& m) { return m.at < c.from; });
    EXPECT_EQ(matches, c.expected);
    EXPECT_EQ(Decompress(packed.data(), packed.size()), c.input);
  }
}

TEST(RefpackTest, RoundTripKeepsEveryKindAndSize) {
  // Sizes sit on the format's edges: 111-116 around the longest literal run plus up to 3 end
  // literals, 1027-1033 around the longest copy, and 65537 and 131071-131073 around the far
  // distance limits.
  const std::size_t sizes[] = {0,    1,     2,      3,      4,      5,      6,     111,
                               112,  113,   115,    116,    1027,   1028,   1029,  1033,
                               4096, 65537, 131071, 131072, 131073, 140003, 300000};
  const TKind kinds[] = {TKind::kZeros, TKind::kText, TKind::kRandom, TKind::kRecords,
                         TKind::kFarRepeats};
  unsigned seed = 1;
  for (const TKind kind : kinds) {
    for (const std::size_t n : sizes) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", size " +
                   std::to_string(n));
      const Bytes data = Generate(kind, n, seed++);
      const Bytes packed = Compress(data);
      WalkEncoded(packed, n);
      bool complete = false;
      EXPECT_EQ(Decompress(packed.data(), packed.size(), &complete), data);
      EXPECT_TRUE(complete);
      // The encoder does find matches.
      if (kind == TKind::kZeros && n > 1028) {
        // Zeros need about one 4-byte command per 1028 bytes, well under the n/100+20 allowed.
        EXPECT_LT(packed.size(), n / 100 + 20);
      }
      if (kind == TKind::kText && n >= 4096) {
        EXPECT_LT(packed.size(), n / 2);
      }
    }
  }
}

TEST(RefpackTest, EveryTruncationAndCorruptionDecodesSafely) {
  const Bytes data = Generate(TKind::kText, 3000, 7);
  const Bytes packed = Compress(data);
  // Every prefix, from the bare header up to one byte short of the whole stream, must give the
  // declared size, a correct start and zeros after it.
  for (std::size_t cut = 5; cut < packed.size(); ++cut) {
    bool complete = false;
    const Bytes decoded = Decompress(packed.data(), cut, &complete);
    ExpectPrefixThenZeros(decoded, data, complete);
  }
  // Random damage and random streams: only the sanitizers and the size judge.
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    const bool random = round % 2 == 1;
    // Odd rounds start from 6-605 random bytes, even rounds from the real stream; either way four
    // bytes past the header are overwritten.
    Bytes damaged = random ? Generate(TKind::kRandom, 6 + rng() % 600, rng()) : packed;
    for (int k = 0; k < 4; ++k)
      damaged[5 + rng() % (damaged.size() - 5)] = static_cast<std::uint8_t>(rng());
    // Keeps the magic and sets flag bit 0 at random, so streams with and without the three skipped
    // bytes both occur.
    damaged[0] = static_cast<std::uint8_t>(0x10 | (rng() & 1));
    // A zero top size byte keeps random streams under 65536 output bytes.
    if (random) damaged[2] = 0;  // keep the declared size small
    // Read from the damaged header itself, so the damage never moves the length Decompress must
    // return.
    const std::size_t declared = (std::size_t{damaged[2]} << 16) | (damaged[3] << 8) | damaged[4];
    EXPECT_EQ(Decompress(damaged.data(), damaged.size()).size(), declared);
  }
}

TEST(RefpackTest, DecompressIntoGivesTheStartOfDecompressWithinItsCapacity) {
  // Whole streams, cut streams, damaged streams and random bytes, each decoded into
  // buffers of every interesting capacity. A buffer of exactly that size sits on the
  // heap (the sanitizers see any stray access); a copy with guard bytes after it
  // shows writes past the capacity in any build.
  std::vector<Bytes> streams;
  for (const std::size_t n : {0, 1, 4, 100, 3000, 70000}) {
    const Bytes packed = Compress(Generate(TKind::kText, n, static_cast<unsigned>(n)));
    streams.push_back(packed);
    // Cuts keep the 5-byte header, half the stream or all but its last byte; any cut not strictly
    // inside the stream is skipped.
    for (const std::size_t cut : {std::size_t{5}, packed.size() / 2, packed.size() - 1})
      if (cut >= 5 && cut < packed.size())
        streams.emplace_back(packed.begin(), packed.begin() + cut);
  }
  streams.push_back(Compress(Generate(TKind::kRandom, 5000, 3)));
  streams.push_back(Compress(Generate(TKind::kZeros, 5000, 3)));
  std::mt19937 rng(12);
  for (int round = 0; round < 200; ++round) {
    Bytes damaged = streams[rng() % streams.size()];
    // A header-only stream has no byte to damage, and the modulo below needs at least one.
    if (damaged.size() <= 5) continue;
    for (int k = 0; k < 3; ++k)
      damaged[5 + rng() % (damaged.size() - 5)] = static_cast<std::uint8_t>(rng());
    // Damaged streams join the pool, so later rounds may damage them again.
    streams.push_back(damaged);
  }
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const Bytes& stream = streams[s];
    bool complete = false;
    // Decompress gives the reference: DecompressInto must return a prefix of it no longer than the
    // capacity.
    const Bytes whole = Decompress(stream.data(), stream.size(), &complete);
    const std::size_t size = whole.size();
    for (const std::size_t capacity :
         {std::size_t{0}, std::size_t{1}, size / 2, size > 0 ? size - 1 : 0, size, size + 200}) {
      SCOPED_TRACE("stream " + std::to_string(s) + ", capacity " + std::to_string(capacity));
      const auto exact = std::make_unique<std::uint8_t[]>(capacity);
      const std::size_t n = DecompressInto(stream.data(), stream.size(), exact.get(), capacity);
      ASSERT_LE(n, std::min(size, capacity));
      EXPECT_TRUE(std::equal(exact.get(), exact.get() + n, whole.begin()));
      if (capacity >= size) {
        // With room for everything, filling the whole declared size must coincide with Decompress
        // reporting a complete stream.
        EXPECT_EQ(n == size, complete);
      }
      Bytes guarded(capacity + 300, 0xCD);
      EXPECT_EQ(DecompressInto(stream.data(), stream.size(), guarded.data(), capacity), n);
      EXPECT_TRUE(std::all_of(guarded.begin() + static_cast<std::ptrdiff_t>(capacity),
                              guarded.end(), [](std::uint8_t b) { return b == 0xCD; }));
    }
  }
  // A stream shorter than the size field throws even with no output buffer at all.
  EXPECT_THROW(DecompressInto(Hex("10 FB 00 00").data(), 4, nullptr, 0), EQuarvelError);
}

// ---------------------------------------------------------------------------
// The encoder against the plain one: the same bytes for every input.

// Inputs that stress the match search: few symbols (long candidate lists, the
// 50-candidate limit, many equal pairs with other continuations), repeats at and
// around the distance limits, long runs (matches capped at 1028), blocks of
// different kinds one after the other.
enum class TShape {
  kTwoSymbols,
  kFourSymbols,
  kSixteenSymbols,
  kRandom,
  kRuns,
  kPairFlood,  // one pair followed by many different bytes, then old continuations
  kNearLimits,
  kMixed,
  // RGBA pixels: smooth gradients, noise of up to 6 either way, a constant alpha
  // byte every fourth position (many pairs recur with long lists of equal quads).
  kTexture,
  kTextureGrey,  // the same noise on the three colours, slower gradients
  kFloats,       // vertex arrays: position, normal and uv as floats
  // Stretches of tens of KB without repeats between textures, and repeats of
  // earlier stretches: the encoder changes the chains it keeps in between.
  kAlternating,
};

// Produces n bytes of the given shape from seed; shapes overshoot and are cut to n, and kMixed and
// kAlternating build their blocks by calling Shaped again.
Bytes Shaped(TShape shape, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n + 2048);
  const auto symbols = [&](unsigned count) {
    while (out.size() < n) out.push_back(static_cast<std::uint8_t>('a' + rng() % count));
  };
  switch (shape) {
    case TShape::kTwoSymbols:
      symbols(2);
      break;
    case TShape::kFourSymbols:
      symbols(4);
      break;
    case TShape::kSixteenSymbols:
      symbols(16);
      break;
    case TShape::kRandom:
      while (out.size() < n) out.push_back(static_cast<std::uint8_t>(rng()));
      break;
    case TShape::kRuns:
      while (out.size() < n) {
        // Run lengths are 1-40, or up to 3000 one time in four, long enough to meet the 1028-byte
        // copy cap; runs use only bytes 0-2.
        const std::size_t length = 1 + rng() % (rng() % 4 == 0 ? 3000 : 40);
        const auto b = static_cast<std::uint8_t>(rng() % 3);
        out.insert(out.end(), length, b);
        if (rng() % 2 == 0) out.push_back(static_cast<std::uint8_t>(rng()));
      }
      break;
    case TShape::kPairFlood:
      while (out.size() < n) {
        // "xy" + a continuation; old continuations come back after more than 50
        // newer "xy" positions.
        out.push_back('x');
        out.push_back('y');
        // k lies below 70, or below 200 one time in eight, so rarer continuations come back only
        // after many newer "xy" positions.
        const unsigned k = rng() % 8 == 0 ? rng() % 200 : rng() % 70;
        out.push_back(static_cast<std::uint8_t>(k));
        out.push_back(static_cast<std::uint8_t>(k * 7));
        out.push_back(static_cast<std::uint8_t>(rng() % 3));
        if (rng() % 5 == 0) out.push_back('x');
      }
      break;
    case TShape::kNearLimits: {
      const std::size_t distances[] = {1023,  1024,   1025,   16383, 16384,
                                       16385, 131071, 131072, 131073};
      Bytes noise;
      while (out.size() < n) {
        const std::size_t d = distances[rng() % std::size(distances)];
        const std::size_t length = 3 + rng() % 4;
        // Half the time, once the output holds d bytes, repeats 3-6 bytes from exactly d back,
        // next to one of the command forms' distance limits.
        if (out.size() >= d && rng() % 2 == 0) {
          const std::size_t from = out.size() - d;
          for (std::size_t k = 0; k < length; ++k) out.push_back(out[from + k]);
        }
        for (int k = 0; k < 200; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
      }
      break;
    }
    case TShape::kTexture:
    case TShape::kTextureGrey: {
      const bool grey = shape == TShape::kTextureGrey;
      const double scale = grey ? 4 : 1;
      for (std::size_t p = 0; out.size() < n; ++p) {
        // Pixels run in rows of 512; the three colour channels follow sine and cosine gradients,
        // slowed fourfold in the grey variant.
        const double x = static_cast<double>(p % 512), y = static_cast<double>(p / 512);
        const double base[3] = {128 + 90 * std::sin((x / 173 + y / 311) / scale),
                                120 + 80 * std::cos((x / 241 - y / 137) / scale),
                                100 + 60 * std::sin((x + y) / 401 / scale)};
        // Noise lies between -6 and 6; the grey variant applies this one draw to all three
        // channels.
        const int shared = static_cast<int>(rng() % 13) - 6;
        for (const double b : base) {
          const int noise = grey ? shared : static_cast<int>(rng() % 13) - 6;
          out.push_back(static_cast<std::uint8_t>(std::clamp(static_cast<int>(b) + noise, 0, 255)));
        }
        out.push_back(255);
      }
      break;
    }
    case TShape::kFloats:
      for (int k = 0; out.size() < n; ++k) {
        // Each vertex is 8 floats, 32 bytes, on a grid 256 wide; the bytes are copied in the
        // machine's own float layout.
        const double u = k % 256, v = k / 256;
        const float values[8] = {static_cast<float>(u / 2),
                                 static_cast<float>(std::sin(u / 30) * std::cos(v / 40)),
                                 static_cast<float>(v / 2),
                                 0.0f,
                                 1.0f,
                                 static_cast<float>(rng() % 3) / 8,
                                 static_cast<float>(u / 256),
                                 static_cast<float>(v / 256)};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values);
        out.insert(out.end(), bytes, bytes + sizeof values);
      }
      break;
    case TShape::kAlternating:
      for (int k = 0; out.size() < n; ++k) {
        // Odd blocks are textures of 150000-199999 bytes, even ones random stretches of
        // 40000-89999 bytes.
        const bool texture = k % 2 != 0;
        const Bytes block =
            Shaped(texture ? TShape::kTexture : TShape::kRandom,
                   (texture ? 150000 : 40000) + rng() % 50000, static_cast<unsigned>(rng()));
        out.insert(out.end(), block.begin(), block.end());
        // After a block, repeats 100-2099 bytes from 1000-129999 back, within the 4-byte command's
        // reach, when the output is long enough.
        const std::size_t back = 1000 + rng() % 129000;
        if (out.size() > back + 3000) {
          const std::size_t from = out.size() - back, length = 100 + rng() % 2000;
          for (std::size_t m = 0; m < length; ++m) out.push_back(out[from + m]);
        }
      }
      break;
    case TShape::kMixed:
      while (out.size() < n) {
        // Parts come from the first seven shapes, kTwoSymbols through kNearLimits, so kMixed never
        // recurses into itself or into the textures.
        const auto part = static_cast<TShape>(rng() % 7);
        const Bytes block = Shaped(part, 500 + rng() % 20000, static_cast<unsigned>(rng()));
        out.insert(out.end(), block.begin(), block.end());
        if (out.size() > 40000 && rng() % 3 == 0) {  // repeat an earlier stretch
          const std::size_t length = 100 + rng() % 3000;
          // from + length stays inside the output, which then holds over 40000 bytes against a
          // length of at most 3099.
          const std::size_t from = rng() % (out.size() - length);
          for (std::size_t k = 0; k < length; ++k) out.push_back(out[from + k]);
        }
      }
      break;
  }
  out.resize(n);
  return out;
}

TEST(RefpackTest, EncoderMatchesThePlainEncoderOnGeneratedInputs) {
  // kAlternating is left to the large test, as its blocks alone run to tens of KB.
  const TShape shapes[] = {TShape::kTwoSymbols,  TShape::kFourSymbols, TShape::kSixteenSymbols,
                           TShape::kRandom,      TShape::kRuns,        TShape::kPairFlood,
                           TShape::kNearLimits,  TShape::kMixed,       TShape::kTexture,
                           TShape::kTextureGrey, TShape::kFloats};
  const std::size_t sizes[] = {0, 1,  2,  3,  4,  5,   6,    7,    8,
                               9, 12, 17, 31, 64, 113, 1029, 5000, 70000};
  unsigned seed = 100;
  for (const TShape shape : shapes) {
    for (const std::size_t n : sizes) {
      for (int round = 0; round < 3; ++round) {
        const Bytes data = Shaped(shape, n, seed++);
        const Bytes expected = test::ReferenceCompress(data);
        // seed - 1 is the seed just used, since seed++ has already advanced it.
        ASSERT_EQ(Compress(data), expected)
            << "shape " << static_cast<int>(shape) << ", size " << n << ", seed " << seed - 1;
      }
    }
  }
}

TEST(RefpackTest, EncoderMatchesThePlainEncoderOnLargeInputs) {
  // Several windows long: positions leave the window, blocks of 131072 change.
  const struct {
    TShape shape;
    std::size_t n;
  } cases[] = {{TShape::kMixed, 600000},       {TShape::kRandom, 400000},
               {TShape::kNearLimits, 450000},  {TShape::kPairFlood, 300000},
               {TShape::kFourSymbols, 300000}, {TShape::kRuns, 300000},
               {TShape::kTexture, 600000},     {TShape::kTextureGrey, 600000},
               {TShape::kFloats, 400000},      {TShape::kAlternating, 1000000}};
  unsigned seed = 7;
  for (const auto& c : cases) {
    const Bytes data = Shaped(c.shape, c.n, seed++);
    ASSERT_EQ(Compress(data), test::ReferenceCompress(data)) << static_cast<int>(c.shape);
  }
  // The Generate kinds too, at 350000 bytes each, past two full windows of 131072.
  for (const TKind kind :
       {TKind::kText, TKind::kRecords, TKind::kFarRepeats, TKind::kZeros, TKind::kRandom}) {
    const Bytes data = Generate(kind, 350000, seed++);
    ASSERT_EQ(Compress(data), test::ReferenceCompress(data)) << static_cast<int>(kind);
  }
}

TEST(RefpackTest, EncoderOutputDoesNotDependOnEarlierCalls) {
  // The encoder keeps its tables between calls; what earlier inputs left there,
  // and the renumbering after very many calls, must not show in the output.
  const Bytes probe = Shaped(TShape::kMixed, 200000, 3);
  const Bytes expected = test::ReferenceCompress(probe);
  const Bytes similar = Shaped(TShape::kMixed, 150000, 3);  // the same start
  EXPECT_EQ(Compress(similar), test::ReferenceCompress(similar));
  EXPECT_EQ(Compress(probe), expected);
  const Bytes tiny = Text("abc");
  for (int k = 0; k < 40000; ++k) {  // more than 2^32 stored positions in all
    // The 16-byte buffer holds the 9-byte stream that "abc" compresses to, as in the first test.
    Compress(tiny.data(), tiny.size(), std::vector<std::uint8_t>(16).data());
    // Checked at k = 0 and then every 9973 calls.
    if (k % 9973 == 0) {
      EXPECT_EQ(Compress(probe), expected) << k;
    }
  }
  EXPECT_EQ(Compress(probe), expected);
}

// ---------------------------------------------------------------------------
// Stream wrappers.

TEST(RefpackTest, IsCompressedStreamKeepsThePosition) {
  // Only offset 1 holds the magic 10 FB; at 2 the bytes are FB 05, and at 3 and 4 fewer than two
  // bytes remain.
  platform::TMemoryStream stream(Hex("00 10 FB 05"));
  const struct {
    std::int64_t position;
    bool compressed;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, false}, {4, false}};
  for (const auto& c : cases) {
    stream.Seek(c.position);
    EXPECT_EQ(IsCompressedStream(stream), c.compressed) << c.position;
    EXPECT_EQ(stream.Position(), c.position);
  }
}

TEST(RefpackTest, CompressAndDecompressStreamInPlace) {
  CompressStream(nullptr);  // nothing happens
  const Bytes data = Generate(TKind::kRecords, 5000, 3);
  platform::TMemoryStream stream(data);
  // Starting at 17 shows that CompressStream packs the whole content, not just the rest from the
  // position.
  stream.Seek(17);
  CompressStream(&stream);
  EXPECT_EQ(stream.Data(), Compress(data));
  EXPECT_EQ(stream.Position(), stream.Size());
  // Replaces the content with the unpacked bytes and rewinds to 0.
  DecompressStream(stream);
  EXPECT_EQ(stream.Data(), data);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(RefpackTest, DecompressStreamLeavesATooShortStreamAlone) {
  platform::TMemoryStream stream(Hex("10 FB 00"));
  // Three bytes cannot hold the size field; the throw must come before the content changes.
  EXPECT_THROW(DecompressStream(stream), EQuarvelError);
  EXPECT_EQ(stream.Data(), Hex("10 FB 00"));
}

TEST(RefpackTest, DecompressStreamToReadsAnEntryInsideALargerStream) {
  const struct {
    const char* name;
    Bytes entry;
  } cases[] = {
      {"compressible", Generate(TKind::kText, 4000, 5)},
      // Compressed data longer than the unpacked data is still read whole.
      {"incompressible", Generate(TKind::kRandom, 300, 6)},
      {"one byte", Text("a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry sits at offset 6 behind "HEADER", with 700 random bytes after it that must not
    // reach the target.
    Bytes archive = Text("HEADER");
    const Bytes packed = Compress(c.entry);
    archive.insert(archive.end(), packed.begin(), packed.end());
    const Bytes junk = Generate(TKind::kRandom, 700, 9);
    archive.insert(archive.end(), junk.begin(), junk.end());
    platform::TMemoryStream source(archive);
    source.Seek(6);
    platform::TMemoryStream target;
    // Reads just this entry into target, rewinds target to 0 and returns source to the entry's
    // start.
    EXPECT_TRUE(DecompressStreamTo(source, target));
    EXPECT_EQ(target.Data(), c.entry);
    EXPECT_EQ(target.Position(), 0);
    EXPECT_EQ(source.Position(), 6);
  }
}

TEST(RefpackTest, DecompressStreamToLeavesEverythingOnOtherData) {
  const struct {
    const char* content;
    std::int64_t position;
  } cases[] = {
      {"00 10 FB 00 00 01 FD 61", 0},  // the header starts one byte later
      {"00 10 FB 00 00 01 FD 61", 2},  // ... or one byte earlier
      {"00 10 FA 00 00 00 FC", 1},
      {"00 10", 1},  // one byte left
      {"00 10", 2},  // nothing left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content) + " at " + std::to_string(c.position));
    platform::TMemoryStream source(Hex(c.content));
    source.Seek(c.position);
    // target has content and a position of its own, both of which a refusal must keep.
    platform::TMemoryStream target(Text("keep"));
    target.Seek(2);
    EXPECT_FALSE(DecompressStreamTo(source, target));
    EXPECT_EQ(source.Position(), c.position);
    EXPECT_EQ(target.Data(), Text("keep"));
    EXPECT_EQ(target.Position(), 2);
  }
}

// ---------------------------------------------------------------------------
// File wrappers.

class RefpackFileTest : public ::testing::Test {
 protected:
  // Disarms any fault a failing test left armed, so it cannot hit the next test.
  void TearDown() override { platform::faults::Disarm(); }
  // The names of the directory's files.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      names.push_back(e.path().filename().string());
    // Sorted, so a leftover temporary file shows as an extra name in the comparisons.
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TScratchDir dir_;
};

TEST_F(RefpackFileTest, CompressAndDecompressRewriteTheFile) {
  const std::string file = dir_ / "kit.fsh";
  const Bytes data = Generate(TKind::kText, 20000, 4);
  test::WriteBytes(file, data);
  // A mode set on purpose, checked again after both rewrites.
  const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read;
  std::filesystem::permissions(file, mode);
  // IsCompressedFile goes by the content: the plain text is not compressed, the output of
  // CompressFile is.
  EXPECT_FALSE(IsCompressedFile(file));
  EXPECT_TRUE(CompressFile(file));
  EXPECT_EQ(test::ReadBytes(file), Compress(data));
  EXPECT_TRUE(IsCompressedFile(file));
  EXPECT_TRUE(DecompressFile(file));
  EXPECT_EQ(test::ReadBytes(file), data);
  // The rewritten file keeps the old one's permissions (Windows has only the read-only flag).
  if (!test::WindowsUnderTest()) {
    EXPECT_EQ(std::filesystem::status(file).permissions(), mode);
  }
  // Only the file itself remains: neither rewrite leaves a temporary file behind.
  EXPECT_EQ(Listing(), std::vector<std::string>{"kit.fsh"});
}

TEST_F(RefpackFileTest, FilesThatCannotOrNeedNotChangeAreLeftAsTheyWere) {
  const Bytes plain = Generate(TKind::kRandom, 100, 1);
  const Bytes packed = Compress(Generate(TKind::kText, 100, 2));
  const Bytes damaged = Hex("10 FB 00 00 09 FD 61");  // ends before its declared size
  const Bytes stub = Hex("10 FB 00");                 // too short for the size field
  // Compressing packed data and decompressing plain data succeed without changes; a damaged or
  // stub stream fails; in every case the file keeps its bytes and no other file appears.
  const struct {
    const char* name;
    Bytes content;
    bool (*operation)(const std::string&);
    bool result;
  } cases[] = {
      {"compressing compressed data", packed, CompressFile, true},
      {"decompressing plain data", plain, DecompressFile, true},
      {"decompressing a damaged stream", damaged, DecompressFile, false},
      {"decompressing a stub", stub, DecompressFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ / "data.bin";
    test::WriteBytes(file, c.content);
    EXPECT_EQ(c.operation(file), c.result);
    EXPECT_EQ(test::ReadBytes(file), c.content);
    EXPECT_EQ(Listing(), std::vector<std::string>{"data.bin"});
  }
}

TEST_F(RefpackFileTest, MissingFilesAreNoError) {
  const std::string file = dir_ / "missing.big";
  // A missing file counts as success for both rewrites and is not created; only IsCompressedFile
  // raises EFileError.
  EXPECT_TRUE(CompressFile(file));
  EXPECT_TRUE(DecompressFile(file));
  EXPECT_FALSE(test::Exists(file));
  EXPECT_THROW(IsCompressedFile(file), EFileError);
  test::WriteBytes(file, Hex("10"));  // shorter than the magic
  EXPECT_FALSE(IsCompressedFile(file));
}

TEST_F(RefpackFileTest, FilesTooLargeForTheFormatStayUncompressed) {
  const std::string file = dir_ / "huge.big";
  const Bytes data(kMaxCompressInput + 1, 0x41);
  test::WriteBytes(file, data);
  // CompressFile reports false rather than throwing and leaves the file's bytes alone.
  EXPECT_FALSE(CompressFile(file));
  EXPECT_EQ(test::ReadBytes(file), data);
  EXPECT_EQ(Listing(), std::vector<std::string>{"huge.big"});
}

TEST_F(RefpackFileTest, FailuresLeaveTheOriginalAndNoTemporaryFile) {
  const std::string file = dir_ / "zdata_00.big";
  const Bytes data = Generate(TKind::kRecords, 3000, 8);
  const struct {
    const char* name;
    platform::faults::Op op;
  } faults[] = {{"write", platform::faults::Op::kWrite},
                {"disk full", platform::faults::Op::kDiskFull},
                {"sync", platform::faults::Op::kSync},
                {"rename", platform::faults::Op::kRename},
                {"create", platform::faults::Op::kCreate}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    test::WriteBytes(file, data);
    // Arms a fault on one kind of file operation; each must come out of CompressFile as
    // EFileError.
    platform::faults::Arm(f.op, 1);
    EXPECT_THROW(CompressFile(file), EFileError);
    // Disarmed right away, so the checks below read the file without faults.
    platform::faults::Disarm();
    EXPECT_EQ(test::ReadBytes(file), data);
    // No temporary file may remain after any of the faults, a failed rename included.
    EXPECT_EQ(Listing(), std::vector<std::string>{"zdata_00.big"});
  }
  // A read-only file is refused before anything is written.
  test::WriteBytes(file, data);
  test::MakeReadOnly(file);
  // Root can still open a read-only file, so the check only runs where opening for append really
  // fails.
  if (!std::ofstream(file, std::ios::app).is_open()) {  // not when running as root
    EXPECT_THROW(CompressFile(file), EFileError);
    EXPECT_EQ(test::ReadBytes(file), data);
  }
  // Makes the file writable again.
  test::MakeReadOnly(file, false);
}

}  // namespace
}  // namespace qvl
