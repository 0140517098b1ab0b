// Copy and delete of files and directory trees, done in code without a shell,
// and the entries of a tree as they are (links and special files included).
#pragma once

#include <string>
#include <vector>

namespace qvl::platform {

// Copies a file, a directory tree or the files of a wildcard pattern to target,
// overwriting and creating directories without asking. True on success. Pipes,
// sockets and devices are never opened: they are not copied (the copy fails).
bool CopyTree(const std::string& source, const std::string& target);
// The temporary file CopyTree may leave beside a target file when it is stopped
// while copying it ("" when it writes none of its own).
std::string CopyTreeTempName(const std::string& target);
// Whether CopyTree copies a symbolic link as a link (POSIX); the Windows shell
// copies what a link leads to.
bool CopyTreeKeepsLinks();
// Deletes a directory and everything below it. Refuses an empty path and a
// filesystem root. True on success.
bool RemoveTree(const std::string& directory);

// What a path names. kSpecial: a named pipe, socket or device, which is never
// opened, since reading one may wait for ever.
enum class TEntryKind { kMissing, kFile, kDirectory, kLink, kSpecial };
// The entry itself: a symbolic link (on Windows also a junction) is kLink.
TEntryKind EntryKind(const std::string& path);
// What the path leads to, links followed (a link that leads nowhere is kMissing).
TEntryKind TargetKind(const std::string& path);
// The names of every entry of a directory, links and special files included
// ("." and ".." not), in a stable order; none when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& directory);
// Whether a link's text can be read and a link made from it (POSIX). Windows
// links and junctions are not: a backup journal refuses to delete or replace one.
bool LinkTextsSupported();
// The text of the symbolic link path, as it was made (relative or absolute).
// Raises when path is no link or the system cannot read it.
std::string ReadLink(const std::string& path);
// Makes a symbolic link at path holding text. Raises on failure.
void MakeLink(const std::string& text, const std::string& path);

}  // namespace qvl::platform
