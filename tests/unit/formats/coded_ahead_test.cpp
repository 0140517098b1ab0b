// Compressing and decompressing a file with its coded form made ahead: used only
// when the file still holds the bytes it was made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/packed_file.h"
#include "formats/refpack.h"
#include "support/scratch.h"

namespace qvl {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::size_t n, char first) {
  Bytes out(n);
  // The product (k % 5) * (k % 3) ranges over 0..8 and repeats every 15 bytes, so the text
  // compresses well.
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(first + k % 5 * (k % 3));
  return out;
}

TEST(CodedAheadTest, UsedOnlyForTheBytesItWasMadeFrom) {
  test::TScratchDir dir;
  const std::string path = dir / "f.bin";
  const Bytes plain = Text(5000, 'a'), other = Text(4000, 'k');
  const Bytes marker = {0x10, 0xFB, 0, 0, 1, 0xFC};  // not what the codec makes
  struct TCase {
    const char* what;
    bool compress;
    Bytes onDisk;
    Bytes madeFrom;  // the ahead's Input
    bool ready;
    bool used;  // the file ends up holding the marker
  } cases[] = {
      {"compress, file as read", true, plain, plain, true, true},
      {"compress, file changed since", true, other, plain, true, false},
      {"compress, nothing made", true, plain, plain, false, false},
      {"decompress, file as read", false, Compress(plain), Compress(plain), true, true},
      {"decompress, file changed since", false, Compress(other), Compress(plain), true, false},
  };
  for (const TCase& c : cases) {
    test::WriteBytes(path, c.onDisk);
    // The ahead is built by hand with the marker as its Output, so the file holding the marker
    // afterwards proves the ahead was used.
    TCodedAhead ahead;
    ahead.Ready = c.ready;
    ahead.Input = c.madeFrom;
    ahead.Output = marker;
    ahead.Complete = true;
    // Both calls must succeed whether or not the ahead is used.
    const bool done = c.compress ? CompressFile(path, &ahead) : DecompressFile(path, &ahead);
    EXPECT_TRUE(done) << c.what;
    // When the ahead is not used, the file must hold what the codec itself gives for the bytes on
    // disk.
    const Bytes expected = c.used       ? marker
                           : c.compress ? Compress(c.onDisk)
                                        : Decompress(c.onDisk.data(), c.onDisk.size());
    EXPECT_EQ(test::ReadBytes(path), expected) << c.what;
  }
  // A decoding made ahead that did not fill its declared size: left unchanged.
  test::WriteBytes(path, Compress(plain));
  // Unlike the cases above, Complete is not set; DecompressFile must return false and leave the
  // compressed file as it was.
  TCodedAhead partial;
  partial.Ready = true;
  partial.Input = Compress(plain);
  partial.Output = marker;
  EXPECT_FALSE(DecompressFile(path, &partial));
  EXPECT_EQ(test::ReadBytes(path), Compress(plain));
}

// An ahead is made only when coding would change the file: not for already compressed input, input
// over kMaxCompressInput, a 3-byte input too short to decompress, plain data asked to decompress,
// or a missing file.
TEST(CodedAheadTest, MadeOnlyForFilesThatWouldChange) {
  test::TScratchDir dir;
  const Bytes plain = Text(3000, 'c');
  struct TCase {
    const char* what;
    bool compress;
    bool exists;
    Bytes content;
    bool ready;
  } cases[] = {
      {"compress plain", true, true, plain, true},
      {"compress empty", true, true, {}, true},
      {"compress compressed", true, true, Compress(plain), false},
      {"compress too large", true, true, Bytes(kMaxCompressInput + 1, 'z'), false},
      {"compress missing", true, false, {}, false},
      {"decompress compressed", false, true, Compress(plain), true},
      {"decompress plain", false, true, plain, false},
      {"decompress too short", false, true, {0x10, 0xFB, 0}, false},
      {"decompress missing", false, false, {}, false},
  };
  for (const TCase& c : cases) {
    const std::string path = dir / "g.bin";
    // Each case starts without the file, so the missing cases find nothing.
    test::RemoveFile(path);
    if (c.exists) test::WriteBytes(path, c.content);
    const TCodedAhead made = c.compress ? CompressAhead(path) : DecompressAhead(path);
    EXPECT_EQ(made.Ready, c.ready) << c.what;
    // Fields of an ahead that is not ready are not checked.
    if (!made.Ready) continue;
    EXPECT_EQ(made.Input, c.content) << c.what;
    EXPECT_EQ(made.Output,
              c.compress ? Compress(c.content) : Decompress(c.content.data(), c.content.size()))
        << c.what;
    // A decoding made ahead of a whole compressed file must have filled its declared size.
    if (!c.compress) {
      EXPECT_TRUE(made.Complete) << c.what;
    }
    // Making an ahead only reads the file.
    EXPECT_EQ(test::ReadBytes(path), c.content) << c.what;  // nothing written
  }
}

}  // namespace
}  // namespace qvl
