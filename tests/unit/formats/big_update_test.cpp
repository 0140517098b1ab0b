/*
 * Tests how TfifaBIG rewrites a BIG archive on disk when entries are replaced, deleted or added,
 * when the archive is made over, and when writes fail partway. The fixture's Open writes the
 * bytes, loads the directory and only then attaches the event recorder. Apply asks PlanChanges for
 * a dry run's figures before calling ApplyChanges with memory streams. ExpectPlanHeld checks those
 * figures against the events and the file left on disk, and ExpectConsistent checks the object
 * against a fresh parse of that file. The fault tests first count each kind of operation in an
 * unarmed run, then fail each occurrence in turn and require the old bytes, no temporary file and
 * a working retry.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "formats/big.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "support/archive_builder.h"
#include "support/format_test_env.h"

namespace qvl {
namespace {

namespace faults = platform::faults;
using test::TBigFile;
using test::TBigRecord;
using test::TBytes;

// Filler of n copies of c; the tests tell entries apart by their fill character.
std::string Bytes(char c, std::size_t n) { return std::string(n, c); }

// The standard archive: a 250-byte name makes the directory 295 bytes, so the
// data start at 512. L at 512 (100 bytes, space 256), b at 768 (300 bytes,
// space 512), c at 1280 (50 bytes); 1536 bytes in all.
const std::string L = Bytes('l', 250);
// Sizes chosen against the standard layout: A can grow in place up to its 256-byte space, B up to
// 512 bytes (768 to 1280), and C is last, so it can grow past the end of the file.
const std::string A = Bytes('1', 100), B = Bytes('2', 300), C = Bytes('3', 50);
TBytes Standard() { return test::BuildBig({{L, A}, {"b", B}, {"c", C}}); }
TBytes StandardBig4() { return test::BuildBig({{L, A}, {"b", B}, {"c", C}}, "BIG4"); }
TBytes StandardUnalignedEnd() {
  TBytes b = Standard();
  // 1280 + 50 = 1330, so the file ends inside c's 256-byte block instead of on a boundary.
  b.resize(1280 + 50);
  return b;
}
// With no records, added data start at 256, as the "add to an empty archive" case expects.
TBytes Empty() { return test::BuildBig({}); }

// Archives of other tools.
// Data out of directory order: b lies before a.
TBytes OutOfOrder() {
  // Records are name, offset and size, as in TBigRecord; here b's data at 512 come before a's at
  // 768, so b's room runs only to 768.
  TBytes f = test::BuildBigRaw({{"a", 768, 300}, {"b", 512, 100}, {"c", 1280, 50}}, 1536);
  test::Put(f, 768, Bytes('a', 300));
  test::Put(f, 512, Bytes('b', 100));
  test::Put(f, 1280, Bytes('c', 50));
  return f;
}
// The last record's data lie before another entry's.
TBytes LastRecordFirstInFile() {
  // b is the last record but its data end at 612, before a's at 768, so growing b would run into
  // a.
  TBytes f = test::BuildBigRaw({{"a", 768, 300}, {"b", 512, 100}}, 1280);
  test::Put(f, 768, Bytes('a', 300));
  test::Put(f, 512, Bytes('b', 100));
  return f;
}
// a's data run into b's.
TBytes Overlapping() {
  // a claims 512..811 but only 256 bytes of its fill are written, so its last 44 bytes are b's
  // first 44 bytes at 768.
  TBytes f = test::BuildBigRaw({{"a", 512, 300}, {"b", 768, 100}}, 1024);
  test::Put(f, 512, Bytes('a', 256));
  test::Put(f, 768, Bytes('b', 100));
  return f;
}
// b claims data past the end of the file.
TBytes PastTheEnd() {
  // b claims 512 + 5000 = 5512 bytes, far beyond the 768-byte file.
  TBytes f = test::BuildBigRaw({{"a", 256, 10}, {"b", 512, 5000}}, 768);
  test::Put(f, 256, Bytes('a', 10));
  return f;
}
// The last entry claims data far past the end: written in place it would leave a
// hole of 256 MiB.
TBytes FarPastTheEnd() {
  // 1 << 28 is 268435456, the 256 MiB from the comment above.
  TBytes f = test::BuildBigRaw({{"a", 256, 10}, {"b", 1u << 28, 5}}, 512);
  test::Put(f, 256, Bytes('a', 10));
  return f;
}
// a's data lie inside the directory.
TBytes InsideTheDirectory() {
  // a's 10 bytes at offset 20 are directory bytes, so its content is whatever the directory holds
  // there.
  TBytes f = test::BuildBigRaw({{"a", 20, 10}, {"b", 256, 10}}, 512);
  test::Put(f, 256, Bytes('b', 10));
  return f;
}

// One requested change to the entry at position Index in Entries.
struct TChange {
  std::int32_t Index;
  std::optional<std::string> Data;  // none: delete
};
// The "add two" case shows the form: "d[slash]n1" is stored as the record name "d/n1".
struct TAdd {
  std::string Name;  // in file-name form
  std::string Data;
};

class BigUpdateTest : public ::testing::Test {
 protected:
  // Disarming here keeps a fault armed by a failed assertion from reaching the next test.
  void TearDown() override { faults::Disarm(); }
  std::string Path() const { return dir_ / "x.big"; }

  // Events are cleared and Eventer is attached only after LoadDirectory, so the recorder holds
  // only what the later update reports.
  std::unique_ptr<TfifaBIG> Open(const TBytes& bytes) {
    test::WriteBytes(Path(), bytes);
    events_.Events.clear();
    auto big = std::make_unique<TfifaBIG>(Path(), "fifa07");
    big->LoadDirectory();
    big->Eventer = &events_.Eventer;
    return big;
  }

  // Applies the changes with streams that live as long as the call, and returns
  // what PlanChanges said of the same changes beforehand (a dry run's figures).
  static TChangePlan Apply(TfifaBIG& big, const std::vector<TChange>& changes,
                           const std::vector<TAdd>& adds) {
    // The memory streams must outlive ApplyChanges because only raw pointers are passed to it;
    // owned frees them when Apply returns.
    std::vector<std::unique_ptr<platform::TMemoryStream>> owned;
    const auto stream = [&](const std::string& data) {
      owned.push_back(std::make_unique<platform::TMemoryStream>(TBytes(data.begin(), data.end())));
      // With the position at the end, code that read without seeking back to zero would see no
      // data and write empty entries.
      owned.back()->Seek(static_cast<std::int64_t>(data.size()));  // read from the start anyway
      return owned.back().get();
    };
    // indices and streams run in parallel; a null stream asks for a deletion.
    std::vector<std::int32_t> indices;
    std::vector<platform::TStream*> streams;
    for (const auto& c : changes) {
      indices.push_back(c.Index);
      streams.push_back(c.Data ? stream(*c.Data) : nullptr);
    }
    std::vector<std::string> names;
    std::vector<platform::TStream*> addStreams;
    for (const auto& a : adds) {
      names.push_back(a.Name);
      addStreams.push_back(stream(a.Data));
    }
    TChangePlan plan;
    bool planned = true;
    // A refusal by PlanChanges is only recorded here, so ApplyChanges still runs. If ApplyChanges
    // also throws, the exception leaves Apply before the EXPECT below, so the refused cases are
    // not flagged.
    try {
      plan = big.PlanChanges(indices, streams, names, addStreams, big.Stream->Size());
    } catch (const EQuarvelError&) {
      planned = false;
    }
    big.ApplyChanges(indices, streams, names, addStreams);
    EXPECT_TRUE(planned) << "PlanChanges refused what ApplyChanges did";
    return plan;
  }

  // The plan told how the archive would be written and how large it would be.
  void ExpectPlanHeld(const TChangePlan& plan, const std::string& what) {
    // The actual mode is read from the events: the whole-rewrite message wins over the temporary
    // file's announcement, and neither means the archive was changed in place.
    bool rebuilt = false, whole = false;
    for (const std::string& e : events_.Events) {
      rebuilt = rebuilt || e == "1:Creating temporary file for " + Path();
      whole = whole || e.ends_with("it is rewritten whole");
    }
    EXPECT_EQ(plan.Mode, whole     ? TChangePlan::kRewriteWhole
                         : rebuilt ? TChangePlan::kRebuild
                                   : TChangePlan::kInPlace)
        << what;
    // NewSize must equal the length of the file actually left on disk.
    EXPECT_EQ(plan.NewSize, static_cast<std::int64_t>(test::ReadBytes(Path()).size())) << what;
    if (plan.Mode != TChangePlan::kInPlace) {
      // A rebuild or whole rewrite writes every byte of the new file; an in-place change writes
      // only what changed, which the gap-fill test checks.
      EXPECT_EQ(plan.BytesWritten, plan.NewSize) << what;
    }
  }

  // The file on disk, the object and a fresh reader agree.
  void ExpectConsistent(const TfifaBIG& big, const std::string& what) {
    const TBytes now = test::ReadBytes(Path());
    const test::TBigContent c = test::ReadBig(now);
    // The size the header records must match the real file length.
    EXPECT_EQ(c.ArchiveSize, now.size()) << what;
    // ASSERT stops this check before the loop below could index past the shorter list.
    ASSERT_EQ(big.Entries.size(), c.Records.size()) << what;
    EXPECT_EQ(big.Count, static_cast<std::int32_t>(c.Records.size())) << what;
    for (std::size_t i = 0; i < c.Records.size(); ++i) {
      EXPECT_EQ(big.Entries[i].Name, c.Records[i].Name) << what;
      EXPECT_EQ(big.Entries[i].Offset, c.Records[i].Offset) << what;
      EXPECT_EQ(big.Entries[i].Size, c.Records[i].Size) << what;
    }
    // Every successful path must remove its temporary file.
    EXPECT_TRUE(dir_.TempFiles().empty()) << what;
  }

  // The announcement contains the archive's path, so the tables write the placeholder "temp" and
  // this replaces it.
  std::vector<std::string> Expand(std::vector<std::string> events) const {
    for (auto& e : events)
      if (e == "temp") e = "1:Creating temporary file for " + Path();
    return events;
  }

  test::TWorkingDir dir_;
  test::TEventRecorder events_;
};

// Where replaced, deleted and added data land.
TEST_F(BigUpdateTest, Layouts) {
  // Worked layouts: 257 bytes exceed L's 256-byte space, so the archive is rebuilt with L at 512,
  // b at 1024 and c at 1536, and 1536 + 50 rounds up to 1792. Deleting L lets the data start at
  // 256: b 256..555, then c at 768, for 1024 bytes. c growing to 1000 stays in place, and 1280 +
  // 1000 = 2280 rounds up to 2304.
  const struct {
    const char* what;
    TBytes (*fixture)();
    std::vector<TChange> changes;
    std::vector<TAdd> adds;
    std::vector<TBigRecord> records;
    std::vector<std::string> data;
    std::size_t fileSize;
    std::vector<std::string> events;  // "temp": the temporary file's announcement
  } cases[] = {
      {"fit",
       Standard,
       {{1, Bytes('B', 400)}},
       {},
       {{L, 512, 100}, {"b", 768, 400}, {"c", 1280, 50}},
       {A, Bytes('B', 400), C},
       1536,
       {"1:In-BIG replacing: b [space: 512, size: 400]"}},
      {"exact fit",
       Standard,
       {{0, Bytes('x', 256)}},
       {},
       {{L, 512, 256}, {"b", 768, 300}, {"c", 1280, 50}},
       {Bytes('x', 256), B, C},
       1536,
       {"1:In-BIG replacing: " + L + " [space: 256, size: 256]"}},
      {"one byte more than the space",
       Standard,
       {{0, Bytes('x', 257)}},
       {},
       {{L, 512, 257}, {"b", 1024, 300}, {"c", 1536, 50}},
       {Bytes('x', 257), B, C},
       1792,
       {"temp", "1:Replacing: " + L}},
      {"last entry grows",
       Standard,
       {{2, Bytes('z', 1000)}},
       {},
       {{L, 512, 100}, {"b", 768, 300}, {"c", 1280, 1000}},
       {A, B, Bytes('z', 1000)},
       2304,
       {"1:In-BIG replacing: c [space: 1024, size: 1000]"}},
      {"delete first",
       Standard,
       {{0, std::nullopt}},
       {},
       {{"b", 256, 300}, {"c", 768, 50}},
       {B, C},
       1024,
       {"temp", "1:Deleting: " + L}},
      {"add two",
       Standard,
       {},
       {{"d[slash]n1", Bytes('n', 10)}, {"d[slash]n2", Bytes('m', 300)}},
       {{L, 512, 100}, {"b", 768, 300}, {"c", 1280, 50}, {"d/n1", 1536, 10}, {"d/n2", 1792, 300}},
       {A, B, C, Bytes('n', 10), Bytes('m', 300)},
       2304,
       {"temp", "1:Adding: d[slash]n1", "1:Adding: d[slash]n2"}},
      {"add after an unaligned end",
       StandardUnalignedEnd,
       {},
       {{"n", "n"}},
       {{L, 512, 100}, {"b", 768, 300}, {"c", 1280, 50}, {"n", 1536, 1}},
       {A, B, C, "n"},
       1792,
       {"temp", "1:Adding: n"}},
      {"add to an empty archive",
       Empty,
       {},
       {{"x", Bytes('x', 10)}, {"y", Bytes('y', 300)}},
       {{"x", 256, 10}, {"y", 512, 300}},
       {Bytes('x', 10), Bytes('y', 300)},
       1024,
       {"temp", "1:Adding: x", "1:Adding: y"}},
      {"empty stream",
       Standard,
       {{1, ""}},
       {},
       {{L, 512, 100}, {"b", 768, 0}, {"c", 1280, 50}},
       {A, "", C},
       1536,
       {"1:In-BIG replacing: b [space: 512, size: 0]"}},
      {"nothing to do",
       Standard,
       {},
       {},
       {{L, 512, 100}, {"b", 768, 300}, {"c", 1280, 50}},
       {A, B, C},
       1536,
       {}},
      {"fit, delete and add in one pass",
       Standard,
       {{1, Bytes('B', 400)}, {0, std::nullopt}},
       {{"n", Bytes('n', 10)}},
       {{"b", 256, 400}, {"c", 768, 50}, {"n", 1024, 10}},
       {Bytes('B', 400), C, Bytes('n', 10)},
       1280,
       {"1:In-BIG replacing: b [space: 512, size: 400]", "temp", "1:Deleting: " + L,
        "1:Adding: n"}},
      {"delete last and add",
       Standard,
       {{2, std::nullopt}},
       {{"n", Bytes('n', 10)}},
       {{L, 512, 100}, {"b", 768, 300}, {"n", 1280, 10}},
       {A, B, Bytes('n', 10)},
       1536,
       {"temp", "1:Deleting: c", "1:Adding: n"}},
      {"BIG4 is kept",
       StandardBig4,
       {{0, std::nullopt}},
       {},
       {{"b", 256, 300}, {"c", 768, 50}},
       {B, C},
       1024,
       {"temp", "1:Deleting: " + L}},
  };
  // Every case starts from a fresh copy of its fixture on disk.
  for (const auto& c : cases) {
    const TBytes original = c.fixture();
    auto big = Open(original);
    const TChangePlan plan = Apply(*big, c.changes, c.adds);
    ExpectPlanHeld(plan, c.what);
    const TBytes now = test::ReadBytes(Path());
    const test::TBigContent content = test::ReadBig(now);
    // The rewritten archive keeps the original's magic, which the BIG4 case checks.
    EXPECT_EQ(content.Magic, test::ReadBig(original).Magic) << c.what;
    EXPECT_EQ(content.Records, c.records) << c.what;
    EXPECT_EQ(content.Data, c.data) << c.what;
    EXPECT_EQ(now.size(), c.fileSize) << c.what;
    EXPECT_EQ(events_.Events, Expand(c.events)) << c.what;
    ExpectConsistent(*big, c.what);
    // With nothing to do, the file must stay byte-for-byte the same.
    if (c.changes.empty() && c.adds.empty()) {
      EXPECT_EQ(now, original) << c.what;
    }
  }
}

// Zero bytes fill an in-place replacement's space, at most 131071 of them.
TEST_F(BigUpdateTest, InPlaceGapFillStopsAfter131071Bytes) {
  // a's space runs from 256 to b's data at 256 + 200192, far more than the zero fill writes.
  TBytes f = test::BuildBigRaw({{"a", 256, 10}, {"b", 256 + 200192, 5}}, 256 + 200192 + 256);
  // 0xEE marks the bytes the zero fill never reaches.
  test::Put(f, 256, Bytes('\xEE', 200192));
  auto big = Open(f);
  const TChangePlan plan = Apply(*big, {{0, "x"}}, {});
  EXPECT_EQ(events_.Events,
            std::vector<std::string>{"1:In-BIG replacing: a [space: 200192, size: 1]"});
  // One byte of data, the zero bytes after it, and the one size field that changed.
  EXPECT_EQ(plan.Mode, TChangePlan::kInPlace);
  // 1 + 131071 + 1 = 131073 bytes written.
  EXPECT_EQ(plan.BytesWritten, 1 + 131071 + 1);
  const TBytes now = test::ReadBytes(Path());
  // The last zero is at 256 + 1 + 131070 = 131327; byte 131328 still holds the old 0xEE.
  EXPECT_EQ(now[256], 'x');
  EXPECT_EQ(now[256 + 1 + 131070], 0);
  EXPECT_EQ(now[256 + 1 + 131071], 0xEE);
  // An in-place change must not alter the file's length.
  EXPECT_EQ(now.size(), f.size());
}

// Archives that other tools made: no write may reach another entry's data.
TEST_F(BigUpdateTest, ForeignLayoutsNeverLoseData) {
  // In OutOfOrder, b's data start at 512 and the next data in file order, a's, start at 768, so b
  // has 256 bytes of room: 256 bytes fit in place and 257 do not.
  const struct {
    const char* what;
    TBytes (*fixture)();
    std::vector<TChange> changes;
    std::vector<TBigFile> expected;  // empty: refused
    bool inPlace;
  } cases[] = {
      {"room up to the next data in file order",
       OutOfOrder,
       {{1, Bytes('B', 256)}},
       {{"a", Bytes('a', 300)}, {"b", Bytes('B', 256)}, {"c", Bytes('c', 50)}},
       true},
      {"larger than that room",
       OutOfOrder,
       {{1, Bytes('B', 257)}},
       {{"a", Bytes('a', 300)}, {"b", Bytes('B', 257)}, {"c", Bytes('c', 50)}},
       false},
      {"last record, not last data",
       LastRecordFirstInFile,
       {{1, Bytes('B', 600)}},
       {{"a", Bytes('a', 300)}, {"b", Bytes('B', 600)}},
       false},
      {"entry whose start another entry's data cover",
       Overlapping,
       {{1, "x"}},
       {{"a", Bytes('a', 256) + Bytes('b', 44)}, {"b", "x"}},
       false},
      {"entry before overlapping data",
       Overlapping,
       {{0, "x"}},
       {{"a", "x"}, {"b", Bytes('b', 100)}},
       true},
      {"deleting the entry past the end",
       PastTheEnd,
       {{1, std::nullopt}},
       {{"a", Bytes('a', 10)}},
       false},
      {"keeping an entry past the end", PastTheEnd, {{0, Bytes('A', 300)}}, {}, false},
      {"replacing an entry far past the end",
       FarPastTheEnd,
       {{1, "x"}},
       {{"a", Bytes('a', 10)}, {"b", "x"}},
       false},
      {"data inside the directory",
       InsideTheDirectory,
       {{1, "x"}},
       {{"a", std::string("\0\0\0\x0A"
                          "a\0\0\0\x01\0",
                          10)},
        {"b", "x"}},
       false},
      {"position -1", Standard, {{-1, "x"}}, {}, false},
      {"position past the directory", Standard, {{3, "x"}}, {}, false},
      {"position given twice", Standard, {{1, "x"}, {1, std::nullopt}}, {}, false},
  };
  for (const auto& c : cases) {
    const TBytes original = c.fixture();
    auto big = Open(original);
    // Entries are captured here so a refusal can be shown to leave the object unchanged.
    const std::vector<TBigEntry> before = big->Entries;
    if (c.expected.empty()) {
      // A refused change must leave the file, the object's entries and the directory exactly as
      // they were.
      EXPECT_THROW(Apply(*big, c.changes, {}), EQuarvelError) << c.what;
      EXPECT_EQ(test::ReadBytes(Path()), original) << c.what;
      EXPECT_EQ(big->Entries, before) << c.what;
      EXPECT_TRUE(dir_.TempFiles().empty()) << c.what;
      continue;
    }
    const TChangePlan plan = Apply(*big, c.changes, {});
    ExpectPlanHeld(plan, c.what);
    EXPECT_EQ(test::FilesOf(test::ReadBytes(Path())), c.expected) << c.what;
    // The 4096-byte bound shows that replacing b in FarPastTheEnd moves it instead of writing at 1
    // << 28 and leaving the 256 MiB hole.
    EXPECT_LE(test::ReadBytes(Path()).size(), original.size() + 4096) << c.what;
    ExpectConsistent(*big, c.what);
    // A change counts as in place only when its single event is an "In-BIG" replacement.
    const bool inPlace = events_.Events.size() == 1 && events_.Events[0].starts_with("1:In-BIG");
    EXPECT_EQ(inPlace, c.inPlace) << c.what;
  }
}

// Makeover packs the entries in directory order at 256-byte boundaries. In "gaps", a moves to 256,
// and the empty e and then b share 512 because e takes no space. In "out of order", a ends at 556,
// so b goes to 768, ends at 868, and c goes to 1024.
TEST_F(BigUpdateTest, MakeoverClosesGapsAndIsIdempotent) {
  const struct {
    const char* what;
    TBytes (*fixture)();
    std::vector<TBigRecord> records;
  } cases[] = {
      {"gaps",
       [] {
         TBytes f = test::BuildBigRaw({{"a", 1024, 10}, {"e", 2048, 0}, {"b", 4096, 300}}, 5000);
         test::Put(f, 1024, Bytes('a', 10));
         test::Put(f, 4096, Bytes('b', 300));
         return f;
       },
       {{"a", 256, 10}, {"e", 512, 0}, {"b", 512, 300}}},
      {"out of order", OutOfOrder, {{"a", 256, 300}, {"b", 768, 100}, {"c", 1024, 50}}},
      {"empty", Empty, {}},
  };
  for (const auto& c : cases) {
    const TBytes original = c.fixture();
    auto big = Open(original);
    // PlanMakeover returns the size Makeover will leave, without writing.
    const std::int64_t planned = big->PlanMakeover();  // what a dry run announces
    big->Makeover();
    const TBytes once = test::ReadBytes(Path());
    EXPECT_EQ(planned, static_cast<std::int64_t>(once.size())) << c.what;
    EXPECT_EQ(test::ReadBig(once).Records, c.records) << c.what;
    // The entries' names and contents survive the move.
    EXPECT_EQ(test::FilesOf(once), test::FilesOf(original)) << c.what;
    ExpectConsistent(*big, c.what);
    // A second makeover must produce the same bytes as the first.
    big->Makeover();
    EXPECT_EQ(test::ReadBytes(Path()), once) << c.what;
  }
  // An entry claiming data past the end makes both the plan and the makeover refuse, leaving the
  // file untouched.
  auto big = Open(PastTheEnd());
  EXPECT_THROW(big->PlanMakeover(), EQuarvelError);
  EXPECT_THROW(big->Makeover(), EQuarvelError);
  EXPECT_EQ(test::ReadBytes(Path()), PastTheEnd());
}

// A rebuilt archive keeps who may read and write it (POSIX: its mode bits; Windows:
// its hidden and system attributes), as a file replaced in place would.
TEST_F(BigUpdateTest, ARebuildKeepsTheArchivesPermissions) {
  // 0640 grants the owner read and write and the group read.
  const std::int64_t mode = test::WindowsUnderTest() ? 0x2 /* hidden */ : 0640;
  auto big = Open(Standard());
  platform::SetFileMode(Path(), mode);
  Apply(*big, {{0, std::nullopt}}, {});  // the deletion rebuilds the archive
  EXPECT_EQ(test::FilesOf(test::ReadBytes(Path())), (std::vector<TBigFile>{{"b", B}, {"c", C}}));
  // The rebuilt file must carry the mode that was set before the rebuild.
  EXPECT_EQ(platform::FileMode(Path()), mode);
}

