#include "journal/journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include "diag/progress.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/side_files.h"
#include "platform/system.h"
#include "platform/tree.h"

namespace qvl {
namespace {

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

// count bytes from source's position to out's, through buffer, and into hash.
void CopySpan(platform::TFileStream& source, platform::TFileStream& out, std::int64_t count,
              TSpanBuffer& buffer, TLaneHash& hash) {
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, buffer.Size()));
    source.ReadBuffer(buffer.Data(), n);
    out.Write(buffer.Data(), n);
    hash.Add(buffer.Data(), n);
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
  hash.clear();
  if (platform::TargetKind(path) == platform::TEntryKind::kSpecial) {
    size = -2;  // never opened, and never taken for the file or its absence
    return;
  }
  size = platform::FileExists(path) ? platform::FileSize(path) : -1;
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

void Put64(platform::TStream& out, std::int64_t v, TLaneHash& hash) {
  out.Write(LittleEndian(v).data(), 8);
  hash.Add(v);
}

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

// The check that ends a line of a journal: a hash of the record and of the check
// of the line before it (of the first line for the first record), so that a line
// changed, lost from the middle or taken from another journal breaks the chain.
std::string LineCheck(const std::string& previous, const std::string& record) {
  TLaneHash h;
  h.Add(reinterpret_cast<const std::uint8_t*>(previous.data()), previous.size());
  h.Add(static_cast<std::int64_t>(previous.size()));
  h.Add(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
  return h.Hex().substr(std::strlen(TLaneHash::kPrefix));
}

// The size and hash of a saved copy, as recorded when it is saved: as FileState
// hashes a whole file (a copy above 64 MiB through its identity and edges, so
// that saving a rebuilt archive by a second name reads nothing).
void SavedCopyState(const std::string& path, std::int64_t& size, std::string& hash) {
  FileState(path, true, {}, TLaneHash::kPrefix, size, hash);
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

// A file the journal cannot keep: the change is refused before it begins, and
// the journal itself stays good (the refusal passes Guarded as it is).
class ERefusal : public EQuarvelError {
 public:
  explicit ERefusal(const std::string& message) : EQuarvelError(message) {}
};

ERefusal Unkept(const std::string& path, const std::string& what) {
  return ERefusal("The backup journal cannot keep " + path + ", " + what + "; it is not changed");
}

// A named pipe, socket or device is never opened: reading one may wait for ever.
void RefuseSpecial(const std::string& path) {
  if (platform::TargetKind(path) == platform::TEntryKind::kSpecial)
    throw Unkept(path, "a named pipe, socket or device");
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
  // The first line is written at once, before any saved data can exist, and
  // flushed with the first record: one flush less for every run.
  journal->records_->Write(kFirstLine, std::strlen(kFirstLine));
  journal->records_->Write("\n", 1);
  journal->check_ = kFirstLine;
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
  } catch (const ERefusal&) {
    throw;
  } catch (const std::exception& e) {
    broken_ = true;
    throw EQuarvelError("Cannot write the backup journal " + folder_ + ": " + e.what());
  }
}

void TChangeJournal::Append(const std::string& record) { Write(Line(record) + "\n"); }

void TChangeJournal::NoteRun(const std::string& what) {
  Guarded([&] {
    std::string text = what;
    for (char& c : text)
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    // Flushed with the first change's record: a run stopped before that changed nothing.
    const std::string line = Line("ran\t" + text) + "\n";
    records_->Seek(records_->Size());
    records_->Write(line.data(), line.size());
  });
}

std::string TChangeJournal::Line(const std::string& record) {
  if (record.find_first_of("\r\n") != std::string::npos)
    throw EQuarvelError("a path holds a line break");
  check_ = LineCheck(check_, record);
  return record + "\t" + check_;
}

void TChangeJournal::Write(const std::string& text) {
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
  const std::int64_t mode = platform::FileMode(path);
  const bool linked = mayLink && platform::LinkFile(path, folder_ + name);
  if (!linked) CopyWhole(path, folder_ + name);
  std::int64_t size = 0;
  std::string hash = kLinkHash;
  // A symbolic link replaced by the run is kept as a second name of the link
  // itself, which is not followed from the journal's folder.
  if (!(linked && platform::IsLink(path))) {
    SavedCopyState(folder_ + name, size, hash);
    if (size < 0) throw EQuarvelError(folder_ + name + " is missing");
  }
  namesPending_ = true;
  Append("saved\t" + name + "\t" + std::to_string(size) + "\t" + hash + "\t" +
         std::to_string(mode) + "\t" + path);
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
    RefuseSpecial(key);
    // A link that the run replaces by a rename goes as the link it is; what it
    // leads to is not touched, and the undo makes the same link again.
    if (mayLink && it == touched_.end() && platform::LinkTextsSupported() &&
        platform::EntryKind(key) == platform::TEntryKind::kLink) {
      SaveLink(key);
      return;
    }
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
    std::string name = "-", hash = "-";
    std::int64_t dataSize = 0;
    if (!fresh.empty()) {
      name = std::to_string(++nextData_);
      platform::TFileStream source(key, platform::TOpenMode::kRead);
      platform::TFileStream out(folder_ + name, platform::TOpenMode::kCreate);
      TSpanBuffer buffer;
      TLaneHash saved;          // of the data file's bytes, as they are written
      std::int64_t unsent = 0;  // the disk writes what is saved while more is copied
      for (const TByteRange& piece : fresh) {
        Put64(out, piece.Offset, saved);
        Put64(out, piece.Length, saved);
        source.Seek(piece.Offset);
        CopySpan(source, out, piece.Length, buffer, saved);
        Cover(t.Saved, piece);
        if (out.Position() - unsent >= kWriteBackStep) {
          out.StartWriteBack(unsent, out.Position() - unsent);
          unsent = out.Position();
        }
      }
      out.Flush();
      dataSize = out.Position();
      hash = saved.Hex();
      namesPending_ = true;
    }
    Append("range\t" + name + "\t" + std::to_string(size) + "\t" + std::to_string(dataSize) + "\t" +
           hash + "\t" + std::to_string(platform::FileMode(key)) + "\t" + key);
  });
}

