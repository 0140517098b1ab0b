// End-to-end: the Linux program with a game installed under Wine. The prefix is
// made once for the suite by Wine itself ("wine reg add" as an installer would
// write the game's key); the game's file system lives in its drive C. Without
// wine the cases skip, unless QUARVEL_REQUIRE_WINE is set (tools/test-windows.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

class WinePrefixTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (WindowsUnderTest()) {
      reason_ = "the Windows program reads Wine's registry and drives itself";
      return;
    }
    const std::string wine = FindOnPath("wine"), server = FindOnPath("wineserver");
    if (wine.empty() || server.empty()) {
      reason_ = "wine is not installed (tools/setup.sh windows installs it)";
      return;
    }
    scratch_ = std::make_unique<TScratchDir>();
    // Headless, without Mono, Gecko or menu entries: only the registry is wanted.
    wineEnv_ = {
        {"WINEPREFIX", Prefix()}, {"WINEDEBUG", "-all"},
        {"WINEARCH", "win64"},    {"WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=d"},
        {"DISPLAY", ""},          {"WAYLAND_DISPLAY", ""}};
    const TRunResult r =
        RunProgram(wine,
                   {"reg", "add", "HKLM\\Software\\EA Sports\\FIFA 07", "/v", "Install Dir", "/d",
                    "C:\\Program Files\\EA Sports\\FIFA 07\\", "/reg:32"},
                   scratch_->Path(), wineEnv_);
    // The registry reaches its files when the server ends.
    RunProgram(server, {"-w"}, scratch_->Path(), wineEnv_);
    if (r.Status != 0 || !Exists(Prefix() + "/system.reg") ||
        ReadFile(Prefix() + "/system.reg").find("FIFA 07") == std::string::npos)
      reason_ = "wine could not make a prefix: " + r.Stdout + r.Stderr;
  }
  static void TearDownTestSuite() { scratch_.reset(); }

 protected:
  static std::string Prefix() { return scratch_->Path() + "prefix"; }
  static std::string DriveC() { return Prefix() + "/drive_c/"; }
  static std::string Game() { return DriveC() + "Program Files/EA Sports/FIFA 07/"; }

  void SetUp() override {
    if (!reason_.empty()) {
      if (std::getenv("QUARVEL_REQUIRE_WINE") != nullptr) FAIL() << reason_;
      GTEST_SKIP() << reason_;
    }
    std::filesystem::remove_all(Game());
    std::filesystem::remove_all(DriveC() + "Mods");
    BuildFileSystem(Game(), {{0, {{"data/a.bin", "A"}}}});
  }
  TRunResult Run(const std::vector<std::string>& args) {
    return RunProgram(ProgramPath(), args, dir_.Path(), {{"WINEPREFIX", Prefix()}});
  }

  static inline std::string reason_;
  static inline std::unique_ptr<TScratchDir> scratch_;
  static inline std::map<std::string, std::string> wineEnv_;
  TScratchDir dir_;
};

TEST_F(WinePrefixTest, InstallDirectoryComesFromThePrefixRegistry) {
  const TRunResult r = Run({"-l", "$dir_fifa07$"});
  EXPECT_EQ(r.Status, 0) << r.Stdout;
  EXPECT_NE(r.Stdout.find("data/a.bin"), std::string::npos) << r.Stdout;
  EXPECT_EQ(r.Stdout.find("Nothing found"), std::string::npos) << r.Stdout;
}

TEST_F(WinePrefixTest, WindowsScriptRunsUnchanged) {
  // Written on Windows: CR LF, drive letters, backslashes, any letter case.
  WriteFile(DriveC() + "Mods/Install.qvl",
            "mountfs C:\\PROGRAM FILES\\EA SPORTS\\FIFA 07\\\r\n"
            "-a *, C:\\MODS\\NEW.TXT\r\n"
            "include c:\\mods\\MORE.QVL\r\n");
  WriteFile(DriveC() + "Mods/More.qvl", "-a *, C:/Mods/EXTRA/*.bin\r\n");
  WriteFile(DriveC() + "Mods/new.txt", "new");
  WriteFile(DriveC() + "Mods/Extra/one.bin", "1");
  WriteFile(DriveC() + "Mods/Extra/two.BIN", "2");
  const TRunResult r = Run({"C:\\MODS\\INSTALL.QVL"});
  EXPECT_EQ(r.Status, 0) << r.Stdout;
  EXPECT_EQ(r.Stdout.find("not found"), std::string::npos) << r.Stdout;
  auto names = EntryNames(Game() + "zdata_00.big");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data/a.bin", "new.txt", "one.bin", "two.BIN"}))
      << r.Stdout;
  EXPECT_TRUE(CheckFileSystem(Game()).empty()) << r.Stdout;
  // Nothing was written beside the prefix's drive: the paths led into it.
  EXPECT_FALSE(Exists(dir_ / "C:"));
}

}  // namespace
}  // namespace qvl::test
