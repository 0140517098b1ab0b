// Text helpers of the script language: trimming, the item rule that splits
// argument lists, brace contents and the integer conversion. Shared by the
// interpreter and the game configuration.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvl {

// Removes blanks and control characters (every byte up to and including the
// blank) from both ends.
std::string Trim(std::string_view text);
std::string_view TrimView(std::string_view text);

// ASCII case conversion, as the Windows RTL's UpperCase/LowerCase.
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Splits text into items: leading white space (and CR, LF) is skipped, an item
// ends at a separator, CR, LF or the end; quoted stretches ('...' or "...") keep
// separators and their quotes; empty items are dropped.
std::vector<std::string> ExtractItems(std::string_view text, std::string_view separators,
                                      std::string_view whiteSpace);

// The first five items of text split at separator, each trimmed; missing ones
// are empty.
using TFields = std::array<std::string, 5>;
TFields SplitFields(std::string_view text, char separator);

// The text between "{" and "}" of a value source such as string{abc}; empty
// unless the text splits into exactly two items at the braces.
std::string BraceContent(std::string_view text);

// Optional blanks, an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x" or "0x". Anything else, or a value outside the signed 32-bit
// range, fails.
bool TryStrToInt(std::string_view text, std::int32_t& value);
// As TryStrToInt; raises "'<text>' is not a valid integer value" on failure.
std::int32_t StrToInt(const std::string& text);

// Splits a text into lines; a line ends at CR, at LF or at CR LF, and a final
// line break does not start another line.
std::vector<std::string> SplitLines(std::string_view text);

// Replaces every occurrence of from (not empty) by to, left to right, without overlaps.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace qvl
