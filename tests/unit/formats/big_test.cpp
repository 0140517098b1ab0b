/*
 * Tests the .big archive class: creating an empty archive, reading its directory, correcting zero
 * offsets and refusing damaged files. It also covers the file-name form of entry names, lookup,
 * writing the .bh index, extraction and its name checks, FAT entries, and archives stored
 * compressed. The fixture writes the given bytes to zdata_00.big in a working directory, opens it
 * with the codename fifa07 and sends its events to a recorder whose text the tests compare.
 */
#include "formats/big.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/packed_file.h"
#include "formats/refpack.h"
#include "platform/errors.h"
#include "support/archive_builder.h"
#include "support/format_test_env.h"

namespace qvl {
namespace {

using test::TBigFile;
using test::TBigRecord;
using test::TBytes;

class BigTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "zdata_00.big"; }
  std::unique_ptr<TfifaBIG> Open(const TBytes& bytes) {
    test::WriteBytes(Path(), bytes);
    auto big = std::make_unique<TfifaBIG>(Path(), "fifa07");
    // Eventer is set before LoadDirectory so that the load's own events are recorded.
    big->Eventer = &events_.Eventer;
    big->LoadDirectory();
    return big;
  }
  test::TWorkingDir dir_;
  test::TEventRecorder events_;
};

TEST_F(BigTest, NewArchiveIsOneZeroFilledBlockOf256Bytes) {
  {
    TfifaBIG big(Path(), "fifa07");
    big.CreateNew();
    big.WriteHeader(true);
  }
  // 256 zero bytes with only the 16-byte header filled in, including a count of zero.
  TBytes expected(256, 0);
  test::Put(expected, 0, std::string("BIGF\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10", 16));
  EXPECT_EQ(test::ReadBytes(Path()), expected);
}

TEST_F(BigTest, LoadDirectoryReadsHeaderAndRecords) {
  const TBytes file =
      test::BuildBig({{"data/a.fsh", "12345"}, {"b", ""}, {"c:\\x", "xyz"}}, "BIG4");
  const auto big = Open(file);
  EXPECT_EQ(big->Magic, "BIG4");
  EXPECT_EQ(big->Count, 3);
  EXPECT_EQ(big->ArchiveSize, file.size());
  // Each record takes 8 bytes plus the name and its zero byte, after the 16-byte header: 10 + 9, 1
  // + 9 and 4 + 9 (c:\x is four characters).
  EXPECT_EQ(big->HeaderLength, 16u + 19 + 10 + 13);
  // Data starts on 256-byte boundaries and the empty entry takes no room, so b and c share offset
  // 512.
  const std::vector<TBigEntry> expected = {
      {"data/a.fsh", 256, 5}, {"b", 512, 0}, {"c:\\x", 512, 3}};
  EXPECT_EQ(big->Entries, expected);
  EXPECT_TRUE(events_.Events.empty());
}

TEST_F(BigTest, OffsetZeroTakesTheNextOffsetOrTheFileSize) {
  TBytes file = test::BuildBigRaw({{"a", 0, 4}, {"b", 512, 4}, {"c", 0, 4}, {"d", 0, 0}}, 1000);
  const auto big = Open(file);
  EXPECT_EQ(big->Entries[0].Offset, 512);
  // A zero offset takes the next non-zero offset after it, or the archive size 1000 when none
  // follows. The expected messages run from the last entry to the first.
  EXPECT_EQ(big->Entries[2].Offset, 1000);
  EXPECT_EQ(big->Entries[3].Offset, 1000);
  const std::string f = Path();
  EXPECT_EQ(events_.Events, (std::vector<std::string>{"2:File offset corrected for d in " + f,
                                                      "2:File offset corrected for c in " + f,
                                                      "2:File offset corrected for a in " + f}));
}

