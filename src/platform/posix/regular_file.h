// Reading a small input file (the registry file, a Wine prefix's .reg files)
// that must be a regular file. A named pipe, a device or a directory there is
// never opened in a way that can wait: it counts as a file that cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvl::platform {

// The whole text of path when it is a regular file of at most maxSize bytes;
// none when it is missing, is anything else, cannot be read or is larger.
std::optional<std::string> ReadRegularFile(const std::string& path, std::int64_t maxSize);

}  // namespace qvl::platform
