// Preparing the tasks' data (loading, FSH hashes, compression) and writing
// every archive once.
#include <algorithm>
#include <optional>

#include "diag/log.h"
#include "diag/progress.h"
#include "edition/edition.h"
#include "formats/big.h"
#include "formats/fat.h"
#include "formats/fsh.h"
#include "formats/packed_file.h"
#include "formats/random_hash.h"
#include "formats/refpack.h"
#include "fs/engine.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace qvl {
namespace {

// Whether data that begin 10 FB decode to the size their header declares (the
// judgement -decompress makes). The stream ends at 0.
bool DecodesWhole(platform::TStream& stream) {
  // The whole content is read and then the stream is rewound, so the caller finds it at position 0
  // whether or not the data decode.
  const std::vector<std::uint8_t> data = stream.ReadAll();
  stream.Seek(0);
  bool complete = false;
  try {
    // The decoded bytes are not kept; only the complete flag that Decompress sets is used as the
    // verdict.
    Decompress(data.data(), data.size(), &complete);
  } catch (const std::exception&) {
    return false;  // too short to hold the size
  }
  return complete;
}

// Whether the task's data will be read as FSH or compressed below.
bool WillBeProcessed(const TTask& task, bool hashed) {
  // Any task marked for compression counts. FSH processing counts only for file-system tasks
  // (hashed): an *.fsh name whose hashing is not off, or a hash already set on the task.
  if (task.Compress) return true;
  return hashed && ((platform::MatchesMask(task.FileName, "*.fsh") && task.FshHashing != fhOff) ||
                    !task.FshHash.empty());
}

}  // namespace

void TQVL::LoadExternalFiles() {
  Notify(ekStage, "Prepairing files");
  Notify(ekStep, "Loading external files");
  const auto load = [&](TTask& task) {
    // Only replace and add tasks read an outside file. It is opened deny-write, so the file cannot
    // change between this load and the writing of the archive.
    if (task.Operation != opReplace && task.Operation != opAdd) return;
    platform::StopIfInterrupted();
    Notify(ekDetail, "Loading " + task.FileName);
    try {
      task.Stream = std::make_shared<platform::TFileStream>(task.FileDir + task.FileName,
                                                            platform::TOpenMode::kRead,
                                                            platform::TShareMode::kDenyWrite);
    } catch (const std::exception& e) {
      Notify(ekWarning, "Loading " + task.FileName + " failed: " + e.what());
      // A file that cannot be opened turns the task into a skip, which every later stage passes
      // over.
      task.Operation = opSkip;
    }
  };
  // Data that claim to be compressed but do not decode would be hashed and
  // compressed as their zero-filled decoding: they are stored exactly as given.
  const auto keepDamaged = [&](TTask& task, bool hashed) {
    // The checks run from cheapest to dearest: DecodesWhole reads the whole stream, so it runs
    // only for data that will be processed and carry the 10 FB header.
    if (task.Operation == opSkip || !task.Stream || !WillBeProcessed(task, hashed) ||
        !IsCompressedStream(*task.Stream) || DecodesWhole(*task.Stream))
      return;
    Notify(ekWarning, task.FileName +
                          " is not valid compressed data; it is stored as it is, neither hashed "
                          "nor compressed");
    // Clearing all three makes WillBeProcessed false for this task, so neither HashFshFiles nor
    // CompressFiles touches its data.
    task.Compress = 0;
    task.FshHashing = fhOff;
    task.FshHash.clear();
  };
  for (auto& list : FsTasks_)
    for (auto& task : list) {
      load(task);
      // File-system tasks pass hashed as true because HashFshFiles walks FsTasks_ only.
      keepDamaged(task, true);
    }
  for (auto& list : MountedTasks_)
    for (auto& task : list) {
      load(task);
      // Mounted archives are never hashed, so only their compression counts here.
      keepDamaged(task, false);
    }
}

