// End-to-end: FSH images listed, exported as PNG files with a contact sheet,
// edited and imported back, in both programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "cli/png_files.h"
#include "support/cli_runner.h"
#include "support/fsh_builder.h"
#include "support/refpack_reference.h"

namespace qvl::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills n bytes from a linear congruential step started at seed, keeping bits 16 to 23 of each
// state. The same seed always gives the same bytes, so every entry's data can be reproduced and
// differs by seed.
Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

// Builds a palette payload: a 12-byte header whose first byte holds the count, so count must stay
// below 256, then count colours of bytesPerColour noise bytes. For 16 colours of 4 bytes that is
// 12 + 64 = 76 bytes, which the listing reports as an 80-byte 0x2A block.
Bytes PalettePayload(int count, int bytesPerColour, std::uint32_t seed) {
  Bytes out = {static_cast<std::uint8_t>(count), 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes colours = Noise(static_cast<std::size_t>(count) * bytesPerColour, seed);
  out.insert(out.end(), colours.begin(), colours.end());
  return out;
}

// Noise reduced modulo count, so every pixel index names a colour the palette has.
Bytes Indices(std::size_t n, int count, std::uint32_t seed) {
  Bytes out = Noise(n, seed);
  for (auto& b : out) b = static_cast<std::uint8_t>(b % count);
  return out;
}

// Pads with 1 to 4 zero bytes up to the next multiple of 4. A length that is already a multiple
// still gains four zeros, so the text always ends in a zero. "kit zero" (8 bytes) becomes 12
// bytes, listed as a 16-byte 0x70 block.
Bytes TextPayload(const std::string& text) {
  Bytes out(text.begin(), text.end());
  out.resize(out.size() + 4 - out.size() % 4, 0);
  return out;
}

// An FSH with an entry of every pixel format, palettes in both places, a name
// that repeats, a name that is no file name, and a format that is not read.
const std::vector<std::string> kNames = {"kit0", "rgb0", "s565", "a155", "a444", "pal8", "!pal",
                                         "shar", "dxt1", "dxt3", "dxt5", "kit0", "ugly", "a/b:"};
// Each chain is one entry, in kNames order: its image block first, then any other blocks. Data
// sizes follow each format. kit0's (16 + 4 + 1) * 4 bytes hold its 4 x 4 level plus the 2 x 2 and
// 1 x 1 mipmaps at 4 bytes a pixel. dxt1's 40 bytes are four 8-byte blocks for 8 x 8 plus one for
// its mipmap. ugly's 8 bytes are 16 pixels at 4 bits.
Bytes AllFormats() {
  using test::ImagePayload;
  std::vector<TFshChain> entries = {
      {{0x7D, ImagePayload(4, 4, 2, Noise((16 + 4 + 1) * 4, 1))},
       {0x6F, HashPayload("kit0,0x11111111", 4)},
       {0x70, TextPayload("kit zero")}},
      {{0x7F, ImagePayload(4, 4, 0, Noise(16 * 3, 2))}},
      {{0x78, ImagePayload(4, 4, 0, Noise(16 * 2, 3))}},
      {{0x7E, ImagePayload(4, 4, 0, Noise(16 * 2, 4))}},
      {{0x6D, ImagePayload(4, 4, 0, Noise(16 * 2, 5))}},
      {{0x7B, ImagePayload(4, 4, 0, Indices(16, 16, 6))}, {0x2A, PalettePayload(16, 4, 7)}},
      {{0x24, PalettePayload(16, 3, 8)}},
      {{0x7B, ImagePayload(4, 4, 0, Indices(16, 16, 9))}},
      {{0x60, ImagePayload(8, 8, 1, Noise(4 * 8 + 8, 10))}},
      {{0x61, ImagePayload(4, 4, 0, Noise(16, 11))}},
      {{0x62, ImagePayload(8, 4, 0, Noise(32, 12))}, {0x6F, HashPayload("dxt5,\r\n0x22222222")}},
      {{0x7D, ImagePayload(2, 2, 0, Noise(16, 13))}},
      {{0x79, ImagePayload(4, 4, 0, Noise(8, 14))}},
      {{0x7D, ImagePayload(1, 1, 0, Noise(4, 15))}},
  };
  return BuildFsh(entries, kNames);
}

// Reads the second 4-byte word of entry i's 8-byte directory record; the records start 16 bytes
// into the file. The tests treat this word as the entry's start, with its pixels 16 bytes later.
std::uint32_t EntryOffset(const Bytes& fsh, std::size_t i) { return WordAt(fsh, 16 + 8 * i + 4); }

// The parameter picks the program through ProgramPath. last_ keeps the latest run's output for
// Printed.
class FshImagesTest : public ::testing::TestWithParam<bool> {
 protected:
  TRunResult Quarvel(const std::vector<std::string>& args) {
    last_ = RunProgram(ProgramPath(GetParam()), args, dir_.Path());
    return last_;
  }
  std::string P(const std::string& name) const { return Shown(dir_ / name); }
  // The text must be followed by a newline, so it cannot match just the opening of a longer line.
  bool Printed(const std::string& line) const {
    return last_.Stdout.find(line + "\n") != std::string::npos;
  }
  // Returns the first .log file found in the directory with carriage returns removed, or an empty
  // string when there is none.
  std::string LogText() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      if (e.path().extension() == ".log") return WithoutCR(ReadFile(e.path().string()));
    return "";
  }
  // Every test starts with all.fsh plain and packed.fsh as its compressed copy. fsh_ and packed_
  // keep the original bytes for comparison after imports.
  void SetUp() override {
    fsh_ = AllFormats();
    WriteBytes(dir_ / "all.fsh", fsh_);
    packed_ = ReferenceCompress(fsh_);
    WriteBytes(dir_ / "packed.fsh", packed_);
  }
  TScratchDir dir_;
  TRunResult last_;
  Bytes fsh_, packed_;
};

