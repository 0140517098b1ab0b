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
#include "platform/files.h"
#include "platform/stream.h"

namespace qvl::platform {

bool FileExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(ToDiskPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(ToDiskPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(ToDiskPath(path).c_str(), &st) == 0;
}

bool IsLink(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::lstat(ToDiskPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::int64_t FileSize(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(ToDiskPath(path).c_str(), &st) != 0) return -1;
  return st.st_size;
}

void ForceDirectories(const std::string& path) {
  if (path.empty()) throw InOutError("Unable to create directory");
  std::string full = ExpandFileName(ToDiskPath(path));
  std::string partial;
  std::size_t start = 0;
  while (start <= full.size()) {
    auto slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    partial = full.substr(0, slash);
    start = slash + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
      throw InOutError("Unable to create directory " + partial + ": " + std::strerror(errno));
    if (!DirectoryExists(partial))
      throw InOutError("Unable to create directory " + partial + ": not a directory");
  }
}

bool DeleteFile(const std::string& path) {
  const std::string p = ToDiskPath(path);
  struct stat st{};
  if (p.empty() || ::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode)) {
    if ((st.st_mode & S_IWUSR) == 0) return false;  // read-only, as on Windows
    // A file that another run holds open with a lock cannot be deleted.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      if (locked) return false;
    }
  }
  return ::unlink(p.c_str()) == 0;
}

bool IsReadOnly(const std::string& path) {
  struct stat st{};
  return ::stat(ToDiskPath(path).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

void SetReadOnly(const std::string& path, bool readOnly) {
  const std::string p = ToDiskPath(path);
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return;
  const mode_t mode = readOnly ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
  ::chmod(p.c_str(), mode & 07777);
}

void RenameFile(const std::string& from, const std::string& to) {
  if (faults::Hit(faults::Op::kRename))
    throw InOutError("Cannot rename \"" + from + "\" to \"" + to + "\". Injected failure");
  if (::rename(ToDiskPath(from).c_str(), ToDiskPath(to).c_str()) != 0)
    throw InOutError("Cannot rename \"" + from + "\" to \"" + to + "\". " + std::strerror(errno));
}

namespace {

void SyncDirectoryOf(const std::string& path) {
  const std::string dir = ExtractFileDir(ExpandFileName(path));
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void SyncFile(const std::string& path) {
  if (faults::Hit(faults::Op::kSync)) throw WriteError("Cannot flush \"" + path + "\". Injected failure");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    throw WriteError("Cannot flush \"" + path + "\". " + std::strerror(e));
  }
  ::close(fd);
}

}  // namespace

void ReplaceFile(const std::string& tempPath, const std::string& target) {
  const std::string temp = ToDiskPath(tempPath);
  const std::string dest = ToDiskPath(target);
  SyncFile(temp);
  if (faults::Hit(faults::Op::kRename))
    throw InOutError("Cannot replace \"" + target + "\". Injected failure");
  if (::rename(temp.c_str(), dest.c_str()) == 0) {
    SyncDirectoryOf(dest);
    return;
  }
  if (errno != EXDEV)
    throw InOutError("Cannot replace \"" + target + "\". " + std::strerror(errno));
  // Another volume: copy next to the target first, then rename there.
  const std::string beside = dest + ".quarvel-new";
  try {
    TFileStream source(temp, TOpenMode::kRead);
    {
      TFileStream copy(beside, TOpenMode::kCreate, TShareMode::kExclusive);
      copy.CopyAllFrom(source);
      copy.Flush();
    }
    RenameFile(beside, dest);
  } catch (...) {
    ::unlink(beside.c_str());
    throw;
  }
  SyncDirectoryOf(dest);
  ::unlink(temp.c_str());
}

void WriteFileReplacing(const std::string& path, const std::string& content) {
  const std::string temp = ToDiskPath(path) + ".quarvel-tmp";
  try {
    {
      TFileStream out(temp, TOpenMode::kCreate, TShareMode::kExclusive);
      out.Write(content.data(), content.size());
    }
    ClearReadOnly(path);
    ReplaceFile(temp, path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

std::vector<std::string> FindFiles(const std::string& mask) {
  std::vector<std::string> found;
  const std::string full = ToDiskPath(mask);
  if (full.empty() || full.back() == '/') return found;
  const std::string dir = ExtractFileDir(full);
  const std::string pattern = ExtractFileName(full);
  if (pattern.empty()) return found;
  const bool wild = pattern.find_first_of("*?") != std::string::npos;
  if (!wild) {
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
    if (DirectoryExists(dir + name)) continue;
    found.push_back(name);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const int x = std::tolower(static_cast<unsigned char>(a[i]));
      const int y = std::tolower(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found;
}

std::string ToDiskPath(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string CurrentDir() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return IncludeTrailingDelimiter(buffer.data());
}

std::string ExpandFileName(const std::string& path) {
  std::string p = ToDiskPath(path);
  if (p.empty()) return p;
  if (p[0] != '/') p = CurrentDir() + p;
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= p.size()) {
    auto slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    const std::string part = p.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

std::string ExtractFileDir(const std::string& path) {
  const auto slash = ToDiskPath(path).find_last_of('/');
  return slash == std::string::npos ? std::string() : ToDiskPath(path).substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  const std::string p = ToDiskPath(path);
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string IncludeTrailingDelimiter(const std::string& path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return path;
  return path + kPathDelim;
}

bool IsFilesystemRoot(const std::string& path) { return ExpandFileName(path) == "/"; }

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa{}, sb{};
  if (::stat(ToDiskPath(a).c_str(), &sa) != 0 || ::stat(ToDiskPath(b).c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace qvl::platform
