#include "app/run.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/command_line.h"
#include "app/engine_sequence.h"
#include "app/operation_lines.h"
#include "app/operations.h"
#include "diag/eventer.h"
#include "diag/log.h"
#include "edition/edition.h"
#include "journal/journal.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "script/parser.h"

namespace qvl {
namespace {

// quarvel-builtin's banner line; quarvel builds its own from the configuration.
constexpr const char* kBuiltinBanner = "Quarvel v.4.8 [02.05.06] BETA";

[[maybe_unused]] std::string Banner(const scnparser& parser) {
  const auto field = [&parser](const char* name) { return parser.ExpandVariables(name); };
  return "Quarvel v." + field("$quarvel_ver_major$") + "." + field("$quarvel_ver_minor$") + "." +
         field("$quarvel_ver_build$") + " [" + field("$quarvel_ver_date$") + "] " +
         field("$quarvel_ver_status$") + "\r\n\r\n";
}

// Script mode: the script named by the argument builds the plan; a plan with
// tasks goes to the engine. With -backup=<dir> the journal starts before the
// script's first line, as a "backup" line put in front of it. Returns false
// when there is no such script.
bool RunScriptMode(scnparser& parser, TEventer& eventer, const std::string& argument,
                   const std::string& backup) {
  const std::string script = NormalizePath(parser.ExpandVariables(argument), false);
  if (!backup.empty() && platform::FileExists(script)) {
    TStringList lines{"backup " + backup};
    parser.RunScript(lines);
    if (parser.BackupFailed) throw TEndRun{kExitFailed};
  }
  if (!parser.RunScriptFile(script)) return false;
  if (parser.BackupFailed || parser.LoadFailed || parser.ScriptRanAway) throw TEndRun{kExitFailed};
  if (!parser.Tasks.empty()) RunEngineSequence(parser, eventer);
  return true;
}

// "-h", "--help", "-?" and "/?" alone show the usage text, "--version" the
// banner line, unless a file of that name exists (then it is a script as ever).
// Nothing is logged: no log file is made for these.
std::optional<int> AnswerHelp(const std::vector<std::string>& args) {
  if (args.size() != 1 || platform::FileExists(args[0])) return std::nullopt;
  const std::string& flag = args[0];
  if (flag == "-h" || flag == "--help" || flag == "-?" || flag == "/?") {
    platform::WriteStdoutLine(UsageText());
    return kExitOk;
  }
  if (flag != "--version") return std::nullopt;
  if constexpr (kBuiltinGameTable) {
    platform::WriteStdoutLine(kBuiltinBanner);
  } else {
    scnparser parser;
    parser.InitParser();
    std::string banner = Banner(parser);
    while (!banner.empty() && (banner.back() == '\r' || banner.back() == '\n')) banner.pop_back();
    platform::WriteStdoutLine(banner);
  }
  return kExitOk;
}

// The command line as a backup journal records it: the program and its arguments,
// an argument with a blank (or none at all) in double quotes.
std::string CommandLineText(const std::vector<std::string>& commandLine) {
  std::string text = kBuiltinGameTable ? "quarvel-builtin" : "quarvel";
  for (const std::string& arg : commandLine)
    text += arg.empty() || arg.find(' ') != std::string::npos ? " \"" + arg + "\"" : " " + arg;
  return text;
}

// The backup journal, if the run keeps one, records how the run leaves each file.
void FinishBackup(scnparser& parser, TEventer& eventer) {
  if (!parser.Journal) return;
  try {
    parser.Journal->Finish();
  } catch (const std::exception& e) {
    Report(&eventer, nullptr, ekFatal, e.what());
  }
}

}  // namespace

int RunProgram(const std::vector<std::string>& commandLine) {
  // -strict and -dryrun may stand anywhere; nothing else sees them (operands are
  // counted without them). -strict only decides the exit status.
  std::vector<std::string> args;
  bool strict = false;
  bool dryRun = false;
  for (const std::string& arg : commandLine) {
    if (arg == "-strict")
      strict = true;
    else if (arg == kDryRunOption)
      dryRun = true;
    else
      args.push_back(arg);
  }
  if (const auto answered = AnswerHelp(args)) return *answered;
  platform::CatchInterrupts();
  platform::faults::ArmFromEnvironment();
  try {
    // A dry run writes no log file: its report goes to standard output only.
    if (dryRun)
      OpenConsoleOnly();
    else
      OpenLog();
  } catch (...) {
    platform::WriteStdoutLine("Failed opening log file!");
    return kExitFailed;
  }
  if constexpr (kBuiltinGameTable) LogLine(std::string(kBuiltinBanner) + "\r\n\r\n");
  TEventer eventer;
  eventer.OnEvent = ReportEvent;
  auto parser = std::make_unique<scnparser>();
  parser->Eventer = &eventer;
  parser->DryRun = dryRun;
  parser->RunDescription = CommandLineText(commandLine);
  parser->InitParser();
  if constexpr (!kBuiltinGameTable) LogLine(Banner(*parser));
  if (dryRun) DryRunLine("nothing on disk is changed, and no log file is written");

  // -backup=<dir> may stand anywhere and is not an operand. A backup that was
  // asked for is never skipped: an empty folder (an unset shell variable)
  // ends the run before anything changes.
  const auto emptyBackup = [](const std::string& arg) {
    return HasOption({arg}, "backup") && GetOptionValue({arg}, "backup").empty();
  };
  if (std::any_of(args.begin(), args.end(), emptyBackup)) {
    Report(&eventer, nullptr, ekFatal, "-backup= names no folder; nothing was changed");
    parser.reset();
    CloseLogQuietly();
    return kExitFailed;
  }
  const std::string backup = GetOptionValue(args, "backup");
  const std::vector<std::string> operands = WithoutOption(args, "backup");

  // quarvel-builtin also takes an empty first argument as none.
  if (operands.empty() || (kBuiltinGameTable && operands[0].empty())) {
    platform::WriteStdoutLine("Please specify a script file");
    platform::WriteStdoutLine(UsageText());
    parser.reset();
    CloseLogQuietly();
    return kExitError;
  }
  // A script that is not there ran nothing: the run did not do what was asked.
  // (An operation switch given alone is tried as a script path first.)
  bool scriptMissing = false;
  try {
    // A misspelt operation or a mask the shell expanded is refused before anything runs.
    if (const auto refusal = CommandLineRefusal(args, platform::FileExists)) {
      Report(&eventer, nullptr, ekFatal, *refusal);
      throw TEndRun{kExitFailed};
    }
    if constexpr (kBuiltinGameTable) {
      // An argument that names no operation is a script path, whatever follows it.
      if (!RunOperation(args, *parser, eventer))
        scriptMissing = !RunScriptMode(*parser, eventer, operands[0], backup);
    } else {
      if (operands.size() == 1)
        scriptMissing = !RunScriptMode(*parser, eventer, operands[0], backup);
      if (RunOperation(args, *parser, eventer)) scriptMissing = false;
    }
  } catch (const TEndRun&) {
    FinishBackup(*parser, eventer);
    throw;
  } catch (const platform::TInterrupted&) {
    // Stopped at a safe point: the temporary files are gone with the objects that
    // made them, and nothing of the user's was changed past a whole file.
    Report(&eventer, nullptr, ekFatal, "Interrupted");
  } catch (const EFileError& e) {
    // A change the system refused (no permission, no room) ends the run as failed;
    // any other error still goes to the last-chance report.
    if (e.Refusal == TDiskRefusal::kNone) throw;
    Report(&eventer, nullptr, ekFatal, e.what());
    FinishBackup(*parser, eventer);
    throw TEndRun{kExitFailed};
  }
  FinishBackup(*parser, eventer);
  parser.reset();
  if (dryRun)
    DryRunLine("in all " + std::to_string(DryRunBytes()) +
               " bytes would be written; nothing was changed");
  const bool failed = EventCount(ekFatal) > 0 || scriptMissing;
  // A batch file can tell a run that warned (a mod not fully installed) from a clean one.
  const bool warned = strict && EventCount(ekWarning) > 0;
  CloseLog();
  return failed ? kExitFailed : warned ? kExitWarned : kExitOk;
}

}  // namespace qvl
