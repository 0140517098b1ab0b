/*
 * Tests the FAT table and its name hash. The hash is checked against fixed values and against
 * build paths that must alias game paths. TfifaFAT is then created, loaded from bytes made by
 * test::BuildFat, saved and compared byte for byte. Each fixture test works in a fresh
 * test::TWorkingDir; damage is reported either through Eventer or as an EQuarvelError whose
 * message starts with the file path. A platform::faults failure is armed just before Save, and
 * TearDown disarms it so no fault leaks into the next test.
 */
#include "formats/fat.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/faults.h"
#include "support/archive_builder.h"
#include "support/format_test_env.h"

namespace qvl {
namespace {

namespace faults = platform::faults;
using test::TFatRecord;

// Both halves are pinned separately, and FatNameHash must equal the high half shifted into the top
// 32 bits ORed with the low half, so a change to either half or to how they are joined fails here.
TEST(FatNameHashTest, KnownValues) {
  struct {
    const char* name;
    std::uint32_t low;
    std::uint32_t high;
  } const cases[] = {
      {"", 0x0047B8A2, 0xE2},
      {"abc", 0x545C6BC8, 0x28},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FatHashLow(c.name), c.low) << c.name;
    EXPECT_EQ(FatHashHigh(c.name), c.high) << c.name;
    EXPECT_EQ(FatNameHash(c.name), (std::uint64_t{c.high} << 32) | c.low) << c.name;
  }
}

TEST(FatNameHashTest, HighHalfStaysInOneByteForLongNames) {
  // A thousand 0xFF bytes must still leave the high half below 256, however many bytes feed it.
  const std::string name(1000, '\xFF');
  EXPECT_LT(FatHashHigh(name), 256u);
}

TEST(FatNameHashTest, BuildPathsHashAsGamePathsAndNothingElseDoes) {
  struct {
    const char* a;
    const char* b;
    bool same;
  } const cases[] = {
      {"C:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs", true},
      {"C:/FIFA/pc/obj/compressed/script.bin", "data/cmn/be/script.bin", true},
      {"C:/WC-Demo/pc/obj/compressed/gfescene.cs", "data/gfescene.cs", true},
      {"C:/WC-Mainline/pc/obj/compressed/fescene.cs", "data/fescene.cs", true},
      {"c:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs", false},
      {"C:\\FIFA\\pc\\obj\\compressed\\bescene.cs", "data/bescene.cs", false},
      {"x C:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs", false},
      {"ABC", "abc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FatNameHash(c.a) == FatNameHash(c.b), c.same) << c.a << " / " << c.b;
}

class FatTest : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so an armed fault cannot reach the next test.
  void TearDown() override { faults::Disarm(); }
  std::string Path() const { return dir_ / "fifa.fat"; }
  test::TWorkingDir dir_;
  test::TEventRecorder events_;
};

TEST_F(FatTest, CreateNewWritesTheEmptyTableOfOneHundredArchives) {
  TfifaFAT fat(Path());
  // CreateNew needs no existing file; the reload below checks the table it wrote.
  fat.CreateNew();
  EXPECT_EQ(test::ReadBytes(Path()).size(), 1628u);

  TfifaFAT loaded(Path());
  loaded.Load();
  ASSERT_EQ(loaded.BigNames.size(), 100u);
  EXPECT_EQ(loaded.BigNames.front(), "zdata_00.big");
  EXPECT_EQ(loaded.BigNames[42], "zdata_42.big");
  EXPECT_EQ(loaded.BigNames.back(), "zdata_99.big");
  EXPECT_EQ(loaded.EntrySize, 20u);
  EXPECT_EQ(loaded.Count, 0u);
  EXPECT_EQ(loaded.Marker, 0xFFFFFFFFu);
  // CreateNew and test::BuildFat must agree on layout for the same names and no entries.
  EXPECT_EQ(test::ReadBytes(Path()), test::BuildFat(loaded.BigNames, {}, 0));
}

TEST_F(FatTest, SaveReproducesAnIntactTableByteForByte) {
  // The third field lands in Size, the fourth in BigNumber and the fifth in Compressed. The first
  // and third records share a hash, and both must survive Load and Save.
  const std::vector<TFatRecord> records = {{FatNameHash("data/a.fsh"), 0, 1000, 0, 1},
                                           {FatNameHash("data/b.o"), 1, 77, 3, 0},
                                           {FatNameHash("data/a.fsh"), 5, 1, 99, 0}};
  // A 16-byte name has no terminator; 24-byte entries carry 4 bytes the program keeps.
  for (const std::uint32_t entrySize : {20u, 24u}) {
    const test::TBytes original =
        test::BuildFat({"zdata_00.big", "abcdefghijklmnop", "x"}, records, 3, entrySize);
    test::WriteBytes(Path(), original);
    TfifaFAT fat(Path());
    fat.Load();
    ASSERT_EQ(fat.Entries.size(), 3u);
    EXPECT_EQ(fat.BigNames[1], "abcdefghijklmnop");
    EXPECT_EQ(fat.Entries[1].Size, 77);
    EXPECT_EQ(fat.Entries[1].BigNumber, 3);
    EXPECT_EQ(fat.Entries[0].Compressed, 1);
    // Save must reproduce the original bytes for both entry sizes, including the 4 extra bytes of
    // each 24-byte entry.
    fat.Save();
    EXPECT_EQ(test::ReadBytes(Path()), original) << entrySize;
  }
}

TEST_F(FatTest, ShortTableIsCutToTheWholeEntriesPresent) {
  std::vector<TFatRecord> records;
  for (int i = 0; i < 7; ++i) records.push_back({FatNameHash(std::to_string(i)), i, i * 10, 0, 0});
  // The header claims 10 entries while only 7 are written.
  test::TBytes file = test::BuildFat({"zdata_00.big"}, records, 10);
  file.resize(file.size() - 4 + 13);  // the trailer is gone, a partial eighth entry follows
  test::WriteBytes(Path(), file);

  TfifaFAT fat(Path());
  // The cut table is reported as an event rather than thrown, so Load goes on with the whole
  // entries it found.
  fat.Eventer = &events_.Eventer;
  fat.Load();
  EXPECT_EQ(events_.Events, std::vector<std::string>{"2:FAT is slightly damaged... fixing"});
  EXPECT_EQ(fat.Count, 7u);
  EXPECT_EQ(fat.Entries.size(), 7u);
  // After repair, Save writes count 7 and the trailer back, matching a fresh build of the same
  // seven records.
  fat.Save();
  EXPECT_EQ(test::ReadBytes(Path()), test::BuildFat({"zdata_00.big"}, records, 7));
}

TEST_F(FatTest, HugeCountIsCappedByTheFileSize) {
  // A count of 0xFFFFFFFF is capped at what the file's bytes hold, here the single record written.
  test::WriteBytes(Path(), test::BuildFat({"zdata_00.big"}, {{1, 0, 0, 0, 0}}, 0xFFFFFFFF));
  TfifaFAT fat(Path());
  fat.Load();
  EXPECT_EQ(fat.Count, 1u);
}

// Each case must throw EQuarvelError with the path at the start of the message and the given text
// inside it, and must leave Entries empty.
TEST_F(FatTest, MalformedTablesAreRefusedWithTheirName) {
  struct {
    const char* what;
    test::TBytes bytes;
    const char* message;
  } const cases[] = {
      {"magic",
       [] {
         auto b = test::BuildFat({"zdata_00.big"}, {}, 0);
         b[0] = 'X';
         return b;
       }(),
       " is not a valid FAT file"},
      {"entry size above 32", test::BuildFat({"a"}, {}, 0, 33), "entry size 33"},
      {"entry size 0 with entries", test::BuildFat({"a"}, {}, 5, 0), "entry size 0"},
      {"names past the end",
       [] {
         auto b = test::BuildFat({"a"}, {}, 0);
         b[8] = 0xFF;  // BigCount 255: 4080 bytes of names in a 48-byte file
         return b;
       }(),
       "run past the end"},
  };
  for (const auto& c : cases) {
    test::WriteBytes(Path(), c.bytes);
    TfifaFAT fat(Path());
    try {
      fat.Load();
      // Reached only if Load accepted a bad table.
      ADD_FAILURE() << c.what;
    } catch (const EQuarvelError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find(Path()), 0u) << c.what << ": " << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
    // A refused load must not leave a partial entry list behind.
    EXPECT_TRUE(fat.Entries.empty()) << c.what;
  }
}

// IndexOf returns the first index whose HashLow and HashHigh match the name's hash, or -1. The
// duplicate "a" resolves to 0, and the build path added fourth is found under its "data/" alias.
TEST_F(FatTest, IndexOfFindsTheFirstEntryWithTheHash) {
  TfifaFAT fat(Path());
  EXPECT_EQ(fat.IndexOf("anything"), -1);
  TFatEntry e;
  for (const char* name : {"a", "b", "a", "C:/FIFA/pc/obj/compressed/bescene.cs"}) {
    const std::uint64_t h = FatNameHash(name);
    e.HashLow = static_cast<std::uint32_t>(h);
    e.HashHigh = static_cast<std::uint32_t>(h >> 32);
    // AddEntry stores the archive number given (checked as BigNumber 7) and raises Count by one
    // each time.
    fat.AddEntry(7, e);
  }
  EXPECT_EQ(fat.Count, 4u);
  EXPECT_EQ(fat.Entries[3].BigNumber, 7);
  EXPECT_EQ(fat.IndexOf("a"), 0);
  EXPECT_EQ(fat.IndexOf("b"), 1);
  EXPECT_EQ(fat.IndexOf("data/bescene.cs"), 3);
  EXPECT_EQ(fat.IndexOf("c"), -1);
  // Entries added after a lookup are found too, and a cleared table finds nothing.
  e.HashLow = FatHashLow("d");
  e.HashHigh = FatHashHigh("d");
  fat.AddEntry(0, e);
  EXPECT_EQ(fat.IndexOf("d"), 4);
  fat.Clear();
  EXPECT_EQ(fat.IndexOf("a"), -1);
  fat.AddEntry(0, e);
  // After Clear, indices start again from 0.
  EXPECT_EQ(fat.IndexOf("d"), 0);
}

// A failed save leaves the old table and no temporary file.
TEST_F(FatTest, FailedSaveLeavesTheOldTable) {
  // Each case fails the first call of one file operation during Save.
  const test::TBytes original = test::BuildFat({"zdata_00.big"}, {{5, 0, 1, 0, 0}}, 1);
  const struct {
    faults::Op op;
    int nth;
  } cases[] = {{faults::Op::kCreate, 1},
               {faults::Op::kWrite, 1},
               {faults::Op::kDiskFull, 1},
               {faults::Op::kSync, 1},
               {faults::Op::kRename, 1}};
  for (const auto& c : cases) {
    test::WriteBytes(Path(), original);
    TfifaFAT fat(Path());
    fat.Load();
    // Clear makes the table Save would write differ from the file, so any write that reached the
    // file would show in the comparison below.
    fat.Clear();
    faults::Arm(c.op, c.nth);
    EXPECT_THROW(fat.Save(), EQuarvelError) << static_cast<int>(c.op);
    // Disarmed before reading the file back, so the check itself cannot hit the fault.
    faults::Disarm();
    EXPECT_EQ(test::ReadBytes(Path()), original) << static_cast<int>(c.op);
    // Even when the rename is the step that fails, the temporary written before it must be gone.
    EXPECT_TRUE(dir_.TempFiles().empty()) << static_cast<int>(c.op);
  }
}

}  // namespace
}  // namespace qvl
