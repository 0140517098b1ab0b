// Ctrl-C and Ctrl-Break note a request to stop; a second one is left to the
// system, which ends the process.
#include "platform/interrupt.h"

#include "platform/interrupt_flag.h"
#include "platform/win32/windows_api.h"

namespace qvl::platform {
namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupt_flag::requested.exchange(1) != 0) return FALSE;
  return TRUE;
}

}  // namespace

void CatchInterrupts() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace qvl::platform
