#include "platform/text_encoding.h"

#include "registry_text.h"

namespace qvl::platform {

// UTF-8 holds every character.
TNarrowText Utf16ToNarrow(std::string_view bytes, bool bigEndian) {
  return TNarrowText{Utf16ToUtf8(bytes, bigEndian, false), false};
}

}  // namespace qvl::platform
