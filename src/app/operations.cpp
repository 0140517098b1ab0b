// The command-line operations: each prepares its operands, writes the script
// lines of its job or calls the format classes directly, and drives the engine.
#include "app/operations.h"

#include "app/command_line.h"
#include "app/compression_ops.h"
#include "app/engine_sequence.h"
#include "app/fsh_ops.h"
#include "app/operation_lines.h"
#include "app/run.h"
#include "diag/log.h"
#include "edition/edition.h"
#include "formats/big.h"
#include "formats/fat.h"
#include "fs/engine.h"
#include "journal/journal.h"
#include "platform/files.h"
#include "platform/files_replacing.h"
#include "platform/stream.h"
#include "script/parser.h"

namespace qvl {
namespace {

// Shared state of one operation: the operands, the eventer, and the parser owned by the caller.
// The parser also supplies the dry-run flag, variable expansion and script execution to every
// helper below.
struct TRunContext {
  TArgs Args;
  TEventer* Eventer = nullptr;
  scnparser* Parser = nullptr;

  std::string Arg(std::size_t i) const { return qvl::Arg(Args, i); }
  // The flag lives on the parser, so the operation and the script lines it runs agree on it.
  bool DryRun() const { return Parser->DryRun; }
  // Variables expanded, made absolute; an existing directory gets a trailing separator.
  std::string Prepare(const std::string& arg, bool asDirectory) const {
    return NormalizePath(Parser->ExpandVariables(arg), asDirectory);
  }
};

// An empty root is passed by CreateBig, together with Game and RewriteFAT off.
void RunSequence(TRunContext& c, const std::string& root, const TEngineSteps& steps) {
  RunEngineSequence(*c.Parser, *c.Eventer, root, steps);
}

// A fatal report alone does not stop the operation, which is why most callers follow it with
// EndAtOnce or a return; the run's fatal count still marks the run as failed.
void Fatal(TRunContext& c, const std::string& text) { Report(c.Eventer, nullptr, ekFatal, text); }
void Warning(TRunContext& c, const std::string& text) {
  Report(c.Eventer, nullptr, ekWarning, text);
}

// Ends the run at once: no statistics, the log keeps what was written.
[[noreturn]] void EndAtOnce() { throw TEndRun{kExitFailed}; }

// The file name is appended directly, so target must already carry its trailing separator.
bool HasFileSystem(const std::string& target) {
  return !target.empty() && platform::FileExists(target + "fifa.fat");
}
// Any existing file at the path is taken as a BIG archive; its contents are not checked here.
bool IsBigFile(const std::string& target) { return platform::FileExists(target); }

// Creates a missing destination directory; the messages differ per operation.
// An error ends the run at once; false (after stillMissing) when the directory is
// still not there although its creation raised nothing.
[[nodiscard]] bool EnsureDirectory(TRunContext& c, const std::string& dir,
                                   const std::string& missing, const std::string& stillMissing) {
  // In a dry run a missing directory is only announced and then treated as present, so the plan
  // continues.
  if (platform::DirectoryExists(dir)) return true;
  if (c.DryRun()) {
    DryRunLine("would create directory " + dir);
    return true;
  }
  Warning(c, missing);
  try {
    // The journal, when one is kept, is told about the directory before it is made.
    if (IChangeJournal* journal = ChangeJournal()) journal->BeforeCreateDirectory(dir);
    platform::ForceDirectories(dir);
  } catch (const std::exception& e) {
    Fatal(c, "Error creating " + dir + ": " + e.what());
    EndAtOnce();
  }
  if (platform::DirectoryExists(dir)) return true;
  Fatal(c, stillMissing);
  return false;
}

// The lines are taken by value so callers can move a built list in.
void RunLines(TRunContext& c, TLines lines) { c.Parser->RunScript(lines); }

void DepackFs(TRunContext& c) {
  // Both paths are prepared as directories so that "fifa.fat" and the extracted names can be
  // appended.
  const std::string fs = c.Prepare(c.Arg(2), true);
  const std::string dest = c.Prepare(c.Arg(3), true);
  if (!platform::FileExists(fs + "fifa.fat")) {
    Fatal(c, fs + "fifa.fat not found");
    EndAtOnce();
  }
  if (!EnsureDirectory(c, dest, "Directory " + dest + " does not exist. Trying to create",
                       "Failed creating " + dest))
    EndAtOnce();
  TQVL engine(fs);
  engine.Eventer = c.Eventer;
  // Extraction must not write over this run's log file.
  engine.ProtectFromExtraction(LogFileName(), "the log of this run");
  engine.DryRun = c.DryRun();
  engine.MountFS();
  engine.DepackFS(dest, false);
}

void DepackBig(TRunContext& c) {
  const std::string big = c.Prepare(c.Arg(2), false);
  const std::string dest = c.Prepare(c.Arg(3), true);
  if (!platform::FileExists(big)) Fatal(c, big + " not found.");
  if (!EnsureDirectory(c, dest, dest + " not found. Trying to create...",
                       "Failed to create: " + dest))
    EndAtOnce();
  TfifaBIG archive(big, kBuiltinGameTable ? "fifa06" : "fifa07");
  archive.ReadOnly = c.DryRun();
  try {
    archive.LoadDirectory();
  } catch (const std::exception& e) {
    Fatal(c, e.what());
    EndAtOnce();
  }
  if (c.DryRun()) {
    std::int64_t bytes = 0;
    // Negative sizes count as zero in the total; sizes 100, -1 and 50 total 150.
    for (const TBigEntry& e : archive.Entries) bytes += std::max<std::int64_t>(0, e.Size);
    DryRunLine("the " + std::to_string(archive.Entries.size()) + " files of " + big +
                   " would be extracted to " + dest + " (" + std::to_string(bytes) +
                   " bytes written)",
               bytes);
    return;
  }
  // Entries that cannot be extracted are reported (fatal) and skipped.
  archive.Eventer = c.Eventer;
  TExtractedFiles written;
  // Ensure no entry is written over the archive itself or the log.
  written.Protect(big, "the archive being unpacked");
  written.Protect(LogFileName(), "the log of this run");
  archive.ExtractAll(dest, false, &written);
}

void CreateFs(TRunContext& c) {
  const std::string fs = c.Prepare(c.Arg(2), true);
  const std::string src = c.Prepare(c.Arg(3), false);
  // In a dry run, SavedSize(0) gives the on-disk size of the empty table built in memory, and no
  // file is written.
  if (c.DryRun()) {
    // The files are planned against the empty table that would be written first.
    if (!platform::DirectoryExists(fs)) DryRunLine("would create directory " + fs);
    TfifaFAT fat(fs + "fifa.fat");
    fat.MakeEmpty();
    const auto bytes = fat.SavedSize(0);
    DryRunLine(fs + "fifa.fat would be created empty (" + std::to_string(bytes) + " bytes written)",
               bytes);
    RunLines(c, CreateFsLines(fs, src, c.Args));
    RunSequence(c, c.Parser->FsRoot,
                {.Game = true,
                 .MountBigs = false,
                 .Tasks = true,
                 .RewriteFAT = true,
                 .WriteBh = true,
                 .EmptyFat = true});
    return;
  }
  // A directory that still fails ends CreateFs with a plain return after the fatal report.
  if (!EnsureDirectory(c, fs, fs + " does not exist. Trying to create",
                       "Failed to create directory: " + fs))
    return;
  try {
    TfifaFAT fat(fs + "fifa.fat");
    // The empty fifa.fat is written before the add lines run, so their mountfs line finds it.
    fat.CreateNew();
  } catch (const std::exception& e) {
    Fatal(c, std::string("Error creating fifa.fat: ") + e.what());
    EndAtOnce();
  }
  Report(c.Eventer, nullptr, ekStage, "Creating filelist");
  RunLines(c, CreateFsLines(fs, src, c.Args));
  // These are the same steps as the dry run, without EmptyFat.
  RunSequence(
      c, c.Parser->FsRoot,
      {.Game = true, .MountBigs = false, .Tasks = true, .RewriteFAT = true, .WriteBh = true});
}

void Fix(TRunContext& c) {
  const std::string fs = c.Prepare(c.Arg(2), true);
  if (!platform::FileExists(fs + "fifa.fat")) {
    Fatal(c, fs + ": fifa.fat not found");
    EndAtOnce();
  }
  // No mountfs line is run here, so the root is passed directly instead of the parser's FsRoot;
  // there are no tasks, only the game line and the rewritten fifa.fat and .bh files.
  RunLines(c, FixLines(c.Args));
  RunSequence(
      c, fs,
      {.Game = true, .MountBigs = false, .Tasks = false, .RewriteFAT = true, .WriteBh = true});
}

// Whether two paths name one file: the same existing file, or the same name in
// the same directory (a file that does not exist yet).
bool SamePath(const std::string& a, const std::string& b) {
  // Comparing directory and name separately covers a list file that does not exist yet:
  // "d/new.txt" against "d/new.txt" matches even before new.txt is created.
  return platform::SameFile(a, b) ||
         (platform::SameFileName(platform::ExtractFileName(a), platform::ExtractFileName(b)) &&
          platform::SameFile(platform::ExtractFileDir(a), platform::ExtractFileDir(b)));
}

// The journals of a backup folder, newest first, on the console and in the log.
void ListBackups(TRunContext& c) {
  const std::string dir = c.Prepare(c.Arg(2), true);
  // An empty prepared path is reported with the argument as typed.
  if (dir.empty() || !platform::DirectoryExists(dir)) {
    Fatal(c, "No backup folder at " + (dir.empty() ? c.Arg(2) : dir));
    return;
  }
  const std::vector<std::string> lines = DescribeBackups(dir);
  if (lines.empty()) LogLine("No backup journal in " + dir);
  for (const std::string& line : lines) LogLine(line);
}

void List(TRunContext& c) {
  const std::string target = c.Prepare(c.Arg(2), false);
  const std::string listFile = c.Prepare(c.Arg(3), false);
  // A listing is never written over what it lists (ensure the list file is not a source).
  const auto refuse = [&](const std::string& what) {
    Fatal(c, "Refusing to write the listing over " + listFile + ": it is " + what);
    EndAtOnce();
  };
  std::vector<std::string> listing;
  // The target can count as both a file system and a BIG file, and the listing collects from each
  // kind that applies.
  if (HasFileSystem(target)) {
    TQVL engine(target);
    engine.Eventer = c.Eventer;
    engine.DryRun = c.DryRun();
    engine.MountFS();
    // -l and -ld differ only in the flag passed to ListFiles.
    listing = engine.ListFiles(c.Arg(1) == "-l");
    if (!listFile.empty()) {
      const std::vector<std::string> sources = engine.FsFilePaths();
      // Index 0 is reported as fifa.fat and the later paths as archives, matching the order
      // FsFilePaths is read in here.
      for (std::size_t k = 0; k < sources.size(); ++k)
        if (SamePath(listFile, sources[k]))
          refuse(k == 0 ? "the fifa.fat of the file system being listed"
                        : "an archive of the file system being listed");
      for (const std::string& bh : engine.FsBhPaths())
        if (SamePath(listFile, bh)) refuse("a .bh file of the file system being listed");
    }
  }
  if (!listFile.empty() && IsBigFile(target) && SamePath(listFile, target))
    refuse("the archive being listed");
  if (IsBigFile(target)) {
    TfifaBIG archive(target, kBuiltinGameTable ? "fifa06" : "fifa07");
    archive.ReadOnly = c.DryRun();
    try {
      archive.LoadDirectory();
    } catch (const std::exception& e) {
      Fatal(c, e.what());
      EndAtOnce();
    }
    for (const auto& entry : archive.Entries) listing.push_back(entry.Name);
  }
  // Empty means neither kind was found, or the sources found hold no entries.
  if (listing.empty()) {
    Fatal(c, "Nothing found at " + target);
    EndAtOnce();
  }
  if (listFile.empty()) {
    for (const auto& line : listing) LogLine(line);
    return;
  }
  std::string text;
  // Each line ends in CR LF; three names of 8 characters give 30 bytes.
  for (const auto& line : listing) text += line + "\r\n";
  if (c.DryRun()) {
    DryRunLine("the listing (" + std::to_string(listing.size()) + " lines) would be written to " +
                   listFile + " (" + std::to_string(text.size()) + " bytes written)",
               static_cast<std::int64_t>(text.size()));
    return;
  }
  platform::WriteFileReplacing(listFile, text);
}

void ExtractDelete(TRunContext& c) {
  // Any other switch routed here is handled as -del.
  const bool extract = c.Arg(1) == "-e";
  const std::string target = c.Prepare(c.Arg(2), false);
  // The internal and external names are passed as typed, not prepared.
  TLines lines = ExtractDeleteLines(extract, target, c.Arg(3), c.Arg(4), HasFileSystem(target),
                                    IsBigFile(target));
  if (lines.empty()) {
    Fatal(c, "Nothing found at " + target);
    EndAtOnce();
  }
  RunLines(c, std::move(lines));
  // Extraction leaves fifa.fat and the .bh files alone; deletion rewrites both.
  RunSequence(c, c.Parser->FsRoot,
              {.Game = true,
               .MountBigs = true,
               .Tasks = true,
               .RewriteFAT = !extract,
               .WriteBh = !extract});
}

void AddReplace(TRunContext& c) {
  const std::string target = c.Prepare(c.Arg(2), false);
  const std::string src = c.Prepare(c.Arg(3), false);
  // The switch "-a:5" becomes the command "-a|5", and compression comes from argument 4 or 5.
  TLines lines = AddReplaceLines(SwitchAsCommand(c.Arg(1)), target, src, CompressSwitch(c.Args),
                                 HasFileSystem(target), IsBigFile(target));
  if (lines.empty()) {
    Fatal(c, "Nothing found at " + target);
    EndAtOnce();
  }
  RunLines(c, std::move(lines));
  // Empty braces leave every step at the sequence's default.
  RunSequence(c, c.Parser->FsRoot, {});
}

void CreateBig(TRunContext& c) {
  const std::string big = c.Prepare(c.Arg(2), false);
  // A missing source stays empty rather than being prepared, which is what the src.empty() tests
  // below rely on.
  const std::string src = c.Arg(3).empty() ? std::string() : c.Prepare(c.Arg(3), false);
  if (c.DryRun()) {
    if (src.empty()) {
      DryRunLine(big + " would be created empty (256 bytes written)", 256);
      return;
    }
    // The archive the lines fill is the new, empty one, not a file of that name.
    c.Parser->BigMounts.push_back(TBigMount{big, "big01", 1});
    TLines lines = CreateBigLines(big, src);
    // The first line is the mountbig line, which the registration above stands in for.
    lines.erase(lines.begin());
    RunLines(c, std::move(lines));
    RunSequence(
        c, "",
        {.Game = false, .MountBigs = true, .Tasks = true, .RewriteFAT = false, .WriteBh = false});
    return;
  }
  try {
    TfifaBIG archive(big, kBuiltinGameTable ? "fifa06" : "fifa07");
    // The empty archive exists on disk before the add lines mount it; with no source the operation
    // ends right after.
    archive.CreateEmpty();
  } catch (const std::exception& e) {
    Fatal(c, e.what());
    EndAtOnce();
  }
  if (src.empty()) return;
  RunLines(c, CreateBigLines(big, src));
  RunSequence(
      c, "",
      {.Game = false, .MountBigs = true, .Tasks = true, .RewriteFAT = false, .WriteBh = false});
}

void Makeover(TRunContext& c) {
  const std::string big = c.Prepare(c.Arg(2), false);
  if (!platform::FileExists(big)) {
    Fatal(c, "File not found: " + big);
    return;
  }
  TfifaBIG archive(big, kBuiltinGameTable ? "fifa06" : "fifa07");
  archive.Eventer = c.Eventer;
  archive.ReadOnly = c.DryRun();
  try {
    archive.LoadDirectory();
  } catch (const std::exception& e) {
    Fatal(c, e.what());
    EndAtOnce();
  }
  if (c.DryRun()) {
    try {
      // The planned size is reported both as the bytes written and as the final size; a planning
      // error is fatal but does not end the run at once.
      const std::int64_t size = archive.PlanMakeover();
      DryRunLine(big + " would be rebuilt (" + std::to_string(size) + " bytes written, " +
                     std::to_string(size) + " bytes afterwards)",
                 size);
    } catch (const std::exception& e) {
      Fatal(c, e.what());
    }
    return;
  }
  archive.Makeover();
}

}  // namespace

// The lookup in FindOperation decides which switches RunOperation will dispatch.
bool IsOperation(const std::string& s) { return FindOperation(s) != nullptr; }

bool RunOperation(const std::vector<std::string>& args, scnparser& parser, TEventer& eventer) {
  // -backup=<dir> may stand anywhere; the operands are counted without it.
  const std::string backup = GetOptionValue(args, "backup");
  TArgs operands;
  for (const std::string& arg : args)
    if (backup.empty() || GetOptionValue({arg}, "backup").empty()) operands.push_back(arg);
  TRunContext c{backup.empty() ? args : operands, &eventer, &parser};
  const std::string op = c.Arg(1);
  // Returning false lets the caller try the argument as a script path.
  if (!IsOperation(op)) return false;
  if (op == "-backups") {
    ListBackups(c);
    return true;
  }
  if (op == "-undo") {
    // Undo restores files directly, so it refuses a dry run instead of planning one; the fatal
    // report marks the run as failed.
    if (c.DryRun()) {
      Fatal(c, "-undo has no dry run; nothing was restored");
      return true;
    }
    UndoRun(c.Prepare(c.Arg(2), true), c.Eventer);
    return true;
  }
  // The journal starts before the operation changes anything, as a script's first line.
  if (!backup.empty() && op != "-l" && op != "-ld" && op != "-fshinfo") {
    TLines lines{"backup " + backup};
    RunLines(c, std::move(lines));
    // A journal that fails to start ends the run before the operation touches anything.
    if (parser.BackupFailed) EndAtOnce();
  }
  if (op == "-depackfs")
    DepackFs(c);
  else if (op == "-depackbig")
    DepackBig(c);
  else if (op == "-createfs")
    CreateFs(c);
  else if (op == "-fix")
    Fix(c);
  else if (op == "-l" || op == "-ld")
    List(c);
  else if (op == "-e" || op == "-del")
    ExtractDelete(c);
  else if (op.compare(0, 2, "-r") == 0 || op.compare(0, 2, "-a") == 0)
    AddReplace(c);
  else if (op == "-createbig")
    CreateBig(c);
  else if (op == "-makeover")
    Makeover(c);
  else if (op == "-compress" || op == "-decompress")
    RunCompressionOperation(op == "-compress", c.Prepare(c.Arg(2), false), c.Eventer, c.DryRun());
  else if (op == "-fshinfo")
    RunFshInfo(c.Prepare(c.Arg(2), false), c.Eventer);
  else if (op == "-fshexport")
    RunFshExport(c.Prepare(c.Arg(2), false), c.Prepare(c.Arg(3), true), c.Eventer);
  else if (op == "-fshimport")
    RunFshImport(c.Prepare(c.Arg(2), false), c.Prepare(c.Arg(3), true), c.Eventer);
  // True even when the operation failed; failure is carried by fatal reports or by TEndRun.
  return true;
}

}  // namespace qvl
