// The registry: string values under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
// On Windows the real registry; elsewhere a file in the .reg export format named
// by QUARVEL_REGISTRY (default $XDG_CONFIG_HOME/quarvel/registry.reg), and for
// values that file lacks, the registry of the Wine prefix (read only).
#pragma once

#include <string>

namespace qvl::platform {

// Reads a string value; absent keys and values read as empty. A value that
// exists but is not a string raises "Invalid data type for '<name>'".
std::string RegistryReadString(const std::string& root, const std::string& path,
                               const std::string& name);
// Opens or creates the key and writes a string value; raises
// "Failed to set data for '<name>'" on failure.
void RegistryWriteString(const std::string& root, const std::string& path, const std::string& name,
                         const std::string& value);

}  // namespace qvl::platform
