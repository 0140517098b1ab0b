#include "app/compression_ops.h"

#include <optional>
#include <string>
#include <vector>

#include "formats/refpack.h"
#include "platform/files.h"
#include "platform/ordered_work.h"
#include "platform/side_files.h"

namespace qvl {

void RunCompressionOperation(bool compress, const std::string& preparedMask,
                             const TEventer* eventer) {
  if (preparedMask.empty()) return;
  const std::string dir = platform::ExtractFileDir(preparedMask);
  // What a stopped run left beside these files goes first; the mask never names
  // the program's own files.
  platform::RemoveLeftoverSideFiles(preparedMask);
  const std::vector<std::string> names = platform::FindMaskedFiles(preparedMask);
  // With more than one thread, workers read and code the files ahead, a few at a
  // time, while this thread reports and writes every file in order exactly as it
  // would alone; a result is used only when the file still holds what it was
  // made from (formats/refpack.h).
  const unsigned threads = platform::WorkerThreads();
  std::optional<platform::TOrderedWork<TCodedAhead>> ahead;
  if (threads > 1 && names.size() > 1)
    ahead.emplace(
        names.size(), threads,
        [&](std::size_t k) {
          return compress ? CompressAhead(dir + names[k]) : DecompressAhead(dir + names[k]);
        },
        [](const TCodedAhead& made) { return made.Input.size() + made.Output.size(); });
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    std::optional<TCodedAhead> made;
    if (compress) {
      Report(eventer, nullptr, ekDetail, "Compressing " + name);
      if (ahead) made = ahead->Take(k);
      const bool done = CompressFile(dir + name, made ? &*made : nullptr);
      if (!done)
        Report(eventer, nullptr, ekWarning,
               name + " is 16 MiB or larger and cannot be compressed; left unchanged");
    } else {
      Report(eventer, nullptr, ekDetail, "Decompressing " + name);
      if (ahead) made = ahead->Take(k);
      const bool done = DecompressFile(dir + name, made ? &*made : nullptr);
      if (!done)
        Report(eventer, nullptr, ekWarning, name + " is not valid compressed data; left unchanged");
    }
  }
}

}  // namespace qvl