// Every file below the directory is saved whole (a second name, where the volume
// has them: the delete frees nothing), then the directories are recorded
// innermost first, so that undo, going backwards, makes them again outermost
// first before it puts the files back. Links are kept as their text, before the
// files, so that undo makes them last, after what they lead to. The whole tree is
// looked at before anything is recorded: a file that the journal cannot keep
// refuses the delete before it begins.
void TChangeJournal::BeforeRemoveTree(const std::string& path) {
  Guarded([&] {
    const std::string top = WithoutTrailingDelimiter(platform::ExpandFileName(path));
    if (top.empty() || platform::IsFilesystemRoot(top)) return;
    const platform::TEntryKind kind = platform::EntryKind(top);
    if (kind == platform::TEntryKind::kLink) return SaveLink(top);  // the link alone goes
    if (kind != platform::TEntryKind::kDirectory) return;  // nothing that the delete removes
    if (const std::string journal = WithoutTrailingDelimiter(folder_);
        journal == top || journal.rfind(platform::IncludeTrailingDelimiter(top), 0) == 0)
      throw EQuarvelError(top + " holds the backup journal itself");
    std::vector<std::string> dirs{top}, files, links;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      const std::string dir = platform::IncludeTrailingDelimiter(dirs[i]);
      for (const std::string& name : platform::DirectoryEntries(dir)) {
        switch (platform::EntryKind(dir + name)) {
          case platform::TEntryKind::kDirectory:
            dirs.push_back(dir + name);
            break;
          case platform::TEntryKind::kFile:
            files.push_back(dir + name);
            break;
          case platform::TEntryKind::kLink:
            links.push_back(dir + name);
            break;
          case platform::TEntryKind::kSpecial:
            RefuseSpecial(dir + name);
            break;
          case platform::TEntryKind::kMissing:
            break;  // gone meanwhile
        }
      }
    }
    for (const std::string& link : links) SaveLink(link);
    for (const std::string& file : files) SaveBeforeWholeChange(file, true);
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) Append("rmdir\t" + *it);
  });
}

