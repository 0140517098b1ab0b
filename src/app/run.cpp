#include "app/run.h"

#include "diag/eventer.h"
#include "diag/log.h"
#include "edition/edition.h"
#include "platform/faults.h"
#include "platform/system.h"

namespace qvl {

int RunProgram(const std::vector<std::string>& args) {
  platform::faults::ArmFromEnvironment();
  try {
    OpenLog();
  } catch (...) {
    platform::WriteStdoutLine("Failed opening log file!");
    return kExitFailed;
  }
  if constexpr (kBuiltinGameTable) LogLine("Quarvel v.4.8 [02.05.06] BETA\r\n\r\n");
  TEventer eventer;
  eventer.OnEvent = ReportEvent;
  if constexpr (!kBuiltinGameTable)
    LogLine("Quarvel v.$quarvel_ver_major$.$quarvel_ver_minor$.$quarvel_ver_build$ "
            "[$quarvel_ver_date$] $quarvel_ver_status$\r\n\r\n");
  if (args.empty()) {
    platform::WriteStdoutLine("Please specify a script file");
    platform::WriteStdoutLine(UsageText());
    CloseLogQuietly();
    return kExitError;
  }
  const bool failed = EventCount(ekFatal) > 0;
  CloseLog();
  return failed ? kExitFailed : kExitOk;
}

}  // namespace qvl
