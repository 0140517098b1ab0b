// Copy and delete of files and directory trees with std::filesystem. Files are
// copied through a temporary file beside the target, so a failed copy never
// leaves a half-written target. Symbolic links are copied as links and never
// followed into, so a link cannot lead a copy or a delete outside its tree.
// Named pipes, sockets and devices are never opened: a copy skips them and fails.
#include "platform/tree.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"

namespace qvl::platform {
namespace {

namespace fs = std::filesystem;

fs::path WithoutTrailingDelimiter(const std::string& path) {
  std::string p = ToDiskPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return fs::path(p);
}

// True when inner is outer or lies below it (after resolving links).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const std::string a = fs::weakly_canonical(inner, ec).string();
  if (ec) return false;
  std::string b = fs::weakly_canonical(outer, ec).string();
  if (ec) return false;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (b == "/") return true;
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

bool CopyFile(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) return false;
  const fs::path temp = CopyTreeTempName(target.string());
  // A leftover of a killed copy goes first: a pipe (or anything but a file)
  // under that name would make the copy fail.
  fs::remove(temp, ec);
  if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(temp, ec);
    return false;
  }
  // A read-only target is replaced as the shell does when it asks no questions.
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
}

bool CopyEntry(const fs::path& source, const fs::path& target);

bool CopyDirectory(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (IsWithin(target, source)) return false;  // a tree cannot be copied into itself
  fs::create_directories(target, ec);
  if (ec || !fs::is_directory(target, ec)) return false;
  // The entries are listed first so that the copy never sees what it creates.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return false;
  bool ok = true;
  for (const fs::path& entry : entries) ok = CopyEntry(entry, target / entry.filename()) && ok;
  return ok;
}

bool CopyEntry(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(source, ec);
  if (ec) return false;
  if (fs::is_symlink(status)) {
    fs::remove(target, ec);
    fs::copy_symlink(source, target, ec);
    return !ec;
  }
  if (fs::is_directory(status)) return CopyDirectory(source, target);
  if (fs::is_regular_file(status)) return CopyFile(source, target);
  return false;
}

}  // namespace

std::string CopyTreeTempName(const std::string& target) {
  return WithoutTrailingDelimiter(target).string() + "." + std::to_string(::getpid()) + ".copy";
}

bool CopyTreeKeepsLinks() { return true; }

bool CopyTree(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return false;
  const std::string diskSource = ToDiskPath(source);
  const std::string diskTarget = ToDiskPath(target);
  const fs::path to = WithoutTrailingDelimiter(diskTarget);
  const bool targetIsDirectory = diskTarget.back() == '/' || DirectoryExists(diskTarget);
  std::error_code ec;

  const std::string pattern = ExtractFileName(diskSource);
  if (pattern.find_first_of("*?") != std::string::npos) {
    // The matching files and directories go into the target directory.
    const std::string directory = ExtractFileDir(diskSource);
    std::vector<fs::path> matches;
    for (fs::directory_iterator it(directory.empty() ? "." : directory, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (MatchesFileMask(it->path().filename().string(), pattern)) matches.push_back(it->path());
    }
    if (ec || matches.empty()) return false;
    fs::create_directories(to, ec);
    if (!fs::is_directory(to, ec)) return false;
    bool ok = true;
    for (const fs::path& match : matches) ok = CopyEntry(match, to / match.filename()) && ok;
    return ok;
  }

  const fs::path from = WithoutTrailingDelimiter(diskSource);
  if (!fs::exists(fs::symlink_status(from, ec))) return false;
  // Into an existing directory (or one written with a trailing delimiter) under
  // the source's own name; otherwise the target names the copy.
  if (targetIsDirectory) {
    fs::create_directories(to, ec);
    if (!fs::is_directory(to, ec)) return false;
    return CopyEntry(from, to / from.filename());
  }
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  return CopyEntry(from, to);
}

bool RemoveTree(const std::string& directory) {
  if (directory.empty() || IsFilesystemRoot(directory)) return false;
  const fs::path path = WithoutTrailingDelimiter(ExpandFileName(directory));
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return false;
  if (fs::is_symlink(status)) return fs::remove(path, ec) && !ec;  // the link, not its target
  if (!fs::is_directory(status)) return false;
  // The working directory holds this run's log; Windows would refuse it too.
  if (IsWithin(fs::current_path(ec), path)) return false;
  fs::remove_all(path, ec);
  return !ec;
}

namespace {

TEntryKind KindOf(int result, const struct stat& st) {
  if (result != 0) return TEntryKind::kMissing;
  if (S_ISLNK(st.st_mode)) return TEntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return TEntryKind::kDirectory;
  if (S_ISREG(st.st_mode)) return TEntryKind::kFile;
  return TEntryKind::kSpecial;
}

}  // namespace

TEntryKind EntryKind(const std::string& path) {
  struct stat st {};
  if (path.empty()) return TEntryKind::kMissing;
  return KindOf(::lstat(ToDiskPath(path).c_str(), &st), st);
}

TEntryKind TargetKind(const std::string& path) {
  struct stat st {};
  if (path.empty()) return TEntryKind::kMissing;
  return KindOf(::stat(ToDiskPath(path).c_str(), &st), st);
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  const std::string dir = ToDiskPath(directory);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool LinkTextsSupported() { return true; }

std::string ReadLink(const std::string& path) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t n = ::readlink(ToDiskPath(path).c_str(), text.data(), text.size());
    if (n < 0) throw InOutError("Cannot read the link " + path + ": " + std::strerror(errno));
    if (static_cast<std::size_t>(n) < text.size()) return std::string(text.data(), n);
    text.resize(text.size() * 2);  // the text may have been cut: read it again with room
  }
}

void MakeLink(const std::string& text, const std::string& path) {
  if (::symlink(text.c_str(), ToDiskPath(path).c_str()) != 0)
    throw InOutError("Cannot create the link " + path + ": " + std::strerror(errno));
}

}  // namespace qvl::platform
