// The run side of the backup journal: TChangeJournal, which saves what each
// change is about to overwrite and records it before the change begins.
#include "journal/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>

#include "journal/records.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/tree.h"

namespace qvl {

using namespace journal;

namespace {

// Saved bytes are handed to the disk in steps of this size while more are copied.
constexpr std::int64_t kWriteBackStep = std::int64_t{1} << 20;

std::string WithoutTrailingDelimiter(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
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

void Put64(platform::TStream& out, std::int64_t v, TLaneHash& hash) {
  out.Write(LittleEndian(v).data(), 8);
  hash.Add(v);
}

std::string TwoDigits(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", v);
  return text;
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

}  // namespace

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
    const std::string line = Line(Record(TRecordKind::kRan, {text})) + "\n";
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
  Append(
      Record(TRecordKind::kSaved, {name, std::to_string(size), hash, std::to_string(mode), path}));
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
      Append(Record(TRecordKind::kCreated, {key}));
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
    Append(Record(TRecordKind::kCreated, {key}));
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
      if (madeDirs_.insert(*it).second) Append(Record(TRecordKind::kMkdir, {*it}));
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
    Append(Record(TRecordKind::kRange, {name, std::to_string(size), std::to_string(dataSize), hash,
                                        std::to_string(platform::FileMode(key)), key}));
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
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
      Append(Record(TRecordKind::kRmdir, {*it}));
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
  Append(Record(TRecordKind::kLink, {text, key}));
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
    Append(Record(TRecordKind::kMode, {std::to_string(mode), key}));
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
      text += Line(Record(TRecordKind::kFinal, {whole ? "whole" : "ranges", std::to_string(size),
                                                hash.empty() ? "-" : hash, key})) +
              "\n";
    }
    Write(text + Line(Record(TRecordKind::kEnd, {})));
  });
  finished_ = true;
  if (ChangeJournalSlot() == this) ChangeJournalSlot() = nullptr;
}

}  // namespace qvl
