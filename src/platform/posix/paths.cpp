// Path text: separators, absolute paths and the parts of a path. Nothing here
// touches a file; the working directory is only read.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"

namespace qvl::platform {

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

}  // namespace qvl::platform