void TQVL::HashFshFiles() {
  Notify(ekStep, "Calculating FSH hashes");
  // Called once, before any RandomFshHash call in the loop below.
  platform::Randomize();
  for (int j = 0; j < static_cast<int>(FsTasks_.size()); ++j) {
    // big may be null (an archive not open or not yet created); index is then -1, and retrieve
    // runs only when found, so it never dereferences a null big.
    TfifaBIG* big = FsBigs_[j].get();
    for (int k = 0; k < static_cast<int>(FsTasks_[j].size()); ++k) {
      TTask& task = FsTasks_[j][k];
      platform::StopIfInterrupted();
      bool chosen = false;
      std::string t;
      if (platform::MatchesMask(task.FileName, "*.fsh") && task.FshHashing != fhOff &&
          task.Operation != opSkip) {
        chosen = true;
        const std::int32_t index = big ? big->IndexOf(task.ArchiveName) : -1;
        const auto retrieve = [&]() {
          big->SeekToEntry(index);
          TfifaShpi image;
          try {
            // The stored image is read from the archive's stream at the entry's position. On
            // failure t stays empty.
            image.LoadFromStream(*big->Stream);
          } catch (const std::exception& e) {
            // A stored file that is no readable FSH image gives no hash.
            Notify(ekWarning, "Error hashing " + task.ArchiveName +
                                  ": the stored file gives no hash: " + e.what());
            return;
          }
          // An image without hash blocks gives an empty hash.
          t = image.Hashes.empty() ? std::string() : image.Hashes.front();
          Notify(ekDetail, task.ArchiveName + ": hash retrieved " + t);
        };
        const bool found = index >= 0;
        // The retrieve modes use the stored hash when the entry exists. Otherwise the plain and
        // retrieve-only modes draw a new random hash or leave t empty, and the group modes take
        // the hash already set on the task for its group.
        switch (task.FshHashing) {
          case fhRetrieveOnly:
            if (found) retrieve();
            break;
          case fhRetrieveAndRandom:
            if (found)
              retrieve();
            else
              t = RandomFshHash();
            break;
          case fhRandomOnly:
            t = RandomFshHash();
            break;
          case fhGroupRandomOnly:
            t = task.FshHash;
            break;
          case fhGroupRetrieveAndRandom:
            if (found)
              retrieve();
            else
              t = task.FshHash;
            break;
          default:
            break;
        }
        // An empty t clears the task's hash. For example, fhRetrieveOnly on a name missing from
        // the archive gives t empty, so the check below skips the task.
        task.FshHash = t.substr(0, kFshHashMaxLength);
      }
      // A task that was not chosen above but already carries a hash still has it written.
      if (task.FshHash.empty() || task.Operation == opSkip) continue;
      const std::string shown = chosen ? t : task.FshHash;
      if constexpr (kBuiltinGameTable) Notify(ekDetail, task.FileName + " hashing: " + shown);
      // The hash is written into a temporary copy, never into the source file. If no copy can be
      // made the stream is null, and ExecuteArchive later skips the replace or add as data that
      // could not be prepared.
      task.Stream = CreateTempCopy(TTempCopy::kFshHash, j, task.FileName, task.Stream, k);
      if (!task.Stream) continue;
      // Without the builtin table, compressed data are decoded inside the copy first, so the hash
      // is set in the plain FSH.
      if constexpr (!kBuiltinGameTable) {
        if (IsCompressedStream(*task.Stream)) {
          Notify(ekDetail, "Decompressing " + task.FileName);
          DecompressStream(*task.Stream);
        }
        Notify(ekDetail, task.FileName + " hashing: " + shown);
      }
      // A load failure only warns; SetHash is still called on the image.
      TfifaShpi image;
      try {
        image.LoadFromStream(*task.Stream);
      } catch (const std::exception& e) {
        Notify(ekWarning, "Error hashing " + task.FileName + ": " + e.what());
      }
      std::vector<std::size_t> refused;
      // SetHash returns the blocks it refused; only the non-builtin form is also given the stream.
      if constexpr (kBuiltinGameTable)
        refused = image.SetHash(task.FshHash);
      else
        refused = image.SetHash(task.FshHash, *task.Stream);
      if (!refused.empty())
        Notify(ekWarning,
               "Error hashing " + task.FileName +
                   ": the new hash does not fit in its hash block; that block is unchanged");
      // Rewound so compression and the archive writer read the data from the start.
      task.Stream->Seek(0);
    }
  }
}

