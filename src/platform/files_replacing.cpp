// Making a file under a name no other run holds, and replacing a small file's
// content in one step, on every platform: the content goes to a new file beside
// it, which is flushed and renamed over the old one.
#include <functional>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/side_files.h"
#include "platform/stream.h"

namespace qvl::platform {

std::unique_ptr<TFileStream> CreateUnsharedFile(const std::function<std::string(int)>& nameOf,
                                                std::string& name) {
  const std::string first = nameOf(0);
  if (faults::Hit(faults::Op::kCreate))
    throw CreateError("Cannot create file \"" + first + "\". Injected failure");
  // A link whose target is missing holds its name too.
  const auto taken = [](const std::string& path) { return PathExists(path) || IsLink(path); };
  constexpr int kAttempts = 1000;
  std::string lastError;
  for (int n = 0, attempts = 0; attempts < kAttempts; ++attempts) {
    const std::string candidate = nameOf(n);
    if (taken(candidate) && !DeleteFile(candidate)) {
      ++n;  // held by another run, read-only or not a file
      continue;
    }
    // Another run may take the name in between (then the next name is tried) and
    // even let it go again before we look (then the same name is tried once
    // more). A failure on a name that is still free is one that no other name
    // would cure: a missing or read-only folder, a full disk.
    for (bool again = true;; again = false) {
      try {
        auto stream =
            std::make_unique<TFileStream>(candidate, TOpenMode::kCreateNew, TShareMode::kExclusive);
        name = candidate;
        return stream;
      } catch (const EFileError& e) {
        const bool nowTaken = taken(candidate);
        if (!nowTaken && !again) throw;
        lastError = e.what();
        if (nowTaken) break;
      }
    }
    ++n;
  }
  throw CreateError(lastError.empty() ? "Cannot create file \"" + first + "\"" : lastError);
}

void WriteFileReplacing(const std::string& path, const std::string& content) {
  const std::string base = ToDiskPath(path) + kTempSuffix;
  std::string temp;
  try {
    const auto out =
        CreateUnsharedFile([&](int n) { return n == 0 ? base : base + std::to_string(n); }, temp);
    out->Write(content.data(), content.size());
    ClearReadOnly(path);
    CopyPermissions(path, temp);  // the new file takes over the old one's permissions
    ReplaceFile(temp, path);      // flushed and renamed while still held (locked)
  } catch (const EFileError& e) {
    if (!temp.empty()) DeleteFile(temp);
    throw ErrorOfFile(e, base, path);
  } catch (...) {
    if (!temp.empty()) DeleteFile(temp);
    throw;
  }
}

}  // namespace qvl::platform
