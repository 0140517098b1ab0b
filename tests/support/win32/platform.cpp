// The platform under test in the Windows build of the unit tests: Windows itself.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch.h"

namespace qvl::test {

void SetEnv(const std::string& name, const char* value) {
  // An empty value removes the variable.
  ::_putenv_s(name.c_str(), value != nullptr ? value : "");
}

bool WindowsUnderTest() { return true; }

void MakeHidden(const std::string& path) {
  const std::wstring wide = std::filesystem::path(path).wstring();
  ::SetFileAttributesW(wide.c_str(), ::GetFileAttributesW(wide.c_str()) | FILE_ATTRIBUTE_HIDDEN);
}

std::string OtherVolumeDir() {
  // Under Wine drive Z: is the host's root, and /dev/shm a memory file system there.
  const DWORD attributes = ::GetFileAttributesW(L"Z:\\dev\\shm");
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::string();
  return "Z:\\dev\\shm\\";
}

std::string Shown(const std::string& path) {
  std::string shown = path;
  for (char& c : shown)
    if (c == '/') c = '\\';
  // A path from the root lies on the current drive.
  if (!shown.empty() && shown[0] == '\\' && (shown.size() == 1 || shown[1] != '\\')) {
    wchar_t current[MAX_PATH] = {};
    if (::GetCurrentDirectoryW(MAX_PATH, current) > 1 && current[1] == L':')
      shown = std::string{static_cast<char>(current[0]), ':'} + shown;
  }
  return shown;
}

std::string HostPath(const std::string& path) { return path; }

std::string ProgramText(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  const int m = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(m), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), n, text.data(), m, nullptr, nullptr);
  return text;
}

}  // namespace qvl::test
