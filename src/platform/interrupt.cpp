/*
 * Reads the flag the handlers set; at a safe point a set flag, or an armed interrupt fault, raises
 * TInterrupted.
 */
#include "platform/interrupt.h"

#include "platform/faults.h"
#include "platform/interrupt_flag.h"

namespace qvl::platform {

bool InterruptRequested() { return interrupt_flag::requested.load() != 0; }

void StopIfInterrupted() {
  if (faults::Hit(faults::Op::kInterrupt)) interrupt_flag::requested.store(1);
  if (InterruptRequested()) throw TInterrupted{};
}

}  // namespace qvl::platform
