// The run sequence: log, event sink, interpreter, banner, script mode or an
// operation, end of run and exit status.
#pragma once

#include <string>
#include <vector>

namespace qvl {

// Exit statuses.
inline constexpr int kExitOk = 0;      // success, or warnings only
inline constexpr int kExitError = 1;   // usage shown, or an error no part caught
inline constexpr int kExitFailed = 2;  // a fatal event was reported, no script, or no log file
inline constexpr int kExitWarned = 3;  // -strict: the run reported warnings

// Thrown to end the run at once (no statistics, nothing released in order).
struct TEndRun {
  int Status;
};

// The option that makes any run a dry run: everything is planned and reported on
// standard output, and nothing on disk is changed (no log file either).
inline constexpr const char* kDryRunOption = "-dryrun";

int RunProgram(const std::vector<std::string>& args);

// The usage text, lines joined by CR LF and ending with one.
std::string UsageText();

}  // namespace qvl
