// SIGINT and SIGTERM note a request to stop. The handler is reset as it runs, so
// that a second signal ends the process as it would have without Quarvel.
#include "platform/interrupt.h"

#include <signal.h>

#include "platform/interrupt_flag.h"

namespace qvl::platform {
namespace {

void OnSignal(int) { interrupt_flag::requested.store(1); }

}  // namespace

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace qvl::platform