// Damaged or foreign files are refused before anything large is allocated, with
// a message that names the file; the object is left without a stream.
TEST_F(BigTest, UnreadableArchivesAreRefused) {
  const auto withCount = [](std::uint32_t count) {
    TBytes b = test::BuildBig({{"a", "1"}});
    // The record count is written high byte first at bytes 8 to 11.
    b[8] = static_cast<std::uint8_t>(count >> 24);
    b[9] = static_cast<std::uint8_t>(count >> 16);
    b[10] = static_cast<std::uint8_t>(count >> 8);
    b[11] = static_cast<std::uint8_t>(count);
    return b;
  };
  const auto unterminated = [] {
    TBytes b = test::BuildBigRaw({}, 16);
    b[11] = 1;                               // one record
    test::Put(b, 16, std::string(8, '\0'));  // offset and size
    test::Put(b, 24, std::string(40, 'n'));  // a name that runs to the end of the file
    return b;
  };
  const struct {
    const char* what;
    TBytes bytes;
    std::string message;
  } cases[] = {
      {"other magic",
       [] {
         auto b = test::BuildBig({});
         b[3] = 'X';
         return b;
       }(),
       " is not a regular .big file"},
      {"shorter than a magic", TBytes{'B', 'I', 'G'}, " is not a regular .big file"},
      {"header cut short", TBytes{'B', 'I', 'G', 'F', 0, 0}, " cannot be read"},
      {"count the file cannot hold", withCount(0xFFFFFFFF), " cannot be read"},
      {"name without its zero byte", unterminated(), " cannot be read"},
  };
  for (const auto& c : cases) {
    test::WriteBytes(Path(), c.bytes);
    TfifaBIG big(Path(), "fifa07");
    try {
      big.LoadDirectory();
      ADD_FAILURE() << c.what;
    } catch (const EQuarvelError& e) {
      const std::string message = e.what();
      // rfind at 0 tests that the message starts with the archive path.
      EXPECT_EQ(message.rfind(Path() + c.message, 0), 0u) << c.what << ": " << message;
    }
    EXPECT_EQ(big.Stream, nullptr) << c.what;
    EXPECT_TRUE(big.Entries.empty()) << c.what;
  }
}

// The header length is only a hint: a directory longer than announced is read on.
TEST_F(BigTest, LongDirectoryBeyondTheAnnouncedLengthIsRead) {
  const std::string longName(200000, 'n');
  TBytes file = test::BuildBig({{longName + "1", "x"}, {longName + "2", "y"}});
  // Bytes 12 to 15 now announce a 16-byte header, far short of the two 200000-character names.
  file[12] = file[13] = file[14] = 0;
  file[15] = 16;
  const auto big = Open(file);
  ASSERT_EQ(big->Entries.size(), 2u);
  EXPECT_EQ(big->Entries[1].Name, longName + "2");
}

TEST_F(BigTest, NameForms) {
  const struct {
    const char* entry;
    const char* file;
  } cases[] = {
      {"data/x.fsh", "data[slash]x.fsh"},
      {"a\\b:c/d", "a[backslash]b[colon]c[slash]d"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TfifaBIG::EntryNameToFileName(c.entry), c.file);
    EXPECT_EQ(TfifaBIG::FileNameToEntryName(c.file), c.entry);
  }
  // Only the lower-case bracket forms are mapped back.
  EXPECT_EQ(TfifaBIG::FileNameToEntryName("[SLASH]"), "[SLASH]");
}

TEST_F(BigTest, IndexOfComparesExactlyAndTheFirstMatchWins) {
  const auto big = Open(test::BuildBig({{"data/x.fsh", "1"}, {"y", "2"}, {"data/x.fsh", "3"}}));
  // Either name form finds the entry and case matters. The duplicate at index 2 is never returned.
  EXPECT_EQ(big->IndexOf("data[slash]x.fsh"), 0);
  EXPECT_EQ(big->IndexOf("data/x.fsh"), 0);
  EXPECT_EQ(big->IndexOf("Data[slash]X.fsh"), -1);
  EXPECT_EQ(big->IndexOf("y"), 1);
  EXPECT_EQ(big->IndexOf("z"), -1);
}

