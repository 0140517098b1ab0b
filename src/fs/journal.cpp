#include "fs/journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/tree.h"

namespace qvl {
namespace {

constexpr const char* kRecordFile = "journal.txt";
constexpr const char* kFirstLine = "quarvel backup journal 1";
constexpr const char* kUndoing = "undoing";
constexpr const char* kUndone = "undone";
// Whole files up to this size are hashed whole; larger ones in part (see FileState).
constexpr std::int64_t kWholeHashLimit = std::int64_t{64} << 20;
constexpr std::int64_t kEdge = std::int64_t{1} << 20;
// Saved bytes are handed to the disk in steps of this size while more are copied.
constexpr std::int64_t kWriteBackStep = std::int64_t{1} << 20;

std::string WithoutTrailingDelimiter(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// v's eight bytes, lowest first, as the journal stores and hashes numbers.
std::array<std::uint8_t, 8> LittleEndian(std::int64_t v) {
  std::array<std::uint8_t, 8> bytes;
  for (int k = 0; k < 8; ++k)
    bytes[k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * k));
  return bytes;
}

// A 64-bit hash fed a word at a time, as the first journals recorded it (16 hex
// digits); kept to check the files of those journals.
class THash {
 public:
  void Add(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ULL;
      h_ ^= h_ >> 32;
    }
    for (; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001B3ULL;
  }
  void Add(std::int64_t v) { Add(LittleEndian(v).data(), 8); }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h_));
    return text;
  }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

// The hash that runs record now: four words at a time in four independent lanes,
// about four times the speed of THash, whose 64-bit result is written as "4:"
// and 16 hex digits. The bytes are taken in blocks of 32 whatever the pieces
// they are fed in, so that the result depends on the bytes alone.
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

// count bytes from source's position to out's, through buffer.
void CopySpan(platform::TFileStream& source, platform::TFileStream& out, std::int64_t count,
              TSpanBuffer& buffer) {
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, buffer.Size()));
    source.ReadBuffer(buffer.Data(), n);
    out.Write(buffer.Data(), n);
    count -= static_cast<std::int64_t>(n);
  }
}

// "whole": the whole file; "ranges": the given spans (clipped to the size).
template <class THashKind>
void HashFile(const std::string& path, std::int64_t size, bool whole,
              const std::vector<TByteRange>& spans, THashKind& h) {
  platform::TFileStream file(path, platform::TOpenMode::kRead);
  TSpanBuffer buffer;
  h.Add(size);
  if (whole && size > kWholeHashLimit) {
    // Reading a rebuilt archive of a gigabyte again would cost as much as writing
    // it: the file's identity and time of last write stand for the bytes between
    // its first and last megabyte. A change in place moves the time; a
    // replacement changes the identity.
    const std::string identity = platform::FileIdentity(path);
    h.Add(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size());
    HashSpan(file, 0, kEdge, h, buffer);
    HashSpan(file, size - kEdge, size, h, buffer);
  } else if (whole) {
    HashSpan(file, 0, size, h, buffer);
  } else {
    for (const TByteRange& r : spans)
      HashSpan(file, std::min(r.Offset, size), std::min(r.Offset + r.Length, size), h, buffer);
  }
}

// The size of path (-1 for a missing file) and its hash (empty for a missing
// file) of the kind of `like`, a hash recorded before: the old word hash for the
// journals that recorded it, else the lane hash.
void FileState(const std::string& path, bool whole, const std::vector<TByteRange>& spans,
               const std::string& like, std::int64_t& size, std::string& hash) {
  size = platform::FileExists(path) ? platform::FileSize(path) : -1;
  hash.clear();
  if (size < 0) return;
  if (like.size() == 16) {
    THash h;
    HashFile(path, size, whole, spans, h);
    hash = h.Hex();
  } else {
    TLaneHash h;
    HashFile(path, size, whole, spans, h);
    hash = h.Hex();
  }
}

