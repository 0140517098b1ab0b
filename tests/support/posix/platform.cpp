// The platform under test as the POSIX build of the tests sees it: the Linux
// programs, or the Windows programs run through a launcher such as Wine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch.h"

namespace qvl::test {

void SetEnv(const std::string& name, const char* value) {
  // A null value removes the variable instead of setting it.
  if (value != nullptr) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// Does nothing on POSIX.
void MakeHidden(const std::string&) {}

std::string OtherVolumeDir() {
  // /dev/shm is a memory file system on most Linux machines.
  struct stat shm {
  }, temp{};
  // Returns "/dev/shm/" only when it is a writable directory on a different device from the
  // temporary directory; otherwise returns an empty string.
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::access("/dev/shm", W_OK) != 0 ||
      ::stat(std::filesystem::temp_directory_path().c_str(), &temp) != 0 ||
      shm.st_dev == temp.st_dev)
    return std::string();
  return "/dev/shm/";
}

bool WindowsUnderTest() {
  // Decided once, on the first call; later changes to the environment have no effect.
  static const bool windows = [] {
    const char* launcher = std::getenv("QUARVEL_LAUNCHER");
    const char* program = std::getenv("QUARVEL_PROGRAM");
    const std::string name = program != nullptr ? program : "";
    // A non-empty launcher, or a program name ending in ".exe" (case-sensitive), means the Windows
    // programs are under test.
    return (launcher != nullptr && launcher[0] != '\0') ||
           (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0);
  }();
  return windows;
}

std::string Shown(const std::string& path) {
  if (!WindowsUnderTest()) return path;
  std::string shown = path;
  for (char& c : shown)
    if (c == '/') c = '\\';
  // Absolute paths get a drive letter, so "/tmp/x" is shown as "Z:\tmp\x".
  return shown.empty() || shown[0] != '\\' ? shown : "Z:" + shown;
}

std::string HostPath(const std::string& path) {
  // Only paths starting "Z:\" are converted, so "Z:\tmp\x" gives "/tmp/x"; every other path passes
  // through unchanged.
  if (!WindowsUnderTest() || path.rfind("Z:\\", 0) != 0) return path;
  std::string host = path.substr(2);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

std::string ProgramText(const std::string& utf8) {
  if (!WindowsUnderTest()) return utf8;
  // The characters of windows-1252 at 0x80..0x9F; the rest of it is Latin-1.
  static const char32_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t code = c;
    int length = 1;
    // The lead byte gives the sequence length and its payload bits, and each continuation byte
    // adds six bits, stopping at the end of the text.
    if (c >= 0xF0)
      code = c & 0x07, length = 4;
    else if (c >= 0xE0)
      code = c & 0x0F, length = 3;
    else if (c >= 0xC0)
      code = c & 0x1F, length = 2;
    for (int k = 1; k < length && i + k < utf8.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    char byte = '?';
    // Code points below 0x80 and from 0xA0 to 0xFF become that same byte, so "é" (C3 A9) decodes
    // to 0xE9. A code equal to a nonzero kHigh entry k becomes 0x80 + k, zero entries never match,
    // and anything else becomes '?'.
    if (code < 0x80 || (code >= 0xA0 && code < 0x100)) byte = static_cast<char>(code);
    for (int k = 0; k < 32; ++k)
      if (kHigh[k] != 0 && kHigh[k] == code) byte = static_cast<char>(0x80 + k);
    out += byte;
  }
  return out;
}

}  // namespace qvl::test
