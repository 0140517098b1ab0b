// The words of the command line: the operations, with the operands each takes,
// and the options that may stand among them. One table serves every check, so a
// new operation or option is known everywhere once it is listed here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvl {

struct TOperationWord {
  const char* Name;
  int Operands;        // the arguments after the switch that it reads
  bool ArchiveNumber;  // also written with ":N" (-a:5, -ar:12)
};

inline constexpr TOperationWord kOperationWords[] = {
    {"-undo", 1, false},       {"-depackfs", 2, false}, {"-depackbig", 2, false},
    {"-createfs", 2, false},   {"-fix", 1, false},      {"-l", 2, false},
    {"-ld", 2, false},         {"-e", 3, false},        {"-del", 2, false},
    {"-a", 2, true},           {"-r", 2, true},         {"-ar", 2, true},
    {"-createbig", 2, false},  {"-makeover", 1, false}, {"-compress", 1, false},
    {"-decompress", 1, false}, {"-fshinfo", 1, false},  {"-fshexport", 2, false},
    {"-fshimport", 2, false},  {"-backups", 1, false},
};

// Options written as a whole word (compared exactly) ...
inline constexpr const char* kFlagOptions[] = {"-c", "-strict"};
// ... and options written -name=value (the name compared without regard to case).
inline constexpr const char* kValueOptions[] = {"gametype", "fshhashing", "backup"};

// The operation a switch names (-a:5 names -a), or null.
const TOperationWord* FindOperation(const std::string& word);

// Whether an argument is one of the options above.
bool IsOption(const std::string& arg);

// Why the command line cannot run, or nothing when it can: a first word that starts
// with "-", names no file and no operation ("Unknown operation -add"), or more
// arguments after an operation than it takes (a mask the shell expanded).
// -backup=<dir> and -strict may stand anywhere and are not counted.
std::optional<std::string> CommandLineRefusal(
    const std::vector<std::string>& args,
    const std::function<bool(const std::string&)>& fileExists);

}  // namespace qvl
