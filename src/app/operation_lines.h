// The script lines that each command-line operation writes. Pure functions:
// prepared operands in, lines out.
#pragma once

#include <string>
#include <vector>

namespace qvl {

using TArgs = std::vector<std::string>;
using TLines = std::vector<std::string>;

// Argument i, counted from 1 (the switch); empty past the last one.
std::string Arg(const TArgs& args, std::size_t i);

// The value of the option -name=value (name compared without regard to case),
// or empty when no argument carries it.
std::string GetOptionValue(const TArgs& args, const std::string& name);

// Whether any argument is the option -name=..., even with an empty value.
bool HasOption(const TArgs& args, const std::string& name);

// The arguments without every -name=... option.
TArgs WithoutOption(const TArgs& args, const std::string& name);

// "-a", "-r", "-ar": files are stored compressed when argument 4 or 5 is "-c".
bool CompressSwitch(const TArgs& args);

// The switch as a command word: every ":" becomes "|" (-a:5 gives -a|5).
std::string SwitchAsCommand(const std::string& switchArg);

// "-a", "-r", "-ar" and their ":N" forms on a file system and/or a BIG archive.
TLines AddReplaceLines(const std::string& command, const std::string& target,
                       const std::string& src, bool compress, bool hasFs, bool isBig);

// "-e" (extract) and "-del": the names are copied as typed.
TLines ExtractDeleteLines(bool extract, const std::string& target, const std::string& internalName,
                          const std::string& externalName, bool hasFs, bool isBig);

// "-createfs": the quarvel-builtin edition stores the files uncompressed and names no game.
TLines CreateFsLines(const std::string& fs, const std::string& src, const TArgs& args);

// "-fix": the game line.
TLines FixLines(const TArgs& args);

// "-createbig" with a source.
TLines CreateBigLines(const std::string& big, const std::string& src);

}  // namespace qvl
