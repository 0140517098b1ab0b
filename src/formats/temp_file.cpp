#include "formats/temp_file.h"

#include <exception>

#include "journal/hook.h"
#include "platform/files.h"

namespace qvl {

std::unique_ptr<platform::TFileStream> CreateWorkingTempFile(std::string& name) {
  return platform::CreateUnsharedFile(
      [](int n) {
        std::string candidate = n == 0 ? std::string("~tmp") : "~tmp" + std::to_string(n - 1);
        if (IChangeJournal* journal = ChangeJournal()) journal->BeforeCreate(candidate);
        return candidate;
      },
      name);
}

void DiscardTempFile(std::unique_ptr<platform::TFileStream>& stream, std::string& name) noexcept {
  stream.reset();
  if (!name.empty()) platform::DeleteFile(name);
  name.clear();
}

namespace {

// Whether the file exists and holds exactly bytes (false when it cannot be read).
bool Holds(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  try {
    platform::TFileStream file(path, platform::TOpenMode::kRead);
    if (file.Size() != static_cast<std::int64_t>(bytes.size())) return false;
    return file.ReadAll() == bytes;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void WriteFileSafely(const std::string& target, const std::vector<std::uint8_t>& bytes) {
  // A file that holds these very bytes already is left as it is: replacing it
  // would cost two flushes and a rename for the same content (a -fix of a sound
  // file system rewrites no .bh file).
  if (Holds(target, bytes)) return;
  if (IChangeJournal* journal = ChangeJournal()) journal->BeforeReplace(target);
  std::string tempName;
  std::unique_ptr<platform::TFileStream> temp = CreateWorkingTempFile(tempName);
  try {
    temp->Write(bytes.data(), bytes.size());
    // Renamed while still open: no other run can take the name in between.
    platform::ReplaceFile(tempName, target);
    temp.reset();
  } catch (...) {
    DiscardTempFile(temp, tempName);
    throw;
  }
}

}  // namespace qvl
