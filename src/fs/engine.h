// The file-system engine: mounts a game's file system (fifa.fat and its
// zdata_NN.big archives) and separately named BIG archives, plans the tasks of a
// script against them, prepares their data (FSH hashes, compression), writes
// every archive once, and rebuilds fifa.fat and the .bh files.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diag/eventer.h"
#include "formats/big.h"
#include "script/records.h"

namespace qvl {

class TCodingAhead;
class TfifaFAT;
namespace platform {
class TStream;
}

// An archive name from fifa.fat that may be joined to the root directory: no
// directory part, not "." or "..".
bool IsPlainFileName(const std::string& name);

class TQVL {
 public:
  explicit TQVL(const std::string& rootDir);
  ~TQVL();
  TQVL(const TQVL&) = delete;
  TQVL& operator=(const TQVL&) = delete;

  const TEventer* Eventer = nullptr;
  // The selected game (quarvel); the game type's codename (quarvel-builtin).
  TGame Game;
  std::string GameCodename = "fifa06";
  // quarvel-builtin: the compiled-in exception table, applied as each FAT entry is built.
  TFatExceptionLookup FatExceptionLookup;
  // A dry run: archives are opened for reading only, data are prepared in memory,
  // and every step that would write says what it would write (DryRunLine) instead.
  bool DryRun = false;
  // With DryRun: the file system is planned on the empty fifa.fat that -createfs
  // writes first (TfifaFAT::MakeEmpty), whatever the folder holds.
  bool DryRunEmptyFat = false;

  void MountFS();
  void MountBigs(const TBigMountArray& mounts);
  // Plans the tasks (the list grows by the expansions of placeholder tasks) and
  // prepares their data.
  void PrepareTasks(TTaskArray& tasks);
  void ExecuteTasks();
  void RewriteFAT();
  void WriteBhFiles();
  void DepackFS(const std::string& targetDir, bool decompress);
  std::vector<std::string> ListFiles(bool full);
  // fifa.fat and every archive that it names, as paths (empty unless FsMounted).
  std::vector<std::string> FsFilePaths() const;
  // The .bh file of every archive that fifa.fat names, as paths (empty unless FsMounted).
  std::vector<std::string> FsBhPaths() const;
  // A file that no extraction of this engine may write over (the run's log);
  // the mounted archives, fifa.fat and the .bh files are protected as they are mounted.
  void ProtectFromExtraction(const std::string& path, const std::string& what) {
    Extracted_.Protect(path, what);
  }

  // Why a task's data is copied to a temporary file; the copy's name says it.
  enum class TTempCopy { kFshHash, kFsCompress, kBigCompress };
  // Copies source into a new temporary file in the working directory and returns
  // a stream on it (source is released), or null when the file cannot be made.
  std::shared_ptr<platform::TStream> CreateTempCopy(TTempCopy kind, int archiveIndex,
                                                    const std::string& fileName,
                                                    std::shared_ptr<platform::TStream>& source,
                                                    int taskIndex);

  bool FsMounted() const { return FsMounted_; }
  const TBigTask& FsTasks() const { return FsTasks_; }
  const TBigTask& MountedTasks() const { return MountedTasks_; }
  const std::vector<std::string>& TempFiles() const { return TempFiles_; }

 private:
  void Notify(TEventKind kind, const std::string& text) const;
  std::string BigName(int i) const;
  // The name of the .bh file of archive i: its name with ".big" replaced by ".bh".
  std::string BhName(int i) const;
  TfifaBIG* MountedArchiveOf(const TTask& task) const;

  // Planning.
  // Returns the task indices in script order: each expansion in its pattern's place.
  std::vector<std::size_t> ExpandPlaceholders(TTaskArray& tasks);
  void FindLastFilePosition(int& current, int& count);
  void CheckAndSort(TTaskArray& tasks, int current, int count,
                    const std::vector<std::size_t>& scriptOrder);
  std::vector<bool> FindRepeatedChanges(const TTaskArray& tasks,
                                        const std::vector<std::size_t>& scriptOrder);
  void SortFsTask(const TTask& task, int& current, int& count, bool& passedLastWarned);
  void SortMountedTask(const TTask& task);
  // Preparation.
  void LoadExternalFiles();
  void HashFshFiles();
  void CompressFiles();
  void CompressTask(TTask& task, TTempCopy kind, int archiveIndex, int taskIndex,
                    TCodingAhead& ahead, std::size_t job);
  // Execution.
  // False when writing the archive failed and it could not be opened again: its
  // directory is then unknown.
  bool ExecuteArchive(TfifaBIG& big, TTaskArray& tasks, const std::string& shownName, bool mounted);
  void DeleteTempFiles();
  void PlanArchive(const TfifaBIG& big, const std::string& shownName,
                   const std::vector<std::int32_t>& positions,
                   const std::vector<platform::TStream*>& streams,
                   const std::vector<std::string>& addedNames,
                   const std::vector<platform::TStream*>& addedStreams,
                   const std::vector<std::pair<std::string, std::int64_t>>& extracted);

  std::string RootDir_;
  std::unique_ptr<TfifaFAT> Fat_;
  std::vector<std::unique_ptr<TfifaBIG>> FsBigs_;
  TBigTask FsTasks_;
  std::vector<std::unique_ptr<TfifaBIG>> MountedBigs_;
  TBigTask MountedTasks_;
  bool FsMounted_ = false;
  // Per archive number: the file exists but could not be opened. The run leaves
  // such an archive alone, and the rebuilt fifa.fat keeps its rows as loaded.
  std::vector<bool> Unopened_;
  // Why the system refused to open an archive for a change (no permission, no
  // room), or empty; a task for it is then a failed change.
  std::vector<std::string> Refused_;
  // Reports (fatal, once) that archive i could not be changed; false when it was not refused.
  bool ReportRefused(int i);
  std::vector<std::string> TempFiles_;
  // The files the extractions of this engine wrote (-e tasks, DepackFS).
  TExtractedFiles Extracted_;
  // A dry run: per archive of the file system, its number of entries after the
  // planned changes (-1: not planned).
  std::vector<std::int64_t> PlannedCounts_;
};

}  // namespace qvl
