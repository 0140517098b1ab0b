// The hook through which the writers tell a run's backup journal what they are
// about to change. Each writer calls it at its commit point, before the change:
// when the call returns, what the file held is saved and on disk, so a run
// killed at any later instant can be rolled back. A call raises when the journal
// cannot be written; the writer then changes nothing. No journal is set unless
// the run asked for a backup, and then every call is a no-op.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace qvl {

struct TByteRange {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;  // may reach past the end of the file (the file grows)
};

class IChangeJournal {
 public:
  virtual ~IChangeJournal() = default;
  // A complete new file is about to be renamed over path (or path is about to
  // be created): the old file keeps its bytes under another name.
  virtual void BeforeReplace(const std::string& path) = 0;
  // path is about to be created or cut to nothing and written anew in place.
  virtual void BeforeRewrite(const std::string& path) = 0;
  // A temporary file may be created at path; an existing file there is not ours.
  virtual void BeforeCreate(const std::string& path) = 0;
  // The directory path (and any missing parent) is about to be created.
  virtual void BeforeCreateDirectory(const std::string& path) = 0;
  // These bytes of path are about to be overwritten in place; a file cut by the
  // write is covered by a range reaching its old end.
  virtual void BeforeOverwrite(const std::string& path, const std::vector<TByteRange>& ranges) = 0;
  // The directory path and everything below it are about to be deleted.
  virtual void BeforeRemoveTree(const std::string& path) = 0;
  // A file, a directory tree or the files of a wildcard pattern are about to be
  // copied to target (platform::CopyTree): what the copy may create or overwrite.
  virtual void BeforeCopyTree(const std::string& source, const std::string& target) = 0;
  // The read-only flag of the existing file path is about to be cleared: its mode
  // (on Windows its attributes) is noted, for the undo to give it back.
  virtual void BeforeModeChange(const std::string& path) = 0;
};

// The journal of this run, or null. One per process: the writers find it here
// instead of carrying it through every call.
inline IChangeJournal*& ChangeJournalSlot() {
  static IChangeJournal* journal = nullptr;
  return journal;
}
inline IChangeJournal* ChangeJournal() { return ChangeJournalSlot(); }

// platform::ClearReadOnly for a file a writer is about to change; with a journal,
// a read-only file's mode is noted first.
inline void MakeWritable(const std::string& path) {
  if (IChangeJournal* journal = ChangeJournal(); journal != nullptr && platform::IsReadOnly(path))
    journal->BeforeModeChange(path);
  platform::ClearReadOnly(path);
}

}  // namespace qvl
