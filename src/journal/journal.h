// The backup journal of a run and its undo, after a database's rollback journal:
// before a file is changed, what it held is saved in the run's journal folder
// and flushed, and a record saying what is about to change is appended to the
// folder's record file and flushed. A run killed at any instant can therefore be
// rolled back from the records that made it to disk. The writers reach the
// journal through journal/hook.h; this header is for whoever starts, finishes,
// undoes or lists journals. The run side is journal.cpp, the undo undo.cpp, the
// list of backups backups.cpp, and what they share (the record kinds, with the
// one table of their names, the hashes, the reading of a record file) records.h.
//
// The folder (<dir>/YYYYMMDD-HHMMSS-N, so that runs sort by time) holds:
//   journal.txt  the records, one a line (LF), fields separated by tabs, path last
//                but for the line's check after it:
//                  quarvel backup journal 2        first line, written when the journal
//                                                  starts, before any saved data
//                  ran <what>                      what ran (the command line), written
//                                                  with the first change's record
//                  created <path>                  the run may create path: undo removes it
//                  mkdir <path>                    the run may create this directory: undo
//                                                  removes it when it is empty
//                  rmdir <path>                    the run may delete this directory: undo
//                                                  creates it again (the files below it
//                                                  are saved by the records before it)
//                  link <text> <path>              path is a symbolic link holding text
//                                                  that the run may delete or replace:
//                                                  undo makes the same link again (a
//                                                  text with a tab or line break is
//                                                  refused, as are pipes, sockets and
//                                                  devices, which no record keeps)
//                  mode <mode> <path>              path was read-only and is about to be
//                                                  made writable: undo gives the mode back
//                  saved <n> <size> <hash> <mode> <path>
//                                                  file <n> holds the whole old file: its
//                                                  size and hash as saved (hash "link": <n>
//                                                  is a second name of a symbolic link)
//                                                  and path's mode then
//                  range <n> <oldsize> <size> <hash> <mode> <path>
//                                                  file <n> holds old bytes of path
//                                                  (offset, length, bytes; "-" and size 0
//                                                  and hash "-" when none), its size and
//                                                  hash, path's size and mode before the write
//                  final <scope> <size> <hash> <path>   path as the run left it
//                  end                             the run ended; finals precede it
//                Each line ends with a tab and its check: 16 hex digits of a hash
//                of the record and of the check of the line before it (of the first
//                line for the first record). A line without its LF was cut by a kill
//                and counts as not written: the change it announces had not begun.
//                A mode is the platform's (POSIX mode bits; Windows read-only,
//                hidden and system attributes), in decimal. Journals of version 1
//                have no checks, no mode records, and only "saved <n> <path>" and
//                "range <n> <oldsize> <path>": they are undone as before.
//   1, 2, ...    the saved data, numbered in the order of their records. A file
//                replaced by a rename keeps its old bytes as a hard link (no copy)
//                where the volume has them. A run killed between saving one and
//                recording it leaves that one, the next number, without a record.
//   <n>.run      after an undo: the file the run had written in place of <n>
//                (a hard link where it can be made, so that undo frees no blocks)
//   undoing      written once an undo has checked the files and begins to restore
//   undone       written when an undo is complete
//
// Only the first record of a file counts for a whole file: once it is saved or
// known to be new, later changes need nothing more. Overwrites in place save only
// bytes not saved before and never bytes past the file's end at that time.
//
// Undo holds journal.txt exclusively while it runs, so that a second undo of the
// journal (or one while its run goes on) is refused. It first proves the journal:
// every complete line must be a record with its check right, each saved copy must
// be there with the size and hash recorded, named in order, and no copy may lie
// beyond the records but the one a killed run may have saved last; a record file
// that is empty or cut in its first line must hold no saved data. Otherwise it
// refuses as damaged and changes nothing. It then replays the records backwards:
// ranges are written back in place and the file cut to the size it had, whole
// files are put back through a file beside the target and one rename, created
// files are removed, each file gets back its mode; a file that holds what would
// be put back already is left as it is. Every step can be repeated, so an undo
// that is killed is run again and completes. Before it restores anything, an undo
// of a run that ended checks each file against its final record (size, and a
// 64-bit hash of the whole file or, for a file changed only in place, of the bytes
// the journal saved; a whole file above 64 MiB, and a saved copy above 64 MiB, is
// hashed through its identity, time of last write, and first and last megabyte,
// so that neither the run nor the undo reads a rebuilt archive again); a run that
// did not end has no final records, and its files are restored as the records say
// without that check, since each may have been left at any point between its old
// and new state. An undo that was begun is not checked against the final records
// again when run anew; its saved data are.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diag/eventer.h"
#include "journal/hook.h"
#include "platform/stream.h"

