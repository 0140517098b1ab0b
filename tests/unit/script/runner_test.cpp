// The anatomy of a line, the line runner's control signals, loading script
// files and NormalizePath.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "script_fixture.h"

namespace qvl::test {
namespace {

using Texts_ = std::vector<std::string>;

// Fixture that adds a shortcut returning only the trace texts of a run.
class RunnerTest : public ScriptTest {
 protected:
  // The trace texts that a list of lines produces.
  Texts_ Traces(std::vector<std::string> lines) {
    Run(std::move(lines));
    return Texts(ekTrace);
  }
};

// Leading blanks and tabs and a trailing CR are trimmed. Lines under three characters and comments
// do nothing. The command word ends only at a space and matches with case. A "|N" suffix selects a
// big number, and an invalid one warns before the command still runs. A NUL byte passes through.
TEST_F(RunnerTest, LineAnatomy) {
  struct Case {
    std::string Line;
    std::vector<TEvent> Events;
  } cases[] = {
      {"trace hi", {{ekTrace, "hi"}}},
      {" \t trace   spaced out \r", {{ekTrace, "spaced out"}}},
      {"tr", {}},                 // shorter than 3 characters
      {"  ; trace comment", {}},  // a comment after leading blanks
      {"trace ; not a comment", {{ekTrace, "; not a comment"}}},
      {"trace\thi", {}},  // a tab does not end the command word
      {"TRACE hi", {}},   // keywords with case
      {"Trace hi", {}},
      {"traced hi", {}},
      {"endif", {}},
      {"label:", {}},
      {"break", {{ekBreak, "break"}}},
      {"break  the reason ", {{ekBreak, "the reason"}}},
      {"disablebh", {{ekDetail, ".bh files disabled"}}},
      {"disablebh whatever", {{ekDetail, ".bh files disabled"}}},
      {"trace|3 numbered", {{ekTrace, "numbered"}}},
      {"trace|x t", {{ekWarning, "Invalid big number: zdata_x.big"}, {ekTrace, "t"}}},
      {"-a|100 *,x",
       {{ekWarning, "Invalid big number: zdata_100.big"},
        {ekWarning, "No file or FS mounted for this operation"}}},
      {"-a|-1 *,x",
       {{ekWarning, "Invalid big number: zdata_-1.big"},
        {ekWarning, "No file or FS mounted for this operation"}}},
      {std::string("trace a\0b", 9), {{ekTrace, std::string("a\0b", 3)}}},
  };
  // Each case gets a fresh parser sharing the fixture's eventer, so state from one line cannot
  // affect the next.
  for (const auto& c : cases) {
    scnparser parser;
    parser.Eventer = &eventer_;
    events_.clear();
    std::vector<std::string> lines{c.Line};
    parser.RunScript(lines);
    EXPECT_EQ(events_, c.Events) << c.Line;
  }
}

// ExecuteLine returns a signal only for control words. goto expands variables in its label, else
// and break drop their argument, and if yields "true" or "false" only when there is exactly one ==
// or != operator.
TEST_F(RunnerTest, ExecuteLineSignals) {
  parser_.SetVariable("$l$", "there", false);
  using S = std::optional<TSignal>;
  EXPECT_EQ(parser_.ExecuteLine("goto $l$"), (S{{TSignalKeyword::kGoto, "there"}}));
  EXPECT_EQ(parser_.ExecuteLine("else"), (S{{TSignalKeyword::kElse, ""}}));
  EXPECT_EQ(parser_.ExecuteLine("else junk"), (S{{TSignalKeyword::kElse, ""}}));
  EXPECT_EQ(parser_.ExecuteLine("break now"), (S{{TSignalKeyword::kBreak, ""}}));
  EXPECT_EQ(parser_.ExecuteLine("if a == a"), (S{{TSignalKeyword::kIf, "true"}}));
  EXPECT_EQ(parser_.ExecuteLine("if a != a"), (S{{TSignalKeyword::kIf, "false"}}));
  EXPECT_EQ(parser_.ExecuteLine("if a = a"), S{});  // no operator: no signal
  EXPECT_EQ(parser_.ExecuteLine("if a == b == c"), S{});
  EXPECT_EQ(parser_.ExecuteLine("trace x"), S{});
}

// Both sides are evaluated before the comparison. exists{} becomes true, blanks around operands
// are trimmed, and letters compare with case. An == inside quotes shows up in the detail text as a
// single 0x02 byte, so it is not taken as the operator.
TEST_F(RunnerTest, IfComparesEvaluatedValues) {
  test::WriteFile(Path("here.txt"), "");
  for (const char* line :
       {"if exists{here.txt} == true", "if  abc  !=abc", "if \"a==b\" == x", "if A == a"})
    parser_.ExecuteLine(line);
  EXPECT_EQ(Texts(ekDetail), (Texts_{"\"true == true\" is true", "\"abc != abc\" is false",
                                     "\"\"a\x02"
                                     "b\" == x\" is false",
                                     "\"A == a\" is false"}));
}

// goto finds a line whose trimmed text equals the label, forward or backward.
TEST_F(RunnerTest, GotoJumpsForwardAndBackward) {
  EXPECT_EQ(Traces({"set $i$, 0", "goto end", "trace skipped", "  end  ", "trace after"}),
            (Texts_{"after"}));
  // A loop that ends by a break.
  EXPECT_EQ(Traces({"set $n$, a", "loop", "trace $n$", "if $n$ == aaa", "break", "endif",
                    "set $n$, $n$a", "goto loop", "trace never"}),
            (Texts_{"a", "aa", "aaa"}));
  // The first line whose trimmed text is the label wins; labels compare with case.
  EXPECT_EQ(Traces({"goto L", "L", "trace one", "goto l", "trace two", "L", "trace three"}),
            (Texts_{"one", "two", "three"}));
  // The missing label only warns; the run goes on with the next line, which is why "two" is
  // traced.
  EXPECT_EQ(Texts(ekWarning), (Texts_{"Label missing: l"}));
}

// A false if skips to its matching endif. Each skipped line containing "if " adds one nesting
// level, and each containing "endif" removes one.
TEST_F(RunnerTest, FalseIfSkipsToItsEndifAndNestedBlocksCount) {
  EXPECT_EQ(Traces({"if a == b", "trace 1", "if c == c", "trace 2", "endif", "trace 3", "endif",
                    "trace 4"}),
            (Texts_{"4"}));
  EXPECT_EQ(Traces({"if a == a", "trace 1", "if c == d", "trace 2", "endif", "trace 3", "endif"}),
            (Texts_{"1", "3"}));
  // Substring rules: any line with "if " opens a block, any with "endif" closes one.
  EXPECT_EQ(Traces({"if a == b", "trace what if it opens", "endif", "trace hidden", "endif",
                    "trace shown"}),
            (Texts_{"shown"}));
  EXPECT_EQ(Traces({"if a == b", "; endif in a comment", "trace shown"}), (Texts_{"shown"}));
  // Without an endif the rest of the list is skipped.
  EXPECT_EQ(Traces({"trace a", "if a == b", "trace b"}), (Texts_{"a"}));
  // An expression without an operator does nothing: the lines under it run.
  EXPECT_EQ(Traces({"if nothing", "trace under", "endif"}), (Texts_{"under"}));
}

// A true if skips from its else to the matching endif; a false one skips to the else and runs what
// follows it.
TEST_F(RunnerTest, ElseRunsWhenTheIfIsFalseAndIsSkippedWhenTrue) {
  const std::vector<std::string> script = {"if $v$ == yes",
                                           "trace then",
                                           "if x == x",
                                           "trace nested",
                                           "else",
                                           "trace nested else",
                                           "endif",
                                           "else",
                                           "trace else",
                                           "if y == z",
                                           "trace no",
                                           "else",
                                           "trace inner else",
                                           "endif",
                                           "endif",
                                           "trace after"};
  parser_.SetVariable("$v$", "yes", false);
  EXPECT_EQ(Traces(script), (Texts_{"then", "nested", "after"}));
  parser_.SetVariable("$v$", "no", false);
  EXPECT_EQ(Traces(script), (Texts_{"else", "inner else", "after"}));
  // else is matched by its command word: a trace that mentions it does not count.
  EXPECT_EQ(Traces({"if a == b", "trace else", "Else", "else|2 now", "trace x", "endif"}),
            (Texts_{"x"}));
}

// include runs a file's lines in place, nested includes too, and reports each file it includes.
TEST_F(RunnerTest, IncludesRunInOrderAndNest) {
  test::WriteFile(Path("a.txt"), "trace a1\ninclude b.txt\ntrace a2\n");
  test::WriteFile(Path("b.txt"), "trace b\n");
  EXPECT_EQ(Traces({"include a.txt", "trace after", "include b.txt"}),
            (Texts_{"a1", "b", "a2", "after", "b"}));
  EXPECT_EQ(Texts(ekDetail), (Texts_{"Including " + Path("a.txt"), "Including " + Path("b.txt"),
                                     "Including " + Path("b.txt")}));
  Run({"include nothere.txt"});
  // A missing file warns and the run continues.
  EXPECT_EQ(Texts(ekWarning), (Texts_{"Including failed: " + Path("nothere.txt") + " not found"}));
}

// Including a file that is already being included warns and skips that include, and the rest still
// runs. p includes q, whose include of p is refused; the later include of q at the top level then
// refuses its include of p's q.
TEST_F(RunnerTest, SelfInclusionIsRefusedAndTheRunGoesOn) {
  test::WriteFile(Path("self.txt"), "trace self\ninclude self.txt\ntrace end\n");
  test::WriteFile(Path("p.txt"), "trace p\ninclude q.txt\n");
  test::WriteFile(Path("q.txt"), "trace q\ninclude p.txt\n");
  EXPECT_EQ(Traces({"include self.txt", "include p.txt", "include q.txt"}),
            (Texts_{"self", "end", "p", "q", "q", "p"}));
  EXPECT_EQ(Texts(ekWarning), (Texts_{"Including failed: " + Path("self.txt") + " includes itself",
                                      "Including failed: " + Path("p.txt") + " includes itself",
                                      "Including failed: " + Path("q.txt") + " includes itself"}));
  // The script file itself counts as being included.
  test::WriteFile(Path("main.qvl"), "trace main\ninclude main.qvl\n");
  events_.clear();
  parser_.RunScriptFile(Path("main.qvl"));
  // The second "main" is never traced, because the script file counts as being included.
  EXPECT_EQ(Texts(ekTrace), (Texts_{"main"}));
}

// A break inside an included file ends the whole run, not just the include.
TEST_F(RunnerTest, BreakEndsTheRunIncludedLinesToo) {
  test::WriteFile(Path("inc.txt"), "trace inc\nbreak stop\ntrace inc2\n");
  EXPECT_EQ(Traces({"include inc.txt", "trace never"}), (Texts_{"inc"}));
  EXPECT_EQ(Texts(ekBreak), (Texts_{"stop"}));
}

// Include splices the file's lines into the caller's vector right after the include line,
// splitting at CRLF and at the end of the file.
TEST_F(RunnerTest, IncludedLinesGoIntoTheCallersList) {
  test::WriteFile(Path("inc.txt"), "trace x\r\ntrace y");
  std::vector<std::string> lines{"include inc.txt", "trace z"};
  parser_.RunScript(lines);
  EXPECT_EQ(lines, (Texts_{"include inc.txt", "trace x", "trace y", "trace z"}));
}

// Lines end at CR, LF or CRLF. The blank line and the comment produce no events, and 8-bit bytes
// pass through. Lines holds all six lines, these two included.
TEST_F(RunnerTest, ScriptFilesLoadWithAnyLineEnds) {
  using namespace std::string_literals;
  const std::string bytes = "trace one\rtrace two\r\ntrace three\n\n; c\xff\x00\ntrace \xe9t\xe9"s;
  test::WriteFile(Path("s.qvl"), bytes);
  events_.clear();
  parser_.RunScriptFile(Path("s.qvl"));
  EXPECT_EQ(events_, (std::vector<TEvent>{{ekStage, "Loading " + Path("s.qvl")},
                                          {ekTrace, "one"},
                                          {ekTrace, "two"},
                                          {ekTrace, "three"},
                                          {ekTrace, "\xe9t\xe9"},
                                          {ekDetail, "Script done: " + Path("s.qvl")}}));
  EXPECT_EQ(parser_.Lines.size(), 6u);
}

// An empty file reports loading and done with nothing between, and a missing file only warns.
TEST_F(RunnerTest, EmptyAndMissingScriptFiles) {
  test::WriteFile(Path("empty.qvl"), "");
  events_.clear();
  parser_.RunScriptFile(Path("empty.qvl"));
  EXPECT_EQ(events_, (std::vector<TEvent>{{ekStage, "Loading " + Path("empty.qvl")},
                                          {ekDetail, "Script done: " + Path("empty.qvl")}}));
  events_.clear();
  parser_.RunScriptFile(Path("none.qvl"));
  EXPECT_EQ(events_, (std::vector<TEvent>{{ekWarning, "File not found: " + Path("none.qvl")}}));
  events_.clear();
  // This name produces no event at all.
  parser_.RunScriptFile("~tmpscript");
  EXPECT_TRUE(events_.empty());
}

// A 10 MiB line goes through variable expansion, and two such operands go through the if
// comparison.
TEST_F(RunnerTest, HugeLinesRunAsAnyOther) {
  parser_.SetVariable("$x$", "y", false);
  std::string big(10 * 1024 * 1024, 'a');
  big[5'000'000] = '$';  // no variable name: nothing replaced
  const auto events = Run({"trace " + big + "$x$", "if " + big + " == " + big, "trace same"});
  ASSERT_EQ(Texts(ekTrace).size(), 2u);
  EXPECT_EQ(Texts(ekTrace)[0], big + "y");
  EXPECT_EQ(Texts(ekTrace)[1], "same");
}

// Relative paths become absolute under the working directory and backslashes become slashes. "."
// and ".." are resolved and wildcards are kept. A trailing slash is added for an existing
// directory, for a path written as a directory, or when the flag is true. An empty path stays
// empty either way.
TEST_F(RunnerTest, NormalizePath) {
  // sub must exist so that it is recognised as a directory.
  platform::ForceDirectories(Path("sub"));
  const std::pair<std::pair<std::string, bool>, std::string> cases[] = {
      {{"", false}, ""},
      {{"", true}, ""},
      {{"sub", false}, Path("sub/")},  // an existing directory
      {{"file", false}, Path("file")},
      {{"file", true}, Path("file/")},
      {{"new\\", false}, Path("new/")},  // written as a directory
      {{"sub\\..\\x.txt", false}, Path("x.txt")},
      {{"./sub/./", false}, Path("sub/")},
      {{"/", false}, Shown("/")},
      {{"*.txt", false}, Path("*.txt")},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(NormalizePath(input.first, input.second), expected) << input.first;
}

}  // namespace
}  // namespace qvl::test
