// Data carried inside the program itself, such as the built-in game configuration.
#pragma once

#include <optional>
#include <string>

namespace qvl::platform {

// The bytes of the program's resource of that type and name (for example "XML",
// "xmlconfig"), or nothing when the program carries no such resource.
std::optional<std::string> ProgramResource(const std::string& type, const std::string& name);

}  // namespace qvl::platform
