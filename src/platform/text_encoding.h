// Text that arrives as UTF-16 (a script saved as "Unicode" by Windows Notepad)
// turned into the program's 8-bit text.
#pragma once

#include <string>
#include <string_view>

namespace qvl::platform {

struct TNarrowText {
  std::string Text;
  bool Lost = false;  // some character has no 8-bit form here and became "?"
};

// UTF-16 bytes without their byte-order mark, little- or big-endian, as 8-bit
// text: UTF-8 on Linux, the ANSI code page on Windows. An odd last byte is dropped.
TNarrowText Utf16ToNarrow(std::string_view bytes, bool bigEndian);

}  // namespace qvl::platform
