// Game configurations from anywhere: arbitrary XML through LoadConfig, merged over
// the built-in configuration, on the recording platform (registry values that a
// configuration names are read from the in-memory registry). After a load the
// interpreter still answers for the game it selected.
#include <cstdint>
#include <string>
#include <vector>

#include "diag/eventer.h"
#include "fuzz/configured_parser.h"
#include "fuzz/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "script/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  scnparser parser;
  fuzz::StartConfigured(parser);
  fuzz::ResetDisk({});
  platform::TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  try {
    parser.LoadConfig(stream, "config.xml");
  } catch (const EQuarvelError& e) {
    FUZZ_CHECK(*e.what() != '\0', "an error without a message");
  }
  const TGame game = parser.GetGame();
  FUZZ_CHECK(game.CodeName.empty() || game.CodeName == parser.GameType, "");
  parser.ExpandVariables("$quarvel_ver_major$ $dir_fifa07$");
  return 0;
}