// A leftover temporary file that cannot be deleted is passed over; one that can is reused.
TEST_F(BigUpdateTest, TemporaryFileNames) {
  auto big = Open(Standard());
  // A deletable leftover named "~tmp" is expected to be taken over under that name.
  test::WriteFile(dir_ / "~tmp", "left over");
  big->CreateTempFile();
  EXPECT_EQ(big->TempName, "~tmp");
  big->Close();

  big = Open(Standard());
  // Held exclusively, "~tmp" cannot be deleted; the read-only "~tmp0" is also passed over, so the
  // next free name is "~tmp1".
  test::WriteFile(dir_ / "~tmp", "held by another run");
  platform::TFileStream held(dir_ / "~tmp", platform::TOpenMode::kReadWrite,
                             platform::TShareMode::kExclusive);
  test::WriteFile(dir_ / "~tmp0", "read-only");
  test::MakeReadOnly(dir_ / "~tmp0");
  big->CreateTempFile();
  EXPECT_EQ(big->TempName, "~tmp1");
  big->Close();
  // Close removes the temporary file it created.
  EXPECT_FALSE(test::Exists(dir_ / "~tmp1"));

  // A whole rebuild next to the held file leaves it alone.
  big = Open(Standard());
  // The rebuild must pick another name and leave the held "~tmp" with its content.
  Apply(*big, {{0, std::nullopt}}, {});
  EXPECT_EQ(test::ReadFile(dir_ / "~tmp"), "held by another run");
  EXPECT_EQ(test::FilesOf(test::ReadBytes(Path())), (std::vector<TBigFile>{{"b", B}, {"c", C}}));
}