// A link about to be deleted or replaced, once: its text, which undo makes into
// the same link again. What it leads to is not the run's concern; the final
// state of its path, like a file's, is what the path leads to.
void TChangeJournal::SaveLink(const std::string& path) {
  const std::string key = platform::ExpandFileName(path);
  if (touched_.count(key) != 0) return;
  if (!platform::LinkTextsSupported()) throw Unkept(key, "a link or junction");
  const std::string text = platform::ReadLink(key);
  if (text.find_first_of("\t\r\n") != std::string::npos)
    throw Unkept(key, "a link whose text holds a tab or a line break");
  touched_[key].Kind = TKind::kLink;
  order_.push_back(key);  // its final state is checked before an undo, as a file's
  Append("link\t" + text + "\t" + key);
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

// The entries of fromDir (with its delimiter) that match pattern, copied into toDir.
void TChangeJournal::CopyEntriesTargets(const std::string& fromDir, const std::string& pattern,
                                        const std::string& toDir) {
  const std::string to = platform::IncludeTrailingDelimiter(toDir);
  for (const std::string& name : platform::DirectoryEntries(fromDir))
    if (platform::MatchesFileMask(name, pattern)) CopyEntryTargets(fromDir + name, to + name);
}

// A file copied over another may be written in its place: the old one is copied.
// A link in the target's place is replaced, not written through, and is kept as
// a link. A pipe, socket or device is not copied; one in the target's place
// refuses the copy.
void TChangeJournal::CopyEntryTargets(const std::string& source, const std::string& target) {
  const platform::TEntryKind kind = platform::EntryKind(source);
  if (kind == platform::TEntryKind::kDirectory ||
      (kind == platform::TEntryKind::kLink && !platform::CopyTreeKeepsLinks() &&
       platform::TargetKind(source) == platform::TEntryKind::kDirectory)) {
    BeforeCreateDirectory(target);
    CopyEntriesTargets(platform::IncludeTrailingDelimiter(source), "*", target);
    return;
  }
  if (kind != platform::TEntryKind::kFile && kind != platform::TEntryKind::kLink) return;
  const platform::TEntryKind old = platform::EntryKind(target);
  if (old == platform::TEntryKind::kSpecial) RefuseSpecial(target);
  if (const std::string temp = platform::CopyTreeTempName(target); !temp.empty())
    BeforeCreate(temp);
  if (old == platform::TEntryKind::kLink) {
    SaveLink(target);
  } else if (old != platform::TEntryKind::kDirectory) {  // over a directory the copy fails
    SaveBeforeWholeChange(target, false);
  }
}

// The mode a file had before the run first changed it is noted once; the undo,
// going backwards, gives it back after the file's content.
void TChangeJournal::BeforeModeChange(const std::string& path) {
  Guarded([&] {
    const std::string key = platform::ExpandFileName(path);
    const std::int64_t mode = platform::FileMode(key);
    if (mode < 0 || !modesNoted_.insert(key).second) return;
    Append("mode\t" + std::to_string(mode) + "\t" + key);
  });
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
      text += Line(std::string("final\t") + (whole ? "whole" : "ranges") + "\t" +
                   std::to_string(size) + "\t" + (hash.empty() ? "-" : hash) + "\t" + key) +
              "\n";
    }
    Write(text + Line("end"));
  });
  finished_ = true;
  if (ChangeJournalSlot() == this) ChangeJournalSlot() = nullptr;
}

// ---------------------------------------------------------------- undo

