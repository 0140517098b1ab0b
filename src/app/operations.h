// The command-line operations (-fix, -list, -e, -compress, ...): the dispatch
// that run.cpp calls with the arguments.
#pragma once

#include <string>
#include <vector>

#include "diag/eventer.h"
#include "script/parser.h"

namespace qvl {

// True when argument 1 names an operation.
bool IsOperation(const std::string& switchArg);

// The operation dispatch: compares args[0] with each operation name in the fixed
// order and carries out the one that matches. Returns true when one matched.
// Paths that end the run at once throw TEndRun.
bool RunOperation(const std::vector<std::string>& args, scnparser& parser, TEventer& eventer);

}  // namespace qvl
