/*
 * POSIX versions of the file helpers: stat-based checks, directory creation, deletion, permission
 * and read-only changes, renames, replacement, identity keys and listing by mask. Paths pass
 * through ToDiskPath before the system sees them, and a raised system failure goes through Refused
 * with the refusal that its errno maps to. Fault points (create, denied, rename, sync) can fail an
 * operation before the system call. DeleteFile and TFileStream's share modes meet through flock: a
 * regular file that can be opened is unlinked only under an exclusive lock, and only while its
 * name still leads to it.
 */
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/file_identity.h"
#include "platform/side_files.h"
#include "platform/stream.h"
#include "system_errors.h"

namespace qvl::platform {

bool FileExists(const std::string& path) {
  struct stat st {};
  // A directory counts as no file. stat follows links, so a link to a file counts as a file.
  return !path.empty() && ::stat(ToDiskPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(ToDiskPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(ToDiskPath(path).c_str(), &st) == 0;
}

// lstat does not follow the link, so this looks at the link itself, as IsRegularFile does.
bool IsLink(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(ToDiskPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(ToDiskPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives -1 for an empty path or one that cannot be stat'ed, so a missing file is told apart from
// an empty one.
std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(ToDiskPath(path).c_str(), &st) != 0) return -1;
  return st.st_size;
}

void ForceDirectories(const std::string& path) {
  if (path.empty()) throw InOutError("Unable to create directory");
  // Creates each prefix of the absolute path in turn, from the root down: for "/a/b" it tries
  // "/a", then "/a/b".
  std::string full = ExpandFileName(ToDiskPath(path));
  std::string partial;
  std::size_t start = 0;
  while (start <= full.size()) {
    auto slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    partial = full.substr(0, slash);
    start = slash + 1;
    // Skips the empty prefix before the leading slash.
    if (partial.empty()) continue;
    if (!DirectoryExists(partial) && faults::Hit(faults::Op::kDenied))
      throw Refused(
          InOutError("Unable to create directory " + partial + ": " + std::strerror(EACCES)),
          TDiskRefusal::kNoPermission);
    // An existing entry is not an error here; the check below throws when that entry is not a
    // directory.
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
      throw Refused(
          InOutError("Unable to create directory " + partial + ": " + std::strerror(errno)),
          RefusalOfErrno(errno));
    if (!DirectoryExists(partial))
      throw InOutError("Unable to create directory " + partial + ": not a directory");
  }
}

bool DeleteFile(const std::string& path) {
  const std::string p = ToDiskPath(path);
  struct stat st {};
  if (p.empty() || ::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode)) {
    if ((st.st_mode & S_IWUSR) == 0) return false;  // read-only, as on Windows
    // A file that another run holds open with a lock cannot be deleted. It is
    // unlinked while this lock is held, and only if the name still leads to the
    // file that was locked: a run that creates a file under that name in between
    // is never robbed of it.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // When the file cannot be opened for reading, no lock is taken and the plain unlink below
    // decides.
    if (fd >= 0) {
      struct stat locked {
      }, now{};
      const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
                      ::lstat(p.c_str(), &now) == 0 && locked.st_ino == now.st_ino &&
                      locked.st_dev == now.st_dev && ::unlink(p.c_str()) == 0;
      ::close(fd);
      return ok;
    }
  }
  // Links and other non-regular entries are unlinked without a lock; because of lstat, a link to a
  // directory is removed as a link.
  return ::unlink(p.c_str()) == 0;
}

bool IsCreatableName(const std::string&) { return true; }

std::string NameKey(const std::string& path) { return ToDiskPath(path); }

void CopyPermissions(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::stat(ToDiskPath(from).c_str(), &st) != 0) return;
  // A file that has them already is left alone: a change of mode, even to the
  // same, would make its flushed inode dirty again.
  struct stat now {};
  if (::stat(ToDiskPath(to).c_str(), &now) == 0 && (now.st_mode & 07777) == (st.st_mode & 07777))
    return;
  ::chmod(ToDiskPath(to).c_str(), st.st_mode & 07777);
}

// Gives only the permission bits, or -1 when stat fails; SetFileMode does nothing with a negative
// mode.
std::int64_t FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(ToDiskPath(path).c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

void SetFileMode(const std::string& path, std::int64_t mode) {
  struct stat st {};
  if (mode < 0 || ::stat(ToDiskPath(path).c_str(), &st) != 0 ||
      (st.st_mode & 07777) == (mode & 07777))
    return;
  ::chmod(ToDiskPath(path).c_str(), static_cast<mode_t>(mode & 07777));
}

bool IsReadOnly(const std::string& path) {
  struct stat st {};
  return ::stat(ToDiskPath(path).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

void SetReadOnly(const std::string& path, bool readOnly) {
  const std::string p = ToDiskPath(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return;
  // Read-only removes every write bit, while writable restores only the owner's: 0664 made
  // read-only and then writable again comes back as 0644.
  const mode_t mode =
      readOnly ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
  ::chmod(p.c_str(), mode & 07777);
}

void RenameFile(const std::string& from, const std::string& to) {
  if (faults::Hit(faults::Op::kRename))
    throw InOutError("Cannot rename \"" + from + "\" to \"" + to + "\". Injected failure");
  if (faults::Hit(faults::Op::kDenied))
    throw Refused(
        InOutError("Cannot rename \"" + from + "\" to \"" + to + "\". " + std::strerror(EACCES)),
        TDiskRefusal::kNoPermission);
  if (::rename(ToDiskPath(from).c_str(), ToDiskPath(to).c_str()) != 0)
    throw Refused(
        InOutError("Cannot rename \"" + from + "\" to \"" + to + "\". " + std::strerror(errno)),
        RefusalOfErrno(errno));
}

namespace {

std::string KeyOf(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

std::string FileKey(const std::string& path) {
  struct stat st {};
  return ::stat(ToDiskPath(path).c_str(), &st) == 0 ? KeyOf(st) : std::string();
}

// Adds the modification time to the nanosecond, so a file rewritten in place under the same inode
// gets a new identity.
std::string FileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(ToDiskPath(path).c_str(), &st) != 0) return "";
  return KeyOf(st) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

bool RemoveEmptyDirectory(const std::string& path) {
  return ::rmdir(ToDiskPath(path).c_str()) == 0;
}

bool LinkFile(const std::string& existing, const std::string& link) {
  if (faults::Hit(faults::Op::kCreate))
    throw InOutError("Cannot create \"" + link + "\". Injected failure");
  return ::link(ToDiskPath(existing).c_str(), ToDiskPath(link).c_str()) == 0;
}

void SyncDirectoryOf(const std::string& path) {
  const std::string dir = ExtractFileDir(ExpandFileName(ToDiskPath(path)));
  // A bare name lies in the working directory; a directory that cannot be opened is passed over.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

namespace {

void SyncFile(const std::string& path) {
  if (faults::Hit(faults::Op::kSync))
    throw WriteError("Cannot flush \"" + path + "\". Injected failure");
  // fsync needs only a descriptor, so read-only access is enough.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    // Saved before close can overwrite errno.
    const int e = errno;
    if (fd >= 0) ::close(fd);
    throw Refused(WriteError("Cannot flush \"" + path + "\". " + std::strerror(e)),
                  RefusalOfErrno(e));
  }
  ::close(fd);
}

// Renames temp over dest, or when they lie on different volumes copies temp next
// to dest (flushed) and renames that, then removes temp. The names are not
// flushed.
void RenameReplacing(const std::string& temp, const std::string& dest, const std::string& target) {
  if (faults::Hit(faults::Op::kRename))
    throw InOutError("Cannot replace \"" + target + "\". Injected failure");
  if (faults::Hit(faults::Op::kDenied))
    throw Refused(InOutError("Cannot replace \"" + target + "\". " + std::strerror(EACCES)),
                  TDiskRefusal::kNoPermission);
  if (::rename(temp.c_str(), dest.c_str()) == 0) return;
  // Only a move across volumes falls back to a copy; any other refusal is reported under the
  // target's name.
  if (errno != EXDEV)
    throw Refused(InOutError("Cannot replace \"" + target + "\". " + std::strerror(errno)),
                  RefusalOfErrno(errno));
  // The copy is made over dest first, and temp is unlinked after it.
  CopyOverAcrossVolumes(temp, dest);
  ::unlink(temp.c_str());
}

}  // namespace

void ReplaceFile(const std::string& tempPath, const std::string& target) {
  const std::string temp = ToDiskPath(tempPath);
  const std::string dest = ToDiskPath(target);
  // Flushes the content before the rename and the directory after it, so a crash leaves target
  // wholly old or wholly new, with the rename kept.
  SyncFile(temp);
  RenameReplacing(temp, dest, target);
  SyncDirectoryOf(dest);
}

void PutFlushedFile(const std::string& tempPath, const std::string& target) {
  // The same rename, with no flush of the file or the directory.
  RenameReplacing(ToDiskPath(tempPath), ToDiskPath(target), target);
}

namespace {

// FindFiles, or with directories the directories (not links to them) instead.
std::vector<std::string> FindEntries(const std::string& mask, bool directories) {
  std::vector<std::string> found;
  const std::string full = ToDiskPath(mask);
  // A mask ending in a slash names a directory and matches nothing here, as does an empty name
  // part.
  if (full.empty() || full.back() == '/') return found;
  const std::string dir = ExtractFileDir(full);
  const std::string pattern = ExtractFileName(full);
  if (pattern.empty()) return found;
  const bool wild = pattern.find_first_of("*?") != std::string::npos;
  // A plain name not found this way falls through to the listing, where the case-insensitive match
  // finds e.g. "readme" for "README".
  if (!wild && !directories) {
    // A plain name is looked up directly; its letters may differ in case as on Windows.
    if (FileExists(full)) {
      found.push_back(pattern);
      return found;
    }
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return found;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchesFileMask(name, pattern)) continue;
    // stat follows links, so a link to a directory is left out of the file list; for directories,
    // the next line drops such links.
    if (DirectoryExists(dir + name) != directories) continue;
    if (directories && IsLink(dir + name)) continue;
    found.push_back(name);
  }
  ::closedir(d);
  // readdir gives no set order, so the result is sorted by FileNameOrder.
  std::sort(found.begin(), found.end(), FileNameOrder);
  return found;
}

}  // namespace

std::vector<std::string> FindFiles(const std::string& mask) { return FindEntries(mask, false); }

std::vector<std::string> FindDirectories(const std::string& mask) {
  return FindEntries(mask, true);
}

bool SameFile(const std::string& a, const std::string& b) {
  // Equal strings count as the same file even when neither exists; otherwise both must exist on
  // one device with one inode.
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  if (::stat(ToDiskPath(a).c_str(), &sa) != 0 || ::stat(ToDiskPath(b).c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameFileName(const std::string& a, const std::string& b) { return a == b; }

}  // namespace qvl::platform
