// quarvel's game configuration: the built-in document and config.xml merged over it.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/stream.h"
#include "script_fixture.h"

namespace qvl::test {
namespace {

using Texts_ = std::vector<std::string>;

// Fixture whose parser loads the built-in game document, merges a config.xml from the scratch
// directory over it, and offers lookups into the result.
class GameConfigTest : public ScriptTest {
 protected:
  // Writes config.xml only when text is given, so the default argument checks the built-in
  // document alone. Events are cleared first, so only the loading's own events remain for the
  // checks.
  void Init(const std::string& externalConfig = "") {
    if (!externalConfig.empty()) test::WriteFile(Path("config.xml"), externalConfig);
    events_.clear();
    parser_.InitParser();
  }
  // Returns the first game whose code name matches exactly, with case, or nullptr when none does;
  // callers that dereference the result assume the game exists.
  const TGame* Game(const std::string& codeName) const {
    for (const auto& game : parser_.Games)
      if (game.CodeName == codeName) return &game;
    return nullptr;
  }
  // Expands every $name$ reference in a whole text, so one string can check several variables at
  // once.
  std::string Variable(const std::string& name) const { return parser_.ExpandVariables(name); }
};

// Wraps a body in an XML declaration and a cfg root, the shape of the external documents below.
std::string Config(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfg>" + body + "</cfg>\n";
}

TEST_F(GameConfigTest, BuiltInDocument) {
  Init();
  // Everything the loading reports is hidden between output off and output on.
  ASSERT_GE(events_.size(), 3u);
  // The stage line is the second event, after output is switched off, so even the start-up
  // announcement is hidden.
  EXPECT_EQ(events_.front(), (TEvent{ekOutputOff, ""}));
  EXPECT_EQ(events_[1], (TEvent{ekStage, "Initalizing parser"}));
  EXPECT_EQ(events_.back(), (TEvent{ekOutputOn, ""}));

  // Without an external document, both the default and the current game type come from the
  // built-in document.
  EXPECT_EQ(parser_.DefaultGame, "fifa07");
  EXPECT_EQ(parser_.GameType, "fifa07");
  Texts_ codes, titles;
  for (const auto& game : parser_.Games) {
    codes.push_back(game.CodeName);
    titles.push_back(game.Title);
  }
  // Games keep the built-in document's order; the last one has no exception rows, as the counts
  // below show.
  EXPECT_EQ(codes, (Texts_{"fifa2005", "uefa2005", "fifa06", "wc06demo", "fifawc06", "fm06",
                           "fifa07demo", "fifa07", "dummy"}));
  EXPECT_EQ(titles,
            (Texts_{"FIFA 2005", "UEFA 2005", "FIFA 06", "FIFA World Cup 06 Demo",
                    "FIFA World Cup 06", "FIFA Manager 06", "FIFA 07 Demo", "FIFA 07", "Dummy"}));

  const TGame game = parser_.GetGame();
  EXPECT_EQ(game.Title, "FIFA 07");
  EXPECT_EQ(game.RootDir, "F:\\PC\\...");
  // Each tuple is mask, size and compression in row order; the exact morph-target name comes
  // before the generic m228 mask and has size 0.
  const std::vector<std::tuple<std::string, int, int>> rows = {
      {"m495__*.o", 30000, 3},    {"m44__*.o", 34704, 3},         {"m43__*.o", 29472, 3},
      {"m316__*.o", 23840, 3},    {"m222__*.o", 97424, 3},        {"m432__*.o", 30000, 3},
      {"m723__*.o", 61888, 3},    {"m228__morph_target.o", 0, 3}, {"m228__*.o", 75920, 3},
      {"setplays.big", 23216, 0}, {"script.bin", 13782, 0}};
  ASSERT_EQ(game.FatExceptions.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(game.FatExceptions[i].Match, std::get<0>(rows[i]));
    EXPECT_EQ(game.FatExceptions[i].Size, std::get<1>(rows[i]));
    EXPECT_EQ(game.FatExceptions[i].Compression, std::get<2>(rows[i]));
  }
  const std::pair<std::string, std::size_t> rowCounts[] = {
      {"fifa2005", 7}, {"uefa2005", 10}, {"fifa06", 9},      {"wc06demo", 9},
      {"fifawc06", 9}, {"fm06", 7},      {"fifa07demo", 11}, {"dummy", 0}};
  // The current game's 11 rows are checked above, so it is left out of this table.
  for (const auto& [code, count] : rowCounts) EXPECT_EQ(Game(code)->FatExceptions.size(), count);
  // Single rows are spot-checked so each game's content is verified and not just its row count.
  EXPECT_EQ(Game("wc06demo")->FatExceptions[1].Match, "zzzm44__*.o");
  EXPECT_EQ(Game("fifawc06")->FatExceptions[1].Size, 34736);
  EXPECT_EQ(Game("uefa2005")->FatExceptions[6].Compression, 0);
  EXPECT_EQ(Game("fifa07demo")->FatExceptions[8].Match, "m723__*.o");

  // The documents folder comes first, then the five version values, then one directory variable
  // per game; the last game has none.
  Texts_ names;
  for (const auto& variable : parser_.Variables) names.push_back(variable.Name);
  EXPECT_EQ(names, (Texts_{"$mydocumentsfolder$", "$quarvel_ver_major$", "$quarvel_ver_minor$",
                           "$quarvel_ver_build$", "$quarvel_ver_date$", "$quarvel_ver_status$",
                           "$dir_fifa2005$", "$dir_uefa2005$", "$dir_fifa06$", "$dir_wc06demo$",
                           "$dir_fifawc06$", "$dir_fm06$", "$dir_fifa07demo$", "$dir_fifa07$"}));
  // One expansion checks all five version values.
  EXPECT_EQ(Variable("$quarvel_ver_major$.$quarvel_ver_minor$.$quarvel_ver_build$ "
                     "[$quarvel_ver_date$] $quarvel_ver_status$"),
            "4.9.1200 [10/15/06] BETA");
  // Index 1 is the first version value and is constant; index 13, the last game directory, is not.
  EXPECT_EQ(parser_.Variables[1].Constant, 1);
  EXPECT_EQ(parser_.Variables[13].Constant, 0);
}

// The fixture points QUARVEL_REGISTRY at this file. A game whose key is absent from it expands to
// an empty directory.
TEST_F(GameConfigTest, GameVariablesReadTheRegistryOnce) {
  test::WriteFile(Path("registry.reg"),
                  "Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 07]\n"
                  "\"Install Dir\"=\"/games/FIFA 07\"\n"
                  "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                  "Shell Folders]\n\"Personal\"=\"/home/me/Documents\"\n");
  Init();
  EXPECT_EQ(Variable("$dir_fifa07$|$mydocumentsfolder$|$dir_fifa06$"),
            "/games/FIFA 07|/home/me/Documents|");
}

// An external document holding only defaultgame changes the default and current type and leaves
// the built-in games and their rows as they were.
TEST_F(GameConfigTest, DefaultGameOfTheExternalDocument) {
  Init(Config("<defaultgame>fm06</defaultgame>"));
  EXPECT_EQ(parser_.DefaultGame, "fm06");
  EXPECT_EQ(parser_.GameType, "fm06");
  EXPECT_EQ(parser_.GetGame().Title, "FIFA Manager 06");
  EXPECT_EQ(parser_.Games.size(), 9u);
  EXPECT_EQ(Game("fifa07")->FatExceptions.size(), 11u);
}

// A game repeated in the external document merges its rows into the built-in ones. fifa06 starts
// with 9 rows: M44, setplays.big and m43 match existing masks case-insensitively and replace those
// rows in place, while new*.o and other.o are appended, giving 11.
TEST_F(GameConfigTest, ExceptionRowsMergeByMaskWithoutRegardToCase) {
  Init(
      Config("<games><game><codename>fifa06</codename><title>FIFA 06 modded</title>"
             "<filesystem><fatexceptions>"
             "<fatexception><match>M44__*.O</match><size>1</size></fatexception>"
             "<fatexception><match>new*.o</match><size>0x10</size><compression>Off</compression>"
             "</fatexception>"
             "<fatexception><match>other.o</match><compression>no</compression></fatexception>"
             "<fatexception><match>setplays.big</match><compression>on</compression></fatexception>"
             "<fatexception><match>m43__*.o</match><compression>maybe</compression></fatexception>"
             "</fatexceptions></filesystem></game></games>"));
  const TGame* game = Game("fifa06");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->Title, "FIFA 06 modded");
  ASSERT_EQ(game->FatExceptions.size(), 11u);
  const auto& rows = game->FatExceptions;
  EXPECT_EQ(rows[1].Match, "M44__*.O");  // in place, written as the new document writes it
  EXPECT_EQ(rows[1].Size, 1);
  // Compression is absent here, and the replaced row ends with 3.
  EXPECT_EQ(rows[1].Compression, 3);
  EXPECT_EQ(rows[2].Size, 0);  // m43: size absent means 0; an unknown compression keeps 3
  EXPECT_EQ(rows[2].Compression, 3);
  EXPECT_EQ(rows[8].Match, "setplays.big");
  // The text on sets compression to 1.
  EXPECT_EQ(rows[8].Compression, 1);
  EXPECT_EQ(rows[9].Match, "new*.o");
  // Sizes go through the integer conversion, so 0x10 gives 16.
  EXPECT_EQ(rows[9].Size, 16);
  // The text Off gives 0.
  EXPECT_EQ(rows[9].Compression, 0);
  EXPECT_EQ(rows[10].Match, "other.o");
  EXPECT_EQ(rows[10].Compression, 0);  // a new row with an unknown text stays 0
}

