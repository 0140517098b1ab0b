// Fault injection for tests: the file layer fails the Nth operation of a kind on
// demand. Armed by tests in-process, or for a whole run by the environment
// variable QUARVEL_FAULT="<op>:<n>" (op: write, create, rename, diskfull, sync,
// interrupt (the Nth safe point sees a request to stop); n 0
// arms nothing). A run armed from the environment ends by writing to standard
// error how many operations of each kind it counted.
#pragma once

namespace qvl::platform::faults {

enum class Op { kWrite, kCreate, kRename, kDiskFull, kSync, kInterrupt };

void Arm(Op op, int nth);  // the nth such operation from now on fails (1 = the next)
void Disarm();
void ArmFromEnvironment();
// Counts one operation of that kind; true when it must fail.
bool Hit(Op op);
// Operations of a kind counted since the last Arm/Disarm (for tests that walk every N).
int Count(Op op);
// Whether a test watches the counts (armed in-process or from the environment):
// work is then done one operation after the other in the order of one thread.
bool Armed();

}  // namespace qvl::platform::faults
