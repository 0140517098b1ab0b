// Planning: placeholder tasks expanded, the archive for new files found, every
// task checked against the FAT or its archive's directory and sorted into the
// list of the archive it concerns.
#include <set>
#include <tuple>

#include "edition/edition.h"
#include "formats/big.h"
#include "formats/fat.h"
#include "fs/engine.h"
#include "journal/hook.h"
#include "platform/files.h"

namespace qvl {
namespace {

// How many new files an archive takes before the next one is used.
constexpr int kFilesPerArchive = kBuiltinGameTable ? 20 : 500;

// A '*' or '?' marks a mask that ExpandPlaceholders matches against entry names.
bool HasPlaceholder(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// The command word of a task's operation, as a script writes it.
std::string OperationWord(std::uint8_t operation) {
  // Used only to name the task in the warning about a missing file system. Any other operation
  // prints as "-del".
  switch (operation) {
    case opReplace:
      return "-r";
    case opAdd:
      return "-a";
    case opAddReplace:
      return "-ar";
    case opExtract:
      return "-e";
    default:
      return "-del";
  }
}

}  // namespace

// Searches from the last mount to the first, so when two mounts share a BigID the later one
// receives the task. Null slots of failed mounts are passed over.
TfifaBIG* TQVL::MountedArchiveOf(const TTask& task) const {
  for (auto it = MountedBigs_.rbegin(); it != MountedBigs_.rend(); ++it)
    if (*it && (*it)->MountName == task.BigID) return it->get();
  return nullptr;
}

// The order is required. Expansion appends tasks and produces the script order that CheckAndSort
// uses, and FindLastFilePosition supplies the archive number and file count that new files start
// from.
void TQVL::PrepareTasks(TTaskArray& tasks) {
  Notify(ekStage, "Processing tasks");
  // Tasks for a file system that mounting did not find have nowhere to go.
  if (!FsMounted_ && !RootDir_.empty())
    for (const TTask& task : tasks)
      if (task.BigID.empty() && task.Operation != opSkip)
        Notify(ekWarning, OperationWord(task.Operation) + " " + task.ArchiveName +
                              " not done: no file system is mounted at " + RootDir_);
  Notify(ekStep, "Evaluting filenames with placeholders for extract and delete");
  const std::vector<std::size_t> scriptOrder = ExpandPlaceholders(tasks);
  int current = 1, count = 0;
  FindLastFilePosition(current, count);
  CheckAndSort(tasks, current, count, scriptOrder);
  LoadExternalFiles();
  HashFshFiles();
  CompressFiles();
}

// Returns the order in which the script lists the tasks: each original index, followed by the
// indices of its expansions, which are appended at the end. Example: three tasks where task 1 is
// "-e *.fsh" matching two entries grow to five tasks, with order 0, 1, 3, 4, 2.
std::vector<std::size_t> TQVL::ExpandPlaceholders(TTaskArray& tasks) {
  const std::size_t original = tasks.size();
  std::vector<std::size_t> scriptOrder;
  for (std::size_t t = 0; t < original; ++t) {
    scriptOrder.push_back(t);
    if ((tasks[t].Operation != opExtract && tasks[t].Operation != opDelete) ||
        !HasPlaceholder(tasks[t].ArchiveName))
      continue;
    // A value copy, because pushing onto tasks at the end of this loop may reallocate the vector
    // and invalidate a reference.
    const TTask pattern = tasks[t];
    std::vector<TTask> copies;
    const auto expandOver = [&](const TfifaBIG& big) {
      for (const auto& entry : big.Entries) {
        if (!platform::MatchesMask(entry.Name, pattern.ArchiveName)) continue;
        TTask copy = pattern;
        copy.ArchiveName = entry.Name;
        copy.FileName.clear();
        copies.push_back(copy);
      }
    };
    // A file-system mask is matched in every opened archive, so a name that appears in two
    // archives gives two tasks.
    if (pattern.BigID.empty()) {
      if (FsMounted_)
        for (const auto& big : FsBigs_)
          if (big) expandOver(*big);
    } else if (const TfifaBIG* big = MountedArchiveOf(pattern)) {
      expandOver(*big);
    }
    for (auto& copy : copies) {
      // The extraction folder is created now, in a real run only. If that fails, a warning is
      // given but the copy is still queued.
      if (!DryRun && !copy.FileDir.empty() && !platform::DirectoryExists(copy.FileDir)) {
        try {
          if (IChangeJournal* journal = ChangeJournal())
            journal->BeforeCreateDirectory(copy.FileDir);
          platform::ForceDirectories(copy.FileDir);
        } catch (const std::exception&) {
          Notify(ekWarning, "Failed creating " + copy.FileDir + " directory");
        }
        // This second check also catches a failure that threw nothing.
        if (!platform::DirectoryExists(copy.FileDir))
          Notify(ekWarning, "Error creating " + copy.FileDir + " directory");
      }
      scriptOrder.push_back(tasks.size());
      tasks.push_back(std::move(copy));
    }
    // The mask task itself is turned into a skip, so only its expansions act. Its index stays in
    // the script order.
    tasks[t].Operation = opSkip;
  }
  return scriptOrder;
}

// New files without their own archive number go to the archive of the last FAT row. count is how
// many entries that archive already has.
void TQVL::FindLastFilePosition(int& current, int& count) {
  if constexpr (!kBuiltinGameTable) Notify(ekStep, "Finding last file position");
  current = 1;
  count = 0;
  // With no file system or an empty FAT, the defaults stand: archive 1 with 0 files.
  if (!FsMounted_ || Fat_->Entries.empty()) return;
  current = Fat_->Entries.back().BigNumber;
  if constexpr (!kBuiltinGameTable) Notify(ekDetail, "Last big is #" + std::to_string(current));
  // The last row's number can lie past FsBigs_ or point to a null slot. In that case count stays
  // 0.
  const bool open = current < static_cast<int>(FsBigs_.size()) && FsBigs_[current];
  if (open) count = static_cast<int>(FsBigs_[current]->Entries.size());
  if constexpr (!kBuiltinGameTable) {
    if (open) {
      Notify(ekDetail, "It is " + FsBigs_[current]->FileName);
      Notify(ekDetail, "It has " + std::to_string(count) + " files");
    } else {
      // The archive the FAT ends with is missing or could not be opened: new
      // files still go to its number, and it is counted as empty.
      Notify(ekDetail, "It is " + RootDir_ + BigName(current) + ", which is missing or unreadable");
      Notify(ekDetail, "It has 0 files");
    }
  }
}

// Sorts in tasks index order, while the repeat test uses script order. current and count are
// copies, advanced by SortFsTask for this pass only.
void TQVL::CheckAndSort(TTaskArray& tasks, int current, int count,
                        const std::vector<std::size_t>& scriptOrder) {
  Notify(ekStep, "Checking and sorting tasks");
  const std::vector<bool> repeated = FindRepeatedChanges(tasks, scriptOrder);
  bool passedLastWarned = false;
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const TTask& task = tasks[t];
    if (repeated[t]) continue;  // adds nothing, so the file count stays as it is
    if (task.BigID.empty()) {
      // File-system tasks are dropped when nothing is mounted; PrepareTasks has already warned
      // about them.
      if (FsMounted_) SortFsTask(task, current, count, passedLastWarned);
    } else {
      SortMountedTask(task);
    }
  }
}

// One change per archive entry and one addition per new name in a run: in script
// order the first task counts, and a later one for the same entry or name is
// skipped with a warning, so that the archive never refuses the whole set of its
// changes. The tests mirror the sorting below; tasks that sorting refuses for
// other reasons claim nothing.
std::vector<bool> TQVL::FindRepeatedChanges(const TTaskArray& tasks,
                                            const std::vector<std::size_t>& scriptOrder) {
  // Mounted or not, archive index, entry position.
  std::set<std::tuple<bool, std::size_t, std::int32_t>> changed;
  // New names of the file system by their fifa.fat hash: the table finds files by
  // hash, so two names of one hash would leave one of them unreachable.
  std::set<std::uint64_t> addedToFs;
  std::set<std::pair<std::size_t, std::string>> addedToMounted;  // archive index, entry name
  std::vector<bool> repeated(tasks.size(), false);
  // Script order makes an expansion claim its entry at the place of its mask task, not at the end
  // of the vector.
  for (const std::size_t t : scriptOrder) {
    const TTask& task = tasks[t];
    // Skips and extractions change no entry, so they never claim one.
    if (task.Operation == opSkip || task.Operation == opExtract) continue;
    const bool mounted = !task.BigID.empty();
    std::size_t archive = 0;
    const TfifaBIG* big = nullptr;
    std::string shown;
    bool found = false;
    if (!mounted) {
      if (!FsMounted_) continue;
      const std::int32_t row = Fat_->IndexOf(task.ArchiveName);
      found = row >= 0;
      const int n = found ? Fat_->Entries[row].BigNumber : task.BigNumber;
      // Mirrors the refusals of SortFsTask. A found row must have a number inside the table. A new
      // name may use -1, meaning the current archive, or a number below the count. Example: an
      // unknown name with BigNumber 5 and three archives is skipped here and refused later.
      if (n >= static_cast<int>(FsBigs_.size()) || (n < 0 && (found || n != -1))) continue;
      // For a new file-system name, big stays null and archive stays 0, because only its hash is
      // used below.
      if (found) {
        archive = static_cast<std::size_t>(n);
        big = FsBigs_[archive].get();
        shown = BigName(n);
      }
    } else {
      big = MountedArchiveOf(task);
      if (big == nullptr) continue;
      while (MountedBigs_[archive].get() != big) ++archive;
      found = big->IndexOf(task.ArchiveName) >= 0;
      shown = big->FileName;
    }
    if (found) {
      if (task.Operation == opAdd) continue;  // refused: the file exists
      const std::int32_t position = big ? big->IndexOf(task.ArchiveName) : -1;
      // position is -1 when the row's archive was not opened, and such a task claims nothing.
      // emplace succeeds only for the first task on an entry.
      if (position < 0 || changed.emplace(mounted, archive, position).second) continue;
      Notify(ekWarning, std::string("Skipping the ") +
                            (task.Operation == opDelete ? "deletion" : "replacement") + " of " +
                            big->Entries[static_cast<std::size_t>(position)].Name + " in " + shown +
                            ": an earlier task of this run changes it");
    } else {
      if (task.Operation != opAdd && task.Operation != opAddReplace) continue;  // refused: missing
      const std::string name = TfifaBIG::FileNameToEntryName(task.ArchiveName);
      // File-system additions are keyed by hash over all archives. Mounted ones are keyed per
      // archive by the entry name that FileNameToEntryName makes.
      if (mounted ? addedToMounted.emplace(archive, name).second
                  : addedToFs.insert(FatNameHash(name)).second)
        continue;
      Notify(ekWarning, "Skipping the addition of " + task.ArchiveName +
                            ": an earlier task of this run adds it");
    }
    repeated[t] = true;
  }
  return repeated;
}

// Routes one file-system task into FsTasks_ by archive number, warning instead when its file or
// number does not fit.
void TQVL::SortFsTask(const TTask& task, int& current, int& count, bool& passedLastWarned) {
  const int bigCount = static_cast<int>(FsTasks_.size());
  const auto validArchive = [&](int n) { return n >= 0 && n < bigCount; };
  const auto dropOutside = [&](int n) {
    Notify(ekWarning, "Skipping " + task.ArchiveName + ": archive number " + std::to_string(n) +
                          " is not one of the " + std::to_string(bigCount) +
                          " archives of fifa.fat");
  };
  // The archive that receives a new file without a number of its own.
  const auto currentArchive = [&]() {
    // With no archives at all, current is left as it is and append refuses the task.
    if (current >= bigCount && bigCount > 0) {
      if (!passedLastWarned)
        Notify(ekWarning, "Archive number " + std::to_string(current) +
                              " is past the last archive of fifa.fat; new files go to " +
                              BigName(bigCount - 1));
      passedLastWarned = true;
      current = bigCount - 1;
    }
    return current;
  };
  const auto append = [&](int n, TTask copy) {
    if (!validArchive(n)) return dropOutside(n);
    FsTasks_[n].push_back(std::move(copy));
  };

  // A skip looks nothing up; found stays -1 and no case below matches it.
  const std::int32_t found = task.Operation == opSkip ? -1 : Fat_->IndexOf(task.ArchiveName);
  const int n = found >= 0 ? Fat_->Entries[found].BigNumber : -1;
  switch (task.Operation) {
    case opReplace:
      if (found >= 0)
        append(n, task);
      else
        Notify(ekWarning, "Error replacing " + task.ArchiveName + ": no such file found in bigs");
      break;
    case opAdd:
      if (found >= 0) {
        Notify(ekWarning, "Error adding " + task.ArchiveName + ": file exists in " + BigName(n));
      } else if (task.BigNumber == -1) {
        // Only an addition to the current archive raises count. A file with its own archive number
        // does not fill it.
        append(currentArchive(), task);
        ++count;
      } else {
        append(task.BigNumber, task);
      }
      break;
    case opAddReplace: {
      TTask copy = task;
      if (found >= 0) {
        copy.Operation = opReplace;
        if (!validArchive(n)) {
          dropOutside(n);
          break;
        }
        FsTasks_[n].push_back(copy);
        Notify(ekDetail,
               "File '" + task.ArchiveName + "' found in " + BigName(n) + " and will be replaced");
      } else {
        copy.Operation = opAdd;
        const int target = task.BigNumber == -1 ? currentArchive() : task.BigNumber;
        if (!validArchive(target)) {
          dropOutside(target);
          break;
        }
        FsTasks_[target].push_back(copy);
        Notify(ekDetail, "File '" + task.ArchiveName + "' will be added in " + BigName(target));
      }
      break;
    }
    case opExtract:
      if (found >= 0)
        append(n, task);
      else
        Notify(ekWarning,
               "Error extracting '" + task.ArchiveName + "': no such file found in bigs");
      break;
    case opDelete:
      if (found >= 0)
        append(n, task);
      else
        Notify(ekWarning, "Error deleting '" + task.ArchiveName + "': no such file found in bigs");
      break;
    default:
      break;
  }
  // Example: with kFilesPerArchive 500, the addition that takes count from 500 to 501 moves later
  // new files to the next archive number, starting again from 0.
  if (count > kFilesPerArchive) {
    ++current;
    count = 0;
  }
}

// Mounted archives take new files directly, with no numbering. An add-or-replace is settled here
// by whether the name is found.
void TQVL::SortMountedTask(const TTask& task) {
  TfifaBIG* big = MountedArchiveOf(task);
  if (big == nullptr || task.Operation == opSkip) return;
  std::size_t k = 0;
  while (MountedBigs_[k].get() != big) ++k;
  auto& list = MountedTasks_[k];
  const bool found = big->IndexOf(task.ArchiveName) >= 0;
  const std::string& archive = big->FileName;
  switch (task.Operation) {
    case opReplace:
      if (found)
        list.push_back(task);
      else
        Notify(ekWarning,
               "Error replacing '" + task.ArchiveName + "' - file not found in " + archive);
      break;
    case opAdd:
      if (found)
        Notify(ekWarning,
               "Error adding '" + task.ArchiveName + "' - file already exists in " + archive);
      else
        list.push_back(task);
      break;
    case opAddReplace: {
      TTask copy = task;
      copy.Operation = found ? opReplace : opAdd;
      list.push_back(copy);
      Notify(ekDetail, "File '" + task.ArchiveName +
                           (found ? "' will be replaced in " : "' will be added in ") + archive);
      break;
    }
    case opExtract:
      if (found)
        list.push_back(task);
      else
        Notify(ekWarning,
               "Error extracting '" + task.ArchiveName + "' file not found in " + archive);
      break;
    case opDelete:
      if (found)
        list.push_back(task);
      else
        Notify(ekWarning, "Error deleting '" + task.ArchiveName + "' file not found in " + archive);
      break;
    default:
      break;
  }
}

}  // namespace qvl
