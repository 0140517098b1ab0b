/*
 * Converts text between the program's 8-bit ANSI code page and the wide strings the Windows API
 * takes, and turns system error codes and paths into forms the rest of the platform layer can use.
 * Each conversion calls the API twice: once with no buffer to learn the length, then again into a
 * string of exactly that size. Empty input returns at once, because a zero length would make the
 * first call report failure.
 */
#include "platform/win32/windows_api.h"

#include <vector>

namespace qvl::platform::win32 {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call only measures; n is the count of wide characters the whole input needs, with no
  // terminating NUL because an explicit length is passed.
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  // Same two-pass pattern as Widen; characters missing from the ANSI code page get the API's
  // default replacement.
  const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), n,
                        nullptr, nullptr);
  return result;
}

std::string SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  // An unknown code, or a message that trims to nothing, still yields text that names the number.
  if (text.empty()) return "System error " + std::to_string(error);
  return Narrow(text);
}

std::wstring PathKey(const std::wstring& path) {
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // On failure the path is used as given, unnormalised and in its original case.
    if (n == 0) return path;
    // The API returns the length without the NUL when the path fits, and the size it needs
    // including the NUL when it does not; n below the buffer size therefore means success.
    if (n < full.size()) {
      std::wstring key(full.data(), n);
      ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
      return key;
    }
    // The buffer grows to the reported size and the call is repeated, so paths longer than
    // MAX_PATH still resolve.
    full.resize(n);
  }
}

}  // namespace qvl::platform::win32