// Every failure of a rebuild, at any write, flush, creation or rename, leaves the
// archive with its old bytes, no temporary file, and an object that still
// describes the archive and can try again.
TEST_F(BigUpdateTest, FailedRebuildLeavesTheArchiveAsItWas) {
  const struct {
    const char* what;
    TBytes (*fixture)();
    std::function<void(TfifaBIG&)> operation;
  } operations[] = {
      {"replace, delete and add", Standard,
       [](TfifaBIG& b) {
         // The 70000- and 3000000-byte streams spread the rebuild over many writes, which the
         // assertion below requires.
         Apply(b, {{1, Bytes('B', 400)}, {0, Bytes('x', 70000)}, {2, std::nullopt}},
               {{"n", Bytes('n', 3000000)}});
       }},
      {"whole rewrite", OutOfOrder,
       [](TfifaBIG& b) {
         // As ForeignLayoutsNeverLoseData shows, 257 bytes do not fit in b's 256 bytes of room
         // here, so this cannot be done in place.
         Apply(b, {{1, Bytes('B', 257)}}, {});
       }},
      {"makeover", OutOfOrder, [](TfifaBIG& b) { b.Makeover(); }},
  };
  const faults::Op ops[] = {faults::Op::kWrite, faults::Op::kDiskFull, faults::Op::kSync,
                            faults::Op::kCreate, faults::Op::kRename};
  for (const auto& o : operations) {
    const TBytes original = o.fixture();
    auto big = Open(original);
    // Disarmed first, so this run completes and only counts each kind of operation.
    faults::Disarm();
    o.operation(*big);
    const TBytes done = test::ReadBytes(Path());
    int counts[5];
    // The counts from the clean run bound how many occurrences of each operation the loop below
    // fails.
    for (const auto op : ops) counts[static_cast<int>(op)] = faults::Count(op);
    ASSERT_GT(counts[static_cast<int>(faults::Op::kWrite)], 3) << o.what;

    for (const auto op : ops) {
      // Fails the n-th occurrence of op, for every occurrence the clean run made.
      for (int n = 1; n <= counts[static_cast<int>(op)]; ++n) {
        const std::string what = std::string(o.what) + " op " +
                                 std::to_string(static_cast<int>(op)) + " #" + std::to_string(n);
        // Dropping the old object before Open lets Open overwrite the file with the original
        // bytes.
        big.reset();  // releases the archive
        big = Open(original);
        const std::vector<TBigEntry> before = big->Entries;
        faults::Arm(op, n);
        EXPECT_THROW(o.operation(*big), EQuarvelError) << what;
        faults::Disarm();
        // After the failure, the old bytes, the old entries and the absence of temporary files
        // must all hold.
        EXPECT_EQ(test::ReadBytes(Path()), original) << what;
        EXPECT_EQ(big->Entries, before) << what;
        EXPECT_TRUE(dir_.TempFiles().empty()) << what;
        // The retry on the same object must give exactly what the clean run gave.
        o.operation(*big);
        EXPECT_EQ(test::ReadBytes(Path()), done) << what;
      }
    }
  }
}

