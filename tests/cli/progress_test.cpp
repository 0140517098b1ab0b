// End-to-end: progress of long work on standard error, shown only while that is a
// terminal and cleared at the end; standard output and the log are the same as
// without it. Both programs are run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/cli_runner.h"
#include "support/edition_test.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

struct TTerminalRun {
  int Status = -1;
  std::string Screen;  // what the terminal on standard error received
  std::string Stdout;
};

// Runs the Linux program in dir with standard error on a new terminal and standard
// output into a file, as a user who redirects the report would.
TTerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  const std::string out = dir + "/stdout.txt";
  const std::string registry = "QUARVEL_REGISTRY=" + dir + "/registry.reg";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, 1);
    ::dup2(slave, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::putenv(const_cast<char*>(registry.c_str()));
    ::putenv(const_cast<char*>("WINEPREFIX=/nonexistent-wine-prefix"));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(slave);
  TTerminalRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed its side
    run.Screen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Stdout = ReadFile(out);
  RemoveFile(out);
  return run;
}

// The report without the lines that tell the time, with "<dir>" for the scratch
// directory.
std::string Timeless(std::string report, const std::string& dir) {
  for (std::size_t at; (at = report.find(dir)) != std::string::npos;)
    report.replace(at, dir.size(), "<dir>");
  std::string kept;
  std::size_t from = 0;
  while (from < report.size()) {
    std::size_t end = report.find('\n', from);
    end = end == std::string::npos ? report.size() : end + 1;
    const std::string line = report.substr(from, end - from);
    if (line.find("EXECUTION TIME") == std::string::npos && !line.starts_with("[")) kept += line;
    from = end;
  }
  return kept;
}

struct TProgressCase {
  const char* Name;
  std::function<void(const std::string& dir)> Setup;
  std::vector<std::string> Args;
  std::vector<std::string> Shown;  // texts the terminal must have received
};

const TProgressCase kCases[] = {
    {"CompressingAMask",
     [](const std::string& dir) {
       for (int i = 0; i < 30; ++i)
         WriteFile(dir + "/c/f" + std::to_string(i) + ".txt", std::string(2000, 'a' + i % 20));
     },
     {"-compress", "c/*"},
     {"\rCompressing: 1 of 30", "\rCompressing: 30 of 30"}},
    {"UnpackingAnArchive",
     [](const std::string& dir) {
       WriteBytes(dir + "/mod.big", BuildBig({{"a.bin", std::string(100000, 'a')},
                                              {"b.bin", std::string(5000, 'b')}}));
     },
     {"-depackbig", "mod.big", "out"},
     {"\rUnpacking mod.big: 2 of 2, 0.1 of 0.1 MiB"}},
    {"RebuildingAnArchive",
     [](const std::string& dir) {
       WriteBytes(dir + "/mod.big",
                  BuildBig({{"a.bin", "a"}, {"b.bin", std::string(300000, 'b')}}));
       WriteFile(dir + "/a.bin", std::string(70000, 'A'));
     },
     {"-r", "mod.big", "a.bin"},
     {"\rRebuilding mod.big: "}},
};

class ProgressTest : public TEditionCaseTest<TProgressCase> {};

TEST_P(ProgressTest, ShownOnATerminalAndClearedLeavingTheReportAsItWas) {
  SKIP_ON_WINDOWS("the test gives the program a POSIX terminal");
  const TProgressCase& c = TestCase();
  TScratchDir plain, watched;
  c.Setup(plain.Path());
  c.Setup(watched.Path());
  const TRunResult piped = RunProgram(ProgramPath(Builtin()), c.Args, plain.Path());
  EXPECT_EQ(piped.Stderr, "");  // a pipe: nothing
  const TTerminalRun shown = RunOnTerminal(ProgramPath(Builtin()), c.Args, watched.Path());
  EXPECT_EQ(shown.Status, piped.Status);
  for (const auto& text : c.Shown)
    EXPECT_NE(shown.Screen.find(text), std::string::npos) << shown.Screen;
  // The last thing on the terminal blanks the progress line out.
  ASSERT_FALSE(shown.Screen.empty());
  const std::size_t lastReturn = shown.Screen.find_last_of('\r', shown.Screen.size() - 2);
  EXPECT_EQ(shown.Screen.back(), '\r');
  EXPECT_EQ(shown.Screen.find_first_not_of(' ', lastReturn + 1), shown.Screen.size() - 1)
      << shown.Screen;
  EXPECT_EQ(Timeless(shown.Stdout, watched.Path()), Timeless(piped.Stdout, plain.Path()));
  EXPECT_EQ(Timeless(ReadFile(watched / "quarvel0.log"), watched.Path()),
            Timeless(ReadFile(plain / "quarvel0.log"), plain.Path()));
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgressTest, EditionsAndCases(kCases),
                         EditionCaseName<TProgressCase>);

class ProgressOff : public TEditionTest {};

// Under Wine, too: a program whose standard error is a pipe shows nothing.
TEST_P(ProgressOff, NothingWhenStandardErrorIsNotATerminal) {
  for (int i = 0; i < 5; ++i)
    WriteFile(dir_ / ("c/f" + std::to_string(i) + ".txt"), std::string(3000, 'x'));
  const TRunResult r = Quarvel({"-compress", "c/*"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Stderr.find("Compressing"), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stderr.find('\r'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Editions, ProgressOff, ::testing::Values(false, true), EditionName);

}  // namespace
}  // namespace qvl::test
