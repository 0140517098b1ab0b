// Mounting the file system and the named BIG archives; temporary copies.
#include <cstdio>

#include "edition/edition.h"
#include "formats/big.h"
#include "formats/fat.h"
#include "fs/engine.h"
#include "journal/hook.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/side_files.h"
#include "platform/stream.h"

namespace qvl {

// Paths are made by appending names straight to RootDir_ (RootDir_ + "fifa.fat"), so a non-empty
// root must end with its separator. An empty root selects the mode without a file system.
TQVL::TQVL(const std::string& rootDir) : RootDir_(rootDir) {}

TQVL::~TQVL() {
  // A run that ends by an error between preparation and execution still removes
  // its temporary copies: the tasks' streams on them are closed first.
  FsTasks_.clear();
  MountedTasks_.clear();
  for (const auto& name : TempFiles_) platform::DeleteFile(name);
}

// Every message of the engine goes through here, with this object as its source.
void TQVL::Notify(TEventKind kind, const std::string& text) const {
  Report(Eventer, this, kind, text);
}

// Names from fifa.fat are appended to RootDir_, so only a bare name is accepted. "zdata_01.big"
// passes, but "sub/zdata_01.big", "..\\x.big", "." and "" are refused, so a path can never leave
// the root folder.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

// Gives an empty string for any index outside the table, or before a FAT is loaded, so messages
// can pass it any archive number.
std::string TQVL::BigName(int i) const {
  return Fat_ && i >= 0 && i < static_cast<int>(Fat_->BigNames.size()) ? Fat_->BigNames[i]
                                                                       : std::string();
}

// Turns a refusal recorded by MountFS into a fatal message the first time it is asked for. It
// returns false when the index is out of range or nothing was recorded.
bool TQVL::ReportRefused(int i) {
  if (i < 0 || i >= static_cast<int>(Refused_.size()) || Refused_[i].empty()) return false;
  Notify(ekFatal, "Failed changing " + BigName(i) + ": " + Refused_[i]);
  Refused_[i].clear();  // once per archive and run
  return true;
}

// Loads fifa.fat, then opens each archive it names by index. FsBigs_, FsTasks_, Unopened_ and
// Refused_ all get one slot per BigNames entry, so one index means the same archive in each of
// them.
void TQVL::MountFS() {
  if (RootDir_.empty()) {
    FsMounted_ = false;
    Notify(ekDetail, "No_file_system mode");
    return;
  }
  Notify(ekStage, "Mounting FS at '" + RootDir_ + "'");
  const std::string fatPath = RootDir_ + "fifa.fat";
  // With DryRun and DryRunEmptyFat the table is made empty instead of loaded, so a missing
  // fifa.fat is no obstacle then.
  if (!(DryRun && DryRunEmptyFat) && !platform::FileExists(fatPath)) {
    FsMounted_ = false;
    Notify(ekDetail, "No file system found");
    // A mistyped folder (or the game folder instead of its data folder) would
    // otherwise leave every task of the file system silently undone.
    Notify(ekWarning, platform::DirectoryExists(RootDir_)
                          ? RootDir_ + " holds no fifa.fat; no file system is mounted"
                          : RootDir_ +
                                " does not exist, so it holds no fifa.fat; no file system "
                                "is mounted");
    return;
  }
  Notify(ekStep, "Loading fifa.fat");
  Fat_ = std::make_unique<TfifaFAT>(fatPath);
  Fat_->Eventer = Eventer;
  if (DryRun && DryRunEmptyFat)
    Fat_->MakeEmpty();
  else
    Fat_->Load();
  // Later code indexes these vectors by the big number of a FAT row, so every one of them must
  // have exactly count slots.
  const int count = static_cast<int>(Fat_->BigNames.size());
  FsBigs_.clear();
  FsBigs_.resize(count);
  FsTasks_.assign(count, {});
  Unopened_.assign(count, false);
  Refused_.assign(count, std::string());
  Notify(ekStep, "Loading zdata_xx.big");
  for (int i = 0; i < count; ++i) {
    const std::string path = RootDir_ + Fat_->BigNames[i];
    // A name that is not plain is never opened. Unopened_ is set only if such a path exists, so
    // RewriteFAT keeps its rows. An empty name is skipped without a warning.
    if (!IsPlainFileName(Fat_->BigNames[i])) {
      if (!Fat_->BigNames[i].empty()) {
        Notify(ekWarning, "Error opening " + Fat_->BigNames[i] + ": not a plain file name");
        Unopened_[i] = platform::FileExists(path);
      }
      continue;
    }
    // A missing archive leaves a null slot and Unopened_ false, so RewriteFAT drops its rows.
    if (!platform::FileExists(path)) continue;
    auto big = std::make_unique<TfifaBIG>(path, kBuiltinGameTable ? GameCodename : Game.CodeName);
    big->Eventer = Eventer;
    big->ReadOnly = DryRun;
    Notify(ekDetail, Fat_->BigNames[i]);
    try {
      big->LoadDirectory();
      // The archive is stored only after its directory loads. A failure leaves the slot null,
      // marks it unopened and may record the refusal text for ReportRefused.
      FsBigs_[i] = std::move(big);
    } catch (const std::exception& e) {
      Notify(ekWarning, "Error opening " + Fat_->BigNames[i] + ": " + e.what());
      Unopened_[i] = true;
      if (IsRefusal(e)) Refused_[i] = e.what();
    }
  }
  // The file system counts as mounted even when some of its archives could not be opened.
  FsMounted_ = true;
  // What the run reads is never written over by an extraction.
  Extracted_.Protect(fatPath, "the fifa.fat of the mounted file system");
  // fifa.fat is left out here because it was protected just above with its own description.
  for (const std::string& path : FsFilePaths())
    if (path != fatPath) Extracted_.Protect(path, "an archive of the mounted file system");
  for (const std::string& path : FsBhPaths())
    Extracted_.Protect(path, "a .bh file of the mounted file system");
}

// Each mount k fills slot k of MountedBigs_ and MountedTasks_. A mount that fails to open or
// create leaves a null slot, which MountedArchiveOf skips.
void TQVL::MountBigs(const TBigMountArray& mounts) {
  Notify(ekStage, "Mounting BIGs");
  // An empty list returns before clearing, so archives mounted earlier stay as they are.
  if (mounts.empty()) return;
  MountedBigs_.clear();
  MountedBigs_.resize(mounts.size());
  MountedTasks_.assign(mounts.size(), {});
  for (std::size_t k = 0; k < mounts.size(); ++k) {
    const TBigMount& mount = mounts[k];
    auto big = std::make_unique<TfifaBIG>(mount.FileName,
                                          kBuiltinGameTable ? GameCodename : Game.CodeName);
    big->Eventer = Eventer;
    big->MountName = mount.BigID;
    big->ReadOnly = DryRun;
    if (mount.IsNew && DryRun) {
      // Planned as an empty archive that is not open (PlanArchive: created).
      MountedBigs_[k] = std::move(big);
    } else if (mount.IsNew) {
      Notify(ekStep, "Creating " + mount.FileName);
      try {
        big->CreateEmpty();
        MountedBigs_[k] = std::move(big);
      } catch (const std::exception& e) {
        Notify(ekFatal, "Error creating " + mount.FileName + ": " + e.what());
      }
      Extracted_.Protect(mount.FileName, "a mounted archive");
    } else {
      Notify(ekStep, "Opening " + mount.FileName);
      try {
        big->LoadDirectory();
        MountedBigs_[k] = std::move(big);
      } catch (const std::exception& e) {
        Notify(ekFatal, "Error opening " + mount.FileName + ": " + e.what());
      }
      // After the load: an archive stored compressed is a new file once decompressed.
      Extracted_.Protect(mount.FileName, "a mounted archive");
    }
  }
}

// Copies source into a new stream. On success it resets the caller's source pointer, so the task
// then reads only the copy. On a failure it returns null and leaves source as it was.
std::shared_ptr<platform::TStream> TQVL::CreateTempCopy(TTempCopy kind, int archiveIndex,
                                                        const std::string& fileName,
                                                        std::shared_ptr<platform::TStream>& source,
                                                        int taskIndex) {
  if (DryRun) {
    // The copy stays in memory: a dry run makes no file.
    auto copy = std::make_shared<platform::TMemoryStream>();
    try {
      if (source) copy->CopyAllFrom(*source);
      copy->Seek(0);
    } catch (const std::exception& e) {
      Notify(ekWarning, std::string("Error reading ") + fileName + ": " + e.what());
      return nullptr;
    }
    source.reset();
    return copy;
  }
  Notify(ekDetail, "Creating temporary file for " + fileName);
  // The prefix tells which step made the copy: FSH hashing, file-system compression, or
  // compression for a mounted archive.
  const char* const prefix = kind == TTempCopy::kFshHash      ? platform::kHashCopyPrefix
                             : kind == TTempCopy::kFsCompress ? platform::kFsCompressCopyPrefix
                                                              : platform::kBigCompressCopyPrefix;
  // Example: archive 3 and task 7 give prefix+"3_7" without the built-in table, and prefix+"37"
  // with it.
  const std::string base = prefix + std::to_string(archiveIndex) + (kBuiltinGameTable ? "" : "_") +
                           std::to_string(taskIndex);
  std::string name;
  std::shared_ptr<platform::TStream> copy;
  try {
    // The generator maps attempt n to a candidate: 0 gives base, 1 gives base+"0", 2 gives
    // base+"1". The journal is told of each candidate before it is made.
    copy = platform::CreateUnsharedFile(
        [&](int n) {
          std::string candidate = n == 0 ? base : base + std::to_string(n - 1);
          if (IChangeJournal* journal = ChangeJournal()) journal->BeforeCreate(candidate);
          return candidate;
        },
        name);
  } catch (const std::exception& e) {
    Notify(IsRefusal(e) ? ekFatal : ekWarning,
           std::string("Error creating temporary file: ") + e.what());
    return nullptr;
  }
  // Recorded so that the destructor deletes the file if the run stops early.
  TempFiles_.push_back(name);
  try {
    if (source) copy->CopyAllFrom(*source);
    copy->Seek(0);
  } catch (const std::exception& e) {
    // A full disk: the task keeps its source and its copy is dropped; the run has failed.
    Notify(IsRefusal(e) ? ekFatal : ekWarning,
           std::string("Error creating temporary file: ") + e.what());
    // The stream is released before the delete, so the file is closed when it is removed.
    copy.reset();
    platform::DeleteFile(name);
    TempFiles_.pop_back();
    return nullptr;
  }
  source.reset();
  return copy;
}

}  // namespace qvl
