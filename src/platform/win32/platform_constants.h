// Constants of the Windows platform; the build puts this directory (or posix/) on
// the include path, so platform headers include it by its bare name.
#pragma once

namespace qvl::platform {

inline constexpr char kPathDelim = '\\';
inline constexpr const char* kLineBreak = "\r\n";  // the console's line break

}  // namespace qvl::platform
