// Planning: placeholder tasks expanded, the archive for new files found, every
// task checked against the FAT or its archive's directory and sorted into the
// list of the archive it concerns.
#include "edition/edition.h"
#include "formats/big.h"
#include "formats/change_journal.h"
#include "formats/fat.h"
#include "fs/engine.h"
#include "platform/files.h"

namespace qvl {
namespace {

// How many new files an archive takes before the next one is used.
constexpr int kFilesPerArchive = kBuiltinGameTable ? 20 : 500;

bool HasPlaceholder(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

}  // namespace

TfifaBIG* TQVL::MountedArchiveOf(const TTask& task) const {
  for (auto it = MountedBigs_.rbegin(); it != MountedBigs_.rend(); ++it)
    if (*it && (*it)->MountName == task.BigID) return it->get();
  return nullptr;
}

void TQVL::PrepareTasks(TTaskArray& tasks) {
  Notify(ekStage, "Processing tasks");
  Notify(ekStep, "Evaluting filenames with placeholders for extract and delete");
  ExpandPlaceholders(tasks);
  int current = 1, count = 0;
  FindLastFilePosition(current, count);
  CheckAndSort(tasks, current, count);
  LoadExternalFiles();
  HashFshFiles();
  CompressFiles();
}

void TQVL::ExpandPlaceholders(TTaskArray& tasks) {
  const std::size_t original = tasks.size();
  for (std::size_t t = 0; t < original; ++t) {
    if ((tasks[t].Operation != opExtract && tasks[t].Operation != opDelete) ||
        !HasPlaceholder(tasks[t].ArchiveName))
      continue;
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
    if (pattern.BigID.empty()) {
      if (FsMounted_)
        for (const auto& big : FsBigs_)
          if (big) expandOver(*big);
    } else if (const TfifaBIG* big = MountedArchiveOf(pattern)) {
      expandOver(*big);
    }
    for (auto& copy : copies) {
      if (!copy.FileDir.empty() && !platform::DirectoryExists(copy.FileDir)) {
        try {
          if (IChangeJournal* journal = ChangeJournal()) journal->BeforeCreateDirectory(copy.FileDir);
          platform::ForceDirectories(copy.FileDir);
        } catch (const std::exception&) {
          Notify(ekWarning, "Failed creating " + copy.FileDir + " directory");
        }
        if (!platform::DirectoryExists(copy.FileDir))
          Notify(ekWarning, "Error creating " + copy.FileDir + " directory");
      }
      tasks.push_back(std::move(copy));
    }
    tasks[t].Operation = opSkip;
  }
}

void TQVL::FindLastFilePosition(int& current, int& count) {
  if constexpr (!kBuiltinGameTable) Notify(ekStep, "Finding last file position");
  current = 1;
  count = 0;
  if (!FsMounted_ || Fat_->Entries.empty()) return;
  current = Fat_->Entries.back().BigNumber;
  if constexpr (!kBuiltinGameTable) Notify(ekDetail, "Last big is #" + std::to_string(current));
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

void TQVL::CheckAndSort(TTaskArray& tasks, int current, int count) {
  Notify(ekStep, "Checking and sorting tasks");
  bool passedLastWarned = false;
  for (const TTask& task : tasks) {
    if (task.BigID.empty()) {
      if (FsMounted_) SortFsTask(task, current, count, passedLastWarned);
    } else {
      SortMountedTask(task);
    }
  }
}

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

  const std::int32_t found = task.Operation == opSkip ? -1 : Fat_->IndexOf(task.ArchiveName);
  const int n = found >= 0 ? Fat_->Entries[found].BigNumber : -1;
  switch (task.Operation) {
    case opReplace:
      if (found >= 0) append(n, task);
      else Notify(ekWarning, "Error replacing " + task.ArchiveName + ": no such file found in bigs");
      break;
    case opAdd:
      if (found >= 0) {
        Notify(ekWarning, "Error adding " + task.ArchiveName + ": file exists in " + BigName(n));
      } else if (task.BigNumber == -1) {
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
        Notify(ekDetail, "File '" + task.ArchiveName + "' found in " + BigName(n) + " and will be replaced");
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
      if (found >= 0) append(n, task);
      else Notify(ekWarning, "Error extracting '" + task.ArchiveName + "': no such file found in bigs");
      break;
    case opDelete:
      if (found >= 0) append(n, task);
      else Notify(ekWarning, "Error deleting '" + task.ArchiveName + "': no such file found in bigs");
      break;
    default:
      break;
  }
  if (count > kFilesPerArchive) {
    ++current;
    count = 0;
  }
}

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
      if (found) list.push_back(task);
      else Notify(ekWarning, "Error replacing '" + task.ArchiveName + "' - file not found in " + archive);
      break;
    case opAdd:
      if (found) Notify(ekWarning, "Error adding '" + task.ArchiveName + "' - file already exists in " + archive);
      else list.push_back(task);
      break;
    case opAddReplace: {
      TTask copy = task;
      copy.Operation = found ? opReplace : opAdd;
      list.push_back(copy);
      Notify(ekDetail, "File '" + task.ArchiveName + (found ? "' will be replaced in " : "' will be added in ") + archive);
      break;
    }
    case opExtract:
      if (found) list.push_back(task);
      else Notify(ekWarning, "Error extracting '" + task.ArchiveName + "' file not found in " + archive);
      break;
    case opDelete:
      if (found) list.push_back(task);
      else Notify(ekWarning, "Error deleting '" + task.ArchiveName + "' file not found in " + archive);
      break;
    default:
      break;
  }
}

}  // namespace qvl