// Adds r to the sorted, disjoint list spans; returns the parts of r not in it before.
std::vector<TByteRange> Cover(std::vector<TByteRange>& spans, TByteRange r) {
  std::vector<TByteRange> fresh;
  std::int64_t at = r.Offset;
  const std::int64_t end = r.Offset + r.Length;
  for (const TByteRange& s : spans) {
    if (s.Offset + s.Length <= at) continue;
    if (s.Offset >= end) break;
    if (s.Offset > at) fresh.push_back({at, s.Offset - at});
    at = std::max(at, s.Offset + s.Length);
  }
  if (at < end) fresh.push_back({at, end - at});
  spans.push_back(r);
  std::sort(spans.begin(), spans.end(),
            [](const TByteRange& a, const TByteRange& b) { return a.Offset < b.Offset; });
  std::vector<TByteRange> merged;
  for (const TByteRange& s : spans) {
    if (!merged.empty() && s.Offset <= merged.back().Offset + merged.back().Length) {
      merged.back().Length =
          std::max(merged.back().Offset + merged.back().Length, s.Offset + s.Length) -
          merged.back().Offset;
    } else if (s.Length > 0) {
      merged.push_back(s);
    }
  }
  spans = std::move(merged);
  return fresh;
}

void Put64(platform::TStream& out, std::int64_t v) { out.Write(LittleEndian(v).data(), 8); }

std::int64_t Get64(platform::TStream& in) {
  std::uint8_t bytes[8];
  in.ReadBuffer(bytes, 8);
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | bytes[k];
  return static_cast<std::int64_t>(v);
}

std::string TwoDigits(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", v);
  return text;
}

std::vector<std::string> SplitTabs(const std::string& line, std::size_t fields) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (out.size() + 1 < fields) {
    const std::size_t tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    out.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  out.push_back(line.substr(at));  // the path, which may hold tabs
  return out;
}

void MakeMarker(const std::string& path) {
  platform::TFileStream marker(path, platform::TOpenMode::kCreate);
  marker.Flush();
}

void CopyWhole(const std::string& from, const std::string& to) {
  platform::TFileStream source(from, platform::TOpenMode::kRead);
  platform::TFileStream out(to, platform::TOpenMode::kCreate);
  out.CopyFrom(source, source.Size());
  out.Flush();
}

}  // namespace

// ---------------------------------------------------------------- the run's side

std::unique_ptr<TChangeJournal> TChangeJournal::Start(const std::string& dir) {
  const std::string base = platform::IncludeTrailingDelimiter(platform::ExpandFileName(dir));
  platform::ForceDirectories(base);
  const platform::TDateTime t = platform::Now();
  const std::string stamp = std::to_string(t.year) + TwoDigits(t.month) + TwoDigits(t.day) + "-" +
                            TwoDigits(t.hour) + TwoDigits(t.minute) + TwoDigits(t.second) + "-";
  std::unique_ptr<TChangeJournal> journal(new TChangeJournal);
  for (int n = 1;; ++n) {
    const std::string folder = base + stamp + std::to_string(n);
    if (platform::PathExists(folder)) continue;
    platform::ForceDirectories(folder);
    try {
      // Created only if new: two runs in one second never share a journal.
      journal->records_ = std::make_unique<platform::TFileStream>(
          platform::IncludeTrailingDelimiter(folder) + kRecordFile, platform::TOpenMode::kCreateNew,
          platform::TShareMode::kExclusive);
    } catch (const std::exception&) {
      if (n > 1000) throw;
      continue;
    }
    journal->folder_ = platform::IncludeTrailingDelimiter(folder);
    break;
  }
  // The first line goes out with the first record: one flush less for every run.
  journal->firstLinePending_ = true;
  ChangeJournalSlot() = journal.get();
  return journal;
}

TChangeJournal::~TChangeJournal() {
  if (ChangeJournalSlot() == this) ChangeJournalSlot() = nullptr;
}

// A journal that failed once refuses every later change: nothing may change
// that it could not undo.
template <class F>
void TChangeJournal::Guarded(F&& body) {
  if (finished_) return;
  if (broken_) throw EQuarvelError("The backup journal " + folder_ + " cannot be written");
  try {
    body();
  } catch (const std::exception& e) {
    broken_ = true;
    throw EQuarvelError("Cannot write the backup journal " + folder_ + ": " + e.what());
  }
}

void TChangeJournal::Append(const std::string& record) {
  if (record.find_first_of("\r\n") != std::string::npos)
    throw EQuarvelError("a path holds a line break");
  Write(record + "\n");
}

void TChangeJournal::Write(const std::string& line) {
  const std::string text = firstLinePending_ ? std::string(kFirstLine) + "\n" + line : line;
  records_->Seek(records_->Size());
  records_->Write(text.data(), text.size());
  records_->Flush();
  // The names of the record file and of the saved data (and, the first time, of
  // the folder itself) must survive the machine going down as well as the bytes:
  // a change may follow as soon as this returns.
  if (firstLinePending_) platform::SyncDirectoryOf(WithoutTrailingDelimiter(folder_));
  if (firstLinePending_ || namesPending_) platform::SyncDirectoryOf(folder_ + kRecordFile);
  firstLinePending_ = namesPending_ = false;
}