void TQVL::CompressTask(TTask& task, TTempCopy kind, int archiveIndex, int taskIndex,
                        TCodingAhead& ahead, std::size_t job) {
  platform::StopIfInterrupted();
  Notify(ekStep, task.FileName);
  // No stream means loading or an earlier temporary copy failed; there is nothing to compress.
  if (!task.Stream) return;
  // Data that arrives compressed is stored as it is: compressing it again would
  // give the game a file it cannot read.
  if (IsCompressedStream(*task.Stream)) return;
  // Inputs above kMaxCompressInput are stored as they are.
  if (task.Stream->Size() > static_cast<std::int64_t>(kMaxCompressInput)) {
    Notify(
        ekWarning,
        task.FileName + " is 16 MiB or larger and cannot be compressed; it is stored uncompressed");
    return;
  }
  // A file-system task with an FSH hash was copied when it was hashed.
  if (task.FshHash.empty() || kind == TTempCopy::kBigCompress)
    task.Stream = CreateTempCopy(kind, archiveIndex, task.FileName, task.Stream, taskIndex);
  if (!task.Stream) return;
  // The stream's content replaced by its compressed form, position at the end.
  const std::vector<std::uint8_t> data = task.Stream->ReadAll();
  // job must be this task's place in the list CompressFiles handed to the coder, or its result
  // made ahead would belong to another file.
  const std::vector<std::uint8_t> packed = ahead.Compress(job, data);
  task.Stream->Seek(0);
  task.Stream->Write(packed.data(), packed.size());
  // The compressed form is written over the start of the copy, and the truncation drops the
  // uncompressed bytes left past its end.
  task.Stream->Truncate();
}

void TQVL::CompressFiles() {
  Notify(ekStage, "Compressing files");
  // The files the tasks below will compress, in the same order, coded ahead
  // (TCodingAhead in formats/packed_file.h).
  std::vector<std::optional<std::string>> paths;
  // Uses the same filter (not skipped, Compress set) and the same order (file system, then
  // mounted) as the two loops below, so entry n of paths is job n.
  const auto collect = [&paths](const TBigTask& lists) {
    for (const auto& list : lists)
      for (const TTask& task : list) {
        if (task.Operation == opSkip || !task.Compress) continue;
        const auto* file = dynamic_cast<const platform::TFileStream*>(task.Stream.get());
        // A stream that is not a file gives no path, and its job has nothing to read ahead.
        paths.push_back(file != nullptr ? std::optional<std::string>(file->FileName())
                                        : std::nullopt);
      }
  };
  collect(FsTasks_);
  collect(MountedTasks_);
  // One progress item per collected task; the loops call Item once for each.
  TProgress progress("Compressing", paths.size());
  TCodingAhead ahead(TCoding::kCompress, std::move(paths));
  std::size_t job = 0;
  // job advances for every compressed task even when CompressTask returns before reaching the
  // coder, keeping the numbers aligned with paths.
  for (int j = 0; j < static_cast<int>(FsTasks_.size()); ++j)
    for (int k = 0; k < static_cast<int>(FsTasks_[j].size()); ++k) {
      TTask& task = FsTasks_[j][k];
      if (task.Operation != opSkip && task.Compress) {
        CompressTask(task, TTempCopy::kFsCompress, j, k, ahead, job++);
        progress.Item();
      }
    }
  for (int j = 0; j < static_cast<int>(MountedTasks_.size()); ++j)
    for (int k = 0; k < static_cast<int>(MountedTasks_[j].size()); ++k) {
      TTask& task = MountedTasks_[j][k];
      if (task.Operation != opSkip && task.Compress) {
        CompressTask(task, TTempCopy::kBigCompress, j, k, ahead, job++);
        progress.Item();
      }
    }
}

