// Variables, their expansion, value sources and the set command.
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "script/parser.h"
#include "script/text.h"

namespace qvl {

// Names match exactly and case-sensitively. A constant keeps its value with no report, and a new
// name is appended, so it expands after every earlier entry.
void scnparser::SetVariable(const std::string& name, const std::string& value, bool constant) {
  for (TVariable& variable : Variables) {
    if (variable.Name != name) continue;
    if (variable.Constant == 0) variable.Value = value;
    return;
  }
  Variables.push_back(TVariable{name, value, static_cast<std::uint8_t>(constant ? 1 : 0)});
}

std::string scnparser::ExpandVariables(const std::string& text) const {
  // Each entry once, in table order, on the text as the earlier entries left it.
  std::string result = text;
  // Because of this order, a value that holds a later variable's name is expanded again by that
  // later entry, but never by an earlier one.
  for (const TVariable& variable : Variables) {
    if (variable.Name.empty() || result.find(variable.Name) == std::string::npos) continue;
    // The final length is counted before ReplaceAll builds the result, using the same
    // non-overlapping left-to-right matches, so an oversized text is never allocated: "XX" with X
    // set to "XXX" would come to 6 bytes.
    if (ExpansionLimit != 0) {
      std::size_t count = 0;
      for (std::size_t at = result.find(variable.Name); at != std::string::npos;
           at = result.find(variable.Name, at + variable.Name.size()))
        ++count;
      if ((result.size() - count * variable.Name.size()) + count * variable.Value.size() >
          ExpansionLimit)
        throw EExpansionTooLong("Variables expand past " + std::to_string(ExpansionLimit) +
                                " bytes");
    }
    result = ReplaceAll(result, variable.Name, variable.Value);
  }
  return result;
}

std::string scnparser::EvaluateValue(const std::string& text) {
  if (text.empty()) return std::string();
  const std::string trimmed = Trim(text);
  // Prefixes are tested case-insensitively on the trimmed text, so any value that merely starts
  // with one of these words is taken as that source, and its text outside the braces is lost.
  if (StartsWithNoCase(trimmed, "registry")) {
    const TFields fields = SplitFields(BraceContent(trimmed), ':');
    const std::string root = UpperCase(fields[0]);
    const std::string& path = fields[1];
    const std::string& name = fields[2];
    std::string value;
    // Roots other than these two are not read; the value stays empty and only the warning below
    // reports it.
    if (root == "HKEY_LOCAL_MACHINE" || root == "HKEY_CURRENT_USER")
      value = platform::RegistryReadString(root, path, name);
    const std::string where = root + "\\" + path + "\\" + name;
    if (value.empty()) {
      Report(ekWarning, where + " is empty");
    } else {
      Report(ekDetail, where + ": '" + value + "'");
    }
    return value;
  }
  if (StartsWithNoCase(trimmed, "string")) return BraceContent(trimmed);
  if (StartsWithNoCase(trimmed, "integer")) {
    const std::string content = BraceContent(trimmed);
    std::int32_t number = 0;
    // An invalid number is reported and yields "0"; hexadecimal content such as "$1F" comes back
    // as "31".
    if (!TryStrToInt(content, number)) {
      Report(ekWarning, content + " is not a valid integer");
      number = 0;
    }
    return std::to_string(number);
  }
  if (StartsWithNoCase(trimmed, "exists"))
    return platform::PathExists(BraceContent(trimmed)) ? "true" : "false";
  return trimmed;
}

void scnparser::CommandSet(const std::string& rest) {
  // The name is taken as written; only the value is expanded.
  const TFields fields = SplitFields(rest, ',');
  // Fields past the second are ignored. An EExpansionTooLong from ExpandVariables leaves the
  // variable unchanged.
  SetVariable(fields[0], EvaluateValue(ExpandVariables(fields[1])), false);
}

}  // namespace qvl
