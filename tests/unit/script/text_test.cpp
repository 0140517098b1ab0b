// The item rule, fields, brace contents, the integer conversion and line splitting.
#include "script/text.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace qvl {
namespace {

using Items = std::vector<std::string>;

// The item rule: any separator character outside quotes ends an item, and empty items are dropped.
// CR and LF also end items, and white space is skipped only at the start of an item.
TEST(ExtractItems, FollowsTheItemRule) {
  struct Case {
    std::string Text, Separators, WhiteSpace;
    Items Expected;
  } cases[] = {
      {"", ",", "", {}},
      {"a,b", ",", "", {"a", "b"}},
      {"a,,b", ",", "", {"a", "b"}},  // empty items are dropped
      {",a,", ",", "", {"a"}},
      {" a , b ", ",", "", {" a ", " b "}},        // no white space: blanks stay
      {" a , b ", ",", " ", {"a ", "b "}},         // leading white space skipped only
      {"\r\na\nb", ",", "", {"a", "b"}},           // CR and LF end items and are skipped
      {"\"a,b\",c", ",", "", {"\"a,b\"", "c"}},    // quotes keep separators and stay
      {"'x\"y,z',w", ",", "", {"'x\"y,z'", "w"}},  // the other quote is ordinary
      {"\"open,end", ",", "", {"\"open,end"}},     // an open quote runs to the end
      {"string{abc}", "{}", "\t\n\r ", {"string", "abc"}},
      {std::string("a\0b,c", 5), ",", "", {std::string("a\0b", 3), "c"}},  // NUL is ordinary
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractItems(c.Text, c.Separators, c.WhiteSpace), c.Expected) << c.Text;
}

// SplitFields always returns exactly five trimmed fields. Empty items are dropped before trimming,
// so a blank item still takes a place. Fields past the fifth are discarded.
TEST(SplitFields, TrimsAndFillsFiveFields) {
  struct Case {
    std::string Text;
    TFields Expected;
  } cases[] = {
      {"a,,b", {"a", "b", "", "", ""}},
      {" a , b , c ", {"a", "b", "c", "", ""}},
      {"a, ,b", {"a", "", "b", "", ""}},  // a blank item is kept, then trimmed empty
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5"}},
      {"x, \"a,b\"", {"x", "\"a,b\"", "", "", ""}},
      {"", {"", "", "", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitFields(c.Text, ','), c.Expected) << c.Text;
  // Any separator character works, not only the comma.
  EXPECT_EQ(SplitFields("HKEY_CURRENT_USER:Software\\X:Name", ':'),
            (TFields{"HKEY_CURRENT_USER", "Software\\X", "Name", "", ""}));
}

// The content is the trimmed second item only when splitting at braces gives exactly two items;
// "{abc}" gives one, and "string{a}x" gives three.
TEST(BraceContent, IsTheSecondOfExactlyTwoItems) {
  const std::pair<std::string, std::string> cases[] = {
      {"string{abc}", "abc"}, {"  string{ a b }  ", "a b"}, {"string{}", ""},
      {"string", ""},         {"string{a}{b}", ""},         {"string{a}x", ""},
      {"{abc}", ""},          {"string{\ta\t}", "a"},       {"integer{ 0x1F}", "0x1F"},
  };
  for (const auto& [text, content] : cases) EXPECT_EQ(BraceContent(text), content) << text;
}

// An optional sign is followed by decimal digits or hex after a $, x, X, 0x or 0X prefix. Leading
// spaces are allowed but a tab is not, and nothing may follow the digits. The range is exactly
// int32: 0x80000000 is rejected, but -0x80000000 is accepted.
TEST(IntegerConversion, AcceptsDecimalAndHexadecimal) {
  const std::pair<std::string, std::int32_t> valid[] = {
      {"0", 0},
      {"42", 42},
      {"  7", 7},
      {"+5", 5},
      {"-12", -12},
      {"007", 7},
      {"$1F", 31},
      {"x1f", 31},
      {"X1F", 31},
      {"0x1F", 31},
      {"0X1f", 31},
      {" 0x1F", 31},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0x7FFFFFFF", 2147483647},
      {"-0x80000000", INT32_MIN},
  };
  for (const auto& [text, value] : valid) {
    // The -99 start value shows that the result was written.
    std::int32_t result = -99;
    EXPECT_TRUE(TryStrToInt(text, result)) << text;
    EXPECT_EQ(result, value) << text;
  }
  const std::string invalid[] = {
      "",           " ",           "12a",        "1 ",    "\t1", "- 1",
      "0x",         "$",           "x",          "+",     "1.5", "0xG1",
      "2147483648", "-2147483649", "0x80000000", "0x1F ", "1e3", "99999999999999999999"};
  for (const auto& text : invalid) {
    std::int32_t result = -99;
    EXPECT_FALSE(TryStrToInt(text, result)) << text;
  }
}

// StrToInt raises the same conversion as an exception that quotes the text.
TEST(IntegerConversion, RaisesWithTheText) {
  try {
    StrToInt("12a");
    FAIL();
  } catch (const EQuarvelError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
}

// CRLF is one line end; CR or LF alone is one each. A final line end adds no empty line, so "a\n"
// gives one line and "\r\n" gives one empty line.
TEST(SplitLines, EndsLinesAtCrLfOrCrLf) {
  const std::pair<std::string, Items> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},  // LF then CR: two line ends
      {"\r\n", {""}},
      {std::string("x\0y\xff", 4), {std::string("x\0y\xff", 4)}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(SplitLines(text), lines);
}

// Bytes up to and including the space are removed at both ends, so NUL, tab and 0x1f go, while
// 8-bit letters stay.
TEST(Trim, RemovesControlCharactersAndBlanksOnly) {
  EXPECT_EQ(Trim(std::string("\0\t a b \x1f\r\n", 10)), "a b");
  EXPECT_EQ(Trim("\xe9t\xe9"), "\xe9t\xe9");  // 8-bit letters stay
  EXPECT_EQ(Trim("   "), "");
}

// The scan goes left to right and never rescans inserted text. An empty pattern returns the input
// unchanged.
TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlaps) {
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceAll("xax", "a", "aa"), "xaax");
  EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
}

}  // namespace
}  // namespace qvl
