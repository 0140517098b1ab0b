#include "formats/temp_file.h"

#include "platform/files.h"

namespace qvl {

std::unique_ptr<platform::TFileStream> CreateWorkingTempFile(std::string& name) {
  return platform::CreateUnsharedFile(
      [](int n) { return n == 0 ? std::string("~tmp") : "~tmp" + std::to_string(n - 1); }, name);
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