// The variable rules: a constant from the built-in document keeps its value, a nameless variable
// is skipped, and integer values go through the integer conversion. A value that fails it expands
// to empty. Float and braced string values also come out empty, and string values are trimmed.
// Variables inside a game join the global list.
TEST_F(GameConfigTest, GamesAndVariablesOfTheExternalDocument) {
  Init(
      Config("<variables>"
             "<variable><name>$quarvel_ver_build$</name><value>9999</value></variable>"
             "<variable><name>$novalue$</name></variable>"
             "<variable><name></name><value>skipped</value></variable>"
             "<variable type=\"constant\"><name>$int$</name><value type=\"integer\"> $ff</value>"
             "</variable>"
             "<variable><name>$bad$</name><value type=\"integer\">12a</value></variable>"
             "<variable><name>$odd$</name><value type=\"float\">1.5</value></variable>"
             "<variable><name>$braces$</name><value type=\"string\">a{b}c</value></variable>"
             "<variable><name>$text$</name><value type=\"string\">  spaced  </value></variable>"
             "</variables>"
             "<games>"
             "<game><codename>fifa07</codename></game>"
             "<game><codename>mine</codename><title>My Game</title><rootdir>/x</rootdir>"
             "<variables><variable><name>$dir_mine$</name><value>/games/mine</value></variable>"
             "</variables></game>"
             "<game><title>No code</title></game>"
             "</games>"));
  // The built-in 1200 survives because that variable is a constant.
  EXPECT_EQ(Variable("$quarvel_ver_build$"), "1200");
  // " $ff" is accepted because leading blanks and a $ hex prefix are allowed, giving 255; "12a"
  // fails and expands to empty.
  EXPECT_EQ(Variable("[$novalue$][$int$][$bad$][$odd$][$braces$][$text$][$dir_mine$]"),
            "[][255][0][][][spaced][/games/mine]");
  // A repeated game without its title loses the title and counts as missing.
  EXPECT_EQ(Game("fifa07")->Title, "");
  EXPECT_EQ(Game("fifa07")->RootDir, "");
  // The repeated game keeps its 11 built-in rows even though its title and root directory were
  // cleared.
  EXPECT_EQ(Game("fifa07")->FatExceptions.size(), 11u);
  EXPECT_EQ(Game("mine")->RootDir, "/x");
  // The game without a codename is stored under the empty code and found by it.
  EXPECT_EQ(Game("")->Title, "No code");
  // Two games are added to the nine built-in ones: mine and the nameless one.
  EXPECT_EQ(parser_.Games.size(), 11u);
  EXPECT_EQ(parser_.DefaultGame, "fifa07");  // the second document's default: absent, so fifa07
}

