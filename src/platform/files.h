// Files, directories, paths and masks. Windows behaviour is kept where the
// program depends on it: a read-only or locked file cannot be deleted, masks
// match without regard to case, and "*.*" matches every name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform_constants.h"  // kPathDelim

namespace qvl::platform {

class TFileStream;

bool FileExists(const std::string& path);  // exists and is not a directory
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);  // file or directory
// The path itself is a symbolic link (on Windows also a junction or other reparse point).
bool IsLink(const std::string& path);
// The path itself is a plain file: not a directory, link, pipe, socket or device.
bool IsRegularFile(const std::string& path);
std::int64_t FileSize(const std::string& path);  // -1 when missing

// Creates a directory with every missing parent. Raises "Unable to create
// directory" for an empty name and the system's reason on failure.
void ForceDirectories(const std::string& path);

// Removes a directory only when it is empty; false otherwise.
bool RemoveEmptyDirectory(const std::string& path);

// Deletes a file. Fails (returns false) when it is missing, read-only, locked by
// an open exclusive stream of any process, or the system refuses.
bool DeleteFile(const std::string& path);

// Creates a file that belongs to this run alone (a log, a temporary file): the
// first of nameOf(0), nameOf(1), ... that no file has, or whose file is a
// leftover that DeleteFile may remove. The file is created only if it is new and
// is held locked, so two runs at once never share one, and no other run can
// delete it while it is open. name receives the name taken. Only a name clash
// moves on to the next name; a failure that no name can cure (a missing or
// read-only folder) raises its error at once, as does running out of names.
// Counts as one create for fault injection.
std::unique_ptr<TFileStream> CreateUnsharedFile(const std::function<std::string(int)>& nameOf,
                                                std::string& name);

// Whether the platform can give a file this name (one path component, no
// delimiter). Windows refuses the device names (nul, con, aux, prn, com1-com9,
// lpt1-lpt9, conin$, conout$; with any extension, letters in any case) and
// names holding < > : " | ? *; POSIX takes every name.
bool IsCreatableName(const std::string& name);
// The key under which the file system tells paths apart: two paths with one key
// name one file. POSIX: the path itself; Windows: the full path with letters in
// one case and the trailing dots and blanks of its components dropped.
std::string NameKey(const std::string& path);
// Gives the file "to" the permissions of the file "from" (POSIX: the mode bits;
// Windows: the hidden and system attributes); nothing happens when from is missing.
void CopyPermissions(const std::string& from, const std::string& to);

// The bits that say who may read and write a file, as one number that only this
// platform reads back: POSIX the mode bits (07777); Windows the read-only, hidden
// and system attributes. -1 for a missing file. SetFileMode gives a file those
// bits again (missing files are ignored).
std::int64_t FileMode(const std::string& path);
void SetFileMode(const std::string& path, std::int64_t mode);

// Read-only attribute: on POSIX the owner's write permission.
bool IsReadOnly(const std::string& path);
void SetReadOnly(const std::string& path, bool readOnly);  // missing files are ignored
inline void ClearReadOnly(const std::string& path) { SetReadOnly(path, false); }

// Renames a file; raises on failure.
void RenameFile(const std::string& from, const std::string& to);

// Makes link a second name of the existing file (a hard link). False when the
// volume has none or the two lie on different volumes, or the system refuses;
// counts as one create for fault injection (an injected failure raises).
bool LinkFile(const std::string& existing, const std::string& link);

// Puts a complete temporary file in the place of target: the temporary file is
// flushed to disk, then renamed over target in one atomic step. When the two lie
// on different volumes the file is first copied next to target (and flushed) and
// renamed there. On failure target is unchanged, the copy is removed and an
// error is raised; the temporary file itself is left for the caller.
void ReplaceFile(const std::string& tempPath, const std::string& target);
// ReplaceFile for a temporary file already flushed whole (TFileStream::FlushWhole)
// whose directory the caller flushes itself, once after many renames
// (SyncDirectoryOf): the rename alone. Until then a crash of the machine may
// bring back target's old content, never a mix.
void PutFlushedFile(const std::string& tempPath, const std::string& target);
// ReplaceFile's way across volumes, shared by both platforms: tempPath is copied
// to a new file beside target (<target>.quarvel-new), flushed and renamed over
// target while still held; the copy is removed on failure. tempPath stays.
void CopyOverAcrossVolumes(const std::string& tempPath, const std::string& target);
// Makes the names in the directory holding path (a new file, a second name, a
// rename) survive a crash of the machine; the best the system offers, no error.
// Nothing on Windows, whose file systems journal their names themselves.
void SyncDirectoryOf(const std::string& path);

// Names (without directory) of the files matching the last component of mask,
// in a stable order. Directories are not returned; hidden files are.
std::vector<std::string> FindFiles(const std::string& mask);
// Names of the directories matching the last component of mask, in the same
// order; links to directories are not returned.
std::vector<std::string> FindDirectories(const std::string& mask);

// Wildcard match of a whole name: "*" any run, "?" one character, "[a-c]" and
// "[!x]" sets; letters compared without regard to case. Raises on a malformed mask.
bool MatchesMask(const std::string& name, const std::string& mask);
// The file search's match: as MatchesMask, without sets, and "*.*" matches every name.
bool MatchesFileMask(const std::string& name, const std::string& mask);
// The order of the file search's results: letters compared without regard to
// case, a name before the longer names it starts, names equal but for case in
// byte order.
bool FileNameOrder(const std::string& a, const std::string& b);

// Paths. Disk-side paths written on Windows use "\"; it is read as a separator.
std::string ToDiskPath(const std::string& path);
std::string CurrentDir();  // with a trailing delimiter
// Absolute path against the working directory, "." and ".." resolved, no trailing delimiter
// except for the root.
std::string ExpandFileName(const std::string& path);
std::string ExtractFileDir(const std::string& path);   // with trailing delimiter, "" if none
std::string ExtractFileName(const std::string& path);  // after the last delimiter
std::string IncludeTrailingDelimiter(const std::string& path);
bool IsFilesystemRoot(const std::string& path);
// Whether the path is absolute: POSIX from "/"; Windows from a drive ("C:\") or a
// share ("\\server\share"). A path with a drive and no delimiter after it ("C:x")
// is not.
bool IsAbsolutePath(const std::string& path);
// True when both paths name the same existing file (links included), or are equal.
bool SameFile(const std::string& a, const std::string& b);
// True when two names in one directory name one file as the platform compares
// names, whether or not it exists: byte for byte on POSIX; on Windows without
// regard to letter case, trailing dots and blanks ignored.
bool SameFileName(const std::string& a, const std::string& b);

}  // namespace qvl::platform
