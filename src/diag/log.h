// The log file and the console: one log per run, quarvel<N>.log in the working
// directory, each line written to the file the moment it is logged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "diag/eventer.h"

namespace qvl {

// Creates the log file (the first of quarvel0.log, quarvel1.log, ... that does not
// exist or can be deleted) and holds it exclusively. Raises when it cannot.
void OpenLog();
// A dry run's log: no file is made; lines go to standard output only, and
// CloseLog still shows the statistics block there.
void OpenConsoleOnly();
// A line of a dry run's plan, shown as "Dry run: " + text; bytesWritten is added
// to the run's total (DryRunBytes).
void DryRunLine(const std::string& text, std::int64_t bytesWritten = 0);
std::int64_t DryRunBytes();
// Writes a line to standard output and to the log, unless output is off.
void LogLine(const std::string& text);
// Writes the statistics block and closes the log; nothing when no log is open.
void CloseLog();
// Closes the log without the statistics block.
void CloseLogQuietly();
// The front end's handler: prefix, write, count, output switches.
void ReportEvent(const void* sender, TEventKind kind, const std::string& text);

bool OutputEnabled();
std::int32_t EventCount(TEventKind kind);
std::string LogFileName();  // empty when no log is open
// Whether path names the log this run writes (by identity: any spelling, any
// second name). A mask never takes it as an input.
bool IsRunLog(const std::string& path);
// Forgets counters and the output switch (tests).
void ResetLogState();

}  // namespace qvl
