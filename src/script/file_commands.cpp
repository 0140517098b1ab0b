// The file-operation commands -r, -a, -ar, -e and -del, and the task list.
#include <string>

#include "diag/log.h"
#include "platform/files.h"
#include "platform/side_files.h"
#include "script/parser.h"
#include "script/text.h"

namespace qvl {
namespace {

std::string TaskKey(std::uint8_t operation, const std::string& archiveName) {
  std::string key(1, static_cast<char>(operation));
  key += archiveName;
  return key;
}

bool IsAddOrReplace(std::uint8_t operation) { return operation <= opAddReplace; }

struct TTreeFile {
  std::string InternalName;  // the path below the tree's root, with "/" between its parts
  std::string FileDir;       // absolute, with a trailing delimiter
  std::string FileName;
};

// Every file below dir but the program's own side files, depth first: a
// directory's files by name, then its subdirectories by name. Links to
// directories are not followed, so a tree that links back into itself is
// walked once.
void CollectTree(const std::string& dir, const std::string& prefix, std::vector<TTreeFile>& out) {
  for (const std::string& name : platform::FindMaskedFiles(dir + "*"))
    out.push_back({prefix + name, dir, name});
  for (const std::string& sub : platform::FindDirectories(dir + "*"))
    CollectTree(dir + sub + platform::kPathDelim, prefix + sub + "/", out);
}

}  // namespace

bool HasPlaceholders(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

std::string DecodeEntryName(const std::string& name) {
  return ReplaceAll(ReplaceAll(ReplaceAll(name, "[slash]", "/"), "[backslash]", "\\"), "[colon]",
                    ":");
}

void scnparser::AddTask(const TTask& task) { Tasks.push_back(task); }

bool scnparser::IsTaskDefined(const std::string& name, std::uint8_t operation) const {
  if (!IsAddOrReplace(operation)) return false;
  // The index follows Tasks as it grows; it is rebuilt if Tasks was cut.
  if (indexedTasks_ > Tasks.size()) {
    taskKeys_.clear();
    indexedTasks_ = 0;
  }
  for (; indexedTasks_ < Tasks.size(); ++indexedTasks_) {
    const TTask& task = Tasks[indexedTasks_];
    if (IsAddOrReplace(task.Operation)) taskKeys_.insert(TaskKey(task.Operation, task.ArchiveName));
  }
  // Stored names are decoded: "d[slash]m.txt" is the same entry as "d/m.txt".
  return taskKeys_.count(TaskKey(operation, DecodeEntryName(name))) != 0;
}

bool scnparser::HasBigMount(const std::string& bigId) const {
  for (const TBigMount& mount : BigMounts)
    if (mount.BigID == bigId) return true;
  return false;
}

bool scnparser::CheckTarget(const std::string& bigId) {
  if (FsRoot.empty() && bigId.empty()) {
    Report(ekWarning, "No file or FS mounted for this operation");
    return false;
  }
  if (!bigId.empty() && !HasBigMount(bigId)) {
    Report(ekWarning, "Invalid ID: " + bigId);
    return false;
  }
  return true;
}

TTask scnparser::FileTask(std::uint8_t operation, const std::string& archiveName,
                          const std::string& fileDir, const std::string& fileName,
                          std::uint8_t compress, std::int32_t bigNumber,
                          const std::string& bigId) const {
  TTask task;
  task.Operation = operation;
  task.ArchiveName = DecodeEntryName(archiveName);
  task.FileName = fileName;
  task.FileDir = fileDir;
  task.Compress = compress;
  task.FshHashing = FshHashing;
  task.FshHash = FshHash.substr(0, kFshHashMaxLength);
  task.BigNumber = bigNumber;
  task.BigID = bigId;
  return task;
}

void scnparser::CommandAddFiles(std::uint8_t operation, const std::string& rest,
                                std::int32_t bigNumber) {
  const TFields fields = SplitFields(rest, ',');
  const std::string& bigId = fields[2];
  if (!CheckTarget(bigId)) return;
  std::string archiveName = fields[0];
  std::uint8_t compress = 0;
  if (const std::size_t bar = archiveName.find('|'); bar != std::string::npos) {
    if (bar + 1 < archiveName.size() && archiveName[bar + 1] == 'c') {
      compress = 1;
      archiveName.resize(bar);
    }
  }
  const std::string diskSide = NormalizePath(fields[1], false);
  // A mod shipped as a folder tree: "*" for a folder adds every file below it
  // under its path inside the folder ("data/sceneassets/kits/kit_200_0.fsh").
  if (archiveName == "*" && !diskSide.empty() && diskSide.back() == platform::kPathDelim) {
    AddTree(operation, diskSide, compress, bigNumber, bigId);
    return;
  }
  const std::string fileDir = platform::ExtractFileDir(diskSide);
  std::vector<std::string> found = platform::FindMaskedFiles(diskSide);
  // A mask never takes the log this run writes.
  if (HasPlaceholders(platform::ExtractFileName(diskSide)))
    std::erase_if(found, [&](const std::string& file) { return IsRunLog(fileDir + file); });
  if (found.empty()) {
    Report(ekWarning, "File not found: " + diskSide);
    return;
  }
  const bool eachOwnName = HasPlaceholders(archiveName);
  bool added = false, refused = false;
  for (const std::string& file : found) {
    const std::string& name = eachOwnName ? file : archiveName;
    if (IsTaskDefined(name, operation)) {
      Report(ekWarning, "Operation for " + archiveName + " was already defined");
      refused = true;
      continue;
    }
    AddTask(FileTask(operation, name, fileDir, file, compress, bigNumber, bigId));
    added = true;
  }
  // Files that were all refused above are reported once, not also as missing.
  if (!added && !refused) Report(ekWarning, "File not found: " + diskSide);
}

void scnparser::AddTree(std::uint8_t operation, const std::string& root, std::uint8_t compress,
                        std::int32_t bigNumber, const std::string& bigId) {
  std::vector<TTreeFile> files;
  CollectTree(root, std::string(), files);
  bool added = false;
  for (const TTreeFile& file : files) {
    if (IsTaskDefined(file.InternalName, operation)) {
      Report(ekWarning, "Operation for " + file.InternalName + " was already defined");
      continue;
    }
    AddTask(FileTask(operation, file.InternalName, file.FileDir, file.FileName, compress, bigNumber,
                     bigId));
    added = true;
  }
  if (!added) Report(ekWarning, "File not found: " + root);
}

void scnparser::CommandExtract(const std::string& rest, std::int32_t bigNumber) {
  const TFields fields = SplitFields(rest, ',');
  const std::string& bigId = fields[2];
  if (!CheckTarget(bigId)) return;
  const std::string diskSide = NormalizePath(fields[1], false);
  TTask task;
  task.Operation = opExtract;
  task.ArchiveName = fields[0];
  task.FileName = platform::ExtractFileName(diskSide);
  task.FileDir = platform::ExtractFileDir(diskSide);
  task.BigNumber = bigNumber;
  task.BigID = bigId;
  AddTask(task);
}

void scnparser::CommandDelete(const std::string& rest, std::int32_t bigNumber) {
  const TFields fields = SplitFields(rest, ',');
  const std::string& bigId = fields[1];
  if (!CheckTarget(bigId)) return;
  TTask task;
  task.Operation = opDelete;
  task.ArchiveName = fields[0];
  task.BigNumber = bigNumber;
  task.BigID = bigId;
  AddTask(task);
}

}  // namespace qvl
