// fifa.fat from anywhere: Load, IndexOf, Save, and Load again gives the same table.
// The files lie on the recording platform's in-memory disk.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/fat.h"
#include "fuzz/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

bool SameEntries(const qvl::TFatEntryAr& a, const qvl::TFatEntryAr& b, std::uint32_t entrySize) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint8_t x[sizeof(qvl::TFatEntry)], y[sizeof(qvl::TFatEntry)];
    std::memcpy(x, &a[i], sizeof x);
    std::memcpy(y, &b[i], sizeof y);
    if (std::memcmp(x, y, entrySize) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  static const std::string fatPath = platform::CurrentDir() + "fifa.fat";
  fuzz::ResetDisk({{fatPath, std::string(reinterpret_cast<const char*>(data), size)}});
  TfifaFAT fat("fifa.fat");
  try {
    fat.Load();
  } catch (const EQuarvelError&) {
    return 0;
  }
  FUZZ_CHECK(fat.Entries.size() == fat.Count && fat.BigNames.size() == fat.BigCount, "");
  FUZZ_CHECK(fat.EntrySize <= sizeof(TFatEntry), "");

  // The hash index gives what a scan from the first entry gives.
  for (const std::string& name : std::vector<std::string>{
           "data/bescene.cs", "C:/FIFA/pc/obj/compressed/bescene.cs", "a", "",
           std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 24))}) {
    const std::int32_t found = fat.IndexOf(name);
    std::int32_t scan = -1;
    const auto hash = FatNameHash(name);
    for (std::size_t i = 0; i < fat.Entries.size() && scan < 0; ++i)
      if (fat.Entries[i].Hash() == hash) scan = static_cast<std::int32_t>(i);
    FUZZ_CHECK(found == scan, name);
  }

  fat.FileName = "copy.fat";
  try {
    fat.Save();
  } catch (const EQuarvelError&) {
    // Only a name longer than 16 bytes cannot be saved, and loading never makes one.
    fuzz::Fail("a loaded table cannot be saved");
  }
  TfifaFAT again("copy.fat");
  again.Load();
  FUZZ_CHECK(again.Magic == fat.Magic && again.Reserved == fat.Reserved &&
                 again.BigCount == fat.BigCount && again.Marker == fat.Marker &&
                 again.EntrySize == fat.EntrySize && again.Count == fat.Count,
             "header");
  FUZZ_CHECK(again.BigNames == fat.BigNames, "names");
  FUZZ_CHECK(SameEntries(again.Entries, fat.Entries, fat.EntrySize), "entries");
  return 0;
}
