// The undo of a journalled run: UndoRun and its steps (lock, prove, check the
// files, restore, finish).
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include "diag/progress.h"
#include "journal/journal.h"
#include "journal/records.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/side_files.h"
#include "platform/system.h"
#include "platform/tree.h"

namespace qvl {

using namespace journal;

namespace {

std::int64_t Get64(platform::TStream& in) {
  std::uint8_t bytes[8];
  in.ReadBuffer(bytes, 8);
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | bytes[k];
  return static_cast<std::int64_t>(v);
}

void MakeMarker(const std::string& path) {
  platform::TFileStream marker(path, platform::TOpenMode::kCreate);
  marker.Flush();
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
    if ((r.Kind != TRecordKind::kSaved && r.Kind != TRecordKind::kRange) || r.Data == "-")
      continue;  // copies only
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
    if (r.Kind == TRecordKind::kSaved && r.DataHash.empty()) {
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
    if (r.Kind == TRecordKind::kSaved && !r.DataHash.empty()) {
      std::int64_t size = 0;
      std::string hash;
      SavedCopyState(file, size, hash);
      if (size != r.DataSize || hash != r.DataHash) throw changed();
    } else if (r.Kind == TRecordKind::kRange) {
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
    if (r.Kind != TRecordKind::kRange || r.Path != path || r.Data == "-") continue;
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
  return r.Path == path && r.Kind != TRecordKind::kMode;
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

// ---------------------------------------------------------------- the steps of an undo

// The record file held exclusively while the undo runs (null for a folder killed
// before its record file was made), and the text it held.
struct THeldJournal {
  std::unique_ptr<platform::TFileStream> Held;
  std::string Text;
};

void ReportUndoneAlready(const std::string& folder, const TEventer* eventer) {
  Report(eventer, nullptr, ekWarning,
         "The run of " + folder + " was undone already; nothing was changed");
}

// Lock: holds the record file exclusively and reads it; nothing, having said why,
// when the journal was undone already or another run holds it.
std::optional<THeldJournal> LockJournal(const std::string& folder, const TEventer* eventer) {
  if (platform::FileExists(folder + kUndone)) {
    ReportUndoneAlready(folder, eventer);
    return std::nullopt;
  }
  const std::string file = folder + kRecordFile;
  THeldJournal journal;
  if (platform::FileExists(file)) {
    { platform::TFileStream readable(file, platform::TOpenMode::kRead); }  // else its reason
    // Held exclusively: a second undo of the journal (or an undo while its run
    // goes on) is refused.
    try {
      journal.Held = std::make_unique<platform::TFileStream>(file, platform::TOpenMode::kReadWrite,
                                                             platform::TShareMode::kExclusive);
    } catch (const std::exception&) {
      if (platform::IsReadOnly(file)) throw;
      Report(eventer, nullptr, ekFatal,
             "Another run of Quarvel is using the backup journal " + folder +
                 " (an undo of it, or its own run); nothing was undone");
      return std::nullopt;
    }
    if (platform::FileExists(folder + kUndone)) {
      ReportUndoneAlready(folder, eventer);
      return std::nullopt;
    }
    journal.Text = ReadAllText(*journal.Held);
  } else {
    // A run killed between making its journal's folder and the record file had
    // changed nothing: the folder holds no file but, at most, an undo's markers.
    bool onlyMarkers = platform::DirectoryExists(folder);
    for (const std::string& name : platform::FindFiles(folder + "*"))
      if (name != kUndoing && name != kUndone) onlyMarkers = false;
    if (!onlyMarkers || !IsJournalFolderName(folder))
      throw EQuarvelError(folder + " holds no backup journal");
  }
  return journal;
}

// Prove: reads the records and checks the saved data against them; nothing, having
// said why, when the journal is damaged.
std::optional<TJournalText> ProveJournal(const std::string& folder, const std::string& text,
                                         const TEventer* eventer) {
  try {
    TJournalText j = ReadJournal(folder, text);
    CheckSavedData(folder, j);
    return j;
  } catch (const EQuarvelError& e) {
    if (std::strcmp(e.Kind(), kDamaged) != 0) throw;
    Report(eventer, nullptr, ekFatal,
           "The backup journal " + folder + " is damaged: " + e.what() + "; nothing was undone");
    return std::nullopt;
  }
}

// Check: whether every file is as the run left it (by its final record); when one
// is not, says so, naming a later run that changed it.
bool FilesAsTheRunLeftThem(const std::string& folder, const TJournalText& j,
                           const TEventer* eventer) {
  for (const TFinal& f : j.Finals) {
    std::int64_t size = 0;
    std::string hash;
    FileState(f.Path, f.Whole, f.Whole ? std::vector<TByteRange>{} : SavedSpans(folder, j, f.Path),
              f.Hash, size, hash);
    if (size != f.Size || hash != f.Hash) {
      const std::string later = LaterJournalChanging(folder, f.Path);
      Report(eventer, nullptr, ekFatal,
             f.Path + " was changed after the run; nothing was undone" +
                 (later.empty()
                      ? ""
                      : " (the later run of " + later + " changed it: undo that one first)"));
      return false;
    }
  }
  return true;
}

// Marks the undo as begun, its name synced too: an undo run again must see it and
// not check the files against the final records again.
void MarkBegun(const std::string& folder) {
  MakeMarker(folder + kUndoing);
  platform::SyncDirectoryOf(folder + kUndoing);
}

struct TUndoCount {
  int Restored = 0;
  int Removed = 0;
};

// Restore one: undoes the change that record i announced.
void UndoRecord(const std::string& folder, const TJournalText& j, std::size_t i,
                const TEventer* eventer, TUndoCount& count) {
  const TRecord& r = j.Records[i];
  // Whether an earlier record of the file puts back its bytes.
  const auto changedBefore = [&] {
    bool before = false;
    for (std::size_t k = 0; k < i; ++k) before |= ChangesBytes(j.Records[k], r.Path);
    return before;
  };
  switch (r.Kind) {
    case TRecordKind::kMode:
      platform::SetFileMode(r.Path, r.Mode);
      return;
    case TRecordKind::kRmdir:
      if (!platform::DirectoryExists(r.Path)) {
        platform::ForceDirectories(r.Path);
        Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
      }
      return;
    case TRecordKind::kMkdir:
      if (platform::DirectoryExists(r.Path) && platform::RemoveEmptyDirectory(r.Path))
        Report(eventer, nullptr, ekStep, "Removed: " + r.Path);
      return;
    case TRecordKind::kLink:
      if (PutBackLink(r)) {
        Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
        ++count.Restored;
      }
      return;
    case TRecordKind::kCreated:
      if (platform::FileExists(r.Path) || platform::IsLink(r.Path)) {
        // A link is deleted as it is: its target's mode is not the run's.
        if (!platform::IsLink(r.Path)) platform::ClearReadOnly(r.Path);
        if (!platform::DeleteFile(r.Path)) throw EQuarvelError("Cannot delete " + r.Path);
        Report(eventer, nullptr, ekStep, "Removed: " + r.Path);
        ++count.Removed;
      }
      return;
    case TRecordKind::kSaved: {
      // Ranges written back after it change the file: they must not reach the saved copy.
      const bool rangesBefore = changedBefore();
      PutBackWhole(folder, r, !rangesBefore);
      if (!rangesBefore) {
        Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
        ++count.Restored;
      }
      return;
    }
    case TRecordKind::kRange: {
      const bool earlier = changedBefore();  // reported once, at the file's first record
      WriteRangesBack(folder, r);
      if (!earlier) {
        Report(eventer, nullptr, ekStep, "Restored: " + r.Path);
        ++count.Restored;
      }
      return;
    }
    case TRecordKind::kRan:
    case TRecordKind::kFinal:
    case TRecordKind::kEnd:
    case TRecordKind::kUnknown:
      break;  // never among the records that restore (ReadJournal keeps them apart)
  }
  throw EQuarvelError("line " + std::to_string(r.Line) + " restores nothing");
}

// Restore: replays the records backwards.
TUndoCount RestoreFiles(const std::string& folder, const TJournalText& j, const TEventer* eventer) {
  TUndoCount count;
  TProgress progress("Undoing", j.Records.size());
  for (std::size_t i = j.Records.size(); i-- > 0;) {
    progress.Item();
    UndoRecord(folder, j, i, eventer, count);
  }
  return count;
}

// Finish: marks the undo complete and says what it did.
void FinishUndo(const std::string& folder, const TUndoCount& count, const TEventer* eventer) {
  MakeMarker(folder + kUndone);
  Report(eventer, nullptr, ekStage,
         "Undone: " + std::to_string(count.Restored) + " file(s) restored, " +
             std::to_string(count.Removed) + " removed");
}

}  // namespace

void UndoRun(const std::string& folderArg, const TEventer* eventer) {
  const std::string folder =
      platform::IncludeTrailingDelimiter(platform::ExpandFileName(folderArg));
  try {
    const std::optional<THeldJournal> held = LockJournal(folder, eventer);
    if (!held) return;
    const std::optional<TJournalText> j = ProveJournal(folder, held->Text, eventer);
    if (!j) return;
    Report(eventer, nullptr, ekStage, "Undoing the run of " + folder);
    // An undo that was begun is not checked against the final records again.
    if (!platform::FileExists(folder + kUndoing)) {
      if (!FilesAsTheRunLeftThem(folder, *j, eventer)) return;
      MarkBegun(folder);
    }
    FinishUndo(folder, RestoreFiles(folder, *j, eventer), eventer);
  } catch (const std::exception& e) {
    Report(eventer, nullptr, ekFatal, std::string("Undo failed: ") + e.what());
  }
}

}  // namespace qvl
