/*
 * Builds the script lines for each command-line operation from its prepared operands, along with
 * the argument helpers they share. Arguments are counted from 1, with argument 1 being the switch.
 * Options of the form -name=value are matched without regard to case. The line builders only
 * assemble text; the caller runs the lines through the script parser. Which branch of
 * CreateFsLines and FixLines is compiled depends on kBuiltinGameTable.
 */
#include "app/operation_lines.h"

#include <algorithm>
#include <cctype>

#include "edition/edition.h"

namespace qvl {

std::string Arg(const TArgs& args, std::size_t i) {
  // Index 0 and any index past the end both give an empty string, so callers can read optional
  // operands without a size check; Arg(args, 1) is args[0].
  return i >= 1 && i <= args.size() ? args[i - 1] : std::string();
}

namespace {

// Whether arg is the option -name=..., the name compared without regard to case.
bool IsOption(const std::string& arg, const std::string& name) {
  // The "=" is part of the prefix, so "-backup" alone or "-backupdir=x" is not the option backup.
  const std::string prefix = "-" + name + "=";
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  // Only the prefix is lowered, so the value keeps its case; an argument shorter than the prefix
  // is a miss.
  return arg.size() >= prefix.size() && lower(arg.substr(0, prefix.size())) == lower(prefix);
}

}  // namespace

std::string GetOptionValue(const TArgs& args, const std::string& name) {
  for (const std::string& arg : args)
    if (IsOption(arg, name)) return arg.substr(name.size() + 2);
  return {};
}

bool HasOption(const TArgs& args, const std::string& name) {
  return std::any_of(args.begin(), args.end(),
                     [&name](const std::string& arg) { return IsOption(arg, name); });
}

TArgs WithoutOption(const TArgs& args, const std::string& name) {
  TArgs rest;
  for (const std::string& arg : args)
    if (!IsOption(arg, name)) rest.push_back(arg);
  return rest;
}

// Only positions 4 and 5 are checked; a "-c" anywhere else does not turn compression on.
bool CompressSwitch(const TArgs& args) { return Arg(args, 4) == "-c" || Arg(args, 5) == "-c"; }

std::string SwitchAsCommand(const std::string& switchArg) {
  std::string command = switchArg;
  std::replace(command.begin(), command.end(), ':', '|');
  return command;
}

TLines AddReplaceLines(const std::string& command, const std::string& target,
                       const std::string& src, bool compress, bool hasFs, bool isBig) {
  TLines lines;
  // With compression the mask gets "|c": command "-a|5" with source S gives "-a|5 *|c, S", and
  // without compression "-a|5 *, S".
  const std::string names = compress ? command + " *" + "|c, " + src : command + " *, " + src;
  // A target may be both a file system directory and a BIG file path, and each kind present gets
  // its own mount and line. A target that is neither gives no lines, which the caller reports as
  // nothing found.
  if (hasFs) {
    lines.push_back("mountfs " + target);
    lines.push_back("fshhashing random_only");
    lines.push_back(names);
  }
  if (isBig) {
    lines.push_back("mountbig " + target + ", big01");
    lines.push_back(names + ", big01");
  }
  return lines;
}

TLines ExtractDeleteLines(bool extract, const std::string& target, const std::string& internalName,
                          const std::string& externalName, bool hasFs, bool isBig) {
  TLines lines;
  if (hasFs) {
    lines.push_back("mountfs " + target);
    lines.push_back(extract ? "-e " + internalName + "," + externalName : "-del " + internalName);
  }
  if (isBig) {
    lines.push_back("mountbig " + target + ", big01");
    // The BIG forms name the alias big01 as the last field, matching the mountbig line above.
    lines.push_back(extract ? "-e " + internalName + "," + externalName + ",big01"
                            : "-del " + internalName + ", big01");
  }
  return lines;
}

TLines CreateFsLines(const std::string& fs, const std::string& src, const TArgs& args) {
  if constexpr (kBuiltinGameTable) {
    // The builtin edition has a fixed line set: no "|c" on the mask, and -fshhashing= and
    // -gametype= are ignored.
    return {"mountfs " + fs, "fshhashing random_only", "-a *," + src};
  } else {
    TLines lines{"mountfs " + fs};
    const std::string hashing = GetOptionValue(args, "fshhashing");
    // An absent or empty -fshhashing= falls back to random_only, the value the builtin branch
    // always writes.
    lines.push_back(hashing.empty() ? "fshhashing random_only" : "fshhashing " + hashing);
    const std::string game = GetOptionValue(args, "gametype");
    if (!game.empty()) lines.push_back("gametype " + game);
    // Unlike the builtin branch, the files are added with "|c", that is, stored compressed.
    lines.push_back("-a *|c," + src);
    return lines;
  }
}

TLines FixLines(const TArgs& args) {
  if constexpr (kBuiltinGameTable) {
    // The earlier edition reads the option with its exact spelling only.
    for (std::size_t i = 2; i <= args.size(); ++i)
      if (Arg(args, i).compare(0, 10, "-gametype=") == 0)
        return {"gametype " + Arg(args, i).substr(10)};
    // Without the option the line is still written, with an empty game name.
    return {"gametype "};
  } else {
    const std::string game = GetOptionValue(args, "gametype");
    // Without a game, no line at all is written.
    if (game.empty()) return {};
    return {"gametype " + game};
  }
}

TLines CreateBigLines(const std::string& big, const std::string& src) {
  // The source goes into the archive mounted as big01; no compression flag is used here.
  return {"mountbig " + big + ", big01", "-a *, " + src + ", big01"};
}

}  // namespace qvl
