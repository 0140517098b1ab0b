// Program resources on POSIX: the build embeds config.xml as a byte array (see
// cmake/embed.cmake); it stands for the resource "XML"/"xmlconfig".
#include <cstddef>

#include "platform/resources.h"

namespace qvl {
namespace resources {
extern const unsigned char kConfigXml[];
extern const std::size_t kConfigXmlSize;
}  // namespace resources

namespace platform {

std::optional<std::string> ProgramResource(const std::string& type, const std::string& name) {
  if (type != "XML" || name != "xmlconfig" || resources::kConfigXmlSize == 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(resources::kConfigXml),
                     resources::kConfigXmlSize);
}

}  // namespace platform
}  // namespace qvl