TEST_F(BigTest, WriteBhRepeatsOffsetsAndSizes) {
  const auto big = Open(test::BuildBig({{"a", "1"}, {"b", std::string(300, 'b')}, {"c", ""}}));
  big->WriteBh(dir_ / "zdata_00.bh");
  // 40 bytes: a 16-byte header and 8 bytes of offset and size for each of the three entries, with
  // no names.
  const TBytes expected = {'B', 'I', 'N', 'F', 40, 0, 0, 0, 0, 0, 0, 3,    0, 0, 0, 40, 0, 0, 1, 0,
                           0,   0,   0,   1,   0,  0, 2, 0, 0, 0, 1, 0x2C, 0, 0, 4, 0,  0, 0, 0, 0};
  EXPECT_EQ(test::ReadBytes(dir_ / "zdata_00.bh"), expected);
  // No temporary file is left behind.
  EXPECT_TRUE(dir_.TempFiles().empty());
}

TEST_F(BigTest, ExtractWritesTheStoredBytesUnderTheFileNameForm) {
  const std::string packed = [] {
    const auto p = Compress(std::vector<std::uint8_t>(1000, 'q'));
    return std::string(p.begin(), p.end());
  }();
  const auto big = Open(test::BuildBig({{"data/a.fsh", "abc"}, {"empty", ""}, {"p", packed}}));
  std::filesystem::create_directory(dir_ / "out");
  // With false, the stored bytes are written as they are, compressed ones included.
  big->ExtractAll(dir_ / "out", false);
  EXPECT_EQ(test::ReadFile(dir_ / "out/data[slash]a.fsh"), "abc");
  EXPECT_TRUE(test::Exists(dir_ / "out/empty"));
  EXPECT_EQ(test::ReadFile(dir_ / "out/empty"), "");
  EXPECT_EQ(test::ReadFile(dir_ / "out/p"), packed);

  // A given file name is used in its file-name form too, so it stays in the directory;
  // decompression changes only compressed data.
  big->Extract(2, dir_ / "out", "../p", true);
  EXPECT_EQ(test::ReadFile(dir_ / "out/..[slash]p"), std::string(1000, 'q'));
  big->Extract(0, dir_ / "out", "", true);
  EXPECT_EQ(test::ReadFile(dir_ / "out/data[slash]a.fsh"), "abc");

  // An existing read-only target is replaced.
  test::MakeReadOnly(dir_ / "out/empty");
  // A given file name replaces the entry name, so entry 0 is written over the read-only file.
  big->Extract(0, dir_ / "out", "empty", false);
  EXPECT_EQ(test::ReadFile(dir_ / "out/empty"), "abc");
}

TEST_F(BigTest, ExtractRefusesNamesAndPositionsThatAreNotValid) {
  const auto big = Open(test::BuildBig({{"..", "1"},
                                        {"a\x01"
                                         "b",
                                         "2"},
                                        {"ok", "3"},
                                        {".", "4"}}));
  std::filesystem::create_directory(dir_ / "out");
  // Links may need a privilege (Windows); without one the link case is left out.
  std::error_code noLinks;
  std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "out/link", noLinks);
  // Refused cases: the entry names "..", one with a control byte and "."; the given names "." and
  // an existing link; and the indexes -1 and 4, past the end.
  const struct {
    std::int32_t index;
    const char* fileName;
  } cases[] = {{0, ""}, {1, ""}, {3, ""}, {2, "."}, {2, "link"}, {-1, ""}, {4, ""}};
  for (const auto& c : cases) {
    if (noLinks && std::string(c.fileName) == "link") continue;
    EXPECT_THROW(big->Extract(c.index, dir_ / "out", c.fileName, false), EQuarvelError)
        << c.index << " " << c.fileName;
  }
  // Unpacking all skips the refused entries and extracts the others.
  EXPECT_EQ(big->ExtractAll(dir_ / "out", false), 3u);
  EXPECT_EQ(test::ReadFile(dir_ / "out/ok"), "3");
  // Nothing is written through the link.
  EXPECT_FALSE(test::Exists(dir_ / "elsewhere"));
  std::filesystem::remove(dir_ / "out/link");
  std::filesystem::remove(dir_ / "out/ok");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
}

