// The Wine prefix that Windows games on Linux are installed in: the prefix's
// registry files (read only, never written) and its drive letters. Only the
// POSIX platform uses it: a registry value missing from the registry file is
// looked up here, and a disk path with a drive letter is mapped to the prefix's
// drives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvl::platform::wine {

// The prefix directory: WINEPREFIX, or ~/.wine when that is unset; empty when
// that directory does not exist.
std::string PrefixDir();

// A path that starts with a drive letter ("C:\...", "c:/...") mapped through
// the prefix's dosdevices ("c:" -> drive_c, "z:" -> "/"), each component found
// without regard to case as Wine finds it. Components that do not exist (a
// file still to be made) and wildcard components are kept as written, and so
// is a trailing separator. None when the path has no drive letter, there is no
// prefix, or the prefix has no such drive.
std::optional<std::string> MapDrivePath(std::string_view path);

struct TRegValue {
  bool IsString = false;
  std::string Data;  // the text of a string value (UTF-8)
};

// Looks a value up in the text of a Wine registry file ("WINE REGISTRY Version
// 2"). keyPath is relative to the file's root ("Software\EA Sports\FIFA 07");
// keys and names are compared without regard to case. When wow64View is set and
// the file belongs to a 64-bit prefix ("#arch=win64"), a key under Software is
// looked up first in the 32-bit view under Software\Wow6432Node. A malformed
// file or line gives nothing; only REG_SZ and REG_EXPAND_SZ are strings.
std::optional<TRegValue> FindRegistryValue(std::string_view text, std::string_view keyPath,
                                           std::string_view name, bool wow64View);

// The value from the prefix's system.reg (HKEY_LOCAL_MACHINE, with the 32-bit
// view) or user.reg (HKEY_CURRENT_USER); none for any other root, without a
// prefix, or when the file is missing or cannot be read.
std::optional<TRegValue> ReadRegistryValue(const std::string& root, const std::string& keyPath,
                                           const std::string& name);

}  // namespace qvl::platform::wine
