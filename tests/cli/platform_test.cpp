// End-to-end: what the operating system provides, on Linux and on Windows: the
// console, the user's locale, file attributes, share modes between runs, the
// registry and the built-in configuration.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/archive_builder.h"
#include "support/cli_runner.h"
#include "support/fs_checker.h"

namespace qvl::test {
namespace {

using Names = std::vector<std::string>;

class PlatformTest : public ::testing::Test {
 protected:
  TRunResult Run(const std::vector<std::string>& args, bool builtin = false,
                 const std::map<std::string, std::string>& env = {}) {
    return RunProgram(ProgramPath(builtin), args, dir_.Path(), env);
  }
  TRunResult RunScript(const std::string& text, bool builtin = false,
                       const std::map<std::string, std::string>& env = {}) {
    WriteFile(dir_ / "script.qvl", text);
    return Run({"script.qvl"}, builtin, env);
  }
  // A path in the scratch directory as the program shows it (file helpers take it too).
  std::string P(const std::string& name) const { return Shown(dir_ / name); }
  static bool Printed(const TRunResult& r, const std::string& line) {
    return r.Stdout.find(line + "\n") != std::string::npos;
  }
  // Whether some whole line has the shape given: in it '9' stands for one digit,
  // '+' for one or more digits, every other character for itself.
  static bool PrintedShaped(const TRunResult& r, const std::string& shape) {
    std::istringstream lines(r.Stdout);
    for (std::string line; std::getline(lines, line);)
      if (Shaped(line, shape)) return true;
    return false;
  }
  static bool Shaped(const std::string& line, const std::string& shape) {
    std::size_t i = 0;
    const auto digit = [&line](std::size_t k) {
      return k < line.size() && std::isdigit(static_cast<unsigned char>(line[k])) != 0;
    };
    for (const char c : shape) {
      if (c == '9' || c == '+') {
        if (!digit(i)) return false;
        ++i;
        while (c == '+' && digit(i)) ++i;
      } else if (i < line.size() && line[i] == c) {
        ++i;
      } else {
        return false;
      }
    }
    return i == line.size();
  }

  // Runs like Run (Linux only), but a run that has not ended after half a minute
  // is killed and fails the test: an input that makes the program wait must
  // fail, not hang the suite. Stdout holds standard output and error together.
  TRunResult RunBounded(const std::vector<std::string>& args, bool builtin,
                        const std::map<std::string, std::string>& env) {
    const TScratchDir outputDir;
    const std::string output = outputDir / "output.txt";
    const int pid = StartProgram(ProgramPath(builtin), args, dir_.Path(), env, output);
    TRunResult r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the run did not end; killed";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.Stdout = ReadFile(output);
    return r;
  }

