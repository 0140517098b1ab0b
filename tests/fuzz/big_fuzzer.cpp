// BIG archives from anywhere: the directory is read, every entry is looked up,
// read into memory and turned into a FAT entry, some are extracted into a
// directory of their own, and one set of changes (a replacement, a deletion and
// an addition) is applied. A change either fails and leaves the file exactly as
// it was, or the archive reads back with every entry holding what it should.
//
// Input: 4 control bytes, then the archive file.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/big.h"
#include "formats/fat.h"
#include "formats/refpack.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string scratch;
constexpr std::size_t kMaxEntriesLookedAt = 64;
constexpr std::int64_t kMaxDataRead = 1 << 20;

Bytes ReadAllOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::size_t>(in.tellg());
  FUZZ_CHECK(size < (64u << 20), "the archive grew to " + std::to_string(size));
  Bytes bytes(size);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

void WriteAllTo(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stored bytes of an entry, when they lie inside the file and are not too many.
bool DataOf(const Bytes& file, const qvl::TBigEntry& e, Bytes& data) {
  if (e.Size < 0 || e.Size > kMaxDataRead || e.Offset < 0 ||
      e.Offset + e.Size > static_cast<std::int64_t>(file.size()))
    return false;
  data.assign(file.begin() + e.Offset, file.begin() + e.Offset + e.Size);
  return true;
}

// Nothing but the archive and the extraction directory's plain files may be left.
void CheckScratchHoldsOnlyOurs() {
  for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
    const std::string rel = entry.path().string().substr(scratch.size());
    if (rel == "a.big" || rel == "out") continue;
    FUZZ_CHECK(rel.rfind("out/", 0) == 0 && rel.find('/', 4) == std::string::npos &&
                   entry.is_regular_file() && !entry.is_symlink(),
               "unexpected file " + rel);
  }
}

struct TExpected {
  std::string Name;
  bool Known = false;  // data known (inside the file)
  Bytes Data;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = qvl::fuzz::EnterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  fuzz::TInput input(data, size);
  const std::uint8_t replaceAt = input.Byte();
  const std::uint8_t deleteAt = input.Byte();
  const std::uint8_t newSize = input.Byte();
  const std::uint8_t flags = input.Byte();
  fs::remove_all(scratch + "out");
  fs::create_directory(scratch + "out");
  WriteAllTo(scratch + "a.big", input.Rest());

  {
    TfifaBIG big("a.big", "fifa07");
    try {
      big.LoadDirectory();
    } catch (const EQuarvelError&) {
      CheckScratchHoldsOnlyOurs();
      return 0;
    }
    // What the archive holds now (decompressed on disk when it was compressed).
    const Bytes before = ReadAllOf(scratch + "a.big");
    const std::size_t count = big.Entries.size();
    FUZZ_CHECK(big.Count == static_cast<std::int32_t>(count), "");

    for (std::size_t i = 0; i < count && i < kMaxEntriesLookedAt; ++i) {
      const TBigEntry e = big.Entries[i];
      // Lookup: the first entry of that name.
      if (e.Name.find('[') == std::string::npos) {
        const std::int32_t found = big.IndexOf(TfifaBIG::EntryNameToFileName(e.Name));
        FUZZ_CHECK(found >= 0 && static_cast<std::size_t>(found) <= i &&
                       big.Entries[static_cast<std::size_t>(found)].Name == e.Name,
                   e.Name);
      }
      // Reading into memory, raw and decoded.
      Bytes expected;
      if (DataOf(before, e, expected)) {
        big.SeekToEntry(static_cast<std::int32_t>(i));
        Bytes got(expected.size());
        FUZZ_CHECK(big.Stream->Read(got.data(), got.size()) == got.size() && got == expected, "");
        if (i < 8) {
          big.SeekToEntry(static_cast<std::int32_t>(i));
          platform::TMemoryStream decoded;
          try {
            DecompressStreamTo(*big.Stream, decoded);
          } catch (const EQuarvelError&) {
          }
        }
      }
      TFatEntry fat;
      big.MakeFatEntry(static_cast<std::int32_t>(i), fat);
      FUZZ_CHECK(fat.Hash() == FatNameHash(e.Name) && fat.FileIndex == static_cast<std::int32_t>(i),
                 "");
      // Extraction never leaves the target directory.
      if (i < 8) {
        try {
          big.Extract(static_cast<std::int32_t>(i), scratch + "out", "", (flags & 1) != 0);
        } catch (const EQuarvelError&) {
        }
      }
    }
    CheckScratchHoldsOnlyOurs();
    FUZZ_CHECK(ReadAllOf(scratch + "a.big") == before, "reading changed the archive");

    // One pass of changes.
    std::vector<TExpected> expected;
    std::vector<std::int32_t> indices;
    std::vector<platform::TStream*> streams;
    const Bytes replacement(static_cast<std::size_t>(newSize) * 17 + (flags >> 4), 'R');
    platform::TMemoryStream replacementStream(replacement);
    const Bytes addition(static_cast<std::size_t>(flags) * 3, 'A');
    platform::TMemoryStream additionStream(addition);
    const std::int64_t r = count > 0 ? replaceAt % count : -1;
    const std::int64_t d = count > 1 ? deleteAt % count : -1;
    if (r >= 0) {
      indices.push_back(static_cast<std::int32_t>(r));
      streams.push_back(&replacementStream);
    }
    if (d >= 0 && d != r) {
      indices.push_back(static_cast<std::int32_t>(d));
      streams.push_back(nullptr);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (static_cast<std::int64_t>(i) == d && d != r) continue;
      TExpected x{big.Entries[i].Name, true, {}};
      if (static_cast<std::int64_t>(i) == r) x.Data = replacement;
      else x.Known = DataOf(before, big.Entries[i], x.Data);
      expected.push_back(std::move(x));
    }
    std::vector<std::string> addedNames;
    std::vector<platform::TStream*> addedStreams;
    if ((flags & 2) != 0) {
      addedNames.push_back("added[slash]new.bin");
      addedStreams.push_back(&additionStream);
      expected.push_back({"added/new.bin", true, addition});
    }
    try {
      big.ApplyChanges(indices, streams, addedNames, addedStreams);
    } catch (const EQuarvelError&) {
      FUZZ_CHECK(ReadAllOf(scratch + "a.big") == before, "a failed change altered the archive");
      CheckScratchHoldsOnlyOurs();
      return 0;
    }
    CheckScratchHoldsOnlyOurs();
    big.Close();

    // The result reads back.
    TfifaBIG again("a.big", "fifa07");
    try {
      again.LoadDirectory();
    } catch (const EQuarvelError& e) {
      fuzz::Fail("the changed archive does not read back", e.what());
    }
    const Bytes after = ReadAllOf(scratch + "a.big");
    // Nothing but the new data (each aligned) and the directory can make it grow.
    FUZZ_CHECK(after.size() <= before.size() + replacement.size() + addition.size() + 256 * (count + 4) + 131072,
               "the archive grew from " + std::to_string(before.size()) + " to " +
                   std::to_string(after.size()));
    FUZZ_CHECK(again.Entries.size() == expected.size(), "");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      FUZZ_CHECK(again.Entries[i].Name == expected[i].Name, expected[i].Name);
      if (!expected[i].Known) continue;
      Bytes got;
      FUZZ_CHECK(DataOf(after, again.Entries[i], got) && got == expected[i].Data,
                 "entry " + std::to_string(i) + " " + expected[i].Name);
    }
  }
  CheckScratchHoldsOnlyOurs();
  return 0;
}
