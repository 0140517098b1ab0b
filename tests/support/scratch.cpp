/*
 * Test file-system helpers: a scratch directory with a random name under the temporary directory,
 * removed recursively on destruction. The whole-file helpers pass every path through HostPath
 * first, so a path in the form the program shows works as well as a host path.
 */
#include "support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qvl::test {

namespace fs = std::filesystem;

TScratchDir::TScratchDir() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  // Tries up to 100 random names. create_directory returns false for a name that is already there,
  // so a collision just tries another.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "quarvel-test-%08x", static_cast<unsigned>(random()));
    std::error_code ec;
    if (fs::create_directory(base / name, ec)) {
      // The trailing separator lets operator/ append a bare name.
      path_ = (base / name).string() + static_cast<char>(fs::path::preferred_separator);
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
}

TScratchDir::~TScratchDir() {
  // Errors go to ec instead of being thrown, so a failing step only ends the loop.
  std::error_code ec;
  // Files a test made read-only must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(HostPath(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return {s.begin(), s.end()};
}

void WriteFile(const std::string& shownOrHost, const std::string& content) {
  const std::string path = HostPath(shownOrHost);
  // Missing parent directories are created first.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& content) {
  WriteFile(path, std::string(content.begin(), content.end()));
}

bool Exists(const std::string& path) { return fs::exists(HostPath(path)); }

bool RemoveFile(const std::string& path) {
  std::error_code ec;
  return fs::remove(HostPath(path), ec);
}

std::string WithoutCR(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A CR is dropped only before an LF: "a\r\r\n" becomes "a\r\n".
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

void MakeReadOnly(const std::string& path, bool readOnly) {
  // Setting clears write for owner, group and others; clearing adds back only the owner's.
  const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(HostPath(path), readOnly ? write : fs::perms::owner_write,
                  readOnly ? fs::perm_options::remove : fs::perm_options::add);
}

std::string WorkingDir() { return fs::current_path().string(); }

void ChangeDir(const std::string& dir) { fs::current_path(dir); }

}  // namespace qvl::test