TEST_P(FshImagesTest, InfoListsEveryEntry) {
  // One run lists both files, so each entry line below may come from either file's listing.
  Quarvel({"-fshinfo", "*.fsh"});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  for (const char* line : {
           "all.fsh: 14 entries, directory id \"GIMX\"",
           "packed.fsh: 14 entries, directory id \"GIMX\", compressed",
           "  0 \"kit0\": 8888, 4 x 4, 2 mipmap levels; other blocks: 0x6F (28 bytes), 0x70 (16 "
           "bytes); hash text \"kit0,0x11111111\"",
           "  5 \"pal8\": 8-bit indexed, 4 x 4, 0 mipmap levels; other blocks: 0x2A (80 bytes)",
           "  6 \"!pal\": no image (first block 0x24); other blocks: none",
           "  8 \"dxt1\": DXT1, 8 x 8, 1 mipmap levels; other blocks: none",
           "  12 \"ugly\": 4-bit indexed, 4 x 4, 0 mipmap levels; other blocks: none; unreadable: "
           "pixel format 0x79 (4-bit indexed) is not supported",
       })
    EXPECT_TRUE(Printed(line)) << line << "\n" << last_.Stdout;
  // dxt5's hash text contains a CR LF, which the log shows escaped as backslash-r backslash-n; the
  // log's own line-ending carriage returns are stripped first.
  EXPECT_NE(LogText().find("  10 \"dxt5\": DXT5, 8 x 4, 0 mipmap levels; other blocks: 0x6F (26 "
                           "bytes); hash text \"dxt5,\\r\\n0x22222222\"\n"),
            std::string::npos)
      << LogText();
}