void TChangeJournal::SaveWhole(const std::string& path, bool mayLink) {
  const std::string name = std::to_string(++nextData_);
  if (!(mayLink && platform::LinkFile(path, folder_ + name))) CopyWhole(path, folder_ + name);
  namesPending_ = true;
  Append("saved\t" + name + "\t" + path);
}

void TChangeJournal::BeforeReplace(const std::string& path) { SaveBeforeWholeChange(path, true); }

void TChangeJournal::BeforeRewrite(const std::string& path) {
  SaveBeforeWholeChange(path, false);  // the same file is written: its bytes must be copied
}

// A file about to be replaced or written anew is saved whole once (or recorded
// as created); one already saved whole needs nothing more. A file written in
// place before shares its bytes with nothing, so it is copied, never linked.
void TChangeJournal::SaveBeforeWholeChange(const std::string& path, bool mayLink) {
  Guarded([&] {
    const std::string key = platform::ExpandFileName(path);
    const auto it = touched_.find(key);
    if (it != touched_.end() && it->second.Kind != TKind::kRanges) return;
    if (it == touched_.end()) order_.push_back(key);
    TTouched& t = touched_[key];
    if (platform::FileExists(key)) {
      SaveWhole(key, mayLink && it == touched_.end());
      t.Kind = TKind::kWhole;
    } else {
      Append("created\t" + key);
      t.Kind = TKind::kCreated;
    }
  });
}

void TChangeJournal::BeforeCreate(const std::string& path) {
  Guarded([&] {
    const std::string key = platform::ExpandFileName(path);
    if (touched_.count(key) != 0 || platform::PathExists(key)) return;
    order_.push_back(key);
    touched_[key].Kind = TKind::kCreated;
    Append("created\t" + key);
  });
}

void TChangeJournal::BeforeCreateDirectory(const std::string& path) {
  Guarded([&] {
    // Each missing directory, outermost first, so that undo removes them innermost first.
    std::vector<std::string> missing;
    for (std::string dir = platform::ExpandFileName(path);
         !dir.empty() && !platform::IsFilesystemRoot(dir) && !platform::PathExists(dir);) {
      missing.push_back(dir);
      const std::string parent = platform::ExpandFileName(platform::ExtractFileDir(dir));
      if (parent == dir) break;
      dir = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (madeDirs_.insert(*it).second) Append("mkdir\t" + *it);
  });
}

void TChangeJournal::BeforeOverwrite(const std::string& path,
                                     const std::vector<TByteRange>& ranges) {
  Guarded([&] {
    const std::string key = platform::ExpandFileName(path);
    const auto it = touched_.find(key);
    if (it != touched_.end() && it->second.Kind != TKind::kRanges) return;
    const bool first = it == touched_.end();
    if (first) order_.push_back(key);
    TTouched& t = touched_[key];
    const std::int64_t size = platform::FileSize(key);
    if (size < 0) throw EQuarvelError(key + " is missing");
    std::vector<TByteRange> fresh;
    for (const TByteRange& r : ranges) {
      if (r.Length <= 0) continue;
      for (TByteRange piece : Cover(t.Covered, r)) {
        // Bytes past the end hold nothing old: cutting the file back restores them.
        piece.Length = std::min(piece.Offset + piece.Length, size) - piece.Offset;
        if (piece.Length > 0) fresh.push_back(piece);
      }
    }
    if (fresh.empty() && !first) return;
    std::string name = "-";
    if (!fresh.empty()) {
      name = std::to_string(++nextData_);
      platform::TFileStream source(key, platform::TOpenMode::kRead);
      platform::TFileStream out(folder_ + name, platform::TOpenMode::kCreate);
      TSpanBuffer buffer;
      std::int64_t unsent = 0;  // the disk writes what is saved while more is copied
      for (const TByteRange& piece : fresh) {
        Put64(out, piece.Offset);
        Put64(out, piece.Length);
        source.Seek(piece.Offset);
        CopySpan(source, out, piece.Length, buffer);
        Cover(t.Saved, piece);
        if (out.Position() - unsent >= kWriteBackStep) {
          out.StartWriteBack(unsent, out.Position() - unsent);
          unsent = out.Position();
        }
      }
      out.Flush();
      namesPending_ = true;
    }
    Append("range\t" + name + "\t" + std::to_string(size) + "\t" + key);
  });
}

// Every file below the directory is saved whole (a second name, where the volume
// has them: the delete frees nothing), then the directories are recorded
// innermost first, so that undo, going backwards, makes them again outermost
// first before it puts the files back. Links are saved as the links they are.
void TChangeJournal::BeforeRemoveTree(const std::string& path) {
  Guarded([&] {
    const std::string top = WithoutTrailingDelimiter(platform::ExpandFileName(path));
    if (top.empty() || platform::IsFilesystemRoot(top) || !platform::DirectoryExists(top) ||
        platform::IsLink(top))
      return;  // nothing that the delete removes below it
    if (const std::string journal = WithoutTrailingDelimiter(folder_);
        journal == top || journal.rfind(platform::IncludeTrailingDelimiter(top), 0) == 0)
      throw EQuarvelError(top + " holds the backup journal itself");
    std::vector<std::string> dirs{top};
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      const std::string dir = platform::IncludeTrailingDelimiter(dirs[i]);
      for (const std::string& name : platform::FindFiles(dir + "*"))
        SaveBeforeWholeChange(dir + name, true);
      for (const std::string& name : platform::FindDirectories(dir + "*"))
        dirs.push_back(dir + name);
    }
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) Append("rmdir\t" + *it);
  });
}

