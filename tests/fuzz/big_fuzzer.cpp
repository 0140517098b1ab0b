// BIG archives from anywhere: the directory is read, every entry is looked up,
// read into memory and turned into a FAT entry, some are extracted into a
// directory of their own, and one set of changes (a replacement, a deletion and
// an addition) is applied. A change either fails and leaves the file exactly as
// it was, or the archive reads back with every entry holding what it should.
// The files lie on the recording platform's in-memory disk.
//
// Input: 4 control bytes, then the archive file.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/big.h"
#include "formats/fat.h"
#include "formats/packed_file.h"
#include "formats/refpack.h"
#include "fuzz/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string scratch;  // the working directory, with a trailing delimiter
constexpr std::size_t kMaxEntriesLookedAt = 64;
constexpr std::int64_t kMaxDataRead = 1 << 20;

// Compressed bytes that declare 1 MiB or more: decoding them only costs time (every
// decoding rule is reached below that), so the harness leaves them undecoded.
bool Huge(const Bytes& bytes) {
  if (!qvl::IsCompressedBuffer(bytes.data(), bytes.size())) return false;
  try {
    return qvl::DeclaredSize(bytes.data(), bytes.size()) >= (std::size_t{1} << 20);
  } catch (const qvl::EQuarvelError&) {
    return false;  // too short to declare a size
  }
}

Bytes ReadAllOf(const std::string& path) {
  const auto& files = qvl::fuzz::Disk().Files;
  const auto it = files.find(path);
  FUZZ_CHECK(it != files.end(), "no file " + path);
  FUZZ_CHECK(it->second.size() < (64u << 20),
             "the archive grew to " + std::to_string(it->second.size()));
  return Bytes(it->second.begin(), it->second.end());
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
  const auto& disk = qvl::fuzz::Disk();
  for (const auto& [path, content] : disk.Files) {
    FUZZ_CHECK(path.rfind(scratch, 0) == 0, "unexpected file " + path);
    const std::string rel = path.substr(scratch.size());
    if (rel == "a.big") continue;
    FUZZ_CHECK(rel.rfind("out/", 0) == 0 && rel.find('/', 4) == std::string::npos,
               "unexpected file " + rel);
  }
  for (const std::string& dir : disk.Directories) {
    if (dir + "/" == scratch || dir == scratch + "out") continue;
    FUZZ_CHECK(scratch.rfind(dir + "/", 0) == 0 || dir == "/", "unexpected directory " + dir);
  }
}

struct TExpected {
  std::string Name;
  bool Known = false;  // data known (inside the file)
  Bytes Data;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = qvl::platform::CurrentDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  fuzz::TInput input(data, size);
  const std::uint8_t replaceAt = input.Byte();
  const std::uint8_t deleteAt = input.Byte();
  const std::uint8_t newSize = input.Byte();
  const std::uint8_t flags = input.Byte();
  const Bytes archive = input.Rest();
  if (Huge(archive)) return 0;
  fuzz::ResetDisk({{scratch + "a.big", std::string(archive.begin(), archive.end())}});
  fuzz::Disk().Directories.insert(scratch + "out");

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
        if (i < 8 && !Huge(expected)) {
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
          big.Extract(static_cast<std::int32_t>(i), scratch + "out", "",
                      (flags & 1) != 0 && !Huge(expected));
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
      if (static_cast<std::int64_t>(i) == r)
        x.Data = replacement;
      else
        x.Known = DataOf(before, big.Entries[i], x.Data);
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
    FUZZ_CHECK(after.size() <= before.size() + replacement.size() + addition.size() +
                                   256 * (count + 4) + 131072,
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
