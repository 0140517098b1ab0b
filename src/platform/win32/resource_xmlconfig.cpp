// Program resources on Windows: compiled in by windres (see CMakeLists.txt).
#include "platform/resources.h"
#include "platform/win32/windows_api.h"

namespace qvl::platform {

// Returns nothing when the program has no resource of that type and name.
std::optional<std::string> ProgramResource(const std::string& type, const std::string& name) {
  const HMODULE program = ::GetModuleHandleW(nullptr);
  // FindResourceW takes the name before the type.
  const HRSRC found =
      ::FindResourceW(program, win32::Widen(name).c_str(), win32::Widen(type).c_str());
  if (found == nullptr) return std::nullopt;
  const HGLOBAL loaded = ::LoadResource(program, found);
  const DWORD size = ::SizeofResource(program, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  // Copies exactly size bytes, so embedded NULs are kept.
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace qvl::platform
