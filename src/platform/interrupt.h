// Ctrl-C: SIGINT and SIGTERM on POSIX; Ctrl-C and Ctrl-Break on Windows. The first request is only
// noted; the run stops at its next safe point, a place where nothing of the user's has been changed
// yet or where every file is whole (between two files of a mask, between two script lines), and
// removes its temporary files on the way out. A second request ends the process
// as the system would, for a run that does not reach a safe point soon enough.
#pragma once

namespace qvl::platform {

// Raised at a safe point after a request to stop. Not a std::exception, so that
// the handlers that turn a failed file or line into a warning let it pass.
struct TInterrupted {};

// Installs the handlers; once per process, before any work.
void CatchInterrupts();
// Whether the user asked the run to stop.
bool InterruptRequested();
// A safe point: raises TInterrupted when the user asked the run to stop. Counted
// as the fault "interrupt", so that tests can stop a run at every safe point.
void StopIfInterrupted();

}  // namespace qvl::platform