// What platform::CopyTree writes: files are replaced (or made) and directories
// made, under the names it gives them.
void TChangeJournal::BeforeCopyTree(const std::string& source, const std::string& target) {
  Guarded([&] {
    if (source.empty() || target.empty()) return;
    const std::string to = WithoutTrailingDelimiter(platform::ExpandFileName(target));
    const std::string pattern = platform::ExtractFileName(source);
    if (pattern.find_first_of("*?") != std::string::npos) {
      BeforeCreateDirectory(to);
      CopyEntriesTargets(platform::ExtractFileDir(source), pattern, to);
      return;
    }
    const std::string from = WithoutTrailingDelimiter(platform::ExpandFileName(source));
    if (!platform::PathExists(from) && !platform::IsLink(from)) return;
    const char last = target.back();
    if (last == '/' || last == '\\' || platform::DirectoryExists(to)) {
      BeforeCreateDirectory(to);
      CopyEntryTargets(from,
                       platform::IncludeTrailingDelimiter(to) + platform::ExtractFileName(from));
    } else {
      if (const std::string parent = platform::ExtractFileDir(to); !parent.empty())
        BeforeCreateDirectory(parent);
      CopyEntryTargets(from, to);
    }
  });
}

// The files and directories of fromDir (with its delimiter) that match pattern,
// copied into toDir.
void TChangeJournal::CopyEntriesTargets(const std::string& fromDir, const std::string& pattern,
                                        const std::string& toDir) {
  const std::string to = platform::IncludeTrailingDelimiter(toDir);
  for (const std::string& name : platform::FindFiles(fromDir + pattern))
    CopyEntryTargets(fromDir + name, to + name);
  for (const std::string& name : platform::FindDirectories(fromDir + pattern))
    CopyEntryTargets(fromDir + name, to + name);
}

// A file copied over another may be written in its place: the old one is copied.
void TChangeJournal::CopyEntryTargets(const std::string& source, const std::string& target) {
  if (platform::DirectoryExists(source) && !platform::IsLink(source)) {
    BeforeCreateDirectory(target);
    CopyEntriesTargets(platform::IncludeTrailingDelimiter(source), "*", target);
    return;
  }
  if (const std::string temp = platform::CopyTreeTempName(target); !temp.empty())
    BeforeCreate(temp);
  if (platform::DirectoryExists(target)) return;  // the copy fails there
  SaveBeforeWholeChange(target, false);
}

void TChangeJournal::Finish() {
  if (finished_ || broken_) return;
  Guarded([&] {
    std::string text;
    for (const std::string& key : order_) {
      const TTouched& t = touched_.at(key);
      std::int64_t size = 0;
      std::string hash;
      const bool whole = t.Kind != TKind::kRanges;
      FileState(key, whole, t.Saved, TLaneHash::kPrefix, size, hash);
      text += std::string("final\t") + (whole ? "whole" : "ranges") + "\t" + std::to_string(size) +
              "\t" + (hash.empty() ? "-" : hash) + "\t" + key + "\n";
    }
    Write(text + "end");
  });
  finished_ = true;
  if (ChangeJournalSlot() == this) ChangeJournalSlot() = nullptr;
}

