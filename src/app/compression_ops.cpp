#include "app/compression_ops.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/log.h"
#include "formats/change_journal.h"
#include "formats/refpack.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/ordered_work.h"
#include "platform/removal_behind.h"
#include "platform/stream.h"
#include "script/text.h"

namespace qvl {

namespace {

// Whether a name in the list could be a file that rewriting another makes (a
// leftover of a run that was stopped): then nothing is written ahead, so that
// the run treats every listed file as one thread would.
bool ListsRewritesOwnFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (LowerCase(name).find(".quarvel-") != std::string::npos) return true;
  return false;
}

// What files written ahead leave behind once renamed into place: the old
// contents' second names, removed on threads of their own, and the directory's
// names, flushed once at the end (also when the run stops with an error).
class TWrittenAheadEnds {
 public:
  explicit TWrittenAheadEnds(std::string pathInDirectory) : path_(std::move(pathInDirectory)) {}
  ~TWrittenAheadEnds() {
    removal_.reset();
    if (renamed_) platform::SyncDirectoryOf(path_);
  }
  TWrittenAheadEnds(const TWrittenAheadEnds&) = delete;
  TWrittenAheadEnds& operator=(const TWrittenAheadEnds&) = delete;

  void Note(const std::optional<TCodedAhead>& made) {
    if (!made || !made->Written || !made->Written->Path.empty()) return;
    renamed_ = true;
    if (made->Written->OldPath.empty()) return;
    // Each removal waits for the disk rather than the processor; a few at once.
    if (!removal_) removal_ = std::make_unique<platform::TRemovalBehind>(4);
    removal_->Remove(made->Written->OldPath);
  }

 private:
  std::string path_;
  bool renamed_ = false;
  std::unique_ptr<platform::TRemovalBehind> removal_;
};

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
  const std::vector<std::string> names = platform::FindFiles(preparedMask);
  if (dryRun) {
    PlanCompression(compress, dir, names, eventer);
    return;
  }
  // With more than one thread, workers read and code the files ahead, a few at a
  // time, while this thread reports and writes every file in order exactly as it
  // would alone; a result is used only when the file still holds what it was
  // made from (formats/refpack.h). The workers also write each new content to a
  // flushed file beside its source, so that this thread only renames it in its
  // turn; not when a journal must note each file first, nor when a test counts
  // the file operations, whose order then stays that of one thread.
  const unsigned threads = platform::WorkerThreads();
  const bool writeAhead =
      ChangeJournal() == nullptr && !platform::faults::Armed() && !ListsRewritesOwnFiles(names);
  TWrittenAheadEnds ends(preparedMask);
  std::optional<platform::TOrderedWork<TCodedAhead>> ahead;
  if (threads > 1 && names.size() > 1)
    ahead.emplace(
        names.size(), threads,
        [&](std::size_t k) {
          return compress ? CompressAhead(dir + names[k], writeAhead)
                          : DecompressAhead(dir + names[k], writeAhead);
        },
        [](const TCodedAhead& made) { return made.Input.size() + made.Output.size(); });
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    std::optional<TCodedAhead> made;
    if (compress) {
      Report(eventer, nullptr, ekDetail, "Compressing " + name);
      if (ahead) made = ahead->Take(k);
      const bool done = CompressFile(dir + name, made ? &*made : nullptr);
      ends.Note(made);
      if (!done)
        Report(eventer, nullptr, ekWarning,
               name + " is 16 MiB or larger and cannot be compressed; left unchanged");
    } else {
      Report(eventer, nullptr, ekDetail, "Decompressing " + name);
      if (ahead) made = ahead->Take(k);
      const bool done = DecompressFile(dir + name, made ? &*made : nullptr);
      ends.Note(made);
      if (!done)
        Report(eventer, nullptr, ekWarning, name + " is not valid compressed data; left unchanged");
    }
  }
}

}  // namespace qvl
