// The registry of the recording platform: values live in the in-memory disk's
// map. A separate unit from the disk, so that a harness of the real registry
// (which keeps its values in a .reg file) links src/platform/posix/registry.cpp
// instead and still has every file on the in-memory disk: the linker takes this
// unit from the library only when nothing else defines the registry.
#include <string>

#include "fuzz/fake_platform.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace qvl::platform {

using fuzz::Disk;

std::string RegistryReadString(const std::string& root, const std::string& path,
                               const std::string& name) {
  const auto it = Disk().Registry.find(root + "\\" + path + "\\" + name);
  return it == Disk().Registry.end() ? std::string() : it->second;
}

void RegistryWriteString(const std::string& root, const std::string& path, const std::string& name,
                         const std::string& value) {
  auto& ops = Disk().Operations;
  if (ops.size() < 10000) ops.push_back("registry " + root + "\\" + path + "\\" + name);
  if (value.find_first_of("\r\n") != std::string::npos)
    throw EQuarvelError("Failed to set data for '" + name + "'");
  Disk().Registry[root + "\\" + path + "\\" + name] = value;
}

}  // namespace qvl::platform
