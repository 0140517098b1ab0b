// The operation dispatch. The command-line operations are not part of the
// program yet: no argument names an operation.
#include "app/plan_runner.h"

namespace qvl {

bool RunOperation(const std::vector<std::string>& /*args*/, scnparser& /*parser*/,
                  TEventer& /*eventer*/) {
  return false;
}

}  // namespace qvl