TEST_F(BigTest, FatEntriesTakeSizeAndCompressionFromTheData) {
  // A five-byte header as the reference encoder writes it: 0x10 0xFB, then the length 0x895440 =
  // 9000000, high byte first.
  const std::string declared9000000(
      "\x10\xFB\x89\x54\x40"
      "rest",
      9);
  const auto big = Open(test::BuildBig({{"data/a.o", declared9000000},
                                        {"short", "\x10\xFB\x01"},
                                        {"raw", "hello"},
                                        {"setplays.big", declared9000000}}));
  // short is too short for that header and counts as raw data of 3 bytes. setplays.big, at index
  // 3, is left to the override case below.
  const struct {
    std::int32_t index;
    std::int32_t size;
    std::uint8_t compressed;
  } cases[] = {{0, 9000000, 1}, {1, 3, 0}, {2, 5, 0}};
  for (const auto& c : cases) {
    TFatEntry e;
    e.BigNumber = 9;
    big->MakeFatEntry(c.index, e);
    EXPECT_EQ(e.Size, c.size) << c.index;
    EXPECT_EQ(e.Compressed, c.compressed) << c.index;
    EXPECT_EQ(e.FileIndex, c.index);
    // MakeFatEntry overwrites BigNumber with 0, whatever the caller set.
    EXPECT_EQ(e.BigNumber, 0);
    EXPECT_EQ(e.Hash(), FatNameHash(big->Entries[static_cast<std::size_t>(c.index)].Name));
  }

  // The built-in table's exceptions: a size other than 0 and a compression other than 3 win.
  const TFatExceptionLookup lookup = [](const std::string& name, const std::string& codename) {
    EXPECT_EQ(codename, "fm06");
    if (name == "setplays.big") return TFatOverride{18591, 0};
    if (name == "raw") return TFatOverride{0, 1};
    return TFatOverride{};
  };
  TFatEntry e;
  // The size 18591 overrides the declared 9000000, and the compression 0 overrides 1.
  big->MakeFatEntry(3, e, "fm06", lookup);
  EXPECT_EQ(e.Size, 18591);
  EXPECT_EQ(e.Compressed, 0);
  // A size of 0 keeps the data's size 5, while the compression 1 wins over raw.
  big->MakeFatEntry(2, e, "fm06", lookup);
  EXPECT_EQ(e.Size, 5);
  EXPECT_EQ(e.Compressed, 1);
  // GetEntryInfo takes no lookup and reports the data as it is.
  big->GetEntryInfo(3, e);
  EXPECT_EQ(e.Size, 9000000);
  EXPECT_EQ(e.Compressed, 1);
}

TEST_F(BigTest, CompressedArchiveIsPlainWhileOpenAndCompressedAgainAfter) {
  const TBytes plain = test::BuildBig({{"a", "alpha"}, {"b", std::string(700, 'b')}});
  const TBytes packed = Compress(plain);
  test::WriteBytes(Path(), packed);
  {
    TfifaBIG big(Path(), "fifa07");
    // Loading a compressed archive decompresses the file in place for as long as the object lives.
    big.LoadDirectory();
    EXPECT_TRUE(big.WasCompressed);
    EXPECT_EQ(test::ReadBytes(Path()), plain);
    EXPECT_EQ(big.Entries.size(), 2u);
  }
  // Destruction compresses the file again, to bytes that decompress to the plain archive.
  EXPECT_TRUE(IsCompressedFile(Path()));
  const TBytes now = test::ReadBytes(Path());
  EXPECT_EQ(Decompress(now.data(), now.size()), plain);
}

}  // namespace
}  // namespace qvl
