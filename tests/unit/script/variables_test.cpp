// Variables, their expansion, value sources and the set command.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "script_fixture.h"

namespace qvl::test {
namespace {

class VariablesTest : public ScriptTest {};

TEST_F(VariablesTest, ConstantsNeverChangeAndNamesStayUnique) {
  parser_.SetVariable("$c$", "4", true);
  parser_.SetVariable("$v$", "1", false);
  parser_.SetVariable("$c$", "5", false);
  parser_.SetVariable("$v$", "2", true);  // the Constant flag of an entry never changes
  parser_.SetVariable("$v$", "3", false);
  ASSERT_EQ(parser_.Variables.size(), 2u);
  EXPECT_EQ(parser_.Variables[0].Value, "4");
  EXPECT_EQ(parser_.Variables[1].Value, "3");
  EXPECT_EQ(parser_.Variables[1].Constant, 0);
  // set cannot change a constant either, and says nothing.
  EXPECT_TRUE(Run({"set $c$, 9"}).empty());
  EXPECT_EQ(parser_.ExpandVariables("$c$"), "4");
}

TEST_F(VariablesTest, ExpansionAppliesEachEntryOnceInTableOrder) {
  parser_.SetVariable("$early$", "E", false);
  parser_.SetVariable("$a$", "[$b$|$early$|$a$]", false);
  parser_.SetVariable("$b$", "B", false);
  parser_.SetVariable("", "never", false);  // an empty name changes nothing
  // $b$ was defined after $a$, so its name in $a$'s value is expanded; $early$
  // and $a$ itself stay.
  EXPECT_EQ(parser_.ExpandVariables("x$a$y"), "x[B|$early$|$a$]y");
  EXPECT_EQ(parser_.ExpandVariables("$b$$b$$B$"), "BB$B$");  // every occurrence, with case
}

TEST_F(VariablesTest, AnExpansionLimitRefusesOnlyTextsThatWouldPassIt) {
  parser_.SetVariable("$a$", "0123456789", false);
  struct Case {
    std::size_t Limit;
    std::string Text;
    bool Refused;
  } cases[] = {
      {0, std::string(1000, 'x') + std::string(300, '$') + "$a$$a$$a$", false},  // no limit
      {32, "$a$$a$$a$", false},                                                  // 30 bytes
      {30, "$a$$a$$a$", false},   // exactly the limit
      {29, "$a$$a$$a$", true},    // one past it
      {29, "xx$a$$a$$a$", true},  // with the text around the names
      {5, "longer text", false},  // text without a name is never refused
      {5, "$a", false},
  };
  for (const Case& c : cases) {
    parser_.ExpansionLimit = c.Limit;
    if (c.Refused) {
      EXPECT_THROW(parser_.ExpandVariables(c.Text), EQuarvelError) << c.Limit << " " << c.Text;
    } else {
      EXPECT_NO_THROW(parser_.ExpandVariables(c.Text)) << c.Limit << " " << c.Text;
    }
  }
  // A loop that feeds a variable its own name stops the script with a fatal error
  // and marks it, so that nothing of what it planned runs.
  parser_.ExpansionLimit = 4096;
  Run({"set $g$, $g$$g$$g$", "again", "set $g$, $g$$g$$g$", "goto again", "trace after"});
  EXPECT_EQ(
      Texts(ekFatal),
      (std::vector<std::string>{
          "Variables expand past 4096 bytes in line \"set $g$, $g$$g$$g$\": the script stops"}));
  EXPECT_TRUE(Texts(ekTrace).empty());
  EXPECT_TRUE(parser_.ScriptRanAway);
  EXPECT_LE(parser_.Variables.back().Value.size(), 4096u);
}

TEST_F(VariablesTest, TheProgramsLimitExpansionByDefault) {
  EXPECT_EQ(scnparser().ExpansionLimit, std::size_t{16} << 20);
}

TEST_F(VariablesTest, PlainWordVariablesReplaceInsideLaterLines) {
  Run({"set game, fifa", "trace the game is in C:\\game\\data"});
  EXPECT_EQ(Texts(ekTrace), (std::vector<std::string>{"the fifa is in C:\\fifa\\data"}));
}

TEST_F(VariablesTest, ValueSources) {
  test::WriteFile(Path("file.txt"), "x");
  struct Case {
    std::string Text, Value;
    std::vector<TEvent> Events;
  } cases[] = {
      {"", "", {}},
      {"  plain text \t", "plain text", {}},
      {"string{abc}", "abc", {}},
      {"STRING{abc}", "abc", {}},
      {"String{a}{b}", "", {}},
      {"integer{ 0x1F}", "31", {}},
      {"integer{-7}", "-7", {}},
      {"integer{12a}", "0", {{ekWarning, "12a is not a valid integer"}}},
      {"integer{}", "0", {{ekWarning, " is not a valid integer"}}},
      {"exists{/}", "true", {}},
      {"exists{" + Path("file.txt") + "}", "true", {}},
      {"exists{file.txt}", "true", {}},
      {"exists{" + Path("missing") + "}", "false", {}},
      {"registry{hkey_current_user:Software\\Q:Name}",
       "",
       {{ekWarning, "HKEY_CURRENT_USER\\Software\\Q\\Name is empty"}}},
      {"registry{HKEY_CLASSES_ROOT:x:y}", "", {{ekWarning, "HKEY_CLASSES_ROOT\\x\\y is empty"}}},
      {"registry", "", {{ekWarning, "\\\\ is empty"}}},
  };
  for (const auto& c : cases) {
    events_.clear();
    EXPECT_EQ(parser_.EvaluateValue(c.Text), c.Value) << c.Text;
    EXPECT_EQ(events_, c.Events) << c.Text;
  }
}

TEST_F(VariablesTest, RegistrySourcesReadTheRegistryFile) {
  SKIP_ON_WINDOWS("the registry file stands in for the registry on Linux");
  test::WriteFile(Path("registry.reg"),
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 07]\r\n"
                  "\"Install Dir\"=\"/games/fifa 07\"\r\n"
                  "\"Version\"=dword:00000001\r\n");
  EXPECT_EQ(parser_.EvaluateValue("registry{HKEY_LOCAL_MACHINE:Software\\EA Sports\\FIFA 07:"
                                  "Install Dir}"),
            "/games/fifa 07");
  EXPECT_EQ(events_,
            (std::vector<TEvent>{{ekDetail,
                                  "HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 07\\Install Dir: "
                                  "'/games/fifa 07'"}}));
  try {
    parser_.EvaluateValue("registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\FIFA 07:Version}");
    FAIL();
  } catch (const EQuarvelError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Version'");
  }
}

TEST_F(VariablesTest, SetEvaluatesTheExpandedValueButNotTheName) {
  Run({"set $n$, 5", "set $x$, integer{$n$}",
       "set $n$$n$, y",  // the name is taken as written
       "set $q$, \"a,b\" , c", "set $e$, exists{$n$}", "trace $x$|$q$|$e$"});
  EXPECT_EQ(Texts(ekTrace), (std::vector<std::string>{"5|\"a,b\"|false"}));
  ASSERT_EQ(parser_.Variables.size(), 5u);
  EXPECT_EQ(parser_.Variables[2].Name, "$n$$n$");
}

}  // namespace
}  // namespace qvl::test
