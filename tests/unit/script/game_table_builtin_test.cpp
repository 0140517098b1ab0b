// quarvel-builtin's compiled-in game table and the commands that depend on it.
#include <gtest/gtest.h>

#include "script/game_table.h"
#include "script_fixture.h"

namespace qvl::test {
namespace {

using Texts_ = std::vector<std::string>;

// LookupFatException returns the size and compression of the first row of the named game's
// compiled-in table whose mask matches the file name, comparing letters without case. An unknown
// game code (compared with case) or a file that matches no row gives {0, 3}.
TEST(LookupFatException, FirstMatchingRowOfTheGame) {
  struct Case {
    std::string File, Game;
    // The expected size and compression pair.
    TFatExceptionValue Expected;
  } cases[] = {
      {"m228__morph_target.o", "fifa06", {0, 3}},  // the row behind it is not tried
      {"m228__shirt_12.o", "fifa06", {75920, 3}},
      {"M228__SHIRT.O", "fifa06", {75920, 3}},  // letters without regard to case
      {"setplays.big", "fm06", {18591, 0}},
      {"setplays.big", "fifa2005", {21229, 0}},
      {"anything.o", "tcm2005", {0, 3}},  // a variable exists, but no game
      {"m44__x.o", "fifa06", {34720, 3}},
      {"m44__x.o", "fifawc06", {34736, 3}},
      {"m44__x.o", "wc06demo", {0, 3}},
      {"zzzm44__x.o", "wc06demo", {34720, 3}},
      {"player____model60abc_0.o", "uefa2005", {75440, 3}},
      {"managerfe____model896331787109375__1.o", "uefa2005", {97040, 3}},
      {"player____m432__a.o", "fm06", {30240, 3}},
      {"m44__x.o", "fifa07", {0, 3}},  // quarvel-builtin has no fifa07
      {"m44__x.o", "FIFA06", {0, 3}},
      {"unlisted.o", "fifa06", {0, 3}},
  };
  // The file and game are printed on failure, because several cases share the same file name.
  for (const auto& c : cases)
    EXPECT_EQ(LookupFatException(c.File, c.Game), c.Expected) << c.File << " " << c.Game;
}

// Same fixture, but with quarvel-builtin's parser, which keeps no Games list.
class BuiltinParserTest : public ScriptTest {};

// InitParser reports its stage before switching output off, sets eight variables, clears earlier
// ones and keeps the game type.
TEST_F(BuiltinParserTest, InitParserFillsTheEightVariables) {
  test::WriteFile(Path("registry.reg"),
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 06]\n"
                  "\"Install Dir\"=\"/games/fifa06\"\n");
  // A variable set before InitParser must not survive it; it is absent from the list below.
  parser_.SetVariable("$stale$", "x", false);
  EXPECT_EQ(parser_.GameType, "fifa06");
  parser_.InitParser();
  // The start-up line is shown; the registry messages are hidden.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_[0], (TEvent{ekStage, "Initalizing parser"}));
  EXPECT_EQ(events_[1], (TEvent{ekOutputOff, ""}));
  EXPECT_EQ(events_.back(), (TEvent{ekOutputOn, ""}));
  Texts_ names;
  for (const auto& variable : parser_.Variables) names.push_back(variable.Name);
  EXPECT_EQ(names,
            (Texts_{"$dir_fifa2005$", "$dir_uefa2005$", "$dir_tcm2005$", "$mydocumentsfolder$",
                    "$dir_fifa06$", "$dir_fm06$", "$dir_wc06demo$", "$dir_fifawc06$"}));
  // fm06 has no key in this registry file, so it expands to empty.
  EXPECT_EQ(parser_.ExpandVariables("$dir_fifa06$|$dir_fm06$"), "/games/fifa06|");
  EXPECT_EQ(parser_.GameType, "fifa06");
  EXPECT_TRUE(parser_.Games.empty());
  // No constants: set changes any variable.
  Run({"set $dir_fifa06$, /elsewhere", "trace $dir_fifa06$"});
  // The set command changed this variable, so nothing here is constant.
  EXPECT_EQ(Texts(ekTrace), (Texts_{"/elsewhere"}));
}

// Each known code sets the type and reports its title once.
TEST_F(BuiltinParserTest, GameTypeKnowsSixCodenames) {
  const std::pair<std::string, std::string> known[] = {
      {"fifa2005", "FIFA 2005"},           {"fifa06", "FIFA 06"},
      {"fifawc06", "2006 FIFA World Cup"}, {"wc06demo", "2006 FIFA World Cup Demo"},
      {"fm06", "FIFA Manager 06"},         {"uefa2005", "UEFA CL 04/05"},
  };
  for (const auto& [code, title] : known) {
    Run({"gametype " + code});
    EXPECT_EQ(events_, (std::vector<TEvent>{{ekDetail, "Game type is set to " + title}}));
    EXPECT_EQ(parser_.GameType, code);
  }
  // Only the first line reports anything. An unknown code, dummy, or a differently cased code is
  // ignored silently and leaves the type unchanged.
  Run({"gametype fm06", "gametype fifa07", "gametype dummy", "gametype FM06"});
  EXPECT_EQ(events_, (std::vector<TEvent>{{ekDetail, "Game type is set to FIFA Manager 06"}}));
  EXPECT_EQ(parser_.GameType, "fm06");
}

}  // namespace
}  // namespace qvl::test