  TScratchDir dir_;
  TTestRegistry registry_{dir_.Path()};
};

TEST_F(PlatformTest, ConsoleBytesAreWrittenUnchanged) {
  // 8-bit text reaches the console as it stands, each line ended by the platform's
  // line break; the log ends lines with CR LF everywhere.
  const auto r = RunScript("trace caf\xe9 \x80\n");
  EXPECT_EQ(r.Status, 0);
  const std::string lineBreak = WindowsUnderTest() ? "\r\n" : "\n";
  EXPECT_NE(r.RawStdout.find("\ncaf\xe9 \x80" + lineBreak), std::string::npos) << r.RawStdout;
  EXPECT_NE(ReadFile(P("quarvel0.log")).find("\r\ncaf\xe9 \x80\r\n"), std::string::npos);
  // No text-mode translation: the banner's own CR LF are not doubled.
  EXPECT_EQ(r.RawStdout.find("\r\r"), std::string::npos);
  if (WindowsUnderTest()) {
    for (std::size_t i = 0; i < r.RawStdout.size(); ++i) {
      if (r.RawStdout[i] == '\n') {
        ASSERT_TRUE(i > 0 && r.RawStdout[i - 1] == '\r') << i;
      }
    }
  }
}

TEST_F(PlatformTest, StatisticsUseTheCommonSeparatorsByDefault) {
  const auto r = RunScript("trace x\n");
  EXPECT_TRUE(PrintedShaped(r, "EXECUTION TIME: +.99 sec")) << r.Stdout;
  EXPECT_TRUE(PrintedShaped(r, "[99/99/9999 99:99]")) << r.Stdout;
}

TEST_F(PlatformTest, StatisticsUseTheUsersLocale) {
  SKIP_ON_LINUX("the Linux program's date and time separators are fixed");
  const auto r = RunScript("trace x\n", false, {{"LC_ALL", "de_DE.UTF-8"}});
  EXPECT_TRUE(PrintedShaped(r, "EXECUTION TIME: +,99 sec")) << r.Stdout;
  EXPECT_TRUE(PrintedShaped(r, "[99.99.9999 99:99]")) << r.Stdout;
}

TEST_F(PlatformTest, AReadOnlyLogIsSkipped) {
  WriteFile(P("quarvel0.log"), "an old log, kept read-only");
  MakeReadOnly(P("quarvel0.log"));
  const auto r = RunScript("trace x\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(ReadFile(P("quarvel0.log")), "an old log, kept read-only");
  EXPECT_NE(ReadFile(P("quarvel1.log")).find("\r\nx\r\n"), std::string::npos);
}

TEST_F(PlatformTest, ExtractingOntoAReadOnlyFileReplacesIt) {
  WriteBytes(P("a.big"), BuildBig({{"x.bin", "new"}}));
  WriteFile(P("out.bin"), "old");
  MakeReadOnly(P("out.bin"));
  const auto r = RunScript("mountbig a.big, a\n-e x.bin, out.bin, a\n");
  EXPECT_EQ(r.Status, 0) << r.Stdout;
  EXPECT_EQ(ReadFile(P("out.bin")), "new");
}

TEST_F(PlatformTest, MasksFindHiddenFilesWithoutRegardToCase) {
  WriteFile(P("mods/.hidden.bin"), "h");  // hidden on both: a dot name, and on Windows the flag
  WriteFile(P("mods/UPPER.BIN"), "u");
  WriteFile(P("mods/other.txt"), "o");
  WriteFile(P("mods/dir.bin/inner.bin"), "d");  // a directory is never a match
  const auto r = RunScript("createbig new.big, n\n-a *, mods\\*.bin, n\n");
  EXPECT_EQ(r.Status, 0) << r.Stdout;
  Names names = EntryNames(HostPath(P("new.big")));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{".hidden.bin", "UPPER.BIN"}));
}

TEST_F(PlatformTest, ALogHeldByAnotherRunIsLeftAlone) {
  WriteFile(P("quarvel0.log"), "another run's log");
  {
    THeldFile otherRun(P("quarvel0.log"));
    const auto r = RunScript("trace mine\n");
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(ReadFile(P("quarvel1.log")).find("\r\nmine\r\n"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(P("quarvel0.log")), "another run's log");
}

TEST_F(PlatformTest, ATemporaryFileHeldByAnotherRunIsLeftAlone) {
  // Rewriting an archive without gaps goes through a temporary file; the first
  // name is taken by another run.
  TBytes archive = BuildBigRaw({{"a", 512, 3}, {"b", 1024, 3}}, 1280);
  Put(archive, 512, "AAA");
  Put(archive, 1024, "BBB");
  WriteBytes(P("a.big"), archive);
  WriteFile(P("~tmp"), "another run's temporary file");
  {
    THeldFile otherRun(P("~tmp"));
    const auto r = Run({"-makeover", "a.big"});
    EXPECT_EQ(r.Status, 0) << r.Stdout;
  }
  EXPECT_EQ(ReadFile(P("~tmp")), "another run's temporary file");
  EXPECT_FALSE(Exists(P("~tmp0")));
  EXPECT_LT(ReadBytes(P("a.big")).size(), archive.size());  // the gaps are gone
  EXPECT_EQ(ReadEntryData(HostPath(P("a.big")), "a"), "AAA");
  EXPECT_EQ(ReadEntryData(HostPath(P("a.big")), "b"), "BBB");
}

TEST_F(PlatformTest, RegistryRoundTripUnderTheCurrentUser) {
  registry_.Forget("HKEY_CURRENT_USER\\Software\\QuarvelTest");
  WriteFile(P("mods/more.qvl"), "trace from the mods folder\n");
  auto r = RunScript("write registry{HKEY_CURRENT_USER:Software\\QuarvelTest:Mods}, " + P("mods") +
                     "\n");
  EXPECT_EQ(r.Status, 0) << r.Stderr;
  r = RunScript(
      "set $mods$, registry{HKEY_CURRENT_USER:Software\\QuarvelTest:Mods}\n"
      "include $mods$\\more.qvl\n");
  EXPECT_TRUE(
      Printed(r, "     (HKEY_CURRENT_USER\\Software\\QuarvelTest\\Mods: '" + P("mods") + "')"))
      << r.Stdout;
  EXPECT_TRUE(Printed(r, "from the mods folder")) << r.Stdout;
}

TEST_F(PlatformTest, GameDirectoryFromTheRegistryInAScriptPath) {
  // Where the game's installer leaves it (on 64-bit Windows in the 32-bit view).
  registry_.Add("HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 07", "Install Dir", P("FIFA 07"));
  WriteFile(P("FIFA 07/mods/kit.qvl"), "trace kit script\n");
  const auto r = Run({"$dir_fifa07$\\mods\\kit.qvl"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Printed(r, "Loading " + P("FIFA 07/mods/kit.qvl"))) << r.Stdout;
  EXPECT_TRUE(Printed(r, "kit script")) << r.Stdout;
}

TEST_F(PlatformTest, ARegistryValueOfAnotherTypeEndsTheRun) {
  registry_.Add("HKEY_CURRENT_USER\\Software\\QuarvelTest", "Count", "00000007", "REG_DWORD");
  const auto r = RunScript(
      "set $c$, registry{HKEY_CURRENT_USER:Software\\QuarvelTest:Count}\n"
      "trace after\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Stderr.find("Invalid data type for 'Count'"), std::string::npos) << r.Stderr;
  EXPECT_FALSE(Printed(r, "after"));
}

TEST_F(PlatformTest, RegistryFilesThatAreNotRegularFilesCountAsUnreadable) {
  SKIP_ON_WINDOWS("a registry file and a Wine prefix are the Linux programs' registry");
  // A pipe would make an open wait for a writer, a device read for ever: each
  // reads as a file that cannot be read, and every run goes on without it.
  ASSERT_EQ(::mkfifo(P("registry.fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(P("registry.dir"));
  std::filesystem::create_directories(P("pipes/drive_c"));
  ASSERT_EQ(::mkfifo(P("pipes/system.reg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(P("pipes/user.reg").c_str(), 0600), 0);
  std::filesystem::create_directories(P("others/user.reg"));
  std::filesystem::create_symlink("/dev/zero", P("others/system.reg"));
  struct Case {
    const char* what;
    std::string registry;  // QUARVEL_REGISTRY
    std::string prefix;    // WINEPREFIX
  } cases[] = {
      {"a registry file that is a named pipe", P("registry.fifo"), P("no-prefix")},
      {"a registry file that is a device", "/dev/zero", P("no-prefix")},
      {"a registry file that is a directory", P("registry.dir"), P("no-prefix")},
      {"a prefix whose system.reg and user.reg are named pipes", P("none.reg"), P("pipes")},
      {"a prefix whose system.reg is a device, user.reg a directory", P("none.reg"), P("others")},
  };
  const std::string text(4000, 'q');
  for (const Case& c : cases) {
    for (const bool builtin : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (builtin ? " (quarvel-builtin)" : " (quarvel)"));
      WriteFile(P("a.txt"), text);
      const TRunResult r = RunBounded({"-compress", "a.txt"}, builtin,
                                      {{"QUARVEL_REGISTRY", c.registry}, {"WINEPREFIX", c.prefix}});
      EXPECT_EQ(r.Status, 0) << r.Stdout;
      EXPECT_TRUE(Printed(r, "     (Compressing a.txt)")) << r.Stdout;
      EXPECT_TRUE(Printed(r, "FATAL ERRORS: 0")) << r.Stdout;
      EXPECT_LT(ReadFile(P("a.txt")).size(), text.size());
      // A script's registry read gives nothing, as for a missing value.
      WriteFile(P("script.qvl"),
                "set $d$, registry{HKEY_LOCAL_MACHINE:SOFTWARE\\EA SPORTS\\FIFA 07:Install Dir}\n"
                "trace [$d$]\n");
      const TRunResult s = RunBounded({"script.qvl"}, builtin,
                                      {{"QUARVEL_REGISTRY", c.registry}, {"WINEPREFIX", c.prefix}});
      EXPECT_EQ(s.Status, 0) << s.Stdout;
      EXPECT_TRUE(Printed(s, "[]")) << s.Stdout;
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(P("registry.fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(PlatformTest, TheGameConfigurationComesWithTheProgram) {
  // Without a config.xml beside it, each edition knows the games on its own.
  for (const bool builtin : {false, true}) {
    const auto r = RunScript("gametype fifa06\n", builtin);
    EXPECT_TRUE(Printed(r, "     (Game type is set to FIFA 06)")) << r.Stdout;
    EXPECT_EQ(r.Stdout.find("Internal config missing"), std::string::npos);
  }
}

}  // namespace
}  // namespace qvl::test
