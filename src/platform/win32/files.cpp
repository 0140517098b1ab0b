// Files, directories and paths on the Win32 file API.
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/file_identity.h"
#include "platform/side_files.h"
#include "platform/stream.h"
#include "platform/win32/windows_api.h"

namespace qvl::platform {
namespace {

using win32::RefusalOfError;
using win32::SystemMessage;
using win32::Widen;

// The colon is a delimiter too, so a drive prefix splits off like a directory: "C:a.txt" gives the
// directory "C:" and the name "a.txt".
constexpr const char* kDelimiters = "\\/:";

// Every predicate below goes through here. An empty path returns INVALID_FILE_ATTRIBUTES without
// asking the system, so each of them reports false for "".
DWORD Attributes(const std::string& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(Widen(ToDiskPath(path)).c_str());
}

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

// Length of the root of an absolute path: "C:\" or "\\server\share\"; 0 if none.
std::size_t RootLength(const std::string& path) {
  // Drive form, e.g. "C:\dir" gives 3. Only the colon and the delimiter are checked, not whether
  // the first character is a letter.
  if (path.size() >= 3 && path[1] == ':' && IsDelimiter(path[2])) return 3;
  if (path.size() >= 2 && IsDelimiter(path[0]) && IsDelimiter(path[1])) {
    std::size_t at = path.find_first_of("\\/", 2);  // end of the server name
    // Only "\\server" with no share: the whole string counts as root.
    if (at == std::string::npos) return path.size();
    at = path.find_first_of("\\/", at + 1);  // end of the share name
    // For "\\srv\share\x" the second delimiter is at index 11, so the root "\\srv\share\" has
    // length 12. Without a trailing delimiter the whole path is the root.
    return at == std::string::npos ? path.size() : at + 1;
  }
  return 0;
}

// The injected-failure check runs before any handle is opened, so tests can fail a flush even when
// the file is fine.
void FlushFile(const std::string& path) {
  if (faults::Hit(faults::Op::kSync))
    throw WriteError("Cannot flush \"" + path + "\". Injected failure");
  // The path is not passed through ToDiskPath here, so callers must already give backslashes, as
  // ReplaceFile does.
  const std::wstring wide = Widen(path);
  // A temporary file still held open by this run is flushed through its own handle.
  if (const HANDLE held = win32::WritableHandleOf(wide)) {
    // Flushes through the held handle rather than opening a second one.
    if (!::FlushFileBuffers(held))
      throw WriteError("Cannot flush \"" + path + "\". " + SystemMessage(::GetLastError()));
    return;
  }
  // Write access is what FlushFileBuffers needs. Full sharing lets the open succeed while other
  // handles to the file stay open.
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) {
    // The error is read before CloseHandle, which could overwrite it.
    const DWORD error = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    throw WriteError("Cannot flush \"" + path + "\". " + SystemMessage(error));
  }
  ::CloseHandle(handle);
}

// Renames with replacement; the rename is on disk when the call returns.
bool MoveReplacing(const std::string& from, const std::string& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk. On failure the
  // reason is left in GetLastError for the callers.
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

// Directories count as not existing here.
bool FileExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

// True for any reparse point, which includes symbolic links and junctions alike.
bool IsLink(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Excludes directories, reparse points and devices, leaving only plain files.
bool IsRegularFile(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Returns -1 for an empty or unreadable path, so callers can tell a missing file from an empty
// one, which gives 0.
std::int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() ||
      !::GetFileAttributesExW(Widen(ToDiskPath(path)).c_str(), GetFileExInfoStandard, &data))
    return -1;
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

// Creates each missing directory from the root down. An empty path throws rather than doing
// nothing.
void ForceDirectories(const std::string& path) {
  if (path.empty()) throw InOutError("Unable to create directory");
  // The path is made absolute with backslashes, so the loop only has to split on '\'.
  const std::string full = ExpandFileName(path);
  // Starts past the root, so "C:\" or "\\srv\share\" is never created.
  std::size_t start = RootLength(full);
  // The `<=` lets the last component run even without a trailing delimiter. For "C:\a\b" the
  // partials are "C:\a" and then "C:\a\b".
  while (start <= full.size()) {
    std::size_t end = full.find('\\', start);
    if (end == std::string::npos) end = full.size();
    const std::string partial = full.substr(0, end);
    start = end + 1;
    // A doubled delimiter, as in "C:\a\\b", yields the partial "C:\a\", which was already handled.
    if (partial.empty() || IsDelimiter(partial.back())) continue;
    // Denial is injected only for a directory that is still missing, so existing levels never
    // fail.
    const bool denied = !DirectoryExists(partial) && faults::Hit(faults::Op::kDenied);
    if (denied || !::CreateDirectoryW(Widen(partial).c_str(), nullptr)) {
      const DWORD error = denied ? ERROR_ACCESS_DENIED : ::GetLastError();
      // A directory that already exists, or that another process created meanwhile, is not an
      // error.
      if (error != ERROR_ALREADY_EXISTS && !DirectoryExists(partial))
        throw Refused(
            InOutError("Unable to create directory " + partial + ": " + SystemMessage(error)),
            RefusalOfError(error));
    }
    // Catches a file standing where a directory is needed; CreateDirectoryW reports that as
    // already existing.
    if (!DirectoryExists(partial))
      throw InOutError("Unable to create directory " + partial + ": not a directory");
  }
}

// Returns false instead of throwing for a missing path, a directory or a read-only file.
bool DeleteFile(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return false;
  // Opening for writing fails while any process holds the file without sharing
  // writes, as the log and temporary files are held; such a file stays. A link is
  // deleted itself, not what it points to.
  const HANDLE handle =
      ::CreateFileW(Widen(ToDiskPath(path)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // This marks the file for deletion; it goes once the last handle to it closes, so sharing with
  // other readers does not block the call.
  FILE_DISPOSITION_INFO disposition{TRUE};  // its one field, DeleteFile
  const bool deleted =
      ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  ::CloseHandle(handle);
  // The result reports whether the mark succeeded, not whether the name is already gone.
  return deleted;
}

// Rejects names the file system reserves, either by character or as a device name.
bool IsCreatableName(const std::string& name) {
  if (name.find_first_of("<>:\"|?*/\\") != std::string::npos) return false;
  // The device names count with any extension and with blanks before it.
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // Lower-cases the base name so "CON" and "Con" match too.
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* device : kDevices)
    if (base == device) return false;
  // COM1 to COM9 and LPT1 to LPT9: "Com3.txt" gives the base "com3" and is refused, while "com0"
  // passes.
  return !(base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
           base[3] >= '1' && base[3] <= '9');
}

// Gives two spellings of one path a single key string.
std::string NameKey(const std::string& path) {
  // The full path in upper case; Windows drops the trailing dots and blanks of a
  // name ("a." is "a"), so they are dropped from every component here as well.
  const std::string full = win32::Narrow(win32::PathKey(win32::Widen(ToDiskPath(path))));
  std::string key;
  std::size_t start = 0;
  for (;;) {
    // On the last component find returns npos, and min turns that into the string's end.
    const std::size_t end = std::min(full.find('\\', start), full.size());
    std::string component = full.substr(start, end - start);
    // "." and ".." stay whole so relative steps keep their meaning. "C:\DIR.\A. " becomes
    // "C:\DIR\A".
    if (component != "." && component != "..")
      while (!component.empty() && (component.back() == '.' || component.back() == ' '))
        component.pop_back();
    key += component;
    if (end == full.size()) return key;
    key += '\\';
    start = end + 1;
  }
}

// Copies only the hidden and system bits; the target keeps its own read-only and other attributes.
void CopyPermissions(const std::string& from, const std::string& to) {
  const DWORD source = Attributes(from);
  const DWORD target = Attributes(to);
  // A missing source or target is silently skipped.
  if (source == INVALID_FILE_ATTRIBUTES || target == INVALID_FILE_ATTRIBUTES) return;
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  // Source hidden, target read-only: the result is read-only plus hidden.
  const DWORD changed = (target & ~kKept) | (source & kKept);
  if (changed != target) ::SetFileAttributesW(win32::Widen(ToDiskPath(to)).c_str(), changed);
}

namespace {
// The three attribute bits that FileMode and SetFileMode treat as a file's mode.
constexpr DWORD kModeAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
}  // namespace

std::int64_t FileMode(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  // A plain file gives 0. Other attribute bits such as archive are masked out.
  return attributes & kModeAttributes;
}

void SetFileMode(const std::string& path, std::int64_t mode) {
  const DWORD attributes = Attributes(path);
  // A negative mode, such as the -1 that FileMode returns for a missing file, changes nothing. So
  // a FileMode/SetFileMode pair round-trips.
  if (mode < 0 || attributes == INVALID_FILE_ATTRIBUTES) return;
  const DWORD changed =
      (attributes & ~kModeAttributes) | (static_cast<DWORD>(mode) & kModeAttributes);
  // Skips the system call when no bit would change.
  if (changed != attributes) ::SetFileAttributesW(Widen(ToDiskPath(path)).c_str(), changed);
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void SetReadOnly(const std::string& path, bool readOnly) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const DWORD changed = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY)
                                 : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // No system call when the read-only bit is already as requested.
  if (changed != attributes) ::SetFileAttributesW(Widen(ToDiskPath(path)).c_str(), changed);
}

// Replaces an existing target. An injected rename failure throws a plain error; an injected denial
// goes through the same path as a real access error.
void RenameFile(const std::string& from, const std::string& to) {
  if (faults::Hit(faults::Op::kRename))
    throw InOutError("Cannot rename \"" + from + "\" to \"" + to + "\". Injected failure");
  const bool denied = faults::Hit(faults::Op::kDenied);
  if (denied || !MoveReplacing(ToDiskPath(from), ToDiskPath(to))) {
    const DWORD error = denied ? ERROR_ACCESS_DENIED : ::GetLastError();
    // The system error is mapped to a refusal kind, so callers can tell denial from other
    // failures.
    throw Refused(
        InOutError("Cannot rename \"" + from + "\" to \"" + to + "\". " + SystemMessage(error)),
        RefusalOfError(error));
  }
}

namespace {

// Volume and file number of what path names, with the handle's other facts.
bool FileInformation(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened. Attribute-only access with full sharing
  // lets files held open elsewhere be queried.
  const HANDLE handle = ::CreateFileW(Widen(ToDiskPath(path)).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  return ok;
}

// Volume serial and the two halves of the file index in decimal, as "volume:high:low".
std::string KeyOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

}  // namespace

// Adds the last write time to the key, so the identity changes when the file is modified. A path
// that cannot be opened gives "".
std::string FileIdentity(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!FileInformation(path, info)) return "";
  return KeyOf(info) + ":" + std::to_string(info.ftLastWriteTime.dwHighDateTime) + "." +
         std::to_string(info.ftLastWriteTime.dwLowDateTime);
}

// Without the write time, so hard links to one file share this key and a write leaves it
// unchanged.
std::string FileKey(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  return FileInformation(path, info) ? KeyOf(info) : std::string();
}

// Succeeds only for an empty directory.
bool RemoveEmptyDirectory(const std::string& path) {
  return ::RemoveDirectoryW(Widen(ToDiskPath(path)).c_str()) != 0;
}

// CreateHardLinkW takes the new name first and the existing file second.
bool LinkFile(const std::string& existing, const std::string& link) {
  if (faults::Hit(faults::Op::kCreate))
    throw InOutError("Cannot create \"" + link + "\". Injected failure");
  // FAT volumes have no hard links; the caller copies instead.
  return ::CreateHardLinkW(Widen(ToDiskPath(link)).c_str(), Widen(ToDiskPath(existing)).c_str(),
                           nullptr) != 0;
}

// Flushes the content before the rename, so the target never names a file whose data is not yet on
// disk.
void ReplaceFile(const std::string& tempPath, const std::string& target) {
  // Converted here because FlushFile does not convert slashes itself.
  FlushFile(ToDiskPath(tempPath));
  PutFlushedFile(tempPath, target);
}

// The rename is written through, so nothing is left for the names' flush.
void PutFlushedFile(const std::string& tempPath, const std::string& target) {
  const std::string temp = ToDiskPath(tempPath);
  const std::string dest = ToDiskPath(target);
  // Fault hooks run before the move is tried.
  if (faults::Hit(faults::Op::kRename))
    throw InOutError("Cannot replace \"" + target + "\". Injected failure");
  const bool denied = faults::Hit(faults::Op::kDenied);
  if (!denied && MoveReplacing(temp, dest)) return;
  const DWORD error = denied ? ERROR_ACCESS_DENIED : ::GetLastError();
  // Only a move across volumes falls back. The fallback copies, then deletes the temporary file,
  // ignoring whether that delete succeeds.
  if (error != ERROR_NOT_SAME_DEVICE)
    throw Refused(InOutError("Cannot replace \"" + target + "\". " + SystemMessage(error)),
                  RefusalOfError(error));
  // Another volume: copy next to the target first, then rename there.
  CopyOverAcrossVolumes(temp, dest);
  ::DeleteFileW(Widen(temp).c_str());
}

namespace {

// FindFiles, or with directories the directories (not junctions or links to
// them) instead.
std::vector<std::string> FindEntries(const std::string& mask, bool directories) {
  // Returns the names only, not full paths.
  std::vector<std::string> found;
  const std::string full = ToDiskPath(mask);
  // A mask ending in a delimiter, such as "C:\dir\", has no name part and finds nothing.
  if (full.empty() || IsDelimiter(full.back())) return found;
  const std::string pattern = ExtractFileName(full);
  if (pattern.empty()) return found;
  // Without wildcards the name is looked up as given, so no long-name filter is needed.
  const bool wild = pattern.find_first_of("*?") != std::string::npos;
  WIN32_FIND_DATAW data{};
  // FindExInfoBasic leaves short names out of the results. Large fetch asks for bigger batches per
  // call.
  const HANDLE search =
      ::FindFirstFileExW(Widen(full).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    // Keeps an entry only when its directory bit matches what was requested.
    if (((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directories) continue;
    // Directories that are reparse points are skipped; files that are reparse points are kept.
    if (directories && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    const std::string name = win32::Narrow(data.cFileName);
    if (name == "." || name == "..") continue;
    // The search also matches the short 8.3 names ("*.big" would find "a.bigger");
    // only the long name counts.
    if (wild && !MatchesFileMask(name, pattern)) continue;
    found.push_back(name);
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  // Sorted by FileNameOrder, because the system's enumeration order is not fixed.
  std::sort(found.begin(), found.end(), FileNameOrder);
  return found;
}

}  // namespace

std::vector<std::string> FindFiles(const std::string& mask) { return FindEntries(mask, false); }

std::vector<std::string> FindDirectories(const std::string& mask) {
  return FindEntries(mask, true);
}

// Does nothing here: moves through MoveReplacing are written through, so no separate directory
// flush is needed.
void SyncDirectoryOf(const std::string&) {}

// Only swaps slashes; nothing is resolved, e.g. "a/b\c" becomes "a\b\c".
std::string ToDiskPath(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

std::string CurrentDir() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // n is the length without the NUL on success, or the needed size with the NUL when the buffer
    // is too small.
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    // On failure "C:\" stands in as the answer.
    if (n == 0) return "C:\\";
    if (n < buffer.size())
      return IncludeTrailingDelimiter(win32::Narrow(std::wstring(buffer.data(), n)));
    // Grows to the size reported and retries; the directory can change between calls, hence the
    // loop.
    buffer.resize(n);
  }
}

// Unlike RootLength, this requires a letter before the colon. Drive-relative "C:foo" is not
// absolute.
bool IsAbsolutePath(const std::string& path) {
  const auto delimiter = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && delimiter(path[2]);
  const bool share = path.size() >= 2 && delimiter(path[0]) && delimiter(path[1]);
  return drive || share;
}

std::string ExpandFileName(const std::string& path) {
  const std::string p = ToDiskPath(path);
  if (p.empty()) return p;
  const std::wstring wide = Widen(p);
  std::vector<wchar_t> buffer(MAX_PATH);
  std::string full;
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // If the system cannot expand the path, the slash-converted input is returned unchanged.
    if (n == 0) return p;
    if (n < buffer.size()) {
      full = win32::Narrow(std::wstring(buffer.data(), n));
      break;
    }
    buffer.resize(n);
  }
  while (full.size() > RootLength(full) && IsDelimiter(full.back())) full.pop_back();
  return full;
}

// Keeps the trailing delimiter: "C:\a\b.txt" gives "C:\a\". A bare name gives "".
std::string ExtractFileDir(const std::string& path) {
  const std::string p = ToDiskPath(path);
  const auto at = p.find_last_of(kDelimiters);
  return at == std::string::npos ? std::string() : p.substr(0, at + 1);
}

// "C:\a\b.txt" gives "b.txt"; a path with no delimiter comes back whole.
std::string ExtractFileName(const std::string& path) {
  const std::string p = ToDiskPath(path);
  const auto at = p.find_last_of(kDelimiters);
  return at == std::string::npos ? p : p.substr(at + 1);
}

std::string IncludeTrailingDelimiter(const std::string& path) {
  if (!path.empty() && IsDelimiter(path.back())) return path;
  // An empty path becomes "\".
  return path + kPathDelim;
}

// "C:\" expands to itself with root length 3 equal to its size, so it is true. "\\srv\share" gets
// a delimiter appended and is true as well.
bool IsFilesystemRoot(const std::string& path) {
  if (path.empty()) return false;
  std::string full = ExpandFileName(path);
  if (!IsDelimiter(full.back())) full += '\\';
  return RootLength(full) == full.size();
}

bool SameFile(const std::string& a, const std::string& b) {
  // Identical strings match even when nothing exists at that path.
  if (a == b) return true;
  const auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE handle =
        ::CreateFileW(Widen(ToDiskPath(path)).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  // If either path cannot be opened, the paths never match.
  if (!identify(a, x) || !identify(b, y)) return false;
  // Comparing volume and file index makes hard links and differently spelled paths to one file
  // match.
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// Trims only the end of the whole string, not of each component as NameKey does.
bool SameFileName(const std::string& a, const std::string& b) {
  // Windows drops trailing dots and blanks from a name and compares the rest
  // without case, as the file system's upper-case table does.
  const auto trimmed = [](const std::string& name) {
    std::wstring wide = Widen(name);
    while (!wide.empty() && (wide.back() == L'.' || wide.back() == L' ')) wide.pop_back();
    return wide;
  };
  const std::wstring x = trimmed(a), y = trimmed(b);
  // Ordinal comparison with case ignored, independent of the user's locale.
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace qvl::platform
