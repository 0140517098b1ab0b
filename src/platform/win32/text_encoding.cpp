#include "platform/text_encoding.h"

#include <windows.h>

namespace qvl::platform {

TNarrowText Utf16ToNarrow(std::string_view bytes, bool bigEndian) {
  std::wstring wide(bytes.size() / 2, L'\0');
  for (std::size_t k = 0; k < wide.size(); ++k) {
    const auto first = static_cast<unsigned char>(bytes[2 * k]);
    const auto second = static_cast<unsigned char>(bytes[2 * k + 1]);
    wide[k] = static_cast<wchar_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  }
  TNarrowText result;
  if (wide.empty()) return result;
  // The UTF-8 code page holds every character and takes no default character;
  // any other gets "?" for what it lacks, never a look-alike.
  const UINT codePage = ::GetACP();
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = codePage == CP_UTF8 ? nullptr : &usedDefault;
  const int size = static_cast<int>(wide.size());
  const int n =
      ::WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, used);
  result.Text.assign(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(codePage, flags, wide.data(), size, result.Text.data(), n, nullptr, used);
  result.Lost = usedDefault != FALSE;
  return result;
}

}  // namespace qvl::platform
