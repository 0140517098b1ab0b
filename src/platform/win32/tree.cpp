// Copy and delete of files and directory trees through the shell's file
// operation, without questions, error dialogs or progress windows. Deletes are
// permanent (no recycle bin). The shell copies what a link or junction leads to;
// the text of one is not read here (a backup journal refuses them).
#include "platform/tree.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/win32/windows_api.h"

namespace qvl::platform {
namespace {

constexpr FILEOP_FLAGS kQuiet =
    FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | FOF_NOCONFIRMMKDIR;

std::string WithoutTrailingDelimiter(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         path[path.size() - 2] != ':')
    path.pop_back();
  return path;
}

// The shell takes lists of paths, each ended by a NUL and the list by another.
std::wstring PathList(const std::string& path) { return win32::Widen(path) + L'\0'; }

bool ShellOperation(UINT operation, const std::string& from, const std::string& to) {
  const std::wstring fromList = PathList(from);
  const std::wstring toList = PathList(to);
  SHFILEOPSTRUCTW op{};
  op.wFunc = operation;
  op.pFrom = fromList.c_str();
  op.pTo = to.empty() ? nullptr : toList.c_str();
  op.fFlags = kQuiet;
  return ::SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

// True when inner is outer or lies below it.
bool IsWithin(const std::string& inner, const std::string& outer) {
  const std::wstring a = win32::PathKey(win32::Widen(WithoutTrailingDelimiter(inner)));
  std::wstring b = win32::PathKey(win32::Widen(WithoutTrailingDelimiter(outer)));
  if (!b.empty() && b.back() == L'\\') b.pop_back();
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == L'\\');
}

// True when a wildcard pattern matches any file or directory.
bool AnyMatch(const std::string& pattern) {
  WIN32_FIND_DATAW data{};
  const HANDLE search = ::FindFirstFileExW(win32::Widen(pattern).c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L".." &&
        MatchesFileMask(win32::Narrow(name), ExtractFileName(pattern)))
      any = true;
  } while (!any && ::FindNextFileW(search, &data));
  ::FindClose(search);
  return any;
}

}  // namespace

// The shell's copy writes no file of its own beside the target.
std::string CopyTreeTempName(const std::string&) { return {}; }

bool CopyTreeKeepsLinks() { return false; }

bool CopyTree(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return false;
  try {
    const std::string from = WithoutTrailingDelimiter(ExpandFileName(source));
    const std::string to = ExpandFileName(target);
    if (ExtractFileName(from).find_first_of("*?") != std::string::npos) {
      // The matching files and directories go into the target directory.
      if (!AnyMatch(from)) return false;
      ForceDirectories(to);
    } else {
      if (!PathExists(from)) return false;
      if (DirectoryExists(from) && IsWithin(to, from)) return false;  // a tree into itself
      if (ToDiskPath(target).back() == '\\') {
        // Written as a directory: the source is copied into it.
        ForceDirectories(to);
      } else if (!DirectoryExists(to) && !ExtractFileDir(to).empty()) {
        ForceDirectories(ExtractFileDir(to));  // missing parents are made without asking
      }
    }
    return ShellOperation(FO_COPY, from, WithoutTrailingDelimiter(to));
  } catch (...) {
    return false;
  }
}

bool RemoveTree(const std::string& directory) {
  if (directory.empty() || IsFilesystemRoot(directory)) return false;
  const std::string path = WithoutTrailingDelimiter(ExpandFileName(directory));
  if (!DirectoryExists(path)) return false;
  // The working directory holds this run's log.
  if (IsWithin(CurrentDir(), path)) return false;
  return ShellOperation(FO_DELETE, path, std::string());
}

// A Windows folder holds no pipes, sockets or devices.
TEntryKind EntryKind(const std::string& path) {
  if (path.empty()) return TEntryKind::kMissing;
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(ToDiskPath(path)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TEntryKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return TEntryKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TEntryKind::kDirectory : TEntryKind::kFile;
}

TEntryKind TargetKind(const std::string& path) {
  if (path.empty() || !PathExists(path)) return TEntryKind::kMissing;
  return DirectoryExists(path) ? TEntryKind::kDirectory : TEntryKind::kFile;
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  const HANDLE search = ::FindFirstFileExW(
      win32::Widen(IncludeTrailingDelimiter(ToDiskPath(directory)) + "*").c_str(), FindExInfoBasic,
      &data, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = win32::Narrow(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool LinkTextsSupported() { return false; }

std::string ReadLink(const std::string& path) {
  throw InOutError("Cannot read the link " + path + ": links are not read on Windows");
}

void MakeLink(const std::string&, const std::string& path) {
  throw InOutError("Cannot create the link " + path + ": links are not made on Windows");
}

}  // namespace qvl::platform
