// Scratch directories, whole-file helpers and the platform under test, for the
// unit tests (on every platform) and the end-to-end suite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::test {

// A fresh temporary directory, removed with everything in it on destruction.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::string& Path() const { return path_; }  // with a trailing delimiter
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& content);
bool Exists(const std::string& path);
bool RemoveFile(const std::string& path);  // true when it was there
// Replaces CR LF by LF (to compare log text with console text).
std::string WithoutCR(const std::string& text);

// The read-only attribute (on POSIX the owner's write permission), set by tests.
void MakeReadOnly(const std::string& path, bool readOnly = true);

// Marks a file hidden: the attribute on Windows; on Linux a file is hidden by a
// name that starts with "." and this does nothing.
void MakeHidden(const std::string& path);

// A scratch directory on another volume than the temporary directory (for
// renames that cannot be done), or "" when the machine has none.
std::string OtherVolumeDir();

// Environment variables set by tests; value null removes the variable.
void SetEnv(const std::string& name, const char* value);

// True when the Quarvel under test is the Windows one: in the Windows build of
// the unit tests, and in the end-to-end suite when it runs the Windows programs
// (QUARVEL_LAUNCHER set, or QUARVEL_PROGRAM an .exe).
bool WindowsUnderTest();

// A path as Quarvel under test shows it: with "\" as the separator on Windows,
// where the end-to-end suite's host directory tree is drive Z:.
std::string Shown(const std::string& path);
// The inverse: the path on the machine that runs the tests. The file helpers
// above take either form.
std::string HostPath(const std::string& path);
// UTF-8 text in the 8-bit encoding of Quarvel under test (on Windows the ANSI
// code page, windows-1252 in the test environment).
std::string ProgramText(const std::string& utf8);

// The working directory of the test process.
std::string WorkingDir();
void ChangeDir(const std::string& dir);

}  // namespace qvl::test

// Cases that exist on one platform only say so and why.
#define SKIP_ON_WINDOWS(why) \
  if (::qvl::test::WindowsUnderTest()) GTEST_SKIP() << "Not on Windows: " << why
#define SKIP_ON_LINUX(why) \
  if (!::qvl::test::WindowsUnderTest()) GTEST_SKIP() << "Windows only: " << why