// ---------------------------------------------------------------- undo

namespace {

struct TRecord {
  std::string Kind;  // created, saved, range
  std::string Data;
  std::int64_t OldSize = 0;
  std::string Path;
};

struct TFinal {
  bool Whole = true;
  std::int64_t Size = -1;
  std::string Hash;
  std::string Path;
};

struct TJournalText {
  std::vector<TRecord> Records;
  std::vector<TFinal> Finals;
  bool Ended = false;
};

// A journal folder's own name, as Start makes it: YYYYMMDD-HHMMSS-N.
bool IsJournalFolderName(const std::string& folder) {
  std::string name = folder;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  name = platform::ExtractFileName(name);
  if (name.size() < 17 || name[8] != '-' || name[15] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != 8 && i != 15 && (name[i] < '0' || name[i] > '9')) return false;
  return true;
}

TJournalText ReadJournal(const std::string& folder) {
  const std::string file = folder + kRecordFile;
  if (!platform::FileExists(file)) {
    // A run killed between making its journal's folder and the record file had
    // changed nothing: the folder holds no file but, at most, an undo's markers.
    bool onlyMarkers = platform::DirectoryExists(folder);
    for (const std::string& name : platform::FindFiles(folder + "*"))
      if (const std::string n = platform::ExtractFileName(name); n != kUndoing && n != kUndone)
        onlyMarkers = false;
    if (onlyMarkers && IsJournalFolderName(folder)) return TJournalText{};
    throw EQuarvelError(folder + " holds no backup journal");
  }
  platform::TFileStream stream(file, platform::TOpenMode::kRead);
  const std::vector<std::uint8_t> bytes = stream.ReadAll();
  const std::string text(bytes.begin(), bytes.end());
  TJournalText j;
  // A run killed while it created its journal had changed nothing.
  if (text.size() <= std::strlen(kFirstLine) &&
      std::string(kFirstLine).compare(0, text.size(), text) == 0)
    return j;
  std::size_t at = 0;
  bool firstLine = true;
  for (std::size_t eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1) {
    const std::string line = text.substr(at, eol - at);
    if (firstLine) {
      if (line != kFirstLine) throw EQuarvelError(folder + " holds no backup journal");
      firstLine = false;
      continue;
    }
    const std::string kind = line.substr(0, line.find('\t'));
    if (kind == "created" || kind == "mkdir" || kind == "rmdir") {
      const auto f = SplitTabs(line, 2);
      if (f.size() == 2) j.Records.push_back({kind, "", 0, f[1]});
    } else if (kind == "saved") {
      const auto f = SplitTabs(line, 3);
      if (f.size() == 3) j.Records.push_back({kind, f[1], 0, f[2]});
    } else if (kind == "range") {
      const auto f = SplitTabs(line, 4);
      if (f.size() == 4) j.Records.push_back({kind, f[1], std::stoll(f[2]), f[3]});
    } else if (kind == "final") {
      const auto f = SplitTabs(line, 5);
      if (f.size() == 5)
        j.Finals.push_back({f[1] == "whole", std::stoll(f[2]), f[3] == "-" ? "" : f[3], f[4]});
    }
  }
  // "end" is the last record and is written without a line break after it.
  if (!firstLine && text.compare(at, std::string::npos, "end") == 0) j.Ended = true;
  if (firstLine) throw EQuarvelError(folder + " holds no backup journal");
  if (!j.Ended) j.Finals.clear();
  return j;
}

// The spans of path whose old bytes the journal holds, as the run hashed them.
std::vector<TByteRange> SavedSpans(const std::string& folder, const TJournalText& j,
                                   const std::string& path) {
  std::vector<TByteRange> spans;
  for (const TRecord& r : j.Records) {
    if (r.Kind != "range" || r.Path != path || r.Data == "-") continue;
    platform::TFileStream data(folder + r.Data, platform::TOpenMode::kRead);
    while (data.Position() < data.Size()) {
      TByteRange piece;
      piece.Offset = Get64(data);
      piece.Length = Get64(data);
      data.SeekRelative(piece.Length);
      Cover(spans, piece);
    }
  }
  return spans;
}

void WriteRangesBack(const std::string& folder, const TRecord& r) {
  platform::ClearReadOnly(r.Path);
  platform::TFileStream file(r.Path, platform::TOpenMode::kReadWrite);
  if (r.Data != "-") {
    platform::TFileStream data(folder + r.Data, platform::TOpenMode::kRead);
    while (data.Position() < data.Size()) {
      const std::int64_t offset = Get64(data);
      const std::int64_t length = Get64(data);
      file.Seek(offset);
      file.CopyFrom(data, length);
    }
  }
  file.SetSize(r.OldSize);
  file.Flush();
}

void PutBackWhole(const std::string& folder, const TRecord& r, bool mayLink) {
  const std::string beside = r.Path + ".quarvel-undo";
  platform::ClearReadOnly(beside);
  platform::DeleteFile(beside);
  // Killed between saving the file and replacing it, the run left the very file.
  if (mayLink && platform::FileExists(r.Path) && platform::SameFile(folder + r.Data, r.Path))
    return;
  if (!(mayLink && platform::LinkFile(folder + r.Data, beside))) CopyWhole(folder + r.Data, beside);
  // The file the run wrote keeps a name in the journal: the rename then frees no
  // blocks, which for a rebuilt archive of a gigabyte takes most of a second.
  if (platform::FileExists(r.Path) && !platform::FileExists(folder + r.Data + ".run"))
    platform::LinkFile(r.Path, folder + r.Data + ".run");
  platform::ClearReadOnly(r.Path);
  platform::ReplaceFile(beside, r.Path);
}

}  // namespace

