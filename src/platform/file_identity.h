// Which file a path names and when it was last written, as one text: equal texts
// mean the same file (not a replacement under the same name) not written since.
#pragma once

#include <string>

namespace qvl::platform {

// Volume, file number and modification time; empty for a missing file.
std::string FileIdentity(const std::string& path);
// Volume and file number alone: equal texts mean one file, whatever path names
// it (links, "..", letter case). Empty for a missing file.
std::string FileKey(const std::string& path);

}  // namespace qvl::platform
