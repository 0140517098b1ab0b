// fifa.fat: the table that tells a game in which zdata_NN.big archive each of
// its files lies. Files are keyed by a 64-bit hash of their internal name.
//
// Layout (all numbers 32-bit little-endian, no padding between blocks):
//   0   "BFAT"            Magic
//   4   Reserved          kept as loaded
//   8   BigCount          number of 16-byte archive names that follow
//   12  names             BigCount x 16 bytes, zero padded (a 16-byte name has no terminator)
//   M   Marker            -1, kept as loaded (M = 12 + 16 * BigCount)
//   M+4 EntrySize         bytes per entry on disk (20 in every table this program writes)
//   M+8 Count             number of entries
//   M+12 entries          Count x EntrySize bytes, the first EntrySize bytes of a TFatEntry
//   end-4 Marker again    trailer
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "diag/eventer.h"

namespace qvl {

// One table entry. In memory it always takes 32 bytes; only the first
// EntrySize bytes are stored. Bytes 0-7 read together are the 64-bit name hash.
struct TFatEntry {
  std::uint32_t HashLow = 0;
  std::uint32_t HashHigh = 0;   // 0..255
  std::int32_t FileIndex = 0;   // position in its archive's directory
  std::int32_t Size = 0;        // unpacked size when Compressed, else stored size
  std::uint8_t BigNumber = 0;   // index into the archive names
  std::uint8_t Compressed = 0;  // 1 compressed, 0 raw
  std::uint8_t Reserved[2] = {0, 0};
  std::uint8_t Unused[12] = {};  // never stored while EntrySize is 20

  std::uint64_t Hash() const { return (static_cast<std::uint64_t>(HashHigh) << 32) | HashLow; }
};
static_assert(sizeof(TFatEntry) == 32, "a FAT entry occupies 32 bytes in memory");

using TFatEntryAr = std::vector<TFatEntry>;

// Name hashes. The name's bytes are used as they are: no case folding, no
// separator changes. FatNameHash first maps the games' build paths (for example
// "C:/FIFA/pc/obj/compressed/bescene.cs") to their game paths ("data/bescene.cs").
std::uint32_t FatHashLow(const std::string& name);
std::uint32_t FatHashHigh(const std::string& name);
std::uint64_t FatNameHash(const std::string& name);

class TfifaFAT {
 public:
  // Stores the path; reads nothing.
  explicit TfifaFAT(std::string fileName);

  TFatEntryAr Entries;  // length equals Count (except after CreateNew, which leaves it)
  std::uint32_t Magic = 0;
  std::uint32_t Reserved = 0;
  std::uint32_t BigCount = 0;
  std::uint32_t Marker = 0;
  std::uint32_t EntrySize = 0;
  std::uint32_t Count = 0;
  std::string FileName;
  std::vector<std::string> BigNames;
  const TEventer* Eventer = nullptr;

  // Reads FileName. Raises "<FileName> is not a valid FAT file" for a wrong magic,
  // and a clear error for an entry size above 32 (or 0 with entries) or names that
  // run past the end. A count larger than the file can hold is cut to the whole
  // entries present and reported ("FAT is slightly damaged... fixing").
  void Load();
  // Writes the table to FileName. The new file is written completely under a
  // temporary name and then put in place by one rename: a failure leaves the old
  // table as it was.
  void Save();
  // Writes a new, empty table naming zdata_00.big ... zdata_99.big (1628 bytes).
  void CreateNew();
  // The table CreateNew writes, in memory only.
  void MakeEmpty();
  // The bytes Save would write if the table held count entries.
  std::int64_t SavedSize(std::int64_t count) const;

  // Index of the first entry whose hash equals FatNameHash(name), or -1.
  std::int32_t IndexOf(const std::string& name) const;
  void Clear();
  void AddEntry(std::uint8_t bigNumber, const TFatEntry& entry);

  // IndexOf keeps a hash index that Load, Clear and AddEntry maintain. Callers that
  // change the hashes inside Entries directly call Reindex afterwards.
  void Reindex() const {
    indexed_ = 0;
    index_.clear();
  }

 private:
  std::vector<std::uint8_t> Serialize() const;

  mutable std::unordered_map<std::uint64_t, std::int32_t> index_;
  mutable std::size_t indexed_ = 0;  // entries covered by index_
};

}  // namespace qvl