// An interrupted in-place replacement cannot be undone, but it never reaches
// another entry's data and never writes the directory before the data.
TEST_F(BigUpdateTest, FailedInPlaceReplacementKeepsOtherEntriesAndTheOldDirectory) {
  // Both changes fit without a rebuild: b's 400 bytes fit its 512-byte space and c, the last
  // entry, grows past the end.
  const auto operation = [](TfifaBIG& b) {
    Apply(b, {{1, Bytes('B', 400)}, {2, Bytes('z', 1000)}}, {});
  };
  auto big = Open(Standard());
  faults::Disarm();
  operation(*big);
  // The clean run's counts bound the occurrences failed below.
  const int writes = faults::Count(faults::Op::kWrite);
  const int syncs = faults::Count(faults::Op::kSync);
  const std::vector<TBigRecord> oldRecords = test::ReadBig(Standard()).Records;
  for (const auto& [op, count] :
       {std::pair{faults::Op::kWrite, writes}, std::pair{faults::Op::kSync, syncs}}) {
    for (int n = 1; n <= count; ++n) {
      big.reset();
      big = Open(Standard());
      faults::Arm(op, n);
      EXPECT_THROW(operation(*big), EQuarvelError) << n;
      faults::Disarm();
      const test::TBigContent c = test::ReadBig(test::ReadBytes(Path()));
      // The directory counts as written once the records on disk differ from the old ones.
      const bool directoryWritten = c.Records != oldRecords;
      // Only the final flush comes after the directory.
      EXPECT_EQ(directoryWritten, op == faults::Op::kSync && n == count) << n;
      // L's data must survive every interrupted run untouched.
      EXPECT_EQ(c.Data[0], A) << n;
    }
  }
}

