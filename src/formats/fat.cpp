/*
 * Reads, writes and builds fifa.fat tables and computes the 64-bit name hashes their entries are
 * keyed by. Load and Serialize translate between the on-disk layout and the public fields of
 * TfifaFAT, going through DecodeEntry and EncodeEntry for each fixed 32-byte entry of which only
 * EntrySize bytes are stored. IndexOf answers name lookups through a lazily grown hash map over a
 * prefix of Entries, which Load, MakeEmpty and Clear reset via Reindex and which AddEntry extends
 * simply by appending. Names pass through GamePathOf before hashing, so build-machine paths and
 * game paths hash alike.
 */
#include "formats/fat.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "edition/edition.h"
#include "formats/byte_order.h"
#include "formats/temp_file.h"
#include "journal/hook.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace qvl {
namespace {

constexpr std::uint8_t kFatMagic[4] = {'B', 'F', 'A', 'T'};
constexpr std::size_t kNameBlock = 16;
// Load rejects any entry size above this, because every entry is decoded from, and encoded into, a
// buffer of this many bytes.
constexpr std::uint32_t kMaxEntrySize = sizeof(TFatEntry);

struct TBuildPath {
  std::string_view Build;
  std::string_view Game;
  bool DemoRow;  // absent from the built-in-table edition
};

// The games' own files are sometimes stored under the path they had on the build
// machine; the game looks them up under their game path.
constexpr TBuildPath kBuildPaths[] = {
    {"C:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs", false},
    {"C:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs", false},
    {"C:/FIFA/pc/obj/compressed/script.bin", "data/cmn/be/script.bin", false},
    {"E:/PCDemo/pc/obj/compressed/bescene.cs", "data/bescene.cs", true},
    {"E:/PCDemo/pc/obj/compressed/fescene.cs", "data/fescene.cs", true},
    {"C:/WC-Demo/pc/obj/compressed/bescene.cs", "data/bescene.cs", false},
    {"C:/WC-Demo/pc/obj/compressed/gfescene.cs", "data/gfescene.cs", false},
    {"C:/WC-Mainline/pc/obj/compressed/bescene.cs", "data/bescene.cs", false},
    {"C:/WC-Mainline/pc/obj/compressed/fescene.cs", "data/fescene.cs", false},
    {"C:/WC-Mainline/pc/obj/compressed/gfescene.cs", "data/gfescene.cs", false},
};

// Only an exact whole-string match against a build path is replaced. A name without a drive marker
// is returned without scanning the table. Once a row has matched, the result is a game path that
// no later Build equals, so the loop needs no break.
std::string GamePathOf(const std::string& name) {
  bool drive = name.find("C:") != std::string::npos;
  if constexpr (!kBuiltinGameTable) drive = drive || name.find("E:") != std::string::npos;
  if (!drive) return name;
  std::string result = name;
  for (const auto& row : kBuildPaths) {
    // The built-in-table edition ignores the demo rows and, as the check above shows, does not
    // look for "E:" at all.
    if (kBuiltinGameTable && row.DemoRow) continue;
    if (result == row.Build) result = row.Game;
  }
  return result;
}

std::uint64_t HashOf(const TFatEntry& e) { return e.Hash(); }

// raw must hold all 32 bytes. Load passes a zero-filled slot, so fields past the stored EntrySize
// come out as zero; with 20 bytes stored, Unused is all zero.
void DecodeEntry(const std::uint8_t* raw, TFatEntry& e) {
  e.HashLow = LoadLE32(raw);
  e.HashHigh = LoadLE32(raw + 4);
  e.FileIndex = static_cast<std::int32_t>(LoadLE32(raw + 8));
  e.Size = static_cast<std::int32_t>(LoadLE32(raw + 12));
  e.BigNumber = raw[16];
  e.Compressed = raw[17];
  std::memcpy(e.Reserved, raw + 18, 2);
  std::memcpy(e.Unused, raw + 20, 12);
}

void EncodeEntry(const TFatEntry& e, std::uint8_t* raw) {
  StoreLE32(raw, e.HashLow);
  StoreLE32(raw + 4, e.HashHigh);
  StoreLE32(raw + 8, static_cast<std::uint32_t>(e.FileIndex));
  StoreLE32(raw + 12, static_cast<std::uint32_t>(e.Size));
  raw[16] = e.BigNumber;
  raw[17] = e.Compressed;
  std::memcpy(raw + 18, e.Reserved, 2);
  std::memcpy(raw + 20, e.Unused, 12);
}

void Append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Drops bytes up to 32 from both ends, which covers the zero padding of a 16-byte name block as
// well as spaces.
std::string TrimControl(const char* p, std::size_t n) {
  std::size_t begin = 0;
  std::size_t end = n;
  while (begin < end && static_cast<unsigned char>(p[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(p[end - 1]) <= 32) --end;
  return std::string(p + begin, end - begin);
}

}  // namespace

std::uint32_t FatHashLow(const std::string& name) {
  std::uint32_t h = 0x0047B8A2;
  // Arithmetic wraps modulo 2^32, and every name byte is taken as unsigned.
  for (const char ch : name) h = (h + static_cast<std::uint8_t>(ch)) * 33u;
  return h;
}

std::uint32_t FatHashHigh(const std::string& name) {
  const std::size_t n = name.size();
  // Bytes are walked from the last to the first, and h is reduced mod 256 after each byte.
  // Example: for "a" (97), h = 226 + 64 = 290, then 290 + 97*97 = 9699, and 9699 % 256 = 227. The
  // multiplier stays 97 for the first two bytes and then grows by 32 mod 256.
  std::uint32_t h = 226 + 64 * static_cast<std::uint32_t>(n % 8);
  std::uint32_t m = 97;
  for (std::size_t i = 1; i <= n; ++i) {
    h += static_cast<std::uint8_t>(name[n - i]) * m;
    if (i > 1) m += 32;
    if (m >= 256) m -= 256;
    h %= 256;
  }
  return h;
}

std::uint64_t FatNameHash(const std::string& name) {
  const std::string path = GamePathOf(name);
  // Both halves hash the mapped path, not the name as given.
  return (static_cast<std::uint64_t>(FatHashHigh(path)) << 32) | FatHashLow(path);
}

TfifaFAT::TfifaFAT(std::string fileName) : FileName(std::move(fileName)) {}

void TfifaFAT::Load() {
  platform::TFileStream in(FileName, platform::TOpenMode::kRead, platform::TShareMode::kDenyWrite);
  const std::int64_t fileSize = in.Size();

  std::uint8_t head[12];
  in.ReadBuffer(head, sizeof head);
  if (std::memcmp(head, kFatMagic, 4) != 0)
    throw EQuarvelError(FileName + " is not a valid FAT file");
  const std::uint32_t magic = LoadLE32(head);
  const std::uint32_t reserved = LoadLE32(head + 4);
  const std::uint32_t bigCount = LoadLE32(head + 8);

  // The names and the second header must be there before anything is allocated.
  const std::int64_t namesEnd = 12 + static_cast<std::int64_t>(kNameBlock) * bigCount;
  if (namesEnd + 12 > fileSize)
    throw ReadError(FileName + " is damaged: its archive names run past the end of the file");
  std::vector<char> names(static_cast<std::size_t>(namesEnd - 12));
  in.ReadBuffer(names.data(), names.size());
  std::vector<std::string> bigNames;
  bigNames.reserve(bigCount);
  for (std::uint32_t i = 0; i < bigCount; ++i)
    bigNames.push_back(TrimControl(names.data() + i * kNameBlock, kNameBlock));

  in.ReadBuffer(head, sizeof head);
  const std::uint32_t marker = LoadLE32(head);
  const std::uint32_t entrySize = LoadLE32(head + 4);
  std::uint32_t count = LoadLE32(head + 8);
  if (entrySize > kMaxEntrySize || (entrySize == 0 && count != 0))
    throw EQuarvelError(FileName + " is damaged: its entry size " + std::to_string(entrySize) +
                        " is not supported (1 to 32 bytes)");

  // Counts whole entries only; the trailing marker is not reserved. With entrySize 0 and count 0,
  // nothing is read.
  const std::int64_t room = entrySize == 0 ? 0 : (fileSize - in.Position()) / entrySize;
  if (room < count) {
    Report(Eventer, this, ekDetail, "FAT is slightly damaged... fixing");
    count = static_cast<std::uint32_t>(room);
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * entrySize);
  in.ReadBuffer(raw.data(), raw.size());
  TFatEntryAr entries(count);
  std::array<std::uint8_t, kMaxEntrySize> slot{};
  for (std::uint32_t i = 0; i < count; ++i) {
    slot.fill(0);
    std::memcpy(slot.data(), raw.data() + static_cast<std::size_t>(i) * entrySize, entrySize);
    DecodeEntry(slot.data(), entries[i]);
  }

  // Members are assigned only after every read has succeeded, so a throw anywhere above leaves the
  // loaded table unchanged.
  Magic = magic;
  Reserved = reserved;
  BigCount = bigCount;
  BigNames = std::move(bigNames);
  Marker = marker;
  EntrySize = entrySize;
  Count = count;
  Entries = std::move(entries);
  Reindex();
}

std::vector<std::uint8_t> TfifaFAT::Serialize() const {
  // These checks run before any output is built, so Save and CreateNew fail before the file is
  // touched.
  if (EntrySize > kMaxEntrySize)
    throw EQuarvelError("Cannot save " + FileName + ": entry size " + std::to_string(EntrySize) +
                        " is larger than 32");
  if (Count > Entries.size())
    throw EQuarvelError("Cannot save " + FileName +
                        ": the table holds fewer entries than its count");
  std::vector<std::uint8_t> out;
  out.reserve(12 + kNameBlock * BigCount + 16 + static_cast<std::size_t>(EntrySize) * Count);
  Append32(out, Magic);
  Append32(out, Reserved);
  Append32(out, BigCount);
  for (std::uint32_t i = 0; i < BigCount; ++i) {
    std::uint8_t block[kNameBlock] = {};
    // Missing names are written as 16 zero bytes. A name of exactly 16 bytes fills its block with
    // no terminator.
    if (i < BigNames.size()) {
      const std::string& name = BigNames[i];
      if (name.size() > kNameBlock)
        throw EQuarvelError("Cannot save " + FileName + ": the archive name " + name +
                            " is longer than 16 bytes");
      std::memcpy(block, name.data(), name.size());
    }
    out.insert(out.end(), block, block + kNameBlock);
  }
  Append32(out, Marker);
  Append32(out, EntrySize);
  Append32(out, Count);
  std::uint8_t raw[kMaxEntrySize];
  for (std::uint32_t i = 0; i < Count; ++i) {
    EncodeEntry(Entries[i], raw);
    out.insert(out.end(), raw, raw + EntrySize);
  }
  // The marker is written a second time as the trailer.
  Append32(out, Marker);
  return out;
}

// Example: for the table MakeEmpty builds, 12 + 16*100 + 12 + 20*0 + 4 = 1628 bytes.
std::int64_t TfifaFAT::SavedSize(std::int64_t count) const {
  // Header, names, second header, entries, closing marker (Serialize).
  return 12 + static_cast<std::int64_t>(kNameBlock) * BigCount + 12 +
         static_cast<std::int64_t>(EntrySize) * count + 4;
}

void TfifaFAT::Save() {
  const std::vector<std::uint8_t> bytes = Serialize();
  // The bytes are produced first, so an error from Serialize leaves the existing file as it was.
  MakeWritable(FileName);
  WriteFileSafely(FileName, bytes);
}

void TfifaFAT::CreateNew() {
  MakeEmpty();
  MakeWritable(FileName);
  WriteFileSafely(FileName, Serialize());
}

void TfifaFAT::MakeEmpty() {
  Entries.clear();
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    char name[32];
    // "%.2d" pads the number to two digits, giving zdata_00.big through zdata_99.big.
    std::snprintf(name, sizeof name, "zdata_%.2d.big", i);
    names.emplace_back(name);
  }
  // Loading the magic bytes as a little-endian word means Append32 writes them back as "BFAT".
  Magic = LoadLE32(kFatMagic);
  Reserved = 0;
  BigCount = 100;
  BigNames = std::move(names);
  Marker = 0xFFFFFFFFu;
  // Twenty bytes cover the hash, FileIndex, Size, BigNumber, Compressed and Reserved; Unused is
  // never written.
  EntrySize = 20;
  Count = 0;
  Reindex();
}

std::int32_t TfifaFAT::IndexOf(const std::string& name) const {
  if (Entries.empty() || Count == 0) return -1;
  const std::size_t n = std::min<std::size_t>(Count, Entries.size());
  // The index covers a prefix of Entries; entries appended since are added to it.
  if (indexed_ > n) Reindex();
  // emplace leaves an existing key alone, so for duplicate hashes the map keeps the lowest index,
  // which is the first match this method promises.
  for (; indexed_ < n; ++indexed_)
    index_.emplace(HashOf(Entries[indexed_]), static_cast<std::int32_t>(indexed_));
  const std::uint64_t hash = FatNameHash(name);
  const auto it = index_.find(hash);
  if (it == index_.end()) return -1;
  if (HashOf(Entries[static_cast<std::size_t>(it->second)]) == hash) return it->second;
  // Entries was changed behind the index's back: scan, and index afresh next time.
  Reindex();
  // This falls back to a linear scan for this call only; the cleared index is rebuilt on the next
  // lookup.
  for (std::size_t i = 0; i < n; ++i)
    if (HashOf(Entries[i]) == hash) return static_cast<std::int32_t>(i);
  return -1;
}

void TfifaFAT::Clear() {
  Entries.clear();
  Count = 0;
  Reindex();
}

// The caller's BigNumber is overwritten. There is no Reindex here: IndexOf adds entries appended
// beyond indexed_ on its next call.
void TfifaFAT::AddEntry(std::uint8_t bigNumber, const TFatEntry& entry) {
  Entries.push_back(entry);
  Entries.back().BigNumber = bigNumber;
  ++Count;
}

}  // namespace qvl
