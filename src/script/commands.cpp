// ExecuteLine: the anatomy of a line and the commands that are not file operations.
#include <exception>
#include <string>
#include <string_view>

#include "diag/log.h"
#include "formats/random_hash.h"
#include "journal/journal.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/tree.h"
#include "script/parser.h"
#include "script/text.h"

namespace qvl {
namespace {

// A name's position in this list is the value stored in FshHashing, so the order must match the fh
// constants compared against it.
constexpr const char* kFshHashingModes[] = {
    "off",         "retrieve_only",     "retrieve_and_random",
    "random_only", "group_random_only", "group_retrieve_and_random",
};

bool IsKnownRoot(const std::string& root) {
  return root == "HKEY_LOCAL_MACHINE" || root == "HKEY_CURRENT_USER";
}

}  // namespace

// Returning nullopt lets the caller go on to the next line; a TSignal asks it to break, branch,
// jump or include. Lines shorter than three characters after trimming, and lines starting with
// ';', are skipped.
std::optional<TSignal> scnparser::ExecuteLine(const std::string& line) {
  const std::string_view trimmed = TrimView(line);
  if (trimmed.size() < 3 || trimmed[0] == ';') return std::nullopt;
  // Only the blank separates the command word; a tab does not.
  const std::size_t blank = trimmed.find(' ');
  std::string command;
  std::string rest;
  // With no blank, the command word stays empty and the whole line is rest, so only keywords
  // checked with alone can match.
  if (blank == std::string_view::npos) {
    rest = std::string(trimmed);
  } else {
    command = std::string(trimmed.substr(0, blank));
    rest = Trim(trimmed.substr(blank + 1));
  }
  // set runs before variable expansion, so it receives its text unexpanded.
  if (command == "set") {
    CommandSet(rest);
    return std::nullopt;
  }
  // Variables are expanded in the rest only; the command word is never expanded.
  rest = ExpandVariables(rest);

  std::int32_t bigNumber = -1;
  // "-a|3 files" gives command -a with bigNumber 3; "-r|100" warns about zdata_100.big and keeps
  // -1.
  if (const std::size_t bar = command.find('|'); bar != std::string::npos) {
    const std::string number = Trim(std::string_view(command).substr(bar + 1));
    command = Trim(std::string_view(command).substr(0, bar));
    std::int32_t value = 0;
    if (TryStrToInt(number, value) && value >= 0 && value <= 99) {
      bigNumber = value;
    } else {
      Report(ekWarning, "Invalid big number: zdata_" + number + ".big");
    }
  }

  // disablebh, break and else also stand alone on a line.
  const auto alone = [&](std::string_view keyword) {
    return command == keyword || trimmed == keyword;
  };
  if (command == "mountfs") {
    CommandMountFs(rest);
  } else if (command == "mountbig") {
    CommandMountBig(rest, false);
  } else if (command == "createbig") {
    CommandMountBig(rest, true);
  } else if (alone("disablebh")) {
    BhEnabled = 0;
    Report(ekDetail, ".bh files disabled");
  } else if (command == "copy") {
    // The change flag is set before the command runs, even in a dry run or when the command fails,
    // so any later backup line is refused.
    changedFiles_ = true;
    // A false result means journalling failed; the break signal ends the script before anything
    // changes unjournalled.
    if (!CommandCopy(rest)) return TSignal{TSignalKeyword::kBreak, ""};
  } else if (command == "mkdir") {
    changedFiles_ = true;
    if (!CommandMkDir(rest)) return TSignal{TSignalKeyword::kBreak, ""};
  } else if (command == "rmdir") {
    changedFiles_ = true;
    if (!CommandRmDir(rest)) return TSignal{TSignalKeyword::kBreak, ""};
  } else if (command == "include") {
    return CommandInclude(rest);
  } else if (command == "trace") {
    Report(ekTrace, rest);
  } else if (alone("break")) {
    Report(ekBreak, rest);
    return TSignal{TSignalKeyword::kBreak, ""};
  } else if (command == "if") {
    return CommandIf(rest);
  } else if (alone("else")) {
    return TSignal{TSignalKeyword::kElse, ""};
  } else if (command == "goto") {
    return TSignal{TSignalKeyword::kGoto, rest};
  } else if (command == "fshhashing") {
    CommandFshHashing(rest);
  } else if (command == "fshhash") {
    FshHash = rest;
  } else if (command == "gametype") {
    CommandGameType(rest);
  } else if (command == "write") {
    changedFiles_ = true;
    CommandWrite(rest);
  } else if (command == "backup") {
    return CommandBackup(rest);
  } else if (command == "-r") {
    CommandAddFiles(opReplace, rest, bigNumber);
  } else if (command == "-a") {
    CommandAddFiles(opAdd, rest, bigNumber);
  } else if (command == "-ar") {
    CommandAddFiles(opAddReplace, rest, bigNumber);
  } else if (command == "-e") {
    CommandExtract(rest, bigNumber);
  } else if (command == "-del") {
    CommandDelete(rest, bigNumber);
  }
  // Unknown command words fall through here and are ignored without a warning.
  return std::nullopt;
}

void scnparser::CommandMountFs(const std::string& rest) {
  // Only the first mountfs takes effect; each later one just warns.
  if (!FsRoot.empty()) {
    Report(ekWarning, "FS already mounted");
    return;
  }
  FsRoot = NormalizePath(rest, true);
}

void scnparser::CommandMountBig(const std::string& rest, bool create) {
  // fields[0] is the file and fields[1] the BigID.
  const TFields fields = SplitFields(rest, ',');
  const std::string& bigId = fields[1];
  std::string file;
  // createbig needs a file that does not exist yet, while mountbig needs an existing one. The two
  // paths are resolved differently: ExpandFileName versus NormalizePath.
  if (create) {
    file = platform::ExpandFileName(fields[0]);
    if (platform::FileExists(file)) {
      Report(ekWarning, file + " already exists");
      return;
    }
  } else {
    file = NormalizePath(fields[0], false);
    if (!platform::FileExists(file)) {
      Report(ekWarning, file + " not found");
      return;
    }
  }
  bool refused = false;
  for (const TBigMount& mount : BigMounts) {
    if (mount.FileName == file) {
      Report(ekWarning, file + " was mounted earlier as " + mount.BigID);
      refused = true;
      break;
    }
  }
  // Both duplicate checks run, so a line that reuses both the file and the BigID reports two
  // warnings.
  for (const TBigMount& mount : BigMounts) {
    if (mount.BigID == bigId) {
      Report(ekWarning, "BigID '" + bigId + "' was used earlier for " + mount.FileName);
      refused = true;
      break;
    }
  }
  if (!refused) BigMounts.push_back(TBigMount{file, bigId, static_cast<std::uint8_t>(create)});
}

// Without a journal, the change goes ahead unrecorded. If recording throws, the run is marked as a
// failed backup and false tells the caller to stop before the change.
bool scnparser::JournalFirst(const std::function<void(IChangeJournal&)>& note) {
  IChangeJournal* journal = ChangeJournal();
  if (journal == nullptr) return true;
  try {
    note(*journal);
    return true;
  } catch (const std::exception& e) {
    Report(ekFatal, e.what());
    BackupFailed = true;
    return false;
  }
}

bool scnparser::CommandCopy(const std::string& rest) {
  const TFields fields = SplitFields(rest, ',');
  const std::string source = NormalizePath(fields[0], false);
  std::string target = NormalizePath(fields[1], false);
  // A target with placeholders is cut back to its directory, so the copy goes into that folder.
  if (HasPlaceholders(target)) target = platform::ExtractFileDir(target);
  const std::string targetDir = platform::ExtractFileDir(target);
  // An empty source or target does nothing but still returns true, so the script goes on.
  if (source.empty() || target.empty()) return true;
  if (DryRun) {
    DryRunLine("would copy " + source + " to " + target);
    return true;
  }
  Report(ekStep, "Copying " + source + " to " + target);
  // Both the directory creation and the copy are recorded before either happens, because undo
  // needs the entry before the change.
  if (!JournalFirst([&](IChangeJournal& journal) {
        if (!targetDir.empty()) journal.BeforeCreateDirectory(targetDir);
        journal.BeforeCopyTree(source, target);
      }))
    return false;
  // A failure to create the parent is only reported; the copy is still attempted and its result
  // decides the final message.
  if (!platform::DirectoryExists(targetDir)) {
    Report(ekDetail, targetDir + " does not exist. Creating...");
    try {
      platform::ForceDirectories(targetDir);
    } catch (const std::exception& e) {
      Report(IsRefusal(e) ? ekFatal : ekWarning, "Failed creating " + targetDir + ": " + e.what());
    }
  }
  if (platform::CopyTree(source, target)) {
    Report(ekDetail, "Copying successed");
  } else {
    Report(ekWarning, "Copying failed");
  }
  // A failed copy warns but does not end the script.
  return true;
}

// From this line on every file the run changes is journalled, so that -undo can
// put it back: copies, made and deleted directories included. Directory commands
// and copies act at once, so a backup after one of them is refused.
std::optional<TSignal> scnparser::CommandBackup(const std::string& rest) {
  // Only one journal per run; a second backup line keeps the first.
  if (Journal) {
    Report(ekWarning, "A backup of this run is kept already: " + Journal->Folder());
    return std::nullopt;
  }
  if (changedFiles_) {
    Report(ekWarning, "backup must come before the first change of the run; no backup is kept");
    return std::nullopt;
  }
  // A dry run with an empty folder falls through to the try block, where "no folder given" ends
  // the script as fatal.
  if (DryRun && !rest.empty()) {
    DryRunLine("a backup of this run would be kept in " + NormalizePath(rest, true));
    return std::nullopt;
  }
  try {
    if (rest.empty()) throw EQuarvelError("no folder given");
    Journal = TChangeJournal::Start(NormalizePath(rest, true));
    if (!RunDescription.empty()) Journal->NoteRun(RunDescription);
  } catch (const std::exception& e) {
    // Nothing may change without the backup that was asked for: the script ends here.
    Report(ekFatal, "Cannot write the backup journal in " + rest + ": " + e.what());
    BackupFailed = true;
    return TSignal{TSignalKeyword::kBreak, ""};
  }
  std::string folder = Journal->Folder();
  // Removing the trailing delimiter relies on Folder always ending with one.
  folder.pop_back();  // the trailing delimiter
  Report(ekStage, "Backup of this run: " + folder);
  return std::nullopt;
}

bool scnparser::CommandMkDir(const std::string& rest) {
  const std::string directory = NormalizePath(rest, true);
  if (DryRun) {
    DryRunLine(platform::DirectoryExists(directory) ? directory + " exists already"
                                                    : "would create directory " + directory);
    return true;
  }
  // The creation is journalled before ForceDirectories runs.
  if (!JournalFirst([&](IChangeJournal& journal) { journal.BeforeCreateDirectory(directory); }))
    return false;
  try {
    platform::ForceDirectories(directory);
  } catch (const std::exception& e) {
    // A refusal such as missing permission or space is fatal; other errors only warn. The
    // existence check below then reports its own result.
    Report(IsRefusal(e) ? ekFatal : ekWarning, "Failed creating " + directory + ": " + e.what());
  }
  if (platform::DirectoryExists(directory)) {
    Report(ekDetail, directory + " successfully created");
  } else {
    Report(ekWarning, "Error creating " + directory);
  }
  return true;
}

bool scnparser::CommandRmDir(const std::string& rest) {
  const std::string directory = NormalizePath(rest, true);
  if (DryRun) {
    DryRunLine(platform::DirectoryExists(directory) ? "would delete directory " + directory
                                                    : directory + " does not exist");
    return true;
  }
  // The removal is recorded first; RemoveTree may still refuse a filesystem root or a tree holding
  // the working directory, which then only warns.
  if (!JournalFirst([&](IChangeJournal& journal) { journal.BeforeRemoveTree(directory); }))
    return false;
  if (platform::RemoveTree(directory)) {
    Report(ekDetail, directory + " successfully deleted");
  } else {
    Report(ekWarning, "Error deleting " + directory);
  }
  return true;
}

std::optional<TSignal> scnparser::CommandInclude(const std::string& rest) {
  const std::string path = NormalizePath(rest, false);
  if (!platform::FileExists(path)) {
    Report(ekWarning, "Including failed: " + path + " not found");
    return std::nullopt;
  }
  // A file that is already being included (directly or through others) would
  // make the list grow without end.
  for (std::size_t o = currentOrigin_; o != kNoOrigin; o = origins_[o].Parent) {
    if (!origins_[o].Path.empty() && platform::SameFile(origins_[o].Path, path)) {
      Report(ekWarning, "Including failed: " + path + " includes itself");
      return std::nullopt;
    }
  }
  Report(ekDetail, "Including " + path);
  return TSignal{TSignalKeyword::kInclude, path};
}

std::optional<TSignal> scnparser::CommandIf(const std::string& rest) {
  // == and != are replaced by single separator bytes, so the split cannot confuse the two
  // operators or the characters inside them.
  const std::string expression = ReplaceAll(ReplaceAll(rest, "==", "\x02"), "!=", "\x03");
  bool equality = true;
  std::vector<std::string> items = ExtractItems(expression, "\x02", {});
  if (items.size() != 2) {
    equality = false;
    items = ExtractItems(expression, "\x03", {});
    // An expression without exactly one operator, for example a==b==c, is ignored and yields no
    // signal.
    if (items.size() != 2) return std::nullopt;
  }
  const std::string left = EvaluateValue(items[0]);
  const std::string right = EvaluateValue(items[1]);
  const bool holds = equality ? left == right : left != right;
  Report(ekDetail, "\"" + left + (equality ? " == " : " != ") + right + "\"" +
                       (holds ? " is true" : " is false"));
  // The result travels as the text "true" or "false" in the signal.
  return TSignal{TSignalKeyword::kIf, holds ? "true" : "false"};
}

void scnparser::CommandFshHashing(const std::string& rest) {
  // The random source is reseeded on every fshhashing line, even when the mode name is unknown.
  platform::Randomize();
  for (std::uint8_t mode = 0; mode < std::size(kFshHashingModes); ++mode) {
    // An unknown name leaves FshHashing unchanged; the group modes draw a single FshHash right
    // away.
    if (rest != kFshHashingModes[mode]) continue;
    FshHashing = mode;
    if (mode == fhGroupRandomOnly || mode == fhGroupRetrieveAndRandom) FshHash = RandomFshHash();
  }
}

void scnparser::CommandWrite(const std::string& rest) {
  const TFields fields = SplitFields(rest, ',');
  // Only a first field starting with "registry" is handled; anything else is ignored silently.
  if (fields[0].rfind("registry", 0) != 0) return;
  // The braced key splits at ':' into root, key path and value name.
  const TFields key = SplitFields(BraceContent(fields[0]), ':');
  const std::string root = UpperCase(key[0]);
  // The root is upper-cased first, so hkey_current_user is accepted; other roots are ignored
  // silently.
  if (!IsKnownRoot(root)) return;
  if (DryRun) {
    DryRunLine("would write \"" + EvaluateValue(fields[1]) + "\" to the registry: " + root + "\\" +
               key[1] + ", value " + key[2]);
    return;
  }
  platform::RegistryWriteString(root, key[1], key[2], EvaluateValue(fields[1]));
}

}  // namespace qvl
