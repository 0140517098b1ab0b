// The Wine prefix's place and its drive letters. A Windows path such as
// "C:\PROGRAM FILES\EA SPORTS\FIFA 07\" is found as Wine finds it: the drive
// through the prefix's dosdevices link ("c:" -> ../drive_c), then each component
// compared without regard to case.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "registry_text.h"
#include "wine.h"

namespace qvl::platform::wine {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of directory dir named name without regard to case; the first in
// byte order when several differ only in case. None when there is none.
std::optional<std::string> FindWithoutCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (SameIgnoringAsciiCase(entry, name) && (!found || entry < *found))
      found = std::string(entry);
  }
  ::closedir(d);
  return found;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string PrefixDir() {
  std::string prefix;
  if (const char* named = std::getenv("WINEPREFIX"); named != nullptr && named[0] != '\0') {
    prefix = named;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    prefix = std::string(home) + "/.wine";
  }
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return !prefix.empty() && IsDirectory(prefix) ? prefix : std::string();
}

std::optional<std::string> MapDrivePath(std::string_view path) {
  const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() < 2 || path[1] != ':' || (path.size() > 2 && !isSeparator(path[2])))
    return std::nullopt;
  const char letter = AsciiLower(path[0]);
  if (letter < 'a' || letter > 'z') return std::nullopt;
  const std::string prefix = PrefixDir();
  if (prefix.empty()) return std::nullopt;
  std::error_code ec;
  const auto drive =
      std::filesystem::canonical(prefix + "/dosdevices/" + std::string(1, letter) + ":", ec);
  if (ec || !IsDirectory(drive.string())) return std::nullopt;

  // The components after the drive, with "." and ".." resolved as Windows does
  // (".." stops at the drive's root).
  std::vector<std::string> parts;
  std::size_t start = 2;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string part(path.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }

  std::string result = drive.string();
  bool searching = true;  // false once a component is missing: what follows cannot exist
  for (const std::string& part : parts) {
    std::string name = part;
    if (searching && part.find_first_of("*?") == std::string::npos && !Exists(Join(result, part))) {
      if (auto found = FindWithoutCase(result, part))
        name = *found;
      else
        searching = false;
    }
    result = Join(result, name);
  }
  if (isSeparator(path.back()) && result.back() != '/') result += '/';
  return result;
}

}  // namespace qvl::platform::wine