TEST_P(FshImagesTest, ExportWritesPngsAndAContactSheetAndImportKeepsEveryByte) {
  Quarvel({"-fshexport", "*.fsh", "out"});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  EXPECT_TRUE(
      Printed("     WARNING Not exported: entry 12 \"ugly\" of all.fsh: pixel format 0x79 "
              "(4-bit indexed) is not supported"))
      << last_.Stdout;
  // Expected channels per PNG: 3 for rgb0's 3-byte pixels, for s565 and for shar, which has no
  // palette block of its own and matches the 3-byte colours of !pal's palette; 4 for the rest. The
  // repeated kit0 becomes kit0~2, and a/b: has its separator and colon spelt out.
  const std::map<std::string, int> channels = {
      {"kit0", 4}, {"rgb0", 3}, {"s565", 3}, {"a155", 4}, {"a444", 4},   {"pal8", 4},
      {"shar", 3}, {"dxt1", 4}, {"dxt3", 4}, {"dxt5", 4}, {"kit0~2", 4}, {"a[slash]b[colon]", 4}};
  for (const char* fsh : {"all.fsh", "packed.fsh"}) {
    for (const auto& [name, count] : channels) {
      SCOPED_TRACE(std::string(fsh) + "/" + name);
      const TPngFile png = ReadPngFile(dir_ / ("out/" + std::string(fsh) + "/" + name + ".png"));
      EXPECT_EQ(png.Channels, count);
      EXPECT_GT(png.Width, 0);
    }
    EXPECT_FALSE(Exists(dir_ / ("out/" + std::string(fsh) + "/ugly.png")));
    EXPECT_FALSE(Exists(dir_ / ("out/" + std::string(fsh) + "/!pal.png")));
  }
  // 8888 pixels are the stored B G R A in R G B A order; sizes as in the headers.
  const TPngFile kit = ReadPngFile(dir_ / "out/all.fsh/kit0.png");
  // kit0's pixels start 16 bytes after its entry offset. Only its 4 x 4 top level is exported: 16
  // pixels of 4 bytes, so 64 bytes.
  const std::size_t pixels = EntryOffset(fsh_, 0) + 16;
  ASSERT_EQ(kit.Rgba.size(), 64u);
  for (std::size_t i = 0; i < 16; ++i) {
    // Red and blue swap places while alpha stays put; green sits at index 1 in both orders and is
    // not checked.
    EXPECT_EQ(kit.Rgba[4 * i], fsh_[pixels + 4 * i + 2]);
    EXPECT_EQ(kit.Rgba[4 * i + 2], fsh_[pixels + 4 * i]);
    EXPECT_EQ(kit.Rgba[4 * i + 3], fsh_[pixels + 4 * i + 3]);
  }
  EXPECT_EQ(ReadPngFile(dir_ / "out/all.fsh/dxt5.png").Width, 8);
  EXPECT_EQ(ReadPngFile(dir_ / "out/all.fsh/dxt5.png").Height, 4);
  // The contact sheet links each PNG by a relative path, percent-encodes the brackets of spelt-out
  // names, and captions each image with its format and size.
  const std::string html = ReadFile(dir_ / "out/index.html");
  for (const char* part : {"<h2>all.fsh</h2>", "<h2>packed.fsh</h2>", "src=\"all.fsh/kit0~2.png\"",
                           "src=\"all.fsh/a%5Bslash%5Db%5Bcolon%5D.png\"", "DXT5, 8 &times; 4"})
    EXPECT_NE(html.find(part), std::string::npos) << part;

  for (const char* fsh : {"all.fsh", "packed.fsh"}) {
    // Importing the untouched export changes nothing. The program reports that no image changed,
    // and both files, the compressed one included, keep every byte.
    Quarvel({"-fshimport", fsh, "out"});
    EXPECT_EQ(last_.Status, 0) << last_.Stdout;
    EXPECT_TRUE(Printed(std::string("     (No image of ") + fsh + " changed)")) << last_.Stdout;
  }
  EXPECT_EQ(ReadBytes(dir_ / "all.fsh"), fsh_);
  EXPECT_EQ(ReadBytes(dir_ / "packed.fsh"), packed_);
}

