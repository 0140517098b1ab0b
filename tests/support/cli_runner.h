// End-to-end runner: runs a built program in a scratch directory, without a
// shell, and captures what a user sees. One suite serves both platforms: the
// program under test is a Linux program, or a Windows program run through a
// launcher such as Wine. The helpers at the end turn what a test expects of the
// Linux program into what the program under test shows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace qvl::test {

struct TRunResult {
  int Status = -1;  // exit status, or 128 + signal
  // Console output. A Windows program's console line breaks (CR LF) are given as
  // LF, so that tests compare it as they compare the Linux program's.
  std::string Stdout;
  std::string Stderr;
  std::string RawStdout;  // the bytes as written
};

// The program under test: QUARVEL_PROGRAM (or QUARVEL_BUILTIN_PROGRAM when builtin).
std::string ProgramPath(bool builtin = false);

// Runs program with args in directory dir, through QUARVEL_LAUNCHER when that is
// set. extraEnv entries are added to (or override) the environment;
// QUARVEL_REGISTRY defaults to dir/registry.reg so a test never touches the
// user's registry file, and without a launcher WINEPREFIX to a directory that
// does not exist, so the machine's Wine prefix is never read either.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir,
                      const std::map<std::string, std::string>& extraEnv = {});

// Starts program like RunProgram without waiting for it; its standard output and
// error go to outputPath (nothing when empty). Returns the process id.
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir, const std::map<std::string, std::string>& extraEnv = {},
                 const std::string& outputPath = "");
// Waits for a started program; its exit status, or 128 + signal.
int WaitProgram(int pid);

// Console text as TRunResult gives it (for expectations that hold CR LF inside a line).
std::string ConsoleText(const std::string& text);

// Registry values for the program under test. On Linux they go to the registry
// file dir/registry.reg that RunProgram names. On Windows they go to the
// launcher's registry (Wine's), in the 32-bit view that the program reads, and
// every value set and every key named with Forget is removed when the object goes.
class TTestRegistry {
 public:
  explicit TTestRegistry(std::string dir) : dir_(std::move(dir)) {}
  ~TTestRegistry();
  TTestRegistry(const TTestRegistry&) = delete;
  TTestRegistry& operator=(const TTestRegistry&) = delete;
  // Sets what a text in the .reg export format holds (on Linux it becomes the file).
  void Import(const std::string& regText);
  // Sets one value as "reg add" does: type REG_SZ (value as it stands) or
  // REG_DWORD (value in hexadecimal digits).
  void Add(const std::string& key, const std::string& name, const std::string& value,
           const std::string& type = "REG_SZ");
  // A key that the program under test writes, removed at the end (Windows).
  void Forget(const std::string& key);

 private:
  std::string dir_;
  std::string file_;                                         // Linux: the registry file's text
  std::vector<std::pair<std::string, std::string>> values_;  // key, value name
  std::vector<std::string> keys_;
};

// Holds a file as another run of the program would hold its log: opened
// exclusively (created when missing) by a helper program of the platform under
// test (QUARVEL_FILE_HOLDER, run through the launcher) until the object goes.
class THeldFile {
 public:
  explicit THeldFile(const std::string& path);
  ~THeldFile();
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;

 private:
  TRunResult Release();

  int pid_ = -1, in_ = -1, out_ = -1, err_ = -1;
};

// A text as a .reg file's string value writes it: "\" and '"' escaped.
std::string RegString(const std::string& text);

}  // namespace qvl::test
