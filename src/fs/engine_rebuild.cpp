// Rebuilding fifa.fat and the .bh files from the archives, listing and unpacking.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "diag/log.h"
#include "edition/edition.h"
#include "formats/big.h"
#include "formats/fat.h"
#include "fs/engine.h"
#include "platform/files.h"

namespace qvl {
namespace {

// The game's FAT exceptions: the first row whose mask matches decides.
[[maybe_unused]] void ApplyFatExceptions(const TFatExceptionTable& table, const std::string& name,
                                         TFatEntry& entry) {
  // A Size of 0 or a Compression of fcNoChange keeps the entry's own value. Example: a matching
  // row that sets only Size changes the size and leaves the compression as computed. Later rows
  // are not looked at once a row matches.
  for (const TFatException& row : table) {
    if (!platform::MatchesMask(name, row.Match)) continue;
    if (row.Size != 0) entry.Size = row.Size;
    if (row.Compression != fcNoChange) entry.Compressed = row.Compression;
    return;
  }
}

}  // namespace

// Rebuilds the table from the current archive directories, one row per entry, numbered by archive
// index.
void TQVL::RewriteFAT() {
  if (!FsMounted_) return;
  Notify(ekStage, "Creating new fifa.fat");
  Notify(ekDetail, "We use " + (kBuiltinGameTable ? GameCodename : Game.Title) + " FAT");
  // A PlannedCounts_ value of -1, or no value at all, means the archive's current entry count is
  // used.
  if (DryRun) {
    // One row per entry that each archive would hold; rows of archives that
    // could not be opened are kept as loaded.
    std::int64_t rows = 0;
    for (int i = 0; i < static_cast<int>(FsBigs_.size()); ++i) {
      if (FsBigs_[i]) {
        const bool planned = i < static_cast<int>(PlannedCounts_.size()) && PlannedCounts_[i] >= 0;
        rows += planned ? PlannedCounts_[i] : static_cast<std::int64_t>(FsBigs_[i]->Entries.size());
      } else if (i < static_cast<int>(Unopened_.size()) && Unopened_[i]) {
        for (const TFatEntry& row : Fat_->Entries) rows += row.BigNumber == i ? 1 : 0;
      }
    }
    const std::int64_t bytes = Fat_->SavedSize(rows);
    DryRunLine("fifa.fat would be rewritten with " + std::to_string(rows) + " entries (" +
                   std::to_string(bytes) + " bytes written)",
               bytes);
    return;
  }
  // The rows of archives that exist but could not be opened, as loaded.
  TFatEntryAr loaded;
  // The rows are kept only when some archive stayed unopened, because Clear below drops every row.
  if (std::find(Unopened_.begin(), Unopened_.end(), true) != Unopened_.end())
    loaded = Fat_->Entries;
  Fat_->Clear();
  Notify(ekStep, "Rewriting fifa.fat...");
  for (int i = 0; i < static_cast<int>(FsBigs_.size()); ++i) {
    TfifaBIG* big = FsBigs_[i].get();
    if (big == nullptr && i < static_cast<int>(Unopened_.size()) && Unopened_[i]) {
      // Its files are still there for the game; only a missing archive loses its rows.
      ReportRefused(i);
      Notify(ekWarning, "Keeping the fifa.fat entries of " + BigName(i) +
                            " as they were: the archive exists but could not be opened");
      // The kept rows return under their old archive number.
      for (const TFatEntry& row : loaded)
        if (row.BigNumber == i) Fat_->AddEntry(static_cast<std::uint8_t>(i), row);
      continue;
    }
    // An archive that was never found loses all its rows.
    if (big == nullptr) continue;
    for (int e = 0; e < static_cast<int>(big->Entries.size()); ++e) {
      TFatEntry entry{};
      if constexpr (kBuiltinGameTable) {
        big->MakeFatEntry(e, entry, GameCodename, FatExceptionLookup);
      } else {
        big->MakeFatEntry(e, entry);
        ApplyFatExceptions(Game.FatExceptions, big->Entries[e].Name, entry);
      }
      Fat_->AddEntry(static_cast<std::uint8_t>(i), entry);
    }
  }
  Fat_->Save();
}

// Writes one .bh file per opened archive, next to it in the root folder.
void TQVL::WriteBhFiles() {
  if (!FsMounted_) return;
  Notify(ekStep, "Creating new .bh files");
  for (int i = 0; i < static_cast<int>(FsBigs_.size()); ++i) {
    if (!FsBigs_[i]) continue;
    const std::string name = BhName(i);
    // A name without ".big" stays the archive's own; a .bh never replaces an
    // archive of the table or the table itself.
    std::string clash;
    if (platform::SameFileName(name, BigName(i)))
      clash = "the archive itself";
    else if (platform::SameFileName(name, "fifa.fat"))
      clash = "fifa.fat";
    for (int k = 0; clash.empty() && k < static_cast<int>(FsBigs_.size()); ++k)
      if (platform::SameFileName(name, BigName(k))) clash = "the archive " + BigName(k);
    if (!clash.empty()) {
      Notify(ekWarning, "Skipping the .bh file of " + BigName(i) + ": its name " + name +
                            " is that of " + clash);
      continue;
    }
    if (DryRun) {
      const bool planned = i < static_cast<int>(PlannedCounts_.size()) && PlannedCounts_[i] >= 0;
      const std::int64_t count =
          planned ? PlannedCounts_[i] : static_cast<std::int64_t>(FsBigs_[i]->Entries.size());
      // Example: 100 entries give 16 + 8 * 100 = 816 bytes.
      DryRunLine(name + " would be written (" + std::to_string(16 + 8 * count) + " bytes written)",
                 16 + 8 * count);
      continue;
    }
    Notify(ekDetail, "Writing " + name + "...");
    FsBigs_[i]->WriteBh(RootDir_ + name);
  }
}

// Replaces each ".big" in the name. The search resumes at at+3, just past the inserted ".bh".
// "zdata_01.big" becomes "zdata_01.bh". The search is case-sensitive, so "ZDATA.BIG" is left
// unchanged and then clashes with the archive itself.
std::string TQVL::BhName(int i) const {
  std::string name = BigName(i);
  for (std::size_t at = name.find(".big"); at != std::string::npos; at = name.find(".big", at + 3))
    name.replace(at, 4, ".bh");
  return name;
}

// Only names that stay plain after renaming are listed, so the paths stay inside the root.
std::vector<std::string> TQVL::FsBhPaths() const {
  std::vector<std::string> paths;
  if (!FsMounted_) return paths;
  for (int i = 0; i < static_cast<int>(Fat_->BigNames.size()); ++i)
    if (IsPlainFileName(BhName(i))) paths.push_back(RootDir_ + BhName(i));
  return paths;
}

std::vector<std::string> TQVL::FsFilePaths() const {
  std::vector<std::string> paths;
  if (!FsMounted_) return paths;
  paths.push_back(RootDir_ + "fifa.fat");
  for (const std::string& name : Fat_->BigNames)
    if (IsPlainFileName(name)) paths.push_back(RootDir_ + name);
  return paths;
}

// Passing Extracted_ keeps extraction from writing over the files that MountFS and MountBigs
// protected. In a dry run, a negative entry size counts as 0 bytes.
void TQVL::DepackFS(const std::string& targetDir, bool decompress) {
  Notify(ekStage, "Decompiling FS");
  for (const auto& big : FsBigs_) {
    if (!big) continue;
    if (DryRun) {
      std::int64_t bytes = 0;
      for (const TBigEntry& e : big->Entries) bytes += std::max<std::int64_t>(0, e.Size);
      DryRunLine("the " + std::to_string(big->Entries.size()) + " files of " + big->FileName +
                     " would be extracted to " + targetDir + " (" + std::to_string(bytes) +
                     " bytes written)",
                 bytes);
      continue;
    }
    Notify(ekStep, "Extracting " + big->FileName);
    big->ExtractAll(targetDir, decompress, &Extracted_);
  }
}

std::vector<std::string> TQVL::ListFiles(bool full) {
  std::vector<std::string> list;
  if constexpr (!kBuiltinGameTable)
    list.push_back("BigNo ; FileName ; Size ; FAT Size ; Compr; FAT Compr ; FSH Hash");
  if (!FsMounted_) return list;
  for (int i = 0; i < static_cast<int>(FsBigs_.size()); ++i) {
    TfifaBIG* big = FsBigs_[i].get();
    if (big == nullptr) continue;
    for (int e = 0; e < static_cast<int>(big->Entries.size()); ++e) {
      const std::string& name = big->Entries[e].Name;
      const std::int32_t a = Fat_->IndexOf(name);
      TFatEntry info{};
      big->GetEntryInfo(e, info);
      const std::string compr = info.Compressed ? "cpr" : "raw";
      std::int32_t fatSize = -1;
      std::string fatCompr = "???";
      std::uint64_t stored = 0;  // nothing is stored for a name the FAT does not know
      if (a >= 0) {
        const TFatEntry& f = Fat_->Entries[a];
        fatSize = f.Size;
        fatCompr = f.Compressed == 1 ? "cpr" : "raw";
        stored = (std::uint64_t{f.HashHigh} << 32) | f.HashLow;
      }
      if (!full && info.Size == fatSize && compr == fatCompr) continue;
      char head[16], tail[128];
      // The archive index is printed with at least two digits, so 3 prints as "03".
      std::snprintf(head, sizeof head, "%.2d    ", i);
      // Both hashes are printed in upper-case hexadecimal: the one computed from the name and the
      // one stored in the FAT row.
      std::snprintf(tail, sizeof tail, " %d ; %d ; %s ; %s; %" PRIX64 "; %" PRIX64, info.Size,
                    fatSize, compr.c_str(), fatCompr.c_str(), FatNameHash(name), stored);
      list.push_back(head + name + tail);
    }
  }
  return list;
}

}  // namespace qvl