TEST_P(FshImagesTest, EditedImagesAreWrittenInTheirFormatAndCanBeUndone) {
  Quarvel({"-fshexport", "*.fsh", "out"});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  // kit0 (8888, 2 mipmap levels): a red ramp; s565: colours 565 holds exactly;
  // pal8: colours its palette lacks; dxt5: a soft gradient.
  Bytes kit(64), s565(64), pal8(64), dxt5(128);
  // Pixel i of kit gets red i * 16 and alpha 255 - i. s565 reds and greens are only 0 or 255,
  // values that 565 stores exactly. pal8 reds cycle through 0, 100 and 200, with green 1 and blue
  // 2.
  for (std::size_t i = 0; i < 16; ++i) {
    const Bytes k = {static_cast<std::uint8_t>(i * 16), 10, 20, static_cast<std::uint8_t>(255 - i)};
    const Bytes s = {static_cast<std::uint8_t>(i % 2 ? 255 : 0),
                     static_cast<std::uint8_t>(i < 8 ? 255 : 0), 0, 255};
    const Bytes p = {static_cast<std::uint8_t>(i % 3 * 100), 1, 2, 255};
    std::copy(k.begin(), k.end(), kit.begin() + static_cast<std::ptrdiff_t>(4 * i));
    std::copy(s.begin(), s.end(), s565.begin() + static_cast<std::ptrdiff_t>(4 * i));
    std::copy(p.begin(), p.end(), pal8.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  // dxt5's 32 pixels rise by 2 per pixel and by 40 per channel. The largest value is 31 * 2 + 3 *
  // 40 = 182, so nothing wraps.
  for (std::size_t i = 0; i < 32; ++i)
    for (int c = 0; c < 4; ++c) dxt5[4 * i + c] = static_cast<std::uint8_t>(i * 2 + c * 40);
  for (const char* fsh : {"all.fsh", "packed.fsh"}) {
    const std::string folder = dir_ / ("out/" + std::string(fsh) + "/");
    WritePngFile(folder + "kit0.png", 4, 4, kit);
    WritePngFile(folder + "s565.png", 4, 4, s565);
    WritePngFile(folder + "pal8.png", 4, 4, pal8);
    WritePngFile(folder + "dxt5.png", 8, 4, dxt5);
  }
  // Only all.fsh is imported under a journal. The journal name is taken from the "Backup of this
  // run: " line up to its newline and passed to -undo at the end.
  Quarvel({"-fshimport", "all.fsh", "out", "-backup=bk"});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  const std::string mark = "Backup of this run: ";
  const std::size_t at = last_.Stdout.find(mark);
  ASSERT_NE(at, std::string::npos) << last_.Stdout;
  const std::string journal =
      last_.Stdout.substr(at + mark.size(), last_.Stdout.find('\n', at) - at - mark.size());
  EXPECT_TRUE(Printed("     (Imported 4 images into all.fsh)")) << last_.Stdout;
  // pal8 brings colours its palette lacks, so the import warns that the image has a new palette
  // instead of refusing it.
  EXPECT_TRUE(Printed("     WARNING entry 5 \"pal8\" of all.fsh: the image has a new palette"))
      << last_.Stdout;
  const Bytes edited = ReadBytes(dir_ / "all.fsh");
  // The edits keep every block's size, so the file size and all entry offsets stay as they were.
  // That is why fsh_'s offsets still locate the edited data.
  ASSERT_EQ(edited.size(), fsh_.size());
  // kit0: the new pixels as B G R A, its 2 x 2 level the means of each quarter.
  const std::size_t kitPixels = EntryOffset(fsh_, 0) + 16;
  // Pixels are stored B G R A, so red is byte 2 of each pixel: 0 for pixel 0 and 240 for pixel 15.
  // Pixel 15's alpha is 255 - 15 = 240.
  EXPECT_EQ(edited[kitPixels + 2], 0);
  EXPECT_EQ(edited[kitPixels + 4 * 15 + 2], 240);
  EXPECT_EQ(edited[kitPixels + 4 * 15 + 3], 240);
  // The 2 x 2 level starts 64 bytes on. Its first pixel averages the top-left quarter, pixels 0,
  // 1, 4 and 5 with reds 0, 16, 64 and 80, rounded by adding 2 before dividing: 162 / 4 = 40.
  EXPECT_EQ(edited[kitPixels + 64 + 2], (0 + 16 + 64 + 80 + 2) / 4);
  // Its 1 x 1 level: the mean of the 2 x 2 level's reds 40, 72, 168 and 200.
  EXPECT_EQ(edited[kitPixels + 64 + 16 + 2], 120);
  // Entries not edited, and kit0's hash and name blocks, keep every byte.
  for (std::size_t i : {1, 3, 4, 6, 7, 8, 9, 11, 12, 13}) {
    // Entries 0, 2, 5 and 10, the edited ones, are left out. Each other entry runs to the next
    // entry's offset, or to the end of the file for entry 13.
    const std::size_t begin = EntryOffset(fsh_, i);
    const std::size_t end = i + 1 < kNames.size() ? EntryOffset(fsh_, i + 1) : fsh_.size();
    EXPECT_TRUE(std::equal(fsh_.begin() + begin, fsh_.begin() + end, edited.begin() + begin)) << i;
  }
  // kit0's pixel data take (16 + 4 + 1) * 4 = 84 bytes. What follows up to entry 1, its hash and
  // text blocks, must be unchanged.
  const std::size_t kitEnd = kitPixels + (16 + 4 + 1) * 4;
  EXPECT_TRUE(std::equal(fsh_.begin() + kitEnd, fsh_.begin() + EntryOffset(fsh_, 1),
                         edited.begin() + kitEnd));
  // packed.fsh is imported without a journal, so the undo below restores only all.fsh.
  Quarvel({"-fshimport", "packed.fsh", "out"});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  const Bytes packed = ReadBytes(dir_ / "packed.fsh");
  ASSERT_GT(packed.size(), 2u);
  // The file is written compressed again and still starts with the two bytes checked here. It
  // differs from packed_ because four images changed.
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 2), (Bytes{0x10, 0xFB}));
  EXPECT_NE(packed, packed_);

  // Exported again, the images are the edited ones (DXT5 close to them).
  Quarvel({"-fshexport", "*.fsh", "again"});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  for (const char* fsh : {"all.fsh", "packed.fsh"}) {
    SCOPED_TRACE(fsh);
    const std::string folder = dir_ / ("again/" + std::string(fsh) + "/");
    EXPECT_EQ(ReadPngFile(folder + "kit0.png").Rgba, kit);
    EXPECT_EQ(ReadPngFile(folder + "s565.png").Rgba, s565);
    EXPECT_EQ(ReadPngFile(folder + "pal8.png").Rgba, pal8);
    const Bytes back = ReadPngFile(folder + "dxt5.png").Rgba;
    ASSERT_EQ(back.size(), dxt5.size());
    // DXT5 is lossy, so each channel may differ from the written image by up to 12. The other
    // three formats must come back exactly.
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], dxt5[i], 12) << i;
  }
  // The journalled run is undone byte for byte.
  Quarvel({"-undo", journal});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  // Undo returns all.fsh to fsh_, the bytes it had before the journalled import.
  EXPECT_EQ(ReadBytes(dir_ / "all.fsh"), fsh_);
}

