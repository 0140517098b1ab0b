// The script interpreter scnparser: it runs scripts line by line and collects
// the plan (file system, BIG mounts, game type, FSH hashing, .bh switch, tasks)
// that the front end hands to the engine afterwards. Directory, copy and
// registry commands act at once; nothing else touches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "diag/eventer.h"
#include "edition/edition.h"
#include "journal/journal.h"
#include "platform/errors.h"
#include "script/records.h"

namespace qvl {

namespace platform {
class TStream;
class TXmlElement;
}  // namespace platform

using TStringList = std::vector<std::string>;

// Variables would expand a line past scnparser::ExpansionLimit.
class EExpansionTooLong : public EQuarvelError {
 public:
  using EQuarvelError::EQuarvelError;
};

// The control signals a line may give the line runner, named after the
// script's keywords.
enum class TSignalKeyword { kGoto, kInclude, kIf, kElse, kBreak };

// What ExecuteLine hands back to the line runner: (kGoto, label),
// (kInclude, absolute path), (kIf, "true"/"false"), (kElse, ""), (kBreak, "").
struct TSignal {
  TSignalKeyword Keyword;
  std::string Argument;
  bool operator==(const TSignal&) const = default;
};

class scnparser {
 public:
  scnparser() = default;
  ~scnparser() = default;
  scnparser(const scnparser&) = delete;
  scnparser& operator=(const scnparser&) = delete;

  // --- The plan and the state, read by the front end and the engine. ---
  TTaskArray Tasks;  // planned file operations, in script order
  std::vector<TVariable> Variables;
  std::string FsRoot;          // mountfs directory, absolute, trailing delimiter; or empty
  TBigMountArray BigMounts;    // mountbig / createbig, in script order
  TStringList Lines;           // lines of the script file being run
  std::uint8_t BhEnabled = 1;  // disablebh clears it
  std::uint8_t FshHashing = fhRetrieveAndRandom;
  std::string FshHash;
  // Codename of the current game type: set by InitParser in quarvel, "fifa06"
  // from the start in quarvel-builtin.
  std::string GameType = kBuiltinGameTable ? "fifa06" : "";
  std::string DefaultGame;      // quarvel only
  TEventer* Eventer = nullptr;  // not owned; nothing is reported when null
  TGameArray Games;             // quarvel only
  // Lines one run of RunScript/RunScriptFile may execute; 0, the default, sets no
  // limit (a goto loop then runs until a break). Harnesses that feed the
  // interpreter arbitrary scripts set one.
  std::size_t LineLimit = 0;
  // Longest text ExpandVariables may make (0 sets no limit). A goto loop that feeds
  // a variable its own name triples it every turn; past the limit the expansion
  // raises EExpansionTooLong, and a running script stops there with a fatal error
  // (ScriptRanAway) instead of taking all the memory there is. No real line comes
  // near it: a path is at most 32 KiB.
  static constexpr std::size_t kDefaultExpansionLimit = std::size_t{16} << 20;
  std::size_t ExpansionLimit = kDefaultExpansionLimit;
  // The run's backup journal, from the backup command on; null without one.
  std::unique_ptr<TChangeJournal> Journal;
  // What ran (the command line), which a backup journal records for the list of backups.
  std::string RunDescription;
  // The backup command could not start its journal: the run must end before any change.
  bool BackupFailed = false;
  // A script or included file could not be read as text (UTF-16 without its
  // byte-order mark): nothing of the plan may run.
  bool LoadFailed = false;
  // A line's variables expanded past ExpansionLimit: the script stopped there and
  // nothing of the plan may run.
  bool ScriptRanAway = false;
  // A dry run: commands that act at once (copy, mkdir, rmdir, write, backup) say
  // what they would do (DryRunLine) and do nothing.
  bool DryRun = false;

  // --- Game configuration (quarvel: XML; quarvel-builtin: compiled-in table). ---
  // Loads the configuration; called once after Eventer is set.
  void InitParser();
  // quarvel only: reads one XML document and merges it into the parser.
  // sourceName names the document in a parse error.
  void LoadConfig(platform::TStream& stream, const std::string& sourceName);
  void ReadVariables(const platform::TXmlElement& element);
  std::string ReadValue(const platform::TXmlElement& element);
  void ReadFatExceptions(const platform::TXmlElement* element, TFatExceptionTable& table);
  // A copy of the first game whose CodeName equals GameType; all fields empty when none.
  TGame GetGame() const;