void TQVL::ExecuteTasks() {
  for (int i = 0; i < static_cast<int>(FsTasks_.size()); ++i) {
    auto& tasks = FsTasks_[i];
    if (tasks.empty()) continue;
    const std::string name = BigName(i);
    // Extractions and skips leave an archive as it is; any other operation is a change.
    const bool changes = std::any_of(tasks.begin(), tasks.end(), [](const TTask& task) {
      return task.Operation != opExtract && task.Operation != opSkip;
    });
    // An archive that is not open and that the system refused is reported once as fatal; its
    // tasks' data are released and it is passed over.
    if (!FsBigs_[i] && changes && ReportRefused(i)) {
      for (auto& task : tasks) task.Stream.reset();
      continue;
    }
    // An archive that is not open and was not refused is created here.
    if (!FsBigs_[i]) {
      const std::string path = RootDir_ + name;
      Notify(ekDetail, "File will be created: " + name);
      // Builds with the builtin table take the codename from GameCodename, others from the
      // selected game.
      auto big = std::make_unique<TfifaBIG>(path, kBuiltinGameTable ? GameCodename : Game.CodeName);
      big->Eventer = Eventer;
      try {
        // An archive that exists but could not be opened is never replaced by an empty one.
        if (!IsPlainFileName(name)) throw EQuarvelError("not a plain file name");
        if (platform::PathExists(path))
          throw EQuarvelError("the file exists but could not be opened as an archive");
        // A dry-run archive stays without a stream, and PlanArchive treats that as a new archive.
        if (!DryRun) big->CreateEmpty();  // a dry run plans it as empty and not open
        Extracted_.Protect(path, "an archive of the mounted file system");  // now by identity too
        FsBigs_[i] = std::move(big);
      } catch (const std::exception& e) {
        // A refusal by the system is fatal and any other failure a warning; in both cases the
        // archive's tasks are dropped.
        Notify(IsRefusal(e) ? ekFatal : ekWarning, "Failed creating " + name + ": " + e.what());
        for (auto& task : tasks) task.Stream.reset();
        continue;
      }
    }
    Notify(ekStage, "Processing " + name);
    // False only when writing failed and the directory could not be read again.
    if (!ExecuteArchive(*FsBigs_[i], tasks, name, false)) {
      // Its directory is unknown: the archive is left alone from here on, and the
      // rebuilt fifa.fat keeps its rows as loaded, as for one that could not be opened.
      FsBigs_[i].reset();
      Unopened_[i] = true;
    }
  }
  for (std::size_t k = 0; k < MountedTasks_.size(); ++k) {
    // In a dry run a mounted archive without a stream is one that would be created, and it is
    // reported even when it has no tasks.
    if (DryRun && MountedTasks_[k].empty() && MountedBigs_[k] && !MountedBigs_[k]->Stream)
      DryRunLine(MountedBigs_[k]->FileName + " would be created (256 bytes written)", 256);
    if (MountedTasks_[k].empty() || !MountedBigs_[k]) continue;
    Notify(ekStage, "Processing " + MountedBigs_[k]->FileName);
    ExecuteArchive(*MountedBigs_[k], MountedTasks_[k], MountedBigs_[k]->FileName, true);
  }
  // Temporary files are deleted only after every archive has been written and its streams
  // released.
  if (!DryRun) DeleteTempFiles();
}

