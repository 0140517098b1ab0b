// Path text: separators, absolute paths and the parts of a path. Nothing here
// changes a file; the working directory is only read, and a path with a drive
// letter is looked up in the Wine prefix (wine_paths.cpp).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "wine.h"

namespace qvl::platform {

namespace {

std::string WithSlashes(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

// Scripts written on Windows name the game's drive ("C:\Program Files\..."); with
// a Wine prefix such a path leads into the prefix's drives. Without one it stays
// a relative path, as it always was.
std::string ToDiskPath(const std::string& path) {
  if (auto mapped = wine::MapDrivePath(path)) return *mapped;
  return WithSlashes(path);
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

bool IsAbsolutePath(const std::string& path) {
  const std::string p = ToDiskPath(path);
  return !p.empty() && p[0] == '/';
}

// The parts of a path are text: they never look at the disk.
std::string ExtractFileDir(const std::string& path) {
  const std::string p = WithSlashes(path);
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  const std::string p = WithSlashes(path);
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string IncludeTrailingDelimiter(const std::string& path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return path;
  return path + kPathDelim;
}

bool IsFilesystemRoot(const std::string& path) { return ExpandFileName(path) == "/"; }

}  // namespace qvl::platform
