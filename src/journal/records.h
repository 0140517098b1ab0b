// What the run side, the undo side and the list of backups share, private to
// journal/: the kinds of record and their names (one table, which the writer
// writes and the reader reads), the names in a journal's folder, the hashes that
// prove files and saved copies, and the reading of a record file. The byte layout
// of a journal is described in journal/journal.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/hook.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace qvl::journal {

constexpr const char* kRecordFile = "journal.txt";
constexpr const char* kFirstLine = "quarvel backup journal 2";
// Journals of earlier versions: no checks on their lines, no size, hash or mode of
// their saved data.
constexpr const char* kFirstLineV1 = "quarvel backup journal 1";
constexpr const char* kUndoing = "undoing";
constexpr const char* kUndone = "undone";
// The hash recorded for a saved copy that is a second name of a symbolic link.
constexpr const char* kLinkHash = "link";
// Whole files up to this size are hashed whole; larger ones in part (see FileState).
constexpr std::int64_t kWholeHashLimit = std::int64_t{64} << 20;
constexpr std::int64_t kEdge = std::int64_t{1} << 20;
// The kind of the error a journal that cannot be proven whole raises (Damaged).
constexpr const char* kDamaged = "damaged";

// ---------------------------------------------------------------- record kinds

// What a line of the record file says; its name is the line's first field.
enum class TRecordKind {
  kRan,      // ran <what>
  kCreated,  // created <path>
  kMkdir,    // mkdir <path>
  kRmdir,    // rmdir <path>
  kLink,     // link <text> <path>
  kMode,     // mode <mode> <path>
  kSaved,    // saved <n> <size> <hash> <mode> <path>
  kRange,    // range <n> <oldsize> <size> <hash> <mode> <path>
  kFinal,    // final <scope> <size> <hash> <path>
  kEnd,      // end
  kUnknown,  // a first field that names no kind: never written, refused when read
};

struct TRecordName {
  TRecordKind Kind;
  std::string_view Name;
};

// The one table of names, in the order of TRecordKind.
inline constexpr std::array<TRecordName, 10> kRecordNames{{
    {TRecordKind::kRan, "ran"},
    {TRecordKind::kCreated, "created"},
    {TRecordKind::kMkdir, "mkdir"},
    {TRecordKind::kRmdir, "rmdir"},
    {TRecordKind::kLink, "link"},
    {TRecordKind::kMode, "mode"},
    {TRecordKind::kSaved, "saved"},
    {TRecordKind::kRange, "range"},
    {TRecordKind::kFinal, "final"},
    {TRecordKind::kEnd, "end"},
}};

constexpr bool NamesInKindOrder() {
  for (std::size_t i = 0; i < kRecordNames.size(); ++i)
    if (static_cast<std::size_t>(kRecordNames[i].Kind) != i || kRecordNames[i].Name.empty())
      return false;
  return kRecordNames.size() == static_cast<std::size_t>(TRecordKind::kUnknown);
}
static_assert(NamesInKindOrder(), "every kind but kUnknown has a name, in the enum's order");

// The name a record of this kind is written with; empty for kUnknown.
constexpr std::string_view RecordName(TRecordKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kRecordNames.size() ? kRecordNames[i].Name : std::string_view();
}

// The kind a record's first field names; kUnknown for any other text.
constexpr TRecordKind RecordKindNamed(std::string_view name) {
  for (const TRecordName& entry : kRecordNames)
    if (entry.Name == name) return entry.Kind;
  return TRecordKind::kUnknown;
}

// A record as the writer puts it on its line (before the line's check): the
// kind's name and the fields, separated by tabs.
std::string Record(TRecordKind kind, std::initializer_list<std::string> fields);

// ---------------------------------------------------------------- hashes

// v's eight bytes, lowest first, as the journal stores and hashes numbers.
inline std::array<std::uint8_t, 8> LittleEndian(std::int64_t v) {
  std::array<std::uint8_t, 8> bytes;
  platform::StoreLE64(bytes.data(), static_cast<std::uint64_t>(v));
  return bytes;
}

// The hash that runs record now: four words at a time in four independent lanes,
// about four times the speed of the word hash of the first journals, whose 64-bit
// result is written as "4:" and 16 hex digits. The bytes are taken in blocks of 32
// whatever the pieces they are fed in, so that the result depends on the bytes alone.
class TLaneHash {
 public:
  static constexpr const char* kPrefix = "4:";

  void Add(const std::uint8_t* p, std::size_t n) {
    total_ += n;
    if (pending_ != 0) {
      const std::size_t take = std::min(n, sizeof block_ - pending_);
      std::memcpy(block_ + pending_, p, take);
      pending_ += take;
      p += take;
      n -= take;
      if (pending_ < sizeof block_) return;
      Blocks(block_, sizeof block_);
      pending_ = 0;
    }
    const std::size_t whole = n / sizeof block_ * sizeof block_;
    Blocks(p, whole);
    std::memcpy(block_, p + whole, n - whole);
    pending_ = n - whole;
  }
  void Add(std::int64_t v) { Add(LittleEndian(v).data(), 8); }
  std::string Hex() const {
    std::uint64_t lanes[4] = {lane_[0], lane_[1], lane_[2], lane_[3]};
    std::uint8_t tail[sizeof block_] = {};
    std::memcpy(tail, block_, pending_);
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, tail + 8 * k, 8);
      lanes[k] = Step(lanes[k], w);
    }
    std::uint64_t h = total_;
    for (const std::uint64_t lane : lanes) h = Step(h, lane);
    h = Step(h, h >> 29);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return kPrefix + std::string(text);
  }

 private:
  static std::uint64_t Step(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 32);
  }
  // n is a multiple of the block size. The lanes stay in registers throughout.
  void Blocks(const std::uint8_t* p, std::size_t n) {
    std::uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
    for (const std::uint8_t* end = p + n; p != end; p += sizeof block_) {
      std::uint64_t w[4];
      std::memcpy(w, p, sizeof w);
      a = Step(a, w[0]);
      b = Step(b, w[1]);
      c = Step(c, w[2]);
      d = Step(d, w[3]);
    }
    lane_[0] = a, lane_[1] = b, lane_[2] = c, lane_[3] = d;
  }

  std::uint64_t lane_[4] = {0xCBF29CE484222325ULL, 0x84222325CBF29CE4ULL, 0x9E3779B97F4A7C15ULL,
                            0xC2B2AE3D27D4EB4FULL};
  std::uint8_t block_[32] = {};
  std::size_t pending_ = 0;
  std::uint64_t total_ = 0;
};

