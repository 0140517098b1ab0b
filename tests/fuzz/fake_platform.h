// A platform whose disk, tree, registry and file-stream operations work on an
// in-memory file system and are recorded instead of performed. It replaces
// src/platform/posix/{files,file_stream,tree,registry}.cpp in the fuzz-only core
// library, so a fuzzed script can never create, change or delete a real file.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qvl::fuzz {

struct TFakeDisk {
  // Absolute paths; directories end without a delimiter.
  std::map<std::string, std::string> Files;
  std::set<std::string> Directories;
  std::map<std::string, std::string> Registry;  // "ROOT\path\name" -> value
  std::vector<std::string> Operations;          // what a real platform would have done
};

// The disk of this process. Reset puts back the given files (and their parent
// directories) and forgets everything else.
TFakeDisk& Disk();
void ResetDisk(const std::map<std::string, std::string>& files);

}  // namespace qvl::fuzz