TEST_P(FshImagesTest, ExportUnderAJournalIsUndoneToo) {
  // A folder of an earlier export, written over: undo brings its old PNG back.
  WriteFile(dir_ / "out/all.fsh/kit0.png", "old");
  Quarvel({"-fshexport", "all.fsh", "out", "-backup=bk"});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  const std::string mark = "Backup of this run: ";
  const std::size_t at = last_.Stdout.find(mark);
  ASSERT_NE(at, std::string::npos) << last_.Stdout;
  // The export has written a real 4 x 4 PNG over the three-byte placeholder.
  EXPECT_EQ(ReadPngFile(dir_ / "out/all.fsh/kit0.png").Width, 4);
  Quarvel({"-undo",
           last_.Stdout.substr(at + mark.size(), last_.Stdout.find('\n', at) - at - mark.size())});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  // Undo puts the old file back and removes what the export created, rgb0.png and the contact
  // sheet included.
  EXPECT_EQ(ReadFile(dir_ / "out/all.fsh/kit0.png"), "old");
  EXPECT_FALSE(Exists(dir_ / "out/all.fsh/rgb0.png"));
  EXPECT_FALSE(Exists(dir_ / "out/index.html"));
}

TEST_P(FshImagesTest, RefusedImagesAreFatalAndTheOthersStillImported) {
  Quarvel({"-fshexport", "all.fsh", "out"});
  ASSERT_EQ(last_.Status, 0) << last_.Stdout;
  const std::string folder = dir_ / "out/all.fsh/";
  // kit0 comes back at 5 x 4 while its entry is 4 x 4, so the sizes differ and the image is
  // refused.
  WritePngFile(folder + "kit0.png", 5, 4, Bytes(80, 9));
  // A palette PNG: refused from its header.
  WriteBytes(folder + "rgb0.png",
             {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
              0,    0,   4,   0,   0,    0,    4,    8,    3, 0, 0, 0,  1,   2,   3,   4});
  Bytes white(64, 255);
  // a444 becomes all white, a valid edit that must still be imported even though the other two
  // images are refused.
  WritePngFile(folder + "a444.png", 4, 4, white);
  Quarvel({"-fshimport", "all.fsh", "out"});
  // A single refused image makes the run fatal, status 2, even though another image was imported.
  EXPECT_EQ(last_.Status, 2) << last_.Stdout;
  EXPECT_TRUE(Printed("     FATAL Not imported: entry 0 \"kit0\" of all.fsh: " +
                      Shown(folder + "kit0.png") + " is 5 x 4 pixels, the entry 4 x 4"))
      << last_.Stdout;
  EXPECT_NE(last_.Stdout.find("     FATAL Not imported: entry 1 \"rgb0\" of all.fsh: palette PNG "
                              "images are not supported"),
            std::string::npos)
      << last_.Stdout;
  EXPECT_TRUE(Printed("     (Imported 1 images into all.fsh)")) << last_.Stdout;
  const Bytes edited = ReadBytes(dir_ / "all.fsh");
  // a444's 16 pixels take 2 bytes each, so byte 31 is the last pixel byte; all white makes both
  // 0xFF. Everything before these pixels, including kit0's and rgb0's entries, must be untouched.
  const std::size_t a444 = EntryOffset(fsh_, 4) + 16;
  EXPECT_EQ(edited[a444], 0xFF);
  EXPECT_EQ(edited[a444 + 31], 0xFF);
  EXPECT_TRUE(std::equal(fsh_.begin(), fsh_.begin() + a444, edited.begin()));

  // A damaged FSH: each operation says so and leaves it as it was.
  Bytes damaged = fsh_;
  // Flips the low bit of byte 4, a byte the message below reports as the size the header gives.
  // Each of the three operations must refuse the file with status 2 and leave it byte for byte as
  // it was.
  damaged[4] ^= 1;
  WriteBytes(dir_ / "bad.fsh", damaged);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-fshinfo", "bad.fsh"},
                                               {"-fshexport", "bad.fsh", "out"},
                                               {"-fshimport", "bad.fsh", "out"}}) {
    Quarvel(args);
    EXPECT_EQ(last_.Status, 2) << args[0];
    EXPECT_NE(last_.Stdout.find("     FATAL Cannot read bad.fsh: its header gives a size of"),
              std::string::npos)
        << args[0] << last_.Stdout;
    EXPECT_EQ(ReadBytes(dir_ / "bad.fsh"), damaged);
  }
}

