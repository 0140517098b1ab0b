#include "formats/temp_file.h"

#include <exception>

#include "journal/hook.h"
#include "platform/files.h"
#include "platform/side_files.h"

namespace qvl {

namespace {

void AnnounceTempFile(const std::string& name) {
  if (IChangeJournal* journal = ChangeJournal()) journal->BeforeCreate(name);
}

// Saves what target holds before a complete new file is renamed over it. A
// read-only file is saved as a copy: its flag is cleared for the rename, and a
// second name of the same file would lose the flag with it.
void SaveBeforeReplacing(const std::string& target) {
  IChangeJournal* journal = ChangeJournal();
  if (journal == nullptr) return;
  if (platform::IsReadOnly(target))
    journal->BeforeRewrite(target);
  else
    journal->BeforeReplace(target);
}

}  // namespace

platform::TReplacing JournalledReplacing(platform::TTempPlace place) {
  platform::TReplacing how;
  how.Place = place;
  how.BeforeCreate = AnnounceTempFile;
  how.BeforeCommit = SaveBeforeReplacing;
  return how;
}

std::unique_ptr<platform::TFileStream> CreateWorkingTempFile(std::string& name) {
  return platform::CreateUnsharedFile(
      [](int n) {
        std::string candidate = platform::WorkingTempName(n);
        AnnounceTempFile(candidate);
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
  platform::ReplaceFileContent(
      target, [&](platform::TFileStream& out) { out.Write(bytes.data(), bytes.size()); },
      JournalledReplacing(platform::TTempPlace::kWorkingDirectory));
}

}  // namespace qvl