bool TQVL::ExecuteArchive(TfifaBIG& big, TTaskArray& tasks, const std::string& shownName,
                          bool mounted) {
  std::vector<std::int32_t> positions;
  std::vector<platform::TStream*> streams;
  std::vector<std::string> addedNames;
  std::vector<platform::TStream*> addedStreams;
  // Filled only in a dry run, where extractions are listed instead of performed.
  std::vector<std::pair<std::string, std::int64_t>> extracted;  // a dry run's: line, bytes
  const std::string extracting = mounted ? "Extracting: " : "Extracting ";
  for (auto& task : tasks) {
    switch (task.Operation) {
      case opReplace:
      case opDelete: {
        // positions and streams stay parallel: each replace or delete adds one entry to both.
        const std::int32_t position = big.IndexOf(task.ArchiveName);
        if (position < 0) {
          // The FAT knows the name but this archive's directory does not hold it.
          Notify(ekWarning,
                 "Skipping " + task.ArchiveName + ": it is not in the directory of " + shownName);
          break;
        }
        if (task.Operation == opReplace && !task.Stream) {
          Notify(ekWarning, "Skipping " + task.ArchiveName + ": its data could not be prepared");
          break;
        }
        positions.push_back(position);
        // A null stream marks a deletion; PlanArchive relies on that.
        streams.push_back(task.Operation == opReplace ? task.Stream.get() : nullptr);
        break;
      }
      case opAdd:
        if (!task.Stream) {
          Notify(ekWarning, "Skipping " + task.ArchiveName + ": its data could not be prepared");
          break;
        }
        addedNames.push_back(task.ArchiveName);
        addedStreams.push_back(task.Stream.get());
        break;
      case opExtract: {
        // The dry run reads no data: it works out the target path and the stored size, with a
        // negative size shown as 0.
        if (DryRun) {
          const std::int32_t position = big.IndexOf(task.ArchiveName);
          if (position < 0) {
            Notify(ekWarning, "Error extracting " + task.ArchiveName);
            break;
          }
          const std::string name = TfifaBIG::EntryNameToFileName(
              task.FileName.empty() ? task.ArchiveName : task.FileName);
          const std::int64_t size =
              std::max<std::int64_t>(0, big.Entries[static_cast<std::size_t>(position)].Size);
          const std::string target =
              task.FileDir.empty() ? name : platform::IncludeTrailingDelimiter(task.FileDir) + name;
          extracted.emplace_back("  extract " + task.ArchiveName + " to " + target + " (" +
                                     std::to_string(size) + " bytes)",
                                 size);
          break;
        }
        Notify(ekStep, task.FileName.empty()
                           ? extracting + task.ArchiveName
                           : extracting + task.ArchiveName + " as '" + task.FileName + "'");
        try {
          const std::int32_t position = big.IndexOf(task.ArchiveName);
          if (position < 0) throw EQuarvelError("not found");
          big.Extract(position, task.FileDir, task.FileName, false, &Extracted_);
        } catch (const EOverwritesSource& refused) {
          Notify(ekFatal, refused.what());
        } catch (const std::exception&) {
          Notify(ekWarning, "Error extracting " + task.ArchiveName);
        }
        break;
      }
      default:
        break;
    }
  }
  // A dry run never writes, so it always reports the directory as known.
  if (DryRun) {
    PlanArchive(big, shownName, positions, streams, addedNames, addedStreams, extracted);
    for (auto& task : tasks) task.Stream.reset();
    return true;
  }
  bool open = true;
  try {
    big.ApplyChanges(positions, streams, addedNames, addedStreams);
    // A rebuilt archive is a new file: later extractions know it by its new identity too.
    Extracted_.Protect(big.FileName,
                       mounted ? "a mounted archive" : "an archive of the mounted file system");
  } catch (const std::exception& e) {
    // The archive keeps its old content (a rebuild replaces it only when complete);
    // its directory is read again so that fifa.fat is rebuilt from what is on disk.
    Notify(ekFatal, "Error writing " + shownName + ": " + e.what());
    try {
      // On a failed write the directory is read again, and only a failure here marks the directory
      // unknown.
      big.LoadDirectory();
    } catch (const std::exception& again) {
      Notify(ekFatal, "Error opening " + shownName + ": " + again.what());
      open = false;
    }
  }
  Notify(ekStep, "Freeing files loaded for " + shownName);
  // Every stream is released, written or not, so the temporary files are closed before
  // DeleteTempFiles runs.
  for (auto& task : tasks) task.Stream.reset();
  return open;
}