// A buffer for copying and hashing spans, allocated once and never zero-filled:
// a run that overwrites a hundred entries must not pay a megabyte for each.
// Small enough to stay in the processor's cache and in the heap (a buffer of a
// megabyte is mapped and unmapped by the system at every turn).
class TSpanBuffer {
 public:
  std::uint8_t* Data() {
    if (!data_) data_.reset(new std::uint8_t[kSize]);
    return data_.get();
  }
  static constexpr std::size_t Size() { return kSize; }

 private:
  static constexpr std::size_t kSize = std::size_t{64} << 10;
  std::unique_ptr<std::uint8_t[]> data_;
};

// The bytes of file from `from` to `to`, into hash.
template <class THashKind>
void HashSpan(platform::TFileStream& file, std::int64_t from, std::int64_t to, THashKind& hash,
              TSpanBuffer& buffer) {
  file.Seek(from);
  while (from < to) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(to - from, buffer.Size()));
    file.ReadBuffer(buffer.Data(), n);
    hash.Add(buffer.Data(), n);
    from += static_cast<std::int64_t>(n);
  }
}

// The size of path (-1 for a missing file) and its hash (empty for a missing
// file) of the kind of `like`, a hash recorded before: the old word hash for the
// journals that recorded it, else the lane hash. whole: the whole file; else the
// given spans (clipped to the size).
void FileState(const std::string& path, bool whole, const std::vector<TByteRange>& spans,
               const std::string& like, std::int64_t& size, std::string& hash);

// The size and hash of a saved copy, as recorded when it is saved: as FileState
// hashes a whole file (a copy above 64 MiB through its identity and edges, so
// that saving a rebuilt archive by a second name reads nothing).
void SavedCopyState(const std::string& path, std::int64_t& size, std::string& hash);

// The check that ends a line of a journal: a hash of the record and of the check
// of the line before it (of the first line for the first record), so that a line
// changed, lost from the middle or taken from another journal breaks the chain.
std::string LineCheck(const std::string& previous, const std::string& record);

// ---------------------------------------------------------------- shared steps

// Adds r to the sorted, disjoint list spans; returns the parts of r not in it before.
std::vector<TByteRange> Cover(std::vector<TByteRange>& spans, TByteRange r);

// A new file to holding what from holds, flushed.
void CopyWhole(const std::string& from, const std::string& to);

// ---------------------------------------------------------------- reading

// A line of the record file that restores something.
struct TRecord {
  TRecordKind Kind = TRecordKind::kUnknown;  // created, mkdir, rmdir, link, mode, saved, range
  std::string Data;  // saved, range: the saved copy's name ("-" for a range without bytes);
                     // link: its text
  std::int64_t OldSize = 0;
  std::string Path;
  // Recorded when the copy was saved (journals of earlier versions: unknown).
  std::int64_t DataSize = -1;
  std::string DataHash;
  std::int64_t Mode = -1;  // of the file before the change
  int Line = 0;
};

// A file as the run left it.
struct TFinal {
  bool Whole = true;
  std::int64_t Size = -1;
  std::string Hash;
  std::string Path;
};

struct TJournalText {
  std::string Ran;  // what ran, as the run recorded it (journals before that: empty)
  std::vector<TRecord> Records;
  std::vector<TFinal> Finals;
  bool Ended = false;
  bool FirstLine = false;  // its first line is complete: saved data may follow it
  bool Checked = false;    // the lines carry checks and the saved data sizes and hashes
};

// A journal that cannot be proven whole: the undo refuses before it changes anything.
EQuarvelError Damaged(const std::string& why);

// Whether text is a decimal number that fits 64 bits (no sign).
bool IsNumber(const std::string& text);

// A journal folder's own name, as TChangeJournal::Start makes it: YYYYMMDD-HHMMSS-N.
bool IsJournalFolderName(const std::string& folder);

// The records of folder's journal. A folder that holds no journal raises; a
// journal whose lines are not as written raises a Damaged error.
TJournalText ReadJournal(const std::string& folder, const std::string& text);

// The whole of stream, as text.
std::string ReadAllText(platform::TFileStream& stream);

// Journal folders sort by their names' time and then their number, whatever its width.
bool Earlier(const std::string& a, const std::string& b);

// The journal folders in dir (their names, without delimiter), newest first.
std::vector<std::string> JournalFolders(const std::string& dir);

// The records of the journal in folder as they stand, without proving its saved
// data; nothing when it cannot be read.
std::optional<TJournalText> PeekJournal(const std::string& folder);

}  // namespace qvl::journal
