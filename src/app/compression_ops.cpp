#include "app/compression_ops.h"

#include <optional>
#include <string>
#include <vector>

#include "diag/log.h"
#include "diag/progress.h"
#include "formats/packed_file.h"
#include "formats/refpack.h"
#include "journal/hook.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/side_files.h"
#include "platform/stream.h"
#include "script/text.h"

namespace qvl {

namespace {

// The names a mask finds but the log this run writes and the program's own
// files beside them: neither is ever an input.
std::vector<std::string> FindInputFiles(const std::string& mask) {
  std::vector<std::string> names = platform::FindMaskedFiles(mask);
  if (platform::ExtractFileName(mask).find_first_of("*?") == std::string::npos) return names;
  const std::string dir = platform::ExtractFileDir(mask);
  std::erase_if(names, [&](const std::string& name) { return IsRunLog(dir + name); });
  return names;
}

// A dry run: each file is coded in memory and reported as the real run would
// leave it; the messages of files left unchanged are the real run's.
void PlanCompression(bool compress, const std::string& dir, const std::vector<std::string>& names,
                     const TEventer* eventer) {
  for (const std::string& name : names) {
    Report(eventer, nullptr, ekDetail, (compress ? "Compressing " : "Decompressing ") + name);
    const std::vector<std::uint8_t> data =
        platform::TFileStream(dir + name, platform::TOpenMode::kRead).ReadAll();
    const bool packed = IsCompressedBuffer(data.data(), data.size());
    std::size_t after = 0;
    if (compress) {
      if (packed) continue;
      if (data.size() > kMaxCompressInput) {
        Report(eventer, nullptr, ekWarning,
               name + " is 16 MiB or larger and cannot be compressed; left unchanged");
        continue;
      }
      after = Compress(data).size();
    } else {
      if (!packed) continue;
      bool complete = false;
      try {
        after = Decompress(data.data(), data.size(), &complete).size();
      } catch (const std::exception&) {
        complete = false;  // too short to hold the size
      }
      if (!complete) {
        Report(eventer, nullptr, ekWarning, name + " is not valid compressed data; left unchanged");
        continue;
      }
    }
    DryRunLine(std::string(compress ? "would compress " : "would decompress ") + dir + name + " (" +
                   std::to_string(data.size()) + " bytes, " + std::to_string(after) +
                   " bytes written)",
               static_cast<std::int64_t>(after));
  }
}

}  // namespace

void RunCompressionOperation(bool compress, const std::string& preparedMask,
                             const TEventer* eventer, bool dryRun) {
  if (preparedMask.empty()) return;
  const std::string dir = platform::ExtractFileDir(preparedMask);
  // A dry run changes nothing, leftovers of stopped runs included.
  if (dryRun) {
    PlanCompression(compress, dir, FindInputFiles(preparedMask), eventer);
    return;
  }
  // What a stopped run left beside these files goes first.
  platform::RemoveLeftoverSideFiles(preparedMask);
  const std::vector<std::string> names = FindInputFiles(preparedMask);
  // The files are coded ahead (TCodingAhead in formats/packed_file.h).
  std::vector<std::optional<std::string>> files;
  for (const std::string& name : names) files.emplace_back(dir + name);
  TCodingAhead ahead(compress ? TCoding::kCompress : TCoding::kDecompress, std::move(files));
  TProgress progress(compress ? "Compressing" : "Decompressing", names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    platform::StopIfInterrupted();  // every file before this one is whole
    const std::string& name = names[k];
    Report(eventer, nullptr, ekDetail, (compress ? "Compressing " : "Decompressing ") + name);
    std::optional<TCodedAhead> made = ahead.Take(k);
    bool done = true;
    try {
      done = compress ? CompressFile(dir + name, made ? &*made : nullptr)
                      : DecompressFile(dir + name, made ? &*made : nullptr);
    } catch (const EFileError& e) {
      // A file that cannot be opened (held by another program, read-only) costs
      // only that file; any other failure ends the run.
      if (std::string(e.Kind()) != "EFOpenError") throw;
      Report(eventer, nullptr, ekFatal,
             (compress ? "Error compressing " : "Error decompressing ") + name + ": " + e.what());
    }
    if (!done)
      Report(eventer, nullptr, ekWarning,
             compress ? name + " is 16 MiB or larger and cannot be compressed; left unchanged"
                      : name + " is not valid compressed data; left unchanged");
    progress.Item();
  }
}

}  // namespace qvl
