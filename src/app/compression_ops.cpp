#include "app/compression_ops.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diag/log.h"
#include "diag/progress.h"
#include "formats/change_journal.h"
#include "formats/refpack.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/ordered_work.h"
#include "platform/removal_behind.h"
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

// The names a mask finds but the log this run writes: it is never an input.
std::vector<std::string> FindInputFiles(const std::string& mask) {
  std::vector<std::string> names = platform::FindFiles(mask);
  if (platform::ExtractFileName(mask).find_first_of("*?") == std::string::npos) return names;
  const std::string dir = platform::ExtractFileDir(mask);
  std::erase_if(names, [&](const std::string& name) { return IsRunLog(dir + name); });
  return names;
}

}  // namespace

void RunCompressionOperation(bool compress, const std::string& preparedMask,
                             const TEventer* eventer) {
  if (preparedMask.empty()) return;
  const std::string dir = platform::ExtractFileDir(preparedMask);
  const std::vector<std::string> names = FindInputFiles(preparedMask);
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
  TProgress progress(compress ? "Compressing" : "Decompressing", names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    platform::StopIfInterrupted();  // every file before this one is whole
    const std::string& name = names[k];
    std::optional<TCodedAhead> made;
    Report(eventer, nullptr, ekDetail, (compress ? "Compressing " : "Decompressing ") + name);
    if (ahead) made = ahead->Take(k);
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
    ends.Note(made);
    if (!done)
      Report(eventer, nullptr, ekWarning,
             compress ? name + " is 16 MiB or larger and cannot be compressed; left unchanged"
                      : name + " is not valid compressed data; left unchanged");
    progress.Item();
  }
}

}  // namespace qvl
