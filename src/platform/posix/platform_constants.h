// Constants of the POSIX platform; the build puts this directory (or win32/) on
// the include path, so platform headers include it by its bare name.
#pragma once

namespace qvl::platform {

inline constexpr char kPathDelim = '/';
inline constexpr const char* kLineBreak = "\n";  // the console's line break

}  // namespace qvl::platform
