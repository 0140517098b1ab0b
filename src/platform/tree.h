// Copy and delete of files and directory trees, done in code without a shell.
#pragma once

#include <string>

namespace qvl::platform {

// Copies a file, a directory tree or the files of a wildcard pattern to target,
// overwriting and creating directories without asking. True on success.
bool CopyTree(const std::string& source, const std::string& target);
// The temporary file CopyTree may leave beside a target file when it is stopped
// while copying it ("" when it writes none of its own).
std::string CopyTreeTempName(const std::string& target);
// Deletes a directory and everything below it. Refuses an empty path and a
// filesystem root. True on success.
bool RemoveTree(const std::string& directory);

}  // namespace qvl::platform
