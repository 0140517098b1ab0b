// The engine sequence, one routine for script mode and every operation.
#include "app/engine_sequence.h"

#include "diag/log.h"
#include "edition/edition.h"
#include "fs/engine.h"
#include "script/game_table.h"

namespace qvl {

void RunEngineSequence(scnparser& parser, TEventer& eventer, const std::string& root,
                       const TEngineSteps& steps) {
  TQVL engine(root);
  engine.Eventer = &eventer;
  engine.ProtectFromExtraction(LogFileName(), "the log of this run");
  engine.DryRun = parser.DryRun;
  engine.DryRunEmptyFat = steps.EmptyFat;
  // The game comes either from the built-in table, chosen at compile time, with FAT overrides
  // looked up by name and codename, or from the parser's game.
  if (steps.Game) {
    if constexpr (kBuiltinGameTable) {
      engine.GameCodename = parser.GameType;
      engine.FatExceptionLookup = [](const std::string& name, const std::string& codename) {
        const TFatExceptionValue value = LookupFatException(name, codename);
        return TFatOverride{value.Size, value.Compression};
      };
    } else {
      engine.Game = parser.GetGame();
    }
  }
  // The steps run in this fixed order, and the file system is mounted on every run, whatever the
  // steps say.
  engine.MountFS();
  if (steps.MountBigs) engine.MountBigs(parser.BigMounts);
  if (steps.Tasks) {
    engine.PrepareTasks(parser.Tasks);
    engine.ExecuteTasks();
  }
  if (steps.RewriteFAT) engine.RewriteFAT();
  if (steps.WriteBh) engine.WriteBhFiles();
}

void RunEngineSequence(scnparser& parser, TEventer& eventer) {
  // Script mode leaves every other step at its default of true and writes .bh files only when the
  // plan enables them.
  RunEngineSequence(parser, eventer, parser.FsRoot, {.WriteBh = parser.BhEnabled != 0});
}

}  // namespace qvl
