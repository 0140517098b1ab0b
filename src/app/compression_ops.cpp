#include "app/compression_ops.h"

#include "formats/refpack.h"
#include "platform/files.h"

namespace qvl {

void RunCompressionOperation(bool compress, const std::string& preparedMask,
                             const TEventer* eventer) {
  if (preparedMask.empty()) return;
  const std::string dir = platform::ExtractFileDir(preparedMask);
  for (const std::string& name : platform::FindFiles(preparedMask)) {
    if (compress) {
      Report(eventer, nullptr, ekDetail, "Compressing " + name);
      if (!CompressFile(dir + name))
        Report(eventer, nullptr, ekWarning,
               name + " is 16 MiB or larger and cannot be compressed; left unchanged");
    } else {
      Report(eventer, nullptr, ekDetail, "Decompressing " + name);
      if (!DecompressFile(dir + name))
        Report(eventer, nullptr, ekWarning, name + " is not valid compressed data; left unchanged");
    }
  }
}

}  // namespace qvl
