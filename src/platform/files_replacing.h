// Replacing a file's content in one step: the new content goes to a temporary
// file, which takes over the old file's permissions and is renamed over it only
// when complete. On any failure before the rename the old file is left as it was
// and the temporary file is removed.
#pragma once

#include <functional>
#include <string>

namespace qvl::platform {

class TFileStream;

// Where the temporary file of a replacement lies.
enum class TTempPlace {
  // Beside the target: <target>.quarvel-tmp, <target>.quarvel-tmp1, ... (one
  // volume, so the rename never copies). Errors name the target, which the user
  // knows, instead of the temporary file.
  kBesideTarget,
  // In the working directory: ~tmp, ~tmp0, ~tmp1, ... (WorkingTempName).
  kWorkingDirectory,
};

// How a replacement is made. The hooks are the parts a layer above adds (the
// change journal's calls); platform/ knows nothing of them. Each may be empty.
struct TReplacing {
  TTempPlace Place = TTempPlace::kBesideTarget;
  // Called with each name before a temporary file is created under it.
  std::function<void(const std::string& tempName)> BeforeCreate;
  // Called after the content is written and the temporary file closed (it is
  // then held by no lock), to work on it by name; the rename follows.
  std::function<void(const std::string& tempName)> AfterWrite;
  // The commit point: the new content is complete and target still holds its
  // old content, read-only flag included. What this raises stops the
  // replacement, with target untouched.
  std::function<void(const std::string& target)> BeforeCommit;
  // Whether the temporary file and its directory are flushed to disk around
  // the rename. Without it (many files in a row, where a crash of the machine
  // may leave any one old) the rename alone: a stopped process still leaves
  // target wholly old or wholly new.
  bool Flush = true;
};

// Puts the content that write gives the temporary file in the place of target
// (which need not exist). The new file keeps target's permissions, with its
// read-only flag cleared; target's read-only flag is cleared for the rename and
// given back when the replacement fails.
void ReplaceFileContent(const std::string& target, const std::function<void(TFileStream&)>& write,
                        const TReplacing& how = {});

// ReplaceFileContent with the bytes of content, beside path, without hooks.
void WriteFileReplacing(const std::string& path, const std::string& content);

}  // namespace qvl::platform
