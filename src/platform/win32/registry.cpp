// The registry through the Win32 registry API. Keys are opened in the 32-bit
// view: the games are 32-bit programs, and on 64-bit Windows their installers'
// keys under HKEY_LOCAL_MACHINE\SOFTWARE live there (in Wow6432Node), where the
// 32-bit tools that modders used before also read and wrote.
#include "platform/registry.h"

#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/windows_api.h"

namespace qvl::platform {
namespace {

constexpr REGSAM kView = KEY_WOW64_32KEY;

EQuarvelError RegistryError(const std::string& message) {
  return EQuarvelError(message, "ERegistryException");
}

HKEY RootKey(const std::string& root) {
  if (root == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
  if (root == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
  return nullptr;
}

// The key path without the backslashes around it.
std::wstring KeyPath(const std::string& path) {
  std::size_t first = path.find_first_not_of('\\');
  if (first == std::string::npos) return std::wstring();
  const std::size_t last = path.find_last_not_of('\\');
  return win32::Widen(path.substr(first, last - first + 1));
}

class TKey {
 public:
  ~TKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::string RegistryReadString(const std::string& root, const std::string& path,
                               const std::string& name) {
  const HKEY rootKey = RootKey(root);
  if (rootKey == nullptr) return std::string();
  TKey key;
  if (::RegOpenKeyExW(rootKey, KeyPath(path).c_str(), 0, KEY_QUERY_VALUE | kView, key.Out()) !=
      ERROR_SUCCESS)
    return std::string();
  const std::wstring valueName = win32::Widen(name);
  std::vector<wchar_t> data;
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LONG result = ::RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type,
                                           reinterpret_cast<BYTE*>(data.data()), &size);
    if (result == ERROR_FILE_NOT_FOUND) return std::string();
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return std::string();
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw RegistryError("Invalid data type for '" + name + "'");
    if (result == ERROR_SUCCESS && !data.empty()) {
      std::wstring text(data.data(), size / sizeof(wchar_t));
      // A string ends at its first NUL (stored strings usually carry one).
      text.resize(std::min(text.size(), text.find(L'\0')));
      return win32::Narrow(text);
    }
    if (result == ERROR_SUCCESS && size == 0) return std::string();
    data.resize(size / sizeof(wchar_t) + 2);
  }
}

void RegistryWriteString(const std::string& root, const std::string& path, const std::string& name,
                         const std::string& value) {
  const std::string failed = "Failed to set data for '" + name + "'";
  const HKEY rootKey = RootKey(root);
  if (rootKey == nullptr) throw RegistryError(failed);
  TKey key;
  if (::RegCreateKeyExW(rootKey, KeyPath(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | kView, nullptr, key.Out(), nullptr) != ERROR_SUCCESS)
    throw RegistryError(failed);
  // A string value ends at its first NUL.
  const std::wstring data = win32::Widen(value.substr(0, value.find('\0')));
  const auto size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  if (::RegSetValueExW(key.Get(), win32::Widen(name).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(data.c_str()), size) != ERROR_SUCCESS)
    throw RegistryError(failed);
}

}  // namespace qvl::platform