namespace {

constexpr const char* kDamaged = "damaged";  // the kind of a TJournalError

struct TRecord {
  std::string Kind;  // created, mkdir, rmdir, saved, range
  std::string Data;  // saved, range: the saved copy's name ("-" for a range without bytes)
  std::int64_t OldSize = 0;
  std::string Path;
  // Recorded when the copy was saved (journals of earlier versions: unknown).
  std::int64_t DataSize = -1;
  std::string DataHash;
  std::int64_t Mode = -1;  // of the file before the change
  int Line = 0;
};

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
EQuarvelError Damaged(const std::string& why) { return EQuarvelError(why, kDamaged); }

bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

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

// One complete line (without its check) as a record; raises when it is none.
void ParseRecord(const std::string& line, int number, bool checked, TJournalText& j) {
  const auto bad = [&] { return Damaged("line " + std::to_string(number) + " is not a record"); };
  const std::string kind = line.substr(0, line.find('\t'));
  TRecord r;
  r.Kind = kind;
  r.Line = number;
  if (kind == "created" || kind == "mkdir" || kind == "rmdir") {
    const auto f = SplitTabs(line, 2);
    if (f.size() != 2 || f[1].empty()) throw bad();
    r.Path = f[1];
  } else if (kind == "saved" && checked) {
    const auto f = SplitTabs(line, 6);
    if (f.size() != 6 || !IsNumber(f[1]) || !IsNumber(f[2]) || f[3].empty() || !IsNumber(f[4]) ||
        f[5].empty())
      throw bad();
    r.Data = f[1], r.DataSize = std::stoll(f[2]), r.DataHash = f[3], r.Mode = std::stoll(f[4]);
    r.Path = f[5];
  } else if (kind == "saved") {
    const auto f = SplitTabs(line, 3);
    if (f.size() != 3 || !IsNumber(f[1]) || f[2].empty()) throw bad();
    r.Data = f[1], r.Path = f[2];
  } else if (kind == "range" && checked) {
    const auto f = SplitTabs(line, 7);
    if (f.size() != 7 || !(f[1] == "-" || IsNumber(f[1])) || !IsNumber(f[2]) || !IsNumber(f[3]) ||
        f[4].empty() || (f[1] == "-") != (f[4] == "-") || !IsNumber(f[5]) || f[6].empty())
      throw bad();
    r.Data = f[1], r.OldSize = std::stoll(f[2]), r.DataSize = std::stoll(f[3]);
    r.DataHash = f[4], r.Mode = std::stoll(f[5]), r.Path = f[6];
  } else if (kind == "range") {
    const auto f = SplitTabs(line, 4);
    if (f.size() != 4 || !(f[1] == "-" || IsNumber(f[1])) || !IsNumber(f[2]) || f[3].empty())
      throw bad();
    r.Data = f[1], r.OldSize = std::stoll(f[2]), r.Path = f[3];
  } else if (kind == "ran") {
    const auto f = SplitTabs(line, 2);
    if (f.size() != 2) throw bad();
    j.Ran = f[1];
    return;
  } else if (kind == "link") {
    const auto f = SplitTabs(line, 3);
    if (f.size() != 3 || f[1].empty() || f[2].empty()) throw bad();
    r.Data = f[1], r.Path = f[2];
  } else if (kind == "mode" && checked) {
    const auto f = SplitTabs(line, 3);
    if (f.size() != 3 || !IsNumber(f[1]) || f[2].empty()) throw bad();
    r.Mode = std::stoll(f[1]), r.Path = f[2];
  } else if (kind == "final") {
    const auto f = SplitTabs(line, 5);
    // No file there (or none that is read): a negative size and no hash.
    const bool missing = f.size() == 5 && f[2].size() > 1 && f[2][0] == '-' &&
                         IsNumber(f[2].substr(1)) && f[3] == "-";
    if (f.size() != 5 || (f[1] != "whole" && f[1] != "ranges") ||
        !(missing || (IsNumber(f[2]) && f[3] != "-")) || f[4].empty())
      throw bad();
    j.Finals.push_back({f[1] == "whole", std::stoll(f[2]), f[3] == "-" ? "" : f[3], f[4]});
    return;
  } else {
    throw bad();
  }
  j.Records.push_back(r);
}

// The records of folder's journal. A folder that holds no journal raises; a
// journal whose lines are not as written raises a Damaged error.
TJournalText ReadJournal(const std::string& folder, const std::string& text) {
  TJournalText j;
  std::size_t at = 0;
  std::string check;
  int number = 0;
  for (std::size_t eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1) {
    std::string line = text.substr(at, eol - at);
    ++number;
    if (number == 1) {
      if (line != kFirstLine && line != kFirstLineV1)
        throw EQuarvelError(folder + " holds no backup journal");
      j.FirstLine = true;
      j.Checked = line == kFirstLine;
      check = line;
      continue;
    }
    if (j.Checked) {
      const std::size_t tab = line.rfind('\t');
      if (tab == std::string::npos || LineCheck(check, line.substr(0, tab)) != line.substr(tab + 1))
        throw Damaged("line " + std::to_string(number) + " is not as it was written");
      check = line.substr(tab + 1);
      line.erase(tab);
    }
    ParseRecord(line, number, j.Checked, j);
  }
  const std::string last = text.substr(at);
  if (!j.FirstLine) {
    // A run killed while it created its journal had changed nothing.
    const bool cut = std::string(kFirstLine).compare(0, last.size(), last) == 0 ||
                     std::string(kFirstLineV1).compare(0, last.size(), last) == 0;
    if (!cut) throw EQuarvelError(folder + " holds no backup journal");
    return j;
  }
  // "end" is the last record and is written without a line break after it; any
  // other line without one was cut by a kill and counts as not written.
  if (j.Checked) {
    j.Ended = last.size() > 4 && last.compare(0, 4, "end\t") == 0 &&
              LineCheck(check, "end") == last.substr(4);
  } else {
    j.Ended = last == "end";
  }
  if (!j.Ended) j.Finals.clear();
  return j;
}

// Reads what a range's saved copy holds, piece by piece (piece is called with the
// stream at the piece's bytes); raises when it does not hold whole pieces.
template <class F>
void ForEachPiece(const std::string& file, F&& piece) {
  platform::TFileStream data(file, platform::TOpenMode::kRead);
  const std::int64_t size = data.Size();
  while (data.Position() < size) {
    const auto damaged = [&] {
      return Damaged("saved copy " + platform::ExtractFileName(file) + " is cut or damaged");
    };
    if (size - data.Position() < 16) throw damaged();
    const std::int64_t offset = Get64(data);
    const std::int64_t length = Get64(data);
    if (offset < 0 || length < 0 || length > size - data.Position() ||
        offset > std::numeric_limits<std::int64_t>::max() - length)
      throw damaged();
    const std::int64_t bytes = data.Position();
    piece(data, offset, length);
    data.Seek(bytes + length);
  }
}

// Proves the saved copies: each record names the copy that follows the one
// before it, each copy is there, of the size and hash recorded when it was saved,
// and no copy lies beyond the records but the one a killed run may have saved
// before it could record it.
void CheckSavedData(const std::string& folder, const TJournalText& j) {
  std::int64_t last = 0;
  for (const TRecord& r : j.Records) {
    if ((r.Kind != "saved" && r.Kind != "range") || r.Data == "-") continue;  // copies only
    if (r.Data != std::to_string(last + 1))
      throw Damaged("line " + std::to_string(r.Line) + " names saved copy " + r.Data +
                    " where copy " + std::to_string(last + 1) + " comes next");
    ++last;
    const std::string file = folder + r.Data;
    if (r.DataHash == kLinkHash) {
      if (!platform::IsLink(file))
        throw Damaged("saved copy " + r.Data + " is not the link it was");
      continue;
    }
    if (r.Kind == "saved" && r.DataHash.empty()) {
      // Journals of earlier versions record no size or hash, and may keep a link or
      // a pipe below a deleted tree as a second name of the entry itself: it must
      // be there, and is never opened.
      if (platform::EntryKind(file) == platform::TEntryKind::kMissing)
        throw Damaged("saved copy " + r.Data + " is missing");
      continue;
    }
    if (!platform::FileExists(file)) throw Damaged("saved copy " + r.Data + " is missing");
    const auto changed = [&] {
      return Damaged("saved copy " + r.Data + " is not as it was saved");
    };
    if (r.Kind == "saved" && !r.DataHash.empty()) {
      std::int64_t size = 0;
      std::string hash;
      SavedCopyState(file, size, hash);
      if (size != r.DataSize || hash != r.DataHash) throw changed();
    } else if (r.Kind == "range") {
      if (!r.DataHash.empty()) {
        platform::TFileStream data(file, platform::TOpenMode::kRead);
        if (data.Size() != r.DataSize) throw changed();
        TLaneHash h;
        TSpanBuffer buffer;
        HashSpan(data, 0, data.Size(), h, buffer);
        if (h.Hex() != r.DataHash) throw changed();
      }
      ForEachPiece(file, [](platform::TFileStream&, std::int64_t, std::int64_t) {});
    }
  }
  for (const std::string& name : platform::FindFiles(folder + "*")) {
    if (!IsNumber(name) || name != std::to_string(std::stoll(name))) continue;
    const std::int64_t n = std::stoll(name);
    if (n <= last) continue;
    if (!j.FirstLine)
      throw Damaged(std::string("its record file ") + kRecordFile + " is empty or cut, but " +
                    name + " holds saved data");
    if (j.Ended || n != last + 1)
      throw Damaged(std::string("its record file ") + kRecordFile + " ends before saved copy " +
                    name);
  }
}

// The spans of path whose old bytes the journal holds, as the run hashed them.
std::vector<TByteRange> SavedSpans(const std::string& folder, const TJournalText& j,
                                   const std::string& path) {
  std::vector<TByteRange> spans;
  for (const TRecord& r : j.Records) {
    if (r.Kind != "range" || r.Path != path || r.Data == "-") continue;
    ForEachPiece(folder + r.Data,
                 [&](platform::TFileStream&, std::int64_t offset, std::int64_t length) {
                   Cover(spans, {offset, length});
                 });
  }
  return spans;
}

// Whether the two files hold the same bytes (sizes known equal).
bool SameBytes(const std::string& a, const std::string& b, std::int64_t size) {
  platform::TFileStream fa(a, platform::TOpenMode::kRead);
  platform::TFileStream fb(b, platform::TOpenMode::kRead);
  TSpanBuffer ba, bb;
  for (std::int64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - at, ba.Size()));
    fa.ReadBuffer(ba.Data(), n);
    fb.ReadBuffer(bb.Data(), n);
    if (std::memcmp(ba.Data(), bb.Data(), n) != 0) return false;
    at += static_cast<std::int64_t>(n);
  }
  return true;
}