// A new empty archive takes its name only when it is complete: a failure leaves
// an old file as it was and makes no new one.
TEST_F(BigUpdateTest, CreateEmptyPutsOnlyACompleteArchiveInPlace) {
  // Runs once with no file at the path and once over an existing file.
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an old file" : "new");
    if (existed) {
      test::WriteFile(Path(), "old content");
    } else {
      std::remove(Path().c_str());
    }
    for (const auto op :
         {faults::Op::kCreate, faults::Op::kWrite, faults::Op::kSync, faults::Op::kRename}) {
      // Fails the first occurrence of each operation the creation uses.
      faults::Arm(op, 1);
      TfifaBIG big(Path(), "fifa07");
      EXPECT_THROW(big.CreateEmpty(), EQuarvelError);
      faults::Disarm();
      // A failed creation neither creates the file nor removes an old one.
      EXPECT_EQ(test::Exists(Path()), existed);
      if (existed) {
        EXPECT_EQ(test::ReadFile(Path()), "old content");
      }
      EXPECT_TRUE(dir_.TempFiles().empty());
    }
  }
  TfifaBIG big(Path(), "fifa07");
  big.CreateEmpty();
  ExpectConsistent(big, "created");
  // A finished creation must match the builder's empty archive.
  EXPECT_EQ(test::ReadBytes(Path()), test::BuildBig({}));
  EXPECT_FALSE(platform::DeleteFile(Path()));  // held open and locked
}

}  // namespace
}  // namespace qvl
