// Seams between the run sequence and the parts that act on a plan or on the
// command line. Each is one function so that run.cpp stays a short list of steps.
#pragma once

#include <string>
#include <vector>

#include "diag/eventer.h"
#include "script/parser.h"

namespace qvl {

// The engine sequence in its full form (script mode): mount the file system and
// the BIG archives of the plan, prepare and execute the tasks, rewrite fifa.fat,
// write the .bh files when BhEnabled. Called only when the plan holds tasks.
void RunEngineSequence(scnparser& parser, TEventer& eventer);

// The operation dispatch: compares args[0] with each operation name in the fixed
// order and carries out the one that matches. Returns true when one matched.
// Operations that end the run themselves throw TEndRun or close the log.
bool RunOperation(const std::vector<std::string>& args, scnparser& parser, TEventer& eventer);

}  // namespace qvl