// The contact sheet in a real browser: headless Chromium opens a copy of
// index.html with a script that counts, once the page has loaded, the pictures
// that have pixels. A picture that is not there is added as a control.
TEST(FshContactSheetTest, EveryPictureLoadsInABrowser) {
  if (WindowsUnderTest())
    GTEST_SKIP() << "Not on Windows: the page is the same, the browser is Linux's";
  const std::string chromium = "/usr/bin/chromium";
  ASSERT_TRUE(Exists(chromium)) << "Chromium is missing; tools/setup.sh installs it";
  TScratchDir dir;
  WriteBytes(dir / "all.fsh", AllFormats());
  WriteBytes(dir / "packed.fsh", ReferenceCompress(AllFormats()));
  const TRunResult exported = RunProgram(ProgramPath(), {"-fshexport", "*.fsh", "out"}, dir.Path());
  ASSERT_EQ(exported.Status, 0) << exported.Stdout;
  std::string page = ReadFile(dir / "out/index.html");
  const std::size_t body = page.rfind("</body>");
  ASSERT_NE(body, std::string::npos);
  // Inserts, before </body>, an image whose file does not exist and a script. On load, the script
  // counts images with a natural width above zero, lists the others, and writes the result into
  // the paragraph with id result.
  page.insert(body,
              "<img src=\"control-missing.png\">\n<script>\n"
              "window.addEventListener('load', function () {\n"
              "  var shown = 0, broken = [];\n"
              "  for (var i = 0; i < document.images.length; i++) {\n"
              "    var img = document.images[i];\n"
              "    if (img.complete && img.naturalWidth > 0) shown++;\n"
              "    else broken.push(img.getAttribute('src'));\n"
              "  }\n"
              "  var p = document.createElement('p');\n"
              "  p.id = 'result';\n"
              "  p.textContent = 'shown ' + shown + ' of ' + document.images.length + "
              "'; broken: ' + broken.join(' ') + ';';\n"
              "  document.body.appendChild(p);\n"
              "});\n</script>\n");
  WriteFile(dir / "out/check.html", page);
  // --dump-dom prints the page once it has loaded, so the result paragraph appears on standard
  // output. The virtual time budget gives the page time to load, and HOME points at the scratch
  // directory so whatever the browser stores under it stays there.
  const TRunResult browser =
      RunProgram(chromium,
                 {"--headless", "--no-sandbox", "--disable-gpu", "--virtual-time-budget=10000",
                  "--dump-dom", "file://" + dir / "out/check.html"},
                 dir.Path(), {{"HOME", dir.Path()}});
  // 25 counts the 24 exported pictures plus the control. The control must be the only broken
  // picture, which shows the count can detect a picture that fails to load.
  ASSERT_EQ(browser.Status, 0) << browser.Stderr;
  // 12 pictures per FSH (every entry but the palette and the unread format).
  EXPECT_NE(
      browser.Stdout.find("<p id=\"result\">shown 24 of 25; broken: control-missing.png;</p>"),
      std::string::npos)
      << browser.Stdout;
}

// Runs every FshImagesTest once per program, named Quarvel and Builtin; the browser test is
// outside this suite and runs once.
INSTANTIATE_TEST_SUITE_P(Programs, FshImagesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Builtin" : "Quarvel"; });

}  // namespace
}  // namespace qvl::test
