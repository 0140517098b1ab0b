/*
 * Helpers for tests that check what a run leaves on disk. Snapshot, SnapshotTree and
 * SnapshotEntries turn a directory into a map from name to content for comparing before and after.
 * Leftovers lists temporary names, and BuildGame lays out archives whose file contents FileContent
 * makes the same on every call. EntriesOf and FaultCounts parse an archive and standard error text
 * into maps.
 */
#include "support/crash_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/fs_fixture.h"

namespace qvl::test {
namespace fs = std::filesystem;

// Only regular files directly in dir, keyed by file name; subdirectories are skipped.
TSnapshot Snapshot(const std::string& dir) {
  TSnapshot files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

// Keyed by the path relative to dir, so files with the same name in different subdirectories stay
// apart.
TSnapshot SnapshotTree(const std::string& dir) {
  TSnapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
  return files;
}

TSnapshot SnapshotEntries(const std::string& dir) {
  TSnapshot entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Lexically: fs::relative would follow the link to its target.
    std::string& shown = entries[entry.path().lexically_relative(dir).string()];
    // symlink_status describes the entry itself, so a link is shown as "link target" rather than
    // as what it points to.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status))
      shown = "link " + fs::read_symlink(entry.path()).string();
    else if (fs::is_directory(status))
      shown = "dir";
    else if (fs::is_regular_file(status))
      shown = "file " + ReadFile(entry.path().string()) +
              ((status.permissions() & fs::perms::owner_write) == fs::perms::none ? " (read-only)"
                                                                                  : "");
    else
      shown = fs::is_fifo(status) ? "pipe" : "special";
  }
  return entries;
}

// Removes the target first so that no file from an earlier copy survives.
void CopyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // A name of exactly ".tmp" is not counted, because the test requires more than 4 characters.
    if (name[0] == '~' || name.find(".quarvel-") != std::string::npos ||
        (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0))
      found.push_back(fs::relative(entry.path(), dir).string());
  }
  return found;
}

std::string FileContent(int archive, int file, int size) {
  std::string data;
  // The seed depends on archive and file, so each file gets its own bytes, and the same arguments
  // always give the same bytes.
  std::uint32_t x = static_cast<std::uint32_t>(archive * 1000 + file + 1);
  for (int i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // In each 64 bytes the first 32 repeat a letter and the next 32 are random high bytes: for
    // file 1, bytes 0 to 31 are 'b'.
    data.push_back(static_cast<char>(i % 64 < 32 ? 'a' + (i / 64 + file) % 26 : x >> 24));
  }
  return data;
}

void BuildGame(const std::string& dir, int archives, int filesPerArchive, int fileSize) {
  std::vector<TArchiveSpec> layout;
  for (int a = 0; a < archives; ++a) {
    TArchiveSpec archive{a, {}};
    // File f is fileSize + 97 * f bytes long, so no two files in an archive have the same size.
    for (int f = 0; f < filesPerArchive; ++f)
      archive.Files.push_back({"data/a" + std::to_string(a) + "/f" + std::to_string(f) + ".bin",
                               FileContent(a, f, fileSize + 97 * f)});
    layout.push_back(archive);
  }
  // dir is expected to end with a separator, since "game/" is appended directly.
  BuildFileSystem(dir + "game/", layout);
}

std::map<std::string, std::string> EntriesOf(const std::string& bigBytes) {
  std::map<std::string, std::string> entries;
  // emplace keeps the first entry when a name occurs twice.
  for (const TBigFile& file : FilesOf(TBytes(bigBytes.begin(), bigBytes.end())))
    entries.emplace(file.Name, file.Data);
  return entries;
}

std::map<std::string, int> FaultCounts(const std::string& stderrText) {
  std::map<std::string, int> counts;
  // rfind takes the last report; 23 is the length of the marker.
  const auto at = stderrText.rfind("quarvel faults counted:");
  if (at == std::string::npos) return counts;
  std::istringstream in(stderrText.substr(at + 23));
  std::string item;
  while (in >> item) {
    const auto eq = item.find('=');
    // Words without '=' are skipped, and a count that is not a number becomes 0.
    if (eq != std::string::npos) counts[item.substr(0, eq)] = std::atoi(item.c_str() + eq + 1);
  }
  return counts;
}

int Repetitions(const char* variable, int normal, int sanitized) {
  // A set variable overrides both defaults; a value that is not a number gives 0.
  if (const char* value = std::getenv(variable)) return std::atoi(value);
#if QUARVEL_SANITIZED
  (void)normal;
  return sanitized;
#else
  (void)sanitized;
  return normal;
#endif
}

}  // namespace qvl::test