  // --- Running scripts. ---
  // Loads a script file (lines end at CR, LF or CR LF; a leading UTF-8 byte-order
  // mark is dropped) into Lines and runs it. Returns false when there is no such file.
  bool RunScriptFile(const std::string& fileName);
  // Runs a list from its first line; included lines are inserted into that list.
  void RunScript(TStringList& lines);
  // Executes one line; returns the control signal it yields, if any.
  std::optional<TSignal> ExecuteLine(const std::string& line);

  // --- Variables and value sources. ---
  void SetVariable(const std::string& name, const std::string& value, bool constant);
  std::string ExpandVariables(const std::string& text) const;
  // Evaluates a value source (registry{}, string{}, integer{}, exists{}) or
  // returns the trimmed text; integers come back as decimal text.
  std::string EvaluateValue(const std::string& text);

  // --- Tasks. ---
  void AddTask(const TTask& task);
  // True when the operation is an add or replace and Tasks already holds a task
  // of that operation whose ArchiveName equals name decoded (DecodeEntryName):
  // the stored names are decoded, so "d[slash]m.txt" and "d/m.txt" are one name.
  bool IsTaskDefined(const std::string& name, std::uint8_t operation) const;

 private:
  struct TOrigin {
    std::string Path;    // the file the lines came from; empty for a caller's list
    std::size_t Parent;  // index of the including origin, or kNoOrigin
  };
  static constexpr std::size_t kNoOrigin = static_cast<std::size_t>(-1);

  void Report(TEventKind kind, const std::string& text) const;
  void RunLines(TStringList& lines, const std::string& topPath);
  // The lines of a script file; reports (fatal) and sets LoadFailed when its
  // text cannot be read, and warns when characters were lost on the way.
  std::optional<TStringList> LoadScriptFile(const std::string& fileName);

  // Commands of ExecuteLine.
  void CommandSet(const std::string& rest);
  void CommandMountFs(const std::string& rest);
  void CommandMountBig(const std::string& rest, bool create);
  // These three return false when the run's backup journal could not note what
  // they were about to change: they changed nothing and the script ends.
  bool CommandCopy(const std::string& rest);
  bool CommandMkDir(const std::string& rest);
  bool CommandRmDir(const std::string& rest);
  bool JournalFirst(const std::function<void(IChangeJournal&)>& note);
  std::optional<TSignal> CommandInclude(const std::string& rest);
  std::optional<TSignal> CommandIf(const std::string& rest);
  void CommandFshHashing(const std::string& rest);
  void CommandGameType(const std::string& rest);  // edition-specific
  void CommandWrite(const std::string& rest);
  std::optional<TSignal> CommandBackup(const std::string& rest);
  void CommandAddFiles(std::uint8_t operation, const std::string& rest, std::int32_t bigNumber);
  // An add or replace task for one file on disk, with the line's FSH settings.
  TTask FileTask(std::uint8_t operation, const std::string& archiveName, const std::string& fileDir,
                 const std::string& fileName, std::uint8_t compress, std::int32_t bigNumber,
                 const std::string& bigId) const;
  // -a, -r, -ar of "*" for a folder: every file below it, named by its path in the folder.
  void AddTree(std::uint8_t operation, const std::string& root, std::uint8_t compress,
               std::int32_t bigNumber, const std::string& bigId);
  void CommandExtract(const std::string& rest, std::int32_t bigNumber);
  void CommandDelete(const std::string& rest, std::int32_t bigNumber);

  bool HasBigMount(const std::string& bigId) const;
  // A file operation needs a mounted file system or a known BIG identifier;
  // reports the refusal and returns false otherwise.
  bool CheckTarget(const std::string& bigId);

  // The files whose lines are running, innermost last (for the include guard).
  std::vector<TOrigin> origins_;
  std::size_t currentOrigin_ = kNoOrigin;
  // A command has changed files (copy, mkdir, rmdir, write): too late for a backup.
  bool changedFiles_ = false;

  // Index of the tasks by (operation, archive name) for IsTaskDefined.
  mutable std::unordered_set<std::string> taskKeys_;
  mutable std::size_t indexedTasks_ = 0;
};

// Makes a path absolute against the working directory; directories (asDirectory,
// an existing directory, or a path written with a trailing delimiter) end with a
// delimiter. An empty path stays empty.
std::string NormalizePath(const std::string& path, bool asDirectory);

// True when the name holds "*" or "?".
bool HasPlaceholders(const std::string& name);
// "[slash]" -> "/", then "[backslash]" -> "\", then "[colon]" -> ":".
std::string DecodeEntryName(const std::string& name);

}  // namespace qvl