void WriteRangesBack(const std::string& folder, const TRecord& r) {
  const std::int64_t mode = r.Mode >= 0 ? r.Mode : platform::FileMode(r.Path);
  // A file that holds these bytes and has its old size already is left alone
  // (it may lie in a folder or be a file that cannot be written).
  bool same = platform::FileSize(r.Path) == r.OldSize;
  if (same && r.Data != "-") {
    platform::TFileStream file(r.Path, platform::TOpenMode::kRead);
    std::vector<std::uint8_t> now;
    ForEachPiece(folder + r.Data,
                 [&](platform::TFileStream& data, std::int64_t offset, std::int64_t length) {
                   if (!same) return;
                   // Only bytes before the old end were saved; the pieces are small.
                   now.resize(static_cast<std::size_t>(length));
                   std::vector<std::uint8_t> old(static_cast<std::size_t>(length));
                   file.Seek(offset);
                   data.ReadBuffer(old.data(), old.size());
                   same = file.Read(now.data(), now.size()) == now.size() && now == old;
                 });
  }
  if (!same) {
    platform::ClearReadOnly(r.Path);
    platform::TFileStream file(r.Path, platform::TOpenMode::kReadWrite);
    if (r.Data != "-") {
      ForEachPiece(folder + r.Data,
                   [&](platform::TFileStream& data, std::int64_t offset, std::int64_t length) {
                     file.Seek(offset);
                     file.CopyFrom(data, length);
                   });
    }
    file.SetSize(r.OldSize);
    file.Flush();
  }
  platform::SetFileMode(r.Path, mode);
}

