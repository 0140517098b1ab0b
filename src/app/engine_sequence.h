// The engine sequence: the one routine that drives the engine, for script mode
// and for every command-line operation.
#pragma once

#include <string>

#include "diag/eventer.h"
#include "script/parser.h"

namespace qvl {

// Which steps of the engine sequence a run takes. Script mode takes all of them
// (.bh files only when the plan enables them); each command-line operation its own set.
struct TEngineSteps {
  bool Game = true;
  bool MountBigs = true;
  bool Tasks = true;
  bool RewriteFAT = true;
  bool WriteBh = true;
  // A dry run of -createfs: the file system is planned on the empty fifa.fat
  // that the real run writes first.
  bool EmptyFat = false;
};

// Creates the engine for root and drives it, in the fixed order: mount the file
// system, mount the BIG archives of the plan, prepare and execute the tasks,
// rewrite fifa.fat, write the .bh files; then releases it.
void RunEngineSequence(scnparser& parser, TEventer& eventer, const std::string& root,
                       const TEngineSteps& steps);

// The full form of script mode. Called only when the plan holds tasks.
void RunEngineSequence(scnparser& parser, TEventer& eventer);

}  // namespace qvl