void UndoRun(const std::string& folderArg, const TEventer* eventer) {
  const std::string folder =
      platform::IncludeTrailingDelimiter(platform::ExpandFileName(folderArg));
  try {
    if (platform::FileExists(folder + kUndone)) {
      Report(eventer, nullptr, ekWarning,
             "The run of " + folder + " was undone already; nothing was changed");
      return;
    }
    const TJournalText j = ReadJournal(folder);
    Report(eventer, nullptr, ekStage, "Undoing the run of " + folder);
    if (!platform::FileExists(folder + kUndoing)) {
      for (const TFinal& f : j.Finals) {
        std::int64_t size = 0;
        std::string hash;
        FileState(f.Path, f.Whole,
                  f.Whole ? std::vector<TByteRange>{} : SavedSpans(folder, j, f.Path), f.Hash, size,
                  hash);
        if (size != f.Size || hash != f.Hash) {
          Report(eventer, nullptr, ekFatal,
                 f.Path + " was changed after the run; nothing was undone");
          return;
        }
      }
      MakeMarker(folder + kUndoing);
      platform::SyncDirectoryOf(folder + kUndoing);  // its name too: a restart must see it
    }
    int restored = 0, removed = 0;
    for (std::size_t i = j.Records.size(); i-- > 0;) {
      const TRecord& r = j.Records[i];
      if (r.Kind == "rmdir") {
        if (!platform::DirectoryExists(r.Path)) {
          platform::ForceDirectories(r.Path);
          Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
        }
      } else if (r.Kind == "mkdir") {
        if (platform::DirectoryExists(r.Path) && platform::RemoveEmptyDirectory(r.Path))
          Report(eventer, nullptr, ekStep, "Removed: " + r.Path);
      } else if (r.Kind == "created") {
        if (platform::FileExists(r.Path)) {
          platform::ClearReadOnly(r.Path);
          if (!platform::DeleteFile(r.Path)) throw EQuarvelError("Cannot delete " + r.Path);
          Report(eventer, nullptr, ekStep, "Removed: " + r.Path);
          ++removed;
        }
      } else if (r.Kind == "saved") {
        // Ranges written back after it change the file: they must not reach the saved copy.
        bool rangesBefore = false;
        for (std::size_t k = 0; k < i; ++k) rangesBefore |= j.Records[k].Path == r.Path;
        PutBackWhole(folder, r, !rangesBefore);
        if (!rangesBefore) {
          Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
          ++restored;
        }
      } else {
        bool earlier = false;  // reported once, at the file's first record
        for (std::size_t k = 0; k < i; ++k) earlier |= j.Records[k].Path == r.Path;
        WriteRangesBack(folder, r);
        if (!earlier) {
          Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
          ++restored;
        }
      }
    }
    MakeMarker(folder + kUndone);
    Report(eventer, nullptr, ekStage,
           "Undone: " + std::to_string(restored) + " file(s) restored, " + std::to_string(removed) +
               " removed");
  } catch (const std::exception& e) {
    Report(eventer, nullptr, ekFatal, std::string("Undo failed: ") + e.what());
  }
}

}  // namespace qvl