void PutBackWhole(const std::string& folder, const TRecord& r, bool mayLink) {
  const std::string data = folder + r.Data;
  const std::string beside = r.Path + platform::kUndoSuffix;
  platform::ClearReadOnly(beside);
  platform::DeleteFile(beside);
  // Journals of earlier versions kept a link or a pipe below a deleted tree as a
  // second name of the entry itself: it goes back the same way, never opened.
  if (const platform::TEntryKind kind = platform::EntryKind(data);
      kind == platform::TEntryKind::kLink || kind == platform::TEntryKind::kSpecial) {
    if (!platform::LinkFile(data, beside))
      throw EQuarvelError("Cannot put " + r.Path + " back from " + data);
    platform::RenameFile(beside, r.Path);
    platform::SyncDirectoryOf(r.Path);
    return;
  }
  const std::int64_t size = platform::FileSize(data);
  // Killed between saving the file and replacing it, the run left the very file;
  // a file that holds the saved bytes already is left as it is (it may lie in a
  // folder that cannot be written).
  const bool there = !platform::IsLink(r.Path) && platform::FileExists(r.Path) &&
                     ((mayLink && platform::SameFile(data, r.Path)) ||
                      (platform::FileSize(r.Path) == size && size <= kWholeHashLimit &&
                       !platform::SameFile(data, r.Path) && SameBytes(data, r.Path, size)));
  if (!there) {
    if (!(mayLink && platform::LinkFile(data, beside))) CopyWhole(data, beside);
    // The file the run wrote keeps a name in the journal: the rename then frees no
    // blocks, which for a rebuilt archive of a gigabyte takes most of a second.
    if (platform::FileExists(r.Path) && !platform::FileExists(data + ".run"))
      platform::LinkFile(r.Path, data + ".run");
    if (!platform::IsLink(r.Path)) platform::ClearReadOnly(r.Path);  // a link is replaced as it is
    platform::ReplaceFile(beside, r.Path);
  }
  platform::SetFileMode(r.Path, r.Mode);
}

// A record that puts back bytes of path (a mode alone does not).
bool ChangesBytes(const TRecord& r, const std::string& path) {
  return r.Path == path && r.Kind != "mode";
}

std::string ReadAllText(platform::TFileStream& stream) {
  const std::vector<std::uint8_t> bytes = stream.ReadAll();
  return std::string(bytes.begin(), bytes.end());
}

// Journal folders sort by their names' time and then their number, whatever its width.
bool Earlier(const std::string& a, const std::string& b) {
  const std::string ta = a.substr(0, 15), tb = b.substr(0, 15);
  if (ta != tb) return ta < tb;
  const std::string na = a.substr(16), nb = b.substr(16);
  return na.size() != nb.size() ? na.size() < nb.size() : na < nb;
}

