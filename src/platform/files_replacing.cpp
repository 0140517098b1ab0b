// Making a file under a name no other run holds, and replacing a file's content
// in one step, on every platform: the content goes to a new file, which is
// flushed and renamed over the old one.
#include "platform/files_replacing.h"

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

void CopyOverAcrossVolumes(const std::string& tempPath, const std::string& target) {
  std::string beside;
  try {
    TFileStream source(tempPath, TOpenMode::kRead);
    const auto copy = CreateUnsharedFile(
        [&](int n) { return target + kNewSuffix + (n == 0 ? "" : std::to_string(n)); }, beside);
    copy->CopyAllFrom(source);
    copy->Flush();
    RenameFile(beside, target);  // while still held, so no other run can take the name
  } catch (...) {
    if (!beside.empty()) DeleteFile(beside);
    throw;
  }
}

void ReplaceFileContent(const std::string& target, const std::function<void(TFileStream&)>& write,
                        const TReplacing& how) {
  const bool beside = how.Place == TTempPlace::kBesideTarget;
  const std::string base = beside ? ToDiskPath(target) + kTempSuffix : std::string();
  std::string temp;
  bool wasReadOnly = false;
  try {
    auto out = CreateUnsharedFile(
        [&](int n) {
          std::string candidate = !beside  ? WorkingTempName(n)
                                  : n == 0 ? base
                                           : base + std::to_string(n);
          if (how.BeforeCreate) how.BeforeCreate(candidate);
          return candidate;
        },
        temp);
    write(*out);
    if (how.AfterWrite) {
      out.reset();
      how.AfterWrite(temp);
    }
    CopyPermissions(target, temp);  // the new file takes over the old one's permissions
    ClearReadOnly(temp);
    if (how.BeforeCommit) how.BeforeCommit(target);
    wasReadOnly = IsReadOnly(target);
    if (wasReadOnly) ClearReadOnly(target);  // Windows renames over no read-only file
    // Renamed while still held (locked): no other run can take the name in between.
    if (how.Flush)
      ReplaceFile(temp, target);
    else
      PutFlushedFile(temp, target);
  } catch (const EFileError& e) {
    if (wasReadOnly) SetReadOnly(target, true);
    if (!temp.empty()) DeleteFile(temp);
    if (!beside) throw;
    throw ErrorOfFile(e, base, target);  // the user named target, not the temporary file
  } catch (...) {
    if (wasReadOnly) SetReadOnly(target, true);
    if (!temp.empty()) DeleteFile(temp);
    throw;
  }
}

void WriteFileReplacing(const std::string& path, const std::string& content) {
  ReplaceFileContent(path, [&](TFileStream& out) { out.Write(content.data(), content.size()); });
}

}  // namespace qvl::platform
