// The program's own files beside a user's file: the names they take, how a mask
// search leaves them out, and how a later run removes what a stopped run left.
//
//   <name>.quarvel-tmp[N]    a rewrite's new content, renamed over <name> when complete
//   <name>.quarvel-new[N]    a copy beside <name> when a rename crosses volumes
//   <name>.quarvel-undo      an undo's copy of <name>, renamed over it
//   <name>.quarvel-ahead[N]  } left only by earlier versions, which wrote contents
//   <name>.quarvel-old       } ahead on worker threads
//
// Letters in these suffixes are compared without regard to case (a Windows
// volume keeps the case it was given). No user's file is expected to carry
// them: a mask never matches such a name, and a run that compresses or
// decompresses by mask removes those of its folder that no running Quarvel
// holds (each but an undo's copy is held locked until it is renamed or
// removed; an undo's copy is left to the undo, which removes it first).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvl::platform {

inline constexpr const char kTempSuffix[] = ".quarvel-tmp";
inline constexpr const char kNewSuffix[] = ".quarvel-new";
inline constexpr const char kUndoSuffix[] = ".quarvel-undo";
// Left only by earlier versions; still recognised and removed.
inline constexpr const char kAheadSuffix[] = ".quarvel-ahead";
inline constexpr const char kOldSuffix[] = ".quarvel-old";

// The program's own files in the working directory, held locked while a run
// has them open:
//
//   ~tmp, ~tmp0, ~tmp1, ...     a rewrite's new archive or table (WorkingTempName)
//   ~fsh<a><t>[N], ~fsc..., ~bc...  a task's data copied before it is hashed or
//                               compressed (<a> the archive, <t> the task; "<a>_<t>"
//                               with the XML game table)
inline constexpr const char kWorkingTempName[] = "~tmp";
inline constexpr const char kHashCopyPrefix[] = "~fsh";  // an FSH file to be hashed
inline constexpr const char kFsCompressCopyPrefix[] =
    "~fsc";  // data compressed into the file system
inline constexpr const char kBigCompressCopyPrefix[] =
    "~bc";  // data compressed into a mounted archive
// Not made by Quarvel: a script under this name runs without "File not found"
// and "Script done" lines.
inline constexpr const char kTempScriptName[] = "~tmpscript";

// The nth name a working-directory temporary file tries: "~tmp", then "~tmp0", "~tmp1", ...
inline std::string WorkingTempName(int n) {
  return n == 0 ? std::string(kWorkingTempName) : kWorkingTempName + std::to_string(n - 1);
}

// Whether name (one path component) is one of the side files above.
bool IsSideFileName(std::string_view name);

// FindFiles without the side files: the files a mask given by the user names.
std::vector<std::string> FindMaskedFiles(const std::string& mask);

// Removes the side files in the mask's folder that belong to a name the mask
// matches (<name> of <name>.quarvel-...) and that no run holds: regular files
// only, never read-only ones, never one locked by a running Quarvel, never an
// undo's copy.
void RemoveLeftoverSideFiles(const std::string& mask);

}  // namespace qvl::platform
