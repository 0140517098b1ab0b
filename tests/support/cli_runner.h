// End-to-end runner: runs a built program in a scratch directory, without a
// shell, and captures what a user sees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvl::test {

struct TRunResult {
  int Status = -1;  // exit status, or 128 + signal
  std::string Stdout;
  std::string Stderr;
};

// The program under test: QUARVEL_PROGRAM (or QUARVEL_BUILTIN_PROGRAM when builtin).
std::string ProgramPath(bool builtin = false);

// Runs program with args in directory dir. extraEnv entries are added to (or
// override) the environment; QUARVEL_REGISTRY defaults to dir/registry.reg so a
// test never touches the user's registry file.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::map<std::string, std::string>& extraEnv = {});

// Starts program like RunProgram without waiting for it; its standard output and
// error go to outputPath (nothing when empty). Returns the process id.
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir, const std::map<std::string, std::string>& extraEnv = {},
                 const std::string& outputPath = "");
// Waits for a started program; its exit status, or 128 + signal.
int WaitProgram(int pid);

// A fresh temporary directory, removed with everything in it on destruction.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::string& Path() const { return path_; }  // with a trailing "/"
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& content);
bool Exists(const std::string& path);
// Replaces CR LF by LF (to compare log text with console text).
std::string WithoutCR(const std::string& text);

}  // namespace qvl::test
