/*
 * Byte-level text routines that the interpreter and the game configuration build on: trimming,
 * ASCII case folding, a quote-aware item splitter with its two users, a strict 32-bit integer
 * parser with a throwing wrapper, line splitting and non-overlapping replacement. ExtractItems
 * does the splitting for the rest: SplitFields calls it with no white space and trims each item
 * afterwards, while BraceContent trims the text first and uses the braces as separators. No
 * function keeps state between calls.
 */
#include "script/text.h"

#include <cctype>
#include <limits>

#include "platform/errors.h"

namespace qvl {
namespace {

// Every byte up to and including the blank counts, so tab, CR, LF and NUL are trimmed; the
// unsigned cast keeps bytes of 0x80 and above from counting.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string_view TrimView(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  // An all-blank text leaves first equal to last and gives an empty view.
  return text.substr(first, last - first);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The unsigned char cast keeps bytes above 0x7F valid arguments for std::tolower.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::vector<std::string> ExtractItems(std::string_view text, std::string_view separators,
                                      std::string_view whiteSpace) {
  std::vector<std::string> items;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && (text[i] == '\r' || text[i] == '\n' ||
                     whiteSpace.find(text[i]) != std::string_view::npos))
      ++i;
    // Only white space before an item is skipped, so blanks before a separator stay in the item.
    const std::size_t head = i;
    char quote = 0;
    while (i < n) {
      const char c = text[i];
      // Inside quotes every byte belongs to the item, separators and line breaks included, until
      // the same quote character closes it; an unclosed quote runs to the end of the text.
      if (quote != 0) {
        if (c == quote) quote = 0;
        ++i;
        continue;
      }
      if (c == '\r' || c == '\n' || separators.find(c) != std::string_view::npos) break;
      if (c == '\'' || c == '"') quote = c;
      ++i;
    }
    // Empty items are dropped: with the separator ',' the text "a,,b" gives only "a" and "b".
    if (i > head) items.emplace_back(text.substr(head, i - head));
    ++i;  // past the separator (or the end)
  }
  return items;
}

TFields SplitFields(std::string_view text, char separator) {
  TFields fields;
  const auto items = ExtractItems(text, std::string_view(&separator, 1), {});
  // Because empty items vanish, later values move forward: "a,,b" puts a in field 0 and b in field
  // 1, and items past the fifth are ignored.
  for (std::size_t i = 0; i < items.size() && i < fields.size(); ++i) fields[i] = Trim(items[i]);
  return fields;
}

std::string BraceContent(std::string_view text) {
  // For "string{ abc }" the items are "string" and " abc ", which gives "abc"; "string{}" yields
  // one item and so an empty result, as does text with a second pair of braces.
  const auto items = ExtractItems(TrimView(text), "{}", "\t\n\r ");
  return items.size() == 2 ? Trim(items[1]) : std::string();
}

bool TryStrToInt(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  // The sign comes before any hexadecimal prefix, so "-$1F" gives -31 while "$-1F" fails.
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it fails, and so does an empty text; trailing blanks are
  // not skipped, so "5 " fails as well.
  if (i >= n) return false;
  // The magnitude may reach 2^31 for the most negative value.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checking after every digit keeps the magnitude at most 2^31 before the next multiply, so it
    // cannot overflow 64 bits; "2147483648" fails while "-2147483648" passes.
    if (magnitude > limit) return false;
  }
  // Negating in 64 bits first lets a magnitude of 2^31 become the most negative 32-bit value.
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return true;
}

std::int32_t StrToInt(const std::string& text) {
  std::int32_t value = 0;
  if (!TryStrToInt(text, value))
    throw EQuarvelError("'" + text + "' is not a valid integer value", "EConvertError");
  return value;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::size_t n = text.size();
  while (start < n) {
    std::size_t end = start;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    lines.emplace_back(text.substr(start, end - start));
    // CR and LF are each consumed at most once, so "a\r\n\nb" gives "a", "" and "b".
    if (end < n && text[end] == '\r') ++end;
    if (end < n && text[end] == '\n') ++end;
    start = end;
  }
  return lines;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  if (from.empty()) return std::string(text);
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    result.append(text.substr(start, at - start));
    result.append(to);
    start = at + from.size();
  }
  // start stays 0 only when nothing matched, because a match moves it at least from.size() past 0;
  // the text then comes back unchanged. For example, "aaa" with "aa" replaced by "b" gives "ba".
  if (start == 0) return std::string(text);
  result.append(text.substr(start));
  return result;
}

}  // namespace qvl
