/*
 * Implements the platform's file, stream, tree and link calls over one process-wide in-memory
 * disk, so a harness sees files and directories without touching the real file system. Every path
 * is first turned into a key by Key (absolute, no trailing delimiter), then looked up in the
 * disk's Files map or Directories set. Directories exist only as set entries, added by ResetDisk,
 * AddParents and ForceDirectories; the root "/" is never stored and is answered specially.
 * Renames, deletions, creations, copies, writes and tree removals append a line to Operations, and
 * some calls throw when faults::Hit reports an injected failure.
 */
#include "fuzz/fake_platform.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/files_replacing.h"
#include "platform/stream.h"
#include "platform/tree.h"
#include "wine.h"

namespace qvl::fuzz {

// A function-local static is built on first use, so calls from other units, such as the registry,
// never see it unconstructed.
TFakeDisk& Disk() {
  static TFakeDisk disk;
  return disk;
}

namespace {

// True when path is already what ExpandFileName makes of it: absolute, with
// neither backslashes, empty, "." nor ".." parts, nor a trailing delimiter.
// (Most paths the programs hand over are; ExpandFileName asks the system for the
// working directory every time and took a tenth of some harnesses' time.)
bool IsPlainAbsolute(const std::string& path) {
  // "/" itself is refused here and so goes through ExpandFileName in Key.
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  if (path.find('\\') != std::string::npos) return false;
  // at walks each slash and part is the text up to the next slash or the end. For "/a/b", the
  // parts are "a" at 0 and "b" at 2, then at becomes npos. "/a//b" fails on the empty part.
  for (std::size_t at = 0; at != std::string::npos; at = path.find('/', at + 1)) {
    const std::size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string_view part(path.data() + at + 1, end - at - 1);
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

std::string Key(const std::string& path) {
  if (IsPlainAbsolute(path)) return path;
  // Trailing delimiters are stripped after expansion, but a lone "/" is kept.
  std::string p = platform::ExpandFileName(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string Parent(const std::string& key) {
  const auto slash = key.find_last_of('/');
  // "/a/b" gives "/a"; "/a" and a path with no slash both give "/".
  return slash == 0 || slash == std::string::npos ? std::string("/") : key.substr(0, slash);
}

void AddParents(const std::string& key) {
  // Inserts every ancestor below the root but not key itself.
  for (std::string dir = Parent(key); dir != "/"; dir = Parent(dir)) Disk().Directories.insert(dir);
}

void Record(const std::string& what) {
  auto& ops = Disk().Operations;
  // The cap keeps a looping script from growing the log without bound.
  if (ops.size() < 10000) ops.push_back(what);
}

}  // namespace

void ResetDisk(const std::map<std::string, std::string>& files) {
  TFakeDisk& disk = Disk();
  disk.Files.clear();
  disk.Directories.clear();
  disk.Registry.clear();
  disk.Operations.clear();
  // The working directory and its ancestors are always present, so files created in it find their
  // parent.
  disk.Directories.insert(Key(platform::CurrentDir()));
  AddParents(Key(platform::CurrentDir()));
  for (const auto& [path, content] : files) {
    disk.Files[Key(path)] = content;
    AddParents(Key(path));
  }
}

}  // namespace qvl::fuzz

namespace qvl::platform {

using fuzz::Disk;

bool FileExists(const std::string& path) {
  return !path.empty() && Disk().Files.count(fuzz::Key(path)) != 0;
}

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  const std::string key = fuzz::Key(path);
  // The root always exists without being in the set.
  return key == "/" || Disk().Directories.count(key) != 0;
}

bool PathExists(const std::string& path) { return FileExists(path) || DirectoryExists(path); }

bool IsLink(const std::string&) { return false; }
bool IsRegularFile(const std::string& path) { return FileExists(path); }
bool LinkFile(const std::string&, const std::string&) { return false; }
bool RemoveEmptyDirectory(const std::string&) { return false; }
std::string FileIdentity(const std::string&) { return ""; }
// The in-memory disk has no links: a file's full name is its identity.
std::string FileKey(const std::string& path) {
  return FileExists(path) ? platform::ExpandFileName(path) : std::string();
}

std::int64_t FileSize(const std::string& path) {
  if (path.empty()) return -1;
  const auto it = Disk().Files.find(fuzz::Key(path));
  // A missing file and an empty path both give -1.
  return it == Disk().Files.end() ? -1 : static_cast<std::int64_t>(it->second.size());
}

void ForceDirectories(const std::string& path) {
  if (path.empty()) throw InOutError("Unable to create directory");
  const std::string key = fuzz::Key(path);
  fuzz::Record("mkdir " + key);
  // Walks from the key itself up to the root, inserting each level, and throws on reaching an
  // entry that is a file.
  for (std::string dir = key; dir != "/"; dir = fuzz::Parent(dir)) {
    if (Disk().Files.count(dir) != 0)
      throw InOutError("Unable to create directory " + dir + ": not a directory");
    Disk().Directories.insert(dir);
  }
}

bool DeleteFile(const std::string& path) {
  fuzz::Record("delete " + path);
  // Logs the path as given, not its key. It returns true only when a file was erased; directories
  // are left alone.
  return !path.empty() && Disk().Files.erase(fuzz::Key(path)) != 0;
}

bool IsReadOnly(const std::string&) { return false; }
std::int64_t FileMode(const std::string& path) { return FileExists(path) ? 0644 : -1; }
void SetFileMode(const std::string&, std::int64_t) {}

void SetReadOnly(const std::string& path, bool readOnly) {
  fuzz::Record(std::string(readOnly ? "readonly " : "writable ") + path);
}

void RenameFile(const std::string& from, const std::string& to) {
  fuzz::Record("rename " + from + " " + to);
  // The rename is logged before the fault check, so a failed attempt still shows in Operations.
  if (faults::Hit(faults::Op::kRename)) throw InOutError("Cannot rename. Injected failure");
  const auto it = Disk().Files.find(fuzz::Key(from));
  if (it == Disk().Files.end()) throw InOutError("Cannot rename \"" + from + "\"");
  // The content is moved into a local before the erase, so when from and to share a key it
  // survives being reinserted. An existing target is overwritten.
  std::string content = std::move(it->second);
  Disk().Files.erase(it);
  Disk().Files[fuzz::Key(to)] = std::move(content);
}

void ReplaceFile(const std::string& tempPath, const std::string& target) {
  RenameFile(tempPath, target);
}

void PutFlushedFile(const std::string& tempPath, const std::string& target) {
  RenameFile(tempPath, target);
}

void WriteFileReplacing(const std::string& path, const std::string& content) {
  fuzz::Record("write " + path);
  Disk().Files[fuzz::Key(path)] = content;
}

// Written in place: the harnesses look at what is written, not through which name.
void ReplaceFileContent(const std::string& target, const std::function<void(TFileStream&)>& write,
                        const TReplacing& how) {
  if (how.BeforeCommit) how.BeforeCommit(target);
  {
    // kCreate empties the target first. The block ends the stream before AfterWrite looks at the
    // file.
    TFileStream out(target, TOpenMode::kCreate, TShareMode::kExclusive);
    write(out);
  }
  if (how.AfterWrite) how.AfterWrite(target);
}

bool IsCreatableName(const std::string&) { return true; }

std::string NameKey(const std::string& path) { return fuzz::Key(path); }

void CopyPermissions(const std::string&, const std::string&) {}

std::unique_ptr<TFileStream> CreateUnsharedFile(const std::function<std::string(int)>& nameOf,
                                                std::string& name) {
  // The fault is checked once, then nameOf(0) to nameOf(999) are tried, skipping any existing file
  // or directory. If all exist, the error names nameOf(0).
  if (faults::Hit(faults::Op::kCreate)) throw CreateError("Injected failure");
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = nameOf(n);
    if (PathExists(candidate)) continue;
    name = candidate;
    return std::make_unique<TFileStream>(candidate, TOpenMode::kCreateNew, TShareMode::kExclusive);
  }
  throw CreateError("Cannot create file \"" + nameOf(0) + "\"");
}

namespace {

// The names below mask's directory, among paths, that match its last component.
template <class TPaths, class TPathOf>
std::vector<std::string> FindIn(const std::string& mask, const TPaths& paths, TPathOf pathOf) {
  std::vector<std::string> found;
  const std::string full = ToDiskPath(mask);
  // A mask that is empty or ends in a delimiter has no name pattern and matches nothing.
  if (full.empty() || full.back() == '/') return found;
  const std::string pattern = ExtractFileName(full);
  if (pattern.empty()) return found;
  const std::string dir = fuzz::Key(ExtractFileDir(full).empty() ? "." : ExtractFileDir(full));
  for (const auto& entry : paths) {
    const std::string& path = pathOf(entry);
    if (path == dir || fuzz::Parent(path) != dir) continue;
    const std::string name = path.substr(dir == "/" ? 1 : dir.size() + 1);
    if (MatchesFileMask(name, pattern)) found.push_back(name);
  }
  return found;
}

}  // namespace

std::vector<std::string> FindFiles(const std::string& mask) {
  return FindIn(mask, Disk().Files,
                [](const auto& file) -> const std::string& { return file.first; });
}

std::vector<std::string> FindDirectories(const std::string& mask) {
  return FindIn(mask, Disk().Directories,
                [](const std::string& dir) -> const std::string& { return dir; });
}

void SyncDirectoryOf(const std::string&) {}

bool SameFileName(const std::string& a, const std::string& b) { return a == b; }

bool SameFile(const std::string& a, const std::string& b) {
  // Identical text short-circuits before either path is expanded.
  return a == b || (!a.empty() && !b.empty() && fuzz::Key(a) == fuzz::Key(b));
}

// File streams on the in-memory disk. handle_ is 0 while open.
TFileStream::TFileStream(const std::string& fileName, TOpenMode mode, TShareMode)
    : fileName_(fuzz::Key(fileName)) {
  if (fileName.empty()) throw OpenError("Cannot open file \"\"");
  auto& files = Disk().Files;
  const bool exists = files.count(fileName_) != 0;
  // Read modes need an existing file. kCreate checks for an injected fault and then shares
  // kCreateNew's checks. Both refuse a name that is a directory or whose parent is missing, and
  // then truncate or create the entry as empty.
  switch (mode) {
    case TOpenMode::kRead:
    case TOpenMode::kReadWrite:
      if (!exists) throw OpenError("Cannot open file \"" + fileName + "\"");
      break;
    case TOpenMode::kCreate:
      if (faults::Hit(faults::Op::kCreate)) throw CreateError("Injected failure");
      [[fallthrough]];
    case TOpenMode::kCreateNew:
      if (mode == TOpenMode::kCreateNew && exists)
        throw CreateError("Cannot create file \"" + fileName + "\". File exists");
      if (DirectoryExists(fileName_) || !DirectoryExists(fuzz::Parent(fileName_)))
        throw CreateError("Cannot create file \"" + fileName + "\"");
      fuzz::Record("create " + fileName_);
      files[fileName_].clear();
      break;
  }
  handle_ = 0;
}

TFileStream::~TFileStream() = default;

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  // The file is looked up on each read, so once it is renamed or deleted an open stream reads 0
  // bytes.
  const auto it = Disk().Files.find(fileName_);
  if (it == Disk().Files.end()) return 0;
  const std::string& data = it->second;
  if (position_ >= static_cast<std::int64_t>(data.size())) return 0;
  // With size 10, position 8 and count 5, n is 2 and the position ends at 10.
  const std::size_t n = std::min(count, data.size() - static_cast<std::size_t>(position_));
  std::copy_n(data.data() + position_, n, static_cast<char*>(buffer));
  position_ += static_cast<std::int64_t>(n);
  return n;
}

void TFileStream::Write(const void* buffer, std::size_t count) {
  // An empty write returns before the fault check, so it never fails.
  if (count == 0) return;
  if (faults::Hit(faults::Op::kWrite)) throw WriteError("Write error. Injected failure");
  // operator[] recreates a file deleted under an open stream.
  std::string& data = Disk().Files[fileName_];
  const auto end = static_cast<std::size_t>(position_) + count;
  // Caps every file at 1 << 26 bytes (64 MiB). Writing past the end zero-fills the gap through
  // resize.
  if (end > (1u << 26)) throw WriteError("Write error on \"" + fileName_ + "\". Disk full");
  if (end > data.size()) data.resize(end);
  std::copy_n(static_cast<const char*>(buffer), count, data.data() + position_);
  position_ = static_cast<std::int64_t>(end);
}

std::int64_t TFileStream::Size() const {
  const auto it = Disk().Files.find(fileName_);
  return it == Disk().Files.end() ? 0 : static_cast<std::int64_t>(it->second.size());
}

void TFileStream::SetSize(std::int64_t size) {
  if (size < 0 || size > (1 << 26)) throw WriteError("Cannot set the size");
  Disk().Files[fileName_].resize(static_cast<std::size_t>(size));
}

void TFileStream::Flush() {}
void TFileStream::FlushWhole() {}

void TFileStream::StartWriteBack(std::int64_t, std::int64_t) {}

void TFileStream::CopyFrom(TStream& source, std::int64_t count) {
  TStream::CopyFrom(source, count);
}

// Trees.
bool CopyTree(const std::string& source, const std::string& target) {
  fuzz::Record("copy " + source + " " + target);
  // Copies a single file only, and the source must be a file.
  if (source.empty() || target.empty()) return false;
  const auto it = Disk().Files.find(fuzz::Key(source));
  if (it == Disk().Files.end()) return false;
  // When the target is a directory or ends in a delimiter, the file keeps its name inside it.
  // Source "/a/x.cs" and existing directory "/b" give "/b/x.cs".
  const std::string to = DirectoryExists(target) || ToDiskPath(target).back() == '/'
                             ? fuzz::Key(target) + "/" + ExtractFileName(fuzz::Key(source))
                             : fuzz::Key(target);
  // Refused when the destination is a directory or its parent is missing; an existing file is
  // overwritten.
  if (DirectoryExists(to) || !DirectoryExists(fuzz::Parent(to))) return false;
  Disk().Files[to] = it->second;
  return true;
}

std::string CopyTreeTempName(const std::string&) { return {}; }

bool CopyTreeKeepsLinks() { return true; }

// The in-memory disk holds files and directories, never links or special files.
TEntryKind EntryKind(const std::string& path) {
  if (FileExists(path)) return TEntryKind::kFile;
  return DirectoryExists(path) ? TEntryKind::kDirectory : TEntryKind::kMissing;
}

TEntryKind TargetKind(const std::string& path) { return EntryKind(path); }

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  // Directories come first, then files, as names relative to directory.
  std::vector<std::string> names = FindDirectories(IncludeTrailingDelimiter(directory) + "*");
  for (std::string& file : FindFiles(IncludeTrailingDelimiter(directory) + "*"))
    names.push_back(std::move(file));
  return names;
}

bool LinkTextsSupported() { return true; }

std::string ReadLink(const std::string& path) {
  throw InOutError("Cannot read the link " + path + ": there are no links");
}

void MakeLink(const std::string&, const std::string& path) {
  throw InOutError("Cannot make the link " + path + ": there are no links");
}

bool RemoveTree(const std::string& directory) {
  fuzz::Record("rmdir " + directory);
  // The root, an empty path and a missing directory are refused.
  if (directory.empty() || IsFilesystemRoot(directory)) return false;
  const std::string key = fuzz::Key(directory);
  if (!DirectoryExists(key)) return false;
  // The trailing delimiter keeps the prefix tests from matching siblings: removing "/w" leaves
  // "/wx".
  const std::string below = key + "/";
  // The working directory holds this run's log; it is never removed.
  if ((fuzz::Key(CurrentDir()) + "/").compare(0, below.size(), below) == 0) return false;
  std::erase_if(Disk().Files,
                [&](const auto& f) { return f.first.compare(0, below.size(), below) == 0; });
  std::erase_if(Disk().Directories, [&](const std::string& d) {
    return d == key || d.compare(0, below.size(), below) == 0;
  });
  return true;
}

}  // namespace qvl::platform

// No Wine prefix: a drive-letter path stays text, as on a machine without Wine.
namespace qvl::platform::wine {

std::string PrefixDir() { return std::string(); }

std::optional<std::string> MapDrivePath(std::string_view) { return std::nullopt; }

}  // namespace qvl::platform::wine
