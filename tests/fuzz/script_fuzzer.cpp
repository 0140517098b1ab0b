// Scripts from anywhere through the interpreter, on the recording platform:
// every disk, tree, registry and directory operation lands on an in-memory disk.
// The first byte chooses between running each line on its own (ExecuteLine) and
// running the whole text as one script (RunScript, includes and jumps included).
//
// Kept fast: the built-in game configuration is read once, a run executes at
// most kLineLimit lines, which every goto loop and include chain reaches in a few
// milliseconds, and variables expand to at most kExpansionLimit bytes (a loop that
// feeds a variable its own name would otherwise grow it threefold a turn).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diag/eventer.h"
#include "fuzz/configured_parser.h"
#include "fuzz/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "script/parser.h"
#include "script/text.h"

namespace {

// A small game directory and a few files that scripts may name.
std::map<std::string, std::string> Files() {
  const std::string cwd = qvl::platform::CurrentDir();
  return {
      {cwd + "game/fifa.fat", "BFAT"},
      {cwd + "game/zdata_00.big", "BIGF"},
      {cwd + "mods/a.txt", "a"},
      {cwd + "mods/b.fsh", "SHPI"},
      {cwd + "other.big", "BIGF"},
      {cwd + "inc.txt", "set $x$ = 1\nif $x$ == 1\n-a new.txt, mods/a.txt\nendif\n"},
      {cwd + "loop.txt", "include loop.txt\ninclude inc.txt\n"},
  };
}

constexpr std::size_t kLineLimit = 200;
constexpr std::size_t kExpansionLimit = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  if (size == 0) return 0;
  scnparser parser;
  fuzz::StartConfigured(parser);
  static const std::map<std::string, std::string> files = Files();
  fuzz::ResetDisk(files);
  qvl::TEventer eventer;
  eventer.OnEvent = [](const void*, TEventKind, const std::string&) {};
  parser.Eventer = &eventer;
  parser.LineLimit = kLineLimit;
  parser.ExpansionLimit = kExpansionLimit;
  const bool whole = (data[0] & 1) != 0;
  TStringList lines =
      SplitLines(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    if (whole) {
      parser.RunScript(lines);
    } else {
      for (const std::string& line : lines) parser.ExecuteLine(line);
    }
  } catch (const EQuarvelError&) {
    // A failure that the run boundary reports (an include that cannot be read, a
    // registry value of the wrong type), or an expansion past kExpansionLimit.
  }
  // The plan holds only what the engine can carry out.
  for (const TTask& task : parser.Tasks) {
    FUZZ_CHECK(task.Operation <= opDelete, "operation");
    FUZZ_CHECK(task.BigNumber >= -1 && task.BigNumber <= 99, "archive number");
    FUZZ_CHECK(task.FshHashing <= fhGroupRetrieveAndRandom, "hashing mode");
    FUZZ_CHECK(task.FshHash.size() <= kFshHashMaxLength, "hash");
    FUZZ_CHECK(task.BigID.empty() || parser.BigMounts.size() > 0, "mount");
  }
  FUZZ_CHECK(parser.FshHashing <= fhGroupRetrieveAndRandom, "hashing mode");
  return 0;
}
