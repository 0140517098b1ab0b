// quarvel-builtin's game table: compiled-in exception rows, the eight registry
// variables and the game types that gametype accepts.
#include <iterator>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "script/game_table.h"
#include "script/parser.h"
#include "script/text.h"

namespace qvl {
namespace {

// Compression values as the header defines them: 3 keeps the computed flag, 0 records the file as
// not compressed.
constexpr std::uint8_t kKeep = 3;
constexpr std::uint8_t kOff = 0;

// LookupFatException returns the first row whose mask matches, so the order of rows within each
// table matters.
constexpr Triskrec kFifa2005[] = {
    {"ball____model58__*.o", 99200, kKeep},
    {"ballhud____model311279296875*.o", 25472, kKeep},
    {"ball____model8428955078125*.o", 25472, kKeep},
    {"net_left____model1020191539*.o", 33024, kKeep},
    {"net_right____model1020191531*.o", 28448, kKeep},
    {"player____model60*_0.o", 73552, kKeep},
    {"setplays.big", 21229, kOff},
};

constexpr Triskrec kUefa2005[] = {
    {"ball____model58__*.o", 99200, kKeep},
    {"ballhud____model311279296875*.o", 25472, kKeep},
    {"ball____model8428955078125*.o", 25472, kKeep},
    {"net_left____model1020191539*.o", 34336, kKeep},
    {"net_right____model1020191531*.o", 29280, kKeep},
    {"player____model60*_0.o", 75440, kKeep},
    {"setplays.big", 18591, kOff},
    {"manager____model2086181640625__*.o", 96800, kKeep},
    {"manager____model3331298828125__*.o", 57328, kKeep},
    {"managerfe____model896331787109375__*.o", 97040, kKeep},
};

// "m228__morph_target.o" comes before "m228__*.o". That file therefore gets size 0 (keep the
// computed size) instead of 75920, because the first match wins.
constexpr Triskrec kFifa06[] = {
    {"m495__*.o", 30000, kKeep},        {"m44__*.o", 34720, kKeep},  {"m43__*.o", 29472, kKeep},
    {"m316__*.o", 25360, kKeep},        {"m222__*.o", 99104, kKeep}, {"m432__*.o", 30000, kKeep},
    {"m228__morph_target.o", 0, kKeep}, {"m228__*.o", 75920, kKeep}, {"setplays.big", 18591, kOff},
};

constexpr Triskrec kWc06Demo[] = {
    {"m495__*.o", 30000, kKeep},        {"zzzm44__*.o", 34720, kKeep},
    {"m43__*.o", 29472, kKeep},         {"m316__*.o", 25360, kKeep},
    {"m222__*.o", 99104, kKeep},        {"m432__*.o", 30000, kKeep},
    {"m228__morph_target.o", 0, kKeep}, {"m228__*.o", 75920, kKeep},
    {"setplays.big", 18591, kOff},
};

constexpr Triskrec kFifaWc06[] = {
    {"m495__*.o", 30000, kKeep},        {"m44__*.o", 34736, kKeep},  {"m43__*.o", 29472, kKeep},
    {"m316__*.o", 25360, kKeep},        {"m222__*.o", 99104, kKeep}, {"m432__*.o", 30000, kKeep},
    {"m228__morph_target.o", 0, kKeep}, {"m228__*.o", 75920, kKeep}, {"setplays.big", 18591, kOff},
};

constexpr Triskrec kFm06[] = {
    {"player____m228__*.o", 75264, kKeep},
    {"player____m432__*.o", 30240, kKeep},
    {"net_right____model1020191531__*.o", 29280, kKeep},
    {"net_left____model1020191539__*.o", 34336, kKeep},
    {"ball____model58__*.o", 99200, kKeep},
    {"ball____model8428955078125__*.o", 25472, kKeep},
    {"setplays.big", 18591, kOff},
};

// A game's code name and title, plus its exception rows held as a pointer and count.
struct TBuiltinGame {
  std::string_view CodeName;
  std::string_view Title;
  const Triskrec* Rows;
  std::size_t RowCount;
};

// N is deduced from the array, so RowCount always equals the length of the table passed in.
template <std::size_t N>
constexpr TBuiltinGame Game(std::string_view codeName, std::string_view title,
                            const Triskrec (&rows)[N]) {
  return TBuiltinGame{codeName, title, rows, N};
}

// The game types that gametype accepts, in the order of the messages' table.
constexpr TBuiltinGame kGames[] = {
    Game("fifa2005", "FIFA 2005", kFifa2005),
    Game("fifa06", "FIFA 06", kFifa06),
    Game("fifawc06", "2006 FIFA World Cup", kFifaWc06),
    Game("wc06demo", "2006 FIFA World Cup Demo", kWc06Demo),
    Game("fm06", "FIFA Manager 06", kFm06),
    Game("uefa2005", "UEFA CL 04/05", kUefa2005),
};

// A variable's name and the expression its value is evaluated from at start-up.
struct TBuiltinVariable {
  const char* Name;
  const char* Source;
};

// Each entry is evaluated once by InitParser; registry paths are given as rootkey:path:value name.
constexpr TBuiltinVariable kVariables[] = {
    {"$dir_fifa2005$", "registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\FIFA 2005:Install Dir}"},
    {"$dir_uefa2005$",
     "registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\UEFA Champions League 2004 - 2005:Install "
     "Dir}"},
    {"$dir_tcm2005$",
     "registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\TOTAL CLUB MANAGER 2005:Install Dir}"},
    {"$mydocumentsfolder$",
     "registry{HKEY_CURRENT_USER:Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
     "Folders:Personal}"},
    {"$dir_fifa06$", "registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\FIFA 06:Install Dir}"},
    {"$dir_fm06$", "registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\FIFA Manager 06:Install Dir}"},
    {"$dir_wc06demo$",
     "registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\2006 FIFA World Cup Demo:Install Dir}"},
    {"$dir_fifawc06$",
     "registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\2006 FIFA World Cup:Install Dir}"},
};

}  // namespace

// Only the first game with this code name is searched, and its first matching row is returned.
// Example: "m228__morph_target.o" under "fifa06" gives {0, 3}, the same as no match at all.
TFatExceptionValue LookupFatException(const std::string& fileName, const std::string& codename) {
  for (const TBuiltinGame& game : kGames) {
    if (game.CodeName != codename) continue;
    for (std::size_t i = 0; i < game.RowCount; ++i) {
      const Triskrec& row = game.Rows[i];
      if (platform::MatchesMask(fileName, row.Match)) return {row.Size, row.Compression};
    }
    break;
  }
  return TFatExceptionValue{};
}

// Replaces any earlier variables with exactly the table's entries, in table order. Each value is
// evaluated from its registry expression while output is off.
void scnparser::InitParser() {
  Variables.assign(std::size(kVariables), TVariable{});
  Report(ekStage, "Initalizing parser");
  Report(ekOutputOff, "");
  for (std::size_t i = 0; i < std::size(kVariables); ++i) {
    Variables[i].Name = kVariables[i].Name;
    Variables[i].Value = EvaluateValue(kVariables[i].Source);
  }
  Report(ekOutputOn, "");
}

// The trimmed text must equal a code name exactly. An unknown name leaves GameType as it was and
// reports nothing.
void scnparser::CommandGameType(const std::string& rest) {
  const std::string codeName = Trim(rest);
  for (const TBuiltinGame& game : kGames) {
    if (game.CodeName != codeName) continue;
    GameType = codeName;
    Report(ekDetail, "Game type is set to " + std::string(game.Title));
    return;
  }
}

}  // namespace qvl
