/*
 * Checks a command line against the operation and option tables before anything runs.
 * FindOperation matches an operation word, also in its ":N" form, and IsOption matches the flag
 * and name=value options. CommandLineRefusal drops the options allowed anywhere, then uses both to
 * reject an unknown leading switch or arguments beyond an operation's operand count.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>

namespace qvl {
namespace {

// The length test comes first so std::equal never reads past the end of text; the unsigned char
// casts keep tolower defined for bytes above 127.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Options that are not counted among the operands wherever they stand.
bool IsRunOption(const std::string& arg) {
  return arg == "-strict" || StartsWithNoCase(arg, "-backup=");
}

}  // namespace

// "-a:5" and "-ar:12" match; "-a:" (no digits), "-a:x" and "-e:3" (an operation without
// ArchiveNumber) do not.
const TOperationWord* FindOperation(const std::string& word) {
  for (const TOperationWord& op : kOperationWords) {
    const std::string name = op.Name;
    if (word == name) return &op;
    // ":N" with a number (its range is checked where the archive is chosen).
    if (op.ArchiveNumber && word.size() > name.size() + 1 &&
        word.compare(0, name.size(), name) == 0 && word[name.size()] == ':' &&
        std::all_of(word.begin() + static_cast<std::ptrdiff_t>(name.size()) + 1, word.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; }))
      return &op;
  }
  return nullptr;
}

bool IsOption(const std::string& arg) {
  for (const char* flag : kFlagOptions)
    if (arg == flag) return true;
  for (const char* name : kValueOptions)
    if (StartsWithNoCase(arg, std::string("-") + name + "=")) return true;
  return false;
}

std::optional<std::string> CommandLineRefusal(
    const std::vector<std::string>& args,
    const std::function<bool(const std::string&)>& fileExists) {
  std::vector<std::string> words;
  for (const std::string& arg : args)
    if (!IsRunOption(arg)) words.push_back(arg);
  if (words.empty()) return std::nullopt;
  const std::string& first = words[0];
  const TOperationWord* op = FindOperation(first);
  if (op == nullptr) {
    // A word that names neither an operation nor a file is a misspelt operation
    // (-add, -replace), never a script.
    if (first.size() > 0 && first[0] == '-' && !fileExists(first))
      return "Unknown operation " + first;
    return std::nullopt;
  }
  std::vector<std::string> surplus;
  // Words past the operand count are surplus unless they are options: in "-a x.big y.fsh z.fsh",
  // -a takes 2, so z.fsh is surplus.
  for (std::size_t i = 1 + static_cast<std::size_t>(op->Operands); i < words.size(); ++i)
    if (!IsOption(words[i])) surplus.push_back(words[i]);
  if (surplus.empty()) return std::nullopt;
  // Only the first surplus word decides between an unknown option and too many operands.
  if (surplus[0].size() > 1 && surplus[0][0] == '-' && !fileExists(surplus[0]))
    return "Unknown option " + surplus[0];
  std::string names;
  for (const std::string& word : surplus) names += (names.empty() ? "" : " ") + word;
  return "Too many operands for " + first + ": " + names +
         " (nothing was done; put a file mask in quotes, as in \"*.fsh\", so that the shell "
         "does not expand it)";
}

}  // namespace qvl
