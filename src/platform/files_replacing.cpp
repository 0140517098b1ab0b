// Replacing a small file's content in one step, on every platform: the content
// goes to a new file beside it, which is flushed and renamed over the old one.
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace qvl::platform {

void WriteFileReplacing(const std::string& path, const std::string& content) {
  const std::string base = ToDiskPath(path) + ".quarvel-tmp";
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
