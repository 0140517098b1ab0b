// The engine sequence of script mode. The file-system engine TQVL is not part
// of the program yet: until it is, a planned task list is left as it is and no
// archive is opened.
#include "app/plan_runner.h"

namespace qvl {

void RunEngineSequence(scnparser& /*parser*/, TEventer& /*eventer*/) {
  // TQVL.Create(parser.FsRoot); Eventer; game: parser.GetGame() (quarvel) or
  // parser.GameType (quarvel-builtin); MountFS; MountBigs(parser.BigMounts);
  // PrepareTasks(parser.Tasks); ExecuteTasks; RewriteFAT; WriteBhFiles when
  // parser.BhEnabled; release.
}

}  // namespace qvl