namespace qvl {

class TChangeJournal : public IChangeJournal {
 public:
  // Creates a new journal folder under dir (created when missing) and makes the
  // journal the run's. Raises when the folder or its record file cannot be written.
  static std::unique_ptr<TChangeJournal> Start(const std::string& dir);
  // No longer the run's; a journal that was not finished stays one of a run that
  // did not end.
  ~TChangeJournal() override;

  const std::string& Folder() const { return folder_; }

  void BeforeReplace(const std::string& path) override;
  void BeforeRewrite(const std::string& path) override;
  void BeforeCreate(const std::string& path) override;
  void BeforeCreateDirectory(const std::string& path) override;
  void BeforeOverwrite(const std::string& path, const std::vector<TByteRange>& ranges) override;
  void BeforeRemoveTree(const std::string& path) override;
  void BeforeCopyTree(const std::string& source, const std::string& target) override;
  void BeforeModeChange(const std::string& path) override;

  // Records what ran (the command line), for the list of backups.
  void NoteRun(const std::string& what);
  // Records the state in which the run leaves each file it touched, then the end.
  void Finish();

 private:
  enum class TKind { kWhole, kCreated, kRanges, kLink };
  struct TTouched {
    TKind Kind = TKind::kRanges;
    std::vector<TByteRange> Covered;  // kRanges: bytes whose old content is safe
    std::vector<TByteRange> Saved;    // kRanges: bytes held by the journal
  };

  TChangeJournal() = default;
  void SaveWhole(const std::string& path, bool mayLink);
  void SaveBeforeWholeChange(const std::string& path, bool mayLink);
  void SaveLink(const std::string& path);
  void CopyEntryTargets(const std::string& source, const std::string& target);
  void CopyEntriesTargets(const std::string& fromDir, const std::string& pattern,
                          const std::string& toDir);
  void Append(const std::string& record);       // one record and its line break, flushed
  std::string Line(const std::string& record);  // the record and its check (no line break)
  void Write(const std::string& text);          // appended as it stands, flushed
  template <class F>
  void Guarded(F&& body);

  std::string folder_;  // with a trailing delimiter
  std::unique_ptr<platform::TFileStream> records_;
  std::map<std::string, TTouched> touched_;
  std::vector<std::string> order_;
  std::string check_;  // of the last line written
  std::set<std::string> madeDirs_;
  std::set<std::string> modesNoted_;
  int nextData_ = 0;
  bool firstLinePending_ = false;
  bool namesPending_ = false;  // saved data have names not yet flushed in the folder
  bool broken_ = false;
  bool finished_ = false;
};

// The journals in a backup folder, newest first: for each its folder, when it
// was made, what ran, whether the run ended and whether it was undone, and the
// files it changed, created or removed (one line each).
std::vector<std::string> DescribeBackups(const std::string& dir);

// Restores the files of the run journalled in folder; reports through eventer.
// Refuses with a fatal event, changing nothing, when a file was changed since the
// run; says so and changes nothing when the journal was undone already.
void UndoRun(const std::string& folder, const TEventer* eventer);

}  // namespace qvl