// The journal folders in dir (their names, without delimiter), newest first.
std::vector<std::string> JournalFolders(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : platform::FindDirectories(dir + "*"))
    if (IsJournalFolderName(name)) names.push_back(name);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Earlier(b, a); });
  return names;
}

// The records of the journal in folder as they stand, without proving its saved
// data; nothing when it cannot be read.
std::optional<TJournalText> PeekJournal(const std::string& folder) {
  try {
    const std::string file = folder + kRecordFile;
    if (!platform::FileExists(file)) return std::nullopt;
    platform::TFileStream stream(file, platform::TOpenMode::kRead);
    return ReadJournal(folder, ReadAllText(stream));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The newest journal beside folder, of a later run that is not undone, whose
// records change path: it must be undone first.
std::string LaterJournalChanging(const std::string& folder, const std::string& path) {
  std::string own = folder;
  own.pop_back();
  const std::string name = platform::ExtractFileName(own);
  const std::string dir = platform::ExtractFileDir(own);
  for (const std::string& other : JournalFolders(dir)) {
    if (!Earlier(name, other)) break;
    const std::string otherFolder = dir + other + platform::kPathDelim;
    if (platform::FileExists(otherFolder + kUndone)) continue;
    const auto j = PeekJournal(otherFolder);
    if (!j) continue;
    for (const TRecord& r : j->Records)
      if (r.Path == path) return otherFolder;
  }
  return std::string();
}

// Makes the link again beside its place and renames it over whatever is there;
// false when the very link is there already.
bool PutBackLink(const TRecord& r) {
  if (platform::EntryKind(r.Path) == platform::TEntryKind::kLink &&
      platform::ReadLink(r.Path) == r.Data)
    return false;
  const std::string beside = r.Path + platform::kUndoSuffix;
  if (platform::EntryKind(beside) == platform::TEntryKind::kFile) platform::ClearReadOnly(beside);
  platform::DeleteFile(beside);
  platform::MakeLink(r.Data, beside);
  platform::RenameFile(beside, r.Path);
  platform::SyncDirectoryOf(r.Path);
  return true;
}

}  // namespace

void UndoRun(const std::string& folderArg, const TEventer* eventer) {
  const std::string folder =
      platform::IncludeTrailingDelimiter(platform::ExpandFileName(folderArg));
  const auto undoneAlready = [&] {
    Report(eventer, nullptr, ekWarning,
           "The run of " + folder + " was undone already; nothing was changed");
  };
  try {
    if (platform::FileExists(folder + kUndone)) return undoneAlready();
    const std::string file = folder + kRecordFile;
    std::string text;
    // The record file, held exclusively while the undo runs: a second undo of the
    // journal (or an undo while its run goes on) is refused.
    std::unique_ptr<platform::TFileStream> held;
    if (platform::FileExists(file)) {
      { platform::TFileStream readable(file, platform::TOpenMode::kRead); }  // else its reason
      try {
        held = std::make_unique<platform::TFileStream>(file, platform::TOpenMode::kReadWrite,
                                                       platform::TShareMode::kExclusive);
      } catch (const std::exception&) {
        if (platform::IsReadOnly(file)) throw;
        Report(eventer, nullptr, ekFatal,
               "Another run of Quarvel is using the backup journal " + folder +
                   " (an undo of it, or its own run); nothing was undone");
        return;
      }
      if (platform::FileExists(folder + kUndone)) return undoneAlready();
      text = ReadAllText(*held);
    } else {
      // A run killed between making its journal's folder and the record file had
      // changed nothing: the folder holds no file but, at most, an undo's markers.
      bool onlyMarkers = platform::DirectoryExists(folder);
      for (const std::string& name : platform::FindFiles(folder + "*"))
        if (name != kUndoing && name != kUndone) onlyMarkers = false;
      if (!onlyMarkers || !IsJournalFolderName(folder))
        throw EQuarvelError(folder + " holds no backup journal");
    }
    TJournalText j;
    try {
      j = ReadJournal(folder, text);
      CheckSavedData(folder, j);
    } catch (const EQuarvelError& e) {
      if (std::strcmp(e.Kind(), kDamaged) != 0) throw;
      Report(eventer, nullptr, ekFatal,
             "The backup journal " + folder + " is damaged: " + e.what() + "; nothing was undone");
      return;
    }
    Report(eventer, nullptr, ekStage, "Undoing the run of " + folder);
    if (!platform::FileExists(folder + kUndoing)) {
      for (const TFinal& f : j.Finals) {
        std::int64_t size = 0;
        std::string hash;
        FileState(f.Path, f.Whole,
                  f.Whole ? std::vector<TByteRange>{} : SavedSpans(folder, j, f.Path), f.Hash, size,
                  hash);
        if (size != f.Size || hash != f.Hash) {
          const std::string later = LaterJournalChanging(folder, f.Path);
          Report(eventer, nullptr, ekFatal,
                 f.Path + " was changed after the run; nothing was undone" +
                     (later.empty() ? ""
                                    : " (the later run of " + later +
                                          " changed it: undo that one first)"));
          return;
        }
      }
      MakeMarker(folder + kUndoing);
      platform::SyncDirectoryOf(folder + kUndoing);  // its name too: a restart must see it
    }
    int restored = 0, removed = 0;
    TProgress progress("Undoing", j.Records.size());
    for (std::size_t i = j.Records.size(); i-- > 0;) {
      progress.Item();
      const TRecord& r = j.Records[i];
      if (r.Kind == "mode") {
        platform::SetFileMode(r.Path, r.Mode);
      } else if (r.Kind == "rmdir") {
        if (!platform::DirectoryExists(r.Path)) {
          platform::ForceDirectories(r.Path);
          Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
        }
      } else if (r.Kind == "mkdir") {
        if (platform::DirectoryExists(r.Path) && platform::RemoveEmptyDirectory(r.Path))
          Report(eventer, nullptr, ekStep, "Removed: " + r.Path);
      } else if (r.Kind == "link") {
        if (PutBackLink(r)) {
          Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
          ++restored;
        }
      } else if (r.Kind == "created") {
        if (platform::FileExists(r.Path) || platform::IsLink(r.Path)) {
          // A link is deleted as it is: its target's mode is not the run's.
          if (!platform::IsLink(r.Path)) platform::ClearReadOnly(r.Path);
          if (!platform::DeleteFile(r.Path)) throw EQuarvelError("Cannot delete " + r.Path);
          Report(eventer, nullptr, ekStep, "Removed: " + r.Path);
          ++removed;
        }
      } else if (r.Kind == "saved") {
        // Ranges written back after it change the file: they must not reach the saved copy.
        bool rangesBefore = false;
        for (std::size_t k = 0; k < i; ++k) rangesBefore |= ChangesBytes(j.Records[k], r.Path);
        PutBackWhole(folder, r, !rangesBefore);
        if (!rangesBefore) {
          Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
          ++restored;
        }
      } else {
        bool earlier = false;  // reported once, at the file's first record
        for (std::size_t k = 0; k < i; ++k) earlier |= ChangesBytes(j.Records[k], r.Path);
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

std::vector<std::string> DescribeBackups(const std::string& dirArg) {
  const std::string dir = platform::IncludeTrailingDelimiter(platform::ExpandFileName(dirArg));
  std::vector<std::string> lines;
  for (const std::string& name : JournalFolders(dir)) {
    const std::string folder = dir + name + platform::kPathDelim;
    lines.push_back(folder);
    lines.push_back("  when: " + name.substr(0, 4) + "-" + name.substr(4, 2) + "-" +
                    name.substr(6, 2) + " " + name.substr(9, 2) + ":" + name.substr(11, 2) + ":" +
                    name.substr(13, 2));
    const auto j = PeekJournal(folder);
    const bool undone = platform::FileExists(folder + kUndone);
    const bool undoing = platform::FileExists(folder + kUndoing);
    if (!j) {
      lines.push_back(std::string("  state: ") +
                      (platform::FileExists(folder + kRecordFile)
                           ? "its records cannot be read (-undo says why)"
                           : "no change was recorded"));
      continue;
    }
    lines.push_back("  ran: " + (j->Ran.empty() ? std::string("(not recorded)") : j->Ran));
    lines.push_back(std::string("  state: ") +
                    (j->Ended ? "the run ended" : "the run did not end (stopped or killed)") +
                    (undone    ? "; undone"
                     : undoing ? "; an undo was begun and did not finish"
                               : "; not undone"));
    std::set<std::string> shown;
    for (const TRecord& r : j->Records) {
      if (!shown.insert(r.Path).second) continue;
      const char* what = r.Kind == "created" || r.Kind == "mkdir" ? "created"
                         : r.Kind == "rmdir"                       ? "removed"
                                                                   : "changed";
      lines.push_back(std::string("  ") + what + ": " + r.Path);
    }
    if (shown.empty()) lines.push_back("  no file was changed");
  }
  return lines;
}

}  // namespace qvl
