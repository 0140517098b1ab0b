#include "formats/temp_file.h"

#include "platform/files.h"

namespace qvl {

std::unique_ptr<platform::TFileStream> CreateWorkingTempFile(std::string& name) {
  std::string candidate = "~tmp";
  for (int n = 0; platform::FileExists(candidate) && !platform::DeleteFile(candidate); ++n)
    candidate = "~tmp" + std::to_string(n);
  auto stream = std::make_unique<platform::TFileStream>(candidate, platform::TOpenMode::kCreate,
                                                        platform::TShareMode::kExclusive);
  name = candidate;
  return stream;
}

void DiscardTempFile(std::unique_ptr<platform::TFileStream>& stream, std::string& name) noexcept {
  stream.reset();
  if (!name.empty()) platform::DeleteFile(name);
  name.clear();
}

void WriteFileSafely(const std::string& target, const std::vector<std::uint8_t>& bytes) {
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