// gametype accepts only exact code names. Any other text, including a differently cased one, warns
// and falls back to the external document's default.
TEST_F(GameConfigTest, GameTypeSelectsAGameOrFallsBack) {
  Init(
      Config("<games><game><codename>mine</codename><title>My Game</title></game></games>"
             "<defaultgame>fifa06</defaultgame>"));
  Run({"gametype dummy", "gametype mine", "gametype fifa99", "gametype FIFA07"});
  EXPECT_EQ(Texts(ekDetail), (Texts_{"Game type is set to Dummy", "Game type is set to My Game"}));
  EXPECT_EQ(Texts(ekWarning),
            (Texts_{"Missing game info for 'fifa99'. Using default game type: fifa06",
                    "Missing game info for 'FIFA07'. Using default game type: fifa06"}));
  // The last command fell back, so the type ends at the default.
  EXPECT_EQ(parser_.GameType, "fifa06");
  Run({"gametype dummy"});
  EXPECT_EQ(parser_.GetGame().Title, "Dummy");
  EXPECT_TRUE(parser_.GetGame().FatExceptions.empty());
  // Assigning the field directly skips the fallback; GetGame then returns a game with an empty
  // code name.
  parser_.GameType = "none";
  EXPECT_EQ(parser_.GetGame().CodeName, "");
}

// Each case uses a fresh parser, so no state from an earlier document carries over. The message
// only has to begin with the expected text, because what follows it varies.
TEST_F(GameConfigTest, MalformedDocumentsRaise) {
  const std::pair<std::string, std::string> cases[] = {
      {"<?xml version=\"1.0\"?>\n<config>\n<games>\n</config>\n",
       "Error reading " + Path("config.xml") + " at line 4: "},
      {Config("<games><game><codename>x</codename><filesystem><fatexceptions><fatexception>"
              "<match>a</match><size>big</size></fatexception></fatexceptions></filesystem>"
              "</game></games>"),
       "'big' is not a valid integer value"},
      {"", "Error reading " + Path("config.xml")},
  };
  for (const auto& [document, message] : cases) {
    scnparser parser;
    test::WriteFile(Path("config.xml"), document);
    try {
      parser.InitParser();
      // Reaching this line means no exception was thrown; the document is printed to show which
      // case failed.
      FAIL() << document;
    } catch (const EQuarvelError& e) {
      // rfind with position 0 is a starts-with test.
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}

// LoadConfig merges from any stream under a given name. An empty defaultgame element clears both
// the default and the current game type.
TEST_F(GameConfigTest, LoadConfigMergesAnyStream) {
  parser_.GameType = "x";
  platform::TMemoryStream stream;
  const std::string text = Config("<defaultgame></defaultgame>");
  stream.Write(text.data(), text.size());
  parser_.LoadConfig(stream, "memory");
  EXPECT_EQ(parser_.DefaultGame, "");
  EXPECT_EQ(parser_.GameType, "");
}

}  // namespace
}  // namespace qvl::test
