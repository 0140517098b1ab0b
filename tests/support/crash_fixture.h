// Shared by the crash and fault tests: snapshots of directories, copies, the
// game file system they all start from, and the leftovers a finished run must
// not leave.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/cli_runner.h"

namespace qvl::test {

// Regular files directly in dir, name -> content.
using TSnapshot = std::map<std::string, std::string>;
TSnapshot Snapshot(const std::string& dir);
// Every regular file below dir, relative path -> content.
TSnapshot SnapshotTree(const std::string& dir);

// Every entry below dir as it is, links not followed: relative path -> "file "
// and the content (then " (read-only)" for a file without its owner's write
// permission), "link " and the link's text, "dir", "pipe" or "special".
TSnapshot SnapshotEntries(const std::string& dir);
// Replaces everything in to by a copy of from (both directories).
void CopyTree(const std::string& from, const std::string& to);

// Names of files below dir that a run leaves only when it is killed: temporary
// files and copies beside their targets.
std::vector<std::string> Leftovers(const std::string& dir);

// A game file system in dir/game: archives 0..archives-1 with filesPerArchive
// files each named data/aN/fM.bin of a few KiB (distinct content), fifa.fat, and
// no .bh files.
void BuildGame(const std::string& dir, int archives, int filesPerArchive, int fileSize = 3000);
std::string FileContent(int archive, int file, int size);

// The entries of an archive, name -> data (the first of a name).
std::map<std::string, std::string> EntriesOf(const std::string& bigBytes);

// The program's count of operations per fault kind, from a run made with
// QUARVEL_FAULT set (its last line on standard error).
std::map<std::string, int> FaultCounts(const std::string& stderrText);

// Number of trials or repetitions: the default, or the value of the environment
// variable when it is set; under the sanitizers the reduced default.
int Repetitions(const char* variable, int normal, int sanitized);

}  // namespace qvl::test