// A dry run's lines for one archive: what becomes of it and how many bytes that
// writes, then each file added, replaced, deleted or extracted. The decision is
// the one ApplyChanges would take (TfifaBIG::PlanChanges).
void TQVL::PlanArchive(const TfifaBIG& big, const std::string& shownName,
                       const std::vector<std::int32_t>& positions,
                       const std::vector<platform::TStream*>& streams,
                       const std::vector<std::string>& addedNames,
                       const std::vector<platform::TStream*>& addedStreams,
                       const std::vector<std::pair<std::string, std::int64_t>>& extracted) {
  // An archive without a stream exists only in the plan.
  const bool created = !big.Stream;
  const bool changes = !positions.empty() || !addedNames.empty();
  if (changes) {
    TChangePlan plan;
    try {
      // A new archive is planned from its 256-byte empty form, the size CreateEmpty writes first.
      plan = big.PlanChanges(positions, streams, addedNames, addedStreams,
                             created ? 256 : big.Stream->Size());
    } catch (const std::exception& e) {
      Notify(ekFatal, "Error writing " + shownName + ": " + e.what());
      return;
    }
    std::string how;
    if (created)
      how = "would be created";
    else if (plan.Mode == TChangePlan::kInPlace)
      how = "would be changed in place";
    else if (plan.Mode == TChangePlan::kRebuild)
      how = "would be rebuilt";
    else
      how = "would be rebuilt, every entry packed anew";
    // A new archive is first written empty (256 bytes), then filled.
    const std::int64_t written = plan.BytesWritten + (created ? 256 : 0);
    DryRunLine(shownName + " " + how + " (" + std::to_string(written) + " bytes written, " +
                   std::to_string(plan.NewSize) + " bytes afterwards)",
               written);
  } else if (created) {
    DryRunLine(shownName + " would be created (256 bytes written)", 256);
  } else {
    DryRunLine(shownName + " would not be changed");
  }
  // The planned entry count: loaded entries plus additions, less deletions; replacements leave it
  // unchanged. For example, 10 entries with 2 added and 1 deleted give 11.
  std::int64_t count =
      static_cast<std::int64_t>(big.Entries.size()) + static_cast<std::int64_t>(addedNames.size());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::string& name = big.Entries[static_cast<std::size_t>(positions[k])].Name;
    if (streams[k] != nullptr) {
      DryRunLine("  replace " + name + " (" + std::to_string(streams[k]->Size()) + " bytes)");
    } else {
      DryRunLine("  delete " + name);
      --count;
    }
  }
  for (std::size_t k = 0; k < addedNames.size(); ++k)
    DryRunLine("  add " + TfifaBIG::FileNameToEntryName(addedNames[k]) + " (" +
               std::to_string(addedStreams[k]->Size()) + " bytes)");
  for (const auto& [line, bytes] : extracted) DryRunLine(line, bytes);
  // Only file-system archives record a planned count; a mounted archive matches none of FsBigs_.
  // Resizing fills any archive not yet planned with -1.
  for (std::size_t i = 0; i < FsBigs_.size(); ++i)
    if (FsBigs_[i].get() == &big) {
      PlannedCounts_.resize(FsBigs_.size(), -1);
      PlannedCounts_[i] = count;
    }
}

void TQVL::DeleteTempFiles() {
  Notify(ekStep, "Deleting temporary files ");
  // A failed deletion only warns; the list is cleared either way.
  for (const auto& name : TempFiles_)
    if (!platform::DeleteFile(name)) Notify(ekWarning, "Error deleting temporary file: " + name);
  TempFiles_.clear();
}

}  // namespace qvl
