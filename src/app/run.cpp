#include "app/run.h"

#include <memory>
#include <optional>

#include "app/plan_runner.h"
#include "diag/eventer.h"
#include "diag/log.h"
#include "edition/edition.h"
#include "fs/journal.h"
#include "platform/faults.h"
#include "platform/files.h"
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
// tasks goes to the engine. Returns false when there is no such script.
bool RunScriptMode(scnparser& parser, TEventer& eventer, const std::string& argument) {
  if (!parser.RunScriptFile(NormalizePath(parser.ExpandVariables(argument), false))) return false;
  if (parser.BackupFailed) throw TEndRun{kExitFailed};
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

int RunProgram(const std::vector<std::string>& given) {
  // -dryrun may stand anywhere; nothing else sees it (operands are counted without it).
  std::vector<std::string> args;
  bool dryRun = false;
  for (const std::string& arg : given) {
    if (arg == kDryRunOption)
      dryRun = true;
    else
      args.push_back(arg);
  }
  if (const auto answered = AnswerHelp(args)) return *answered;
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
  parser->InitParser();
  if constexpr (!kBuiltinGameTable) LogLine(Banner(*parser));
  if (dryRun) DryRunLine("nothing on disk is changed, and no log file is written");

  // quarvel-builtin also takes an empty first argument as none.
  if (args.empty() || (kBuiltinGameTable && args[0].empty())) {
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
    if constexpr (kBuiltinGameTable) {
      // An argument that names no operation is a script path, whatever follows it.
      if (!RunOperation(args, *parser, eventer))
        scriptMissing = !RunScriptMode(*parser, eventer, args[0]);
    } else {
      if (args.size() == 1) scriptMissing = !RunScriptMode(*parser, eventer, args[0]);
      if (RunOperation(args, *parser, eventer)) scriptMissing = false;
    }
  } catch (const TEndRun&) {
    FinishBackup(*parser, eventer);
    throw;
  }
  FinishBackup(*parser, eventer);
  parser.reset();
  if (dryRun)
    DryRunLine("in all " + std::to_string(DryRunBytes()) +
               " bytes would be written; nothing was changed");
  const bool failed = EventCount(ekFatal) > 0 || scriptMissing;
  CloseLog();
  return failed ? kExitFailed : kExitOk;
}

}  // namespace qvl
