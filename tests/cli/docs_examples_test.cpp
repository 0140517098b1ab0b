// End-to-end: every example of the user documentation (docs/*.md and the scripts
// in docs/examples/) runs as written, read out of the files as they stand, on a
// game made for them. A fenced block whose lines start with "quarvel" (after a
// "$ " prompt or variable assignments) is a set of command lines, run in order;
// an "xml" block is a config.xml; any other block is a script, run as
// "quarvel <script>". Each runs without a fatal error and without a warning
// other than that a new folder is made. The blocks of one document share one
// world and run in the order they stand (an undo follows the run it undoes).
//
// Drive letters lead into a Wine prefix made for the test (its drives C: and
// D: are folders of the scratch directory), and the registry names the game's
// folder as an installer would: "C:\Games\FIFA 07", with its file system in
// data\.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/cli_runner.h"
#include "support/doc_examples.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

namespace fs = std::filesystem;

// Blocks that cannot run here: the document and the block's first line.
const std::map<std::pair<std::string, std::string>, std::string> kNotRun = {
    // Windows' own registry tool.
    {{"platforms.md",
      R"(reg add "HKLM\SOFTWARE\EA SPORTS\FIFA 07" /v "Install Dir" /d "D:\Games\FIFA 07" /reg:32)"},
     "a Windows command"},
    // A registry file naming folders of the author's home; the test's registry
    // stands for it.
    {{"scripting.md", "Windows Registry Editor Version 5.00"},
     "a registry file of the author's home"},
    // The form of the file commands, not a script.
    {{"scripting.md", "-a   name[|c], disk file or mask [, id]      add"}, "a syntax summary"},
    // What the program writes for a command run in the author's home.
    {{"command-line.md", "mountbig /home/me/mymod.big, big01"}, "a script of the author's home"},
    // The benchmarks: a developer's command that runs for twenty minutes.
    {{"performance.md", "make bench"}, "not a Quarvel command"},
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The world the examples run in: the installed game under the Wine prefix, a
// game file system "game" in the working directory, and the mod files the
// examples name.
void BuildWorld(const std::string& dir, TTestRegistry& registry) {
  const std::string prefix = dir + "Games/fifa-07/";
  fs::create_directories(prefix + "dosdevices");
  fs::create_directories(prefix + "drive_c");
  fs::create_directories(prefix + "drive_d");
  fs::create_directory_symlink("../drive_c", prefix + "dosdevices/c:");
  fs::create_directory_symlink("../drive_d", prefix + "dosdevices/d:");
  const std::string c = prefix + "drive_c/", d = prefix + "drive_d/";
  BuildFileSystem(c + "Games/FIFA 07/data/",
                  {{0,
                    {{"data/sceneassets/ball/ball_12.fsh", MakeFsh("ball,0x1")},
                     {"data/unused.fsh", MakeFsh("unused,0x2")}}},
                   {1,
                    {{"data/sceneassets/kits/kit_1.fsh", MakeFsh("kit1,0x3")},
                     {"data/sceneassets/kits/kit_2.fsh", MakeFsh("kit2,0x4")}}},
                   {2, {{"data/two.bin", "2"}}},
                   {3, {{"data/three.bin", "3"}}},
                   {4, {{"data/four.bin", "4"}}},
                   {5, {{"data/five.bin", std::string(700, '5')}}}});
  WriteFile(c + "mods/kits/kit_100_0.fsh", MakeFsh("k100,0x5"));
  WriteFile(c + "mods/kits/kit_101_0.fsh", MakeFsh("k101,0x6"));
  WriteFile(c + "mods/newkits/data[slash]sceneassets[slash]kits[slash]kit_1.fsh",
            MakeFsh("new1,0x7"));
  WriteFile(c + "mods/install.qvl",
            "mountfs $dir_fifa07$\\data\r\n-ar *|c, C:\\mods\\kits\\*.fsh\r\n");
  WriteFile(d + "mods/data[slash]sceneassets[slash]ball[slash]ball_12.fsh", MakeFsh("d1,0x8"));
  WriteFile(d + "mods/ball.fsh", MakeFsh("d2,0x9"));
  registry.Import(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 07]\r\n"
      "\"Install Dir\"=\"C:\\\\Games\\\\FIFA 07\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
      "Folders]\r\n"
      "\"Personal\"=\"C:\\\\Documents\"\r\n");

  BuildFileSystem(dir + "game/", {{0,
                                   {{"data/gen/a00/f00001.bin", std::string(300, 'a')},
                                    {"data/gen/a00/f00003.bin", std::string(300, 'b')},
                                    {"ball.fsh", MakeFsh("ball,0xa")}}},
                                  {1, {{"data/gen/a01/f00007.bin", std::string(300, 'c')}}},
                                  {2, {{"data/gen/a02/f00010.bin", std::string(300, 'd')}}}});
  WriteFile(dir + "data[slash]sceneassets[slash]ball[slash]ball_12.fsh", MakeFsh("cwd,0xb"));
  WriteFile(dir + "logo.fsh", MakeFsh("logo,0xc"));
  WriteFile(dir + "kits/kit_200_0.fsh", MakeFsh("k200,0xd"));
  WriteFile(dir + "mods/ball.fsh", MakeFsh("mods,0xe"));
  WriteFile(dir + "mods/new/kits.txt", std::string(400, 'k'));
  WriteFile(dir + "mods/new/third.txt", std::string(300, 't'));
  WriteFile(dir + "mods/data[slash]gen[slash]a00[slash]f00003.bin", std::string(500, 'r'));
  WriteFile(dir + "mymod.qvl", "mountfs game\r\n-ar *|c, mods\\new\\*.txt\r\n");
}

class DocsExamples : public ::testing::Test {
 protected:
  void SetUp() override { BuildWorld(dir_.Path(), registry_); }

  // Runs the program as an example's line does; env holds the line's own
  // assignments.
  TRunResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                 const std::string& where) {
    env.emplace("WINEPREFIX", dir_.Path() + "Games/fifa-07");
    env.emplace("HOME", dir_.Path());
    const TRunResult r = RunProgram(ProgramPath(), args, dir_.Path(), env);
    const std::string shown = where + ": " + ::testing::PrintToString(args);
    ExpectExampleRanCleanly(r, shown);
    return r;
  }

  // A block of command lines. A line "Backup of this run: <folder>" shows the
  // folder the command before it printed; later lines name the folder the real
  // run made instead. Under a "$ " prompt, the shown lines without figures are
  // printed as they stand.
  void RunCommands(const TDocBlock& block, const std::string& where) {
    std::string journalShown, journalMade;
    TRunResult last;
    bool prompted = false;
    for (const std::string& line : block.Lines) {
      const std::string backup = "Backup of this run: ";
      if (line.rfind(backup, 0) == 0) {
        journalShown = fs::path(line.substr(backup.size())).filename().string();
        const std::size_t at = last.Stdout.find(backup);
        ASSERT_NE(at, std::string::npos) << where << "\n" << last.Stdout;
        const std::string made =
            last.Stdout.substr(at + backup.size(), last.Stdout.find('\n', at) - at - backup.size());
        journalMade = fs::path(made).filename().string();
        continue;
      }
      std::string command = line;
      const bool prompt = command.rfind("$ ", 0) == 0;
      if (prompt) command = command.substr(2);
      std::vector<std::string> words = ShellWords(command);
      std::map<std::string, std::string> env;
      while (!words.empty() && words[0] != "quarvel" && words[0].find('=') != std::string::npos) {
        const std::size_t eq = words[0].find('=');
        std::string value = words[0].substr(eq + 1);
        if (value.rfind("~/", 0) == 0) value = dir_.Path() + value.substr(2);
        env[words[0].substr(0, eq)] = value;
        words.erase(words.begin());
      }
      if (!words.empty() && words[0] == "quarvel") {
        prompted = prompt;
        words.erase(words.begin());
        for (std::string& word : words) {
          const std::size_t at = journalShown.empty() ? std::string::npos : word.find(journalShown);
          if (at != std::string::npos) word.replace(at, journalShown.size(), journalMade);
        }
        last = Run(words, env, where);
        continue;
      }
      if (prompted && line != "..." && line.find_first_of("0123456789") == std::string::npos) {
        EXPECT_NE(last.Stdout.find(line + "\n"), std::string::npos) << where << ": " << line;
      }
    }
  }

  void RunScript(const std::vector<std::string>& lines, const std::string& name,
                 const std::string& where) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    WriteFile(dir_ / name, text);
    Run({name}, {}, where);
  }

  // A game configuration: read in a folder of its own (it would change the default
  // game of every later example), by a script that selects its game.
  void RunConfig(const TDocBlock& block, const std::string& where) {
    std::string text;
    for (const auto& line : block.Lines) text += line + "\n";
    std::string game;
    const std::size_t at = text.find("<codename>");
    if (at != std::string::npos) game = text.substr(at + 10, text.find('<', at + 10) - at - 10);
    ASSERT_FALSE(game.empty()) << where;
    const std::string folder = dir_ / "configured/";
    WriteFile(folder + "config.xml", text);
    WriteFile(folder + "script.txt", "gametype " + game + "\r\n");
    const TRunResult r = RunProgram(ProgramPath(), {"script.txt"}, folder);
    EXPECT_EQ(r.Status, 0) << where << "\n" << r.Stdout;
    EXPECT_NE(r.Stdout.find("Game type is set to"), std::string::npos) << where << "\n" << r.Stdout;
    EXPECT_EQ(r.Stdout.find("     WARNING"), std::string::npos) << where << "\n" << r.Stdout;
    EXPECT_EQ(r.Stdout.find("     FATAL"), std::string::npos) << where << "\n" << r.Stdout;
  }

  // The blocks of a Markdown document, or a whole script of docs/examples/.
  void RunDocument(const std::string& name) {
    const std::string text = ReadText(std::string(QUARVEL_SOURCE_DIR) + "/docs/" + name);
    if (fs::path(name).extension() != ".md") {
      const std::string script = fs::path(name).filename().string();
      WriteFile(dir_ / script, text);
      Run({script}, {}, name);
      ExpectGamesWhole(name);
      return;
    }
    std::set<std::string> skipped;
    int n = 0;
    for (const TDocBlock& block : FencedBlocks(text)) {
      ++n;
      const std::string where = name + ":" + std::to_string(block.FirstLine);
      if (block.Lines.empty()) continue;
      if (kNotRun.count({name, block.Lines.front()}) != 0) {
        skipped.insert(block.Lines.front());
        continue;
      }
      // Command lines: "quarvel" after a prompt and variable assignments.
      bool commands = false;
      for (const auto& line : block.Lines) {
        for (const auto& word : ShellWords(line.rfind("$ ", 0) == 0 ? line.substr(2) : line)) {
          if (word == "quarvel") commands = true;
          if (word.find('=') == std::string::npos) break;
        }
      }
      if (block.Language == "xml")
        RunConfig(block, where);
      else if (commands)
        RunCommands(block, where);
      else
        RunScript(block.Lines, "example-" + std::to_string(n) + ".qvl", where);
    }
    ExpectGamesWhole(name);
    // An entry of the list that no block matches any longer would hide nothing.
    for (const auto& [key, why] : kNotRun)
      if (key.first == name) {
        EXPECT_EQ(skipped.count(key.second), 1u) << name << " has no block " << key.second;
      }
  }

  // Whatever the examples changed, each game's fifa.fat and archives agree.
  void ExpectGamesWhole(const std::string& name) {
    for (const std::string& game :
         {dir_ / "game/", dir_ / "Games/fifa-07/drive_c/Games/FIFA 07/data/"})
      EXPECT_EQ(CheckFileSystem(game), std::vector<std::string>{}) << name << ": " << game;
  }

  TScratchDir dir_;
  TTestRegistry registry_{dir_.Path()};
};

// Every document of docs/ and every script of docs/examples/, by its name there.
std::vector<std::string> Documents() {
  std::vector<std::string> names;
  const std::string docs = std::string(QUARVEL_SOURCE_DIR) + "/docs/";
  for (const char* folder : {"", "examples/"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(docs + folder, ec))
      if (entry.is_regular_file()) names.push_back(folder + entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DocsExamplesTest : public DocsExamples, public ::testing::WithParamInterface<std::string> {};

TEST_P(DocsExamplesTest, RunAsWritten) {
  SKIP_ON_WINDOWS("the examples are written for a POSIX shell, drive letters for a Wine prefix");
  RunDocument(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsExamplesTest, ::testing::ValuesIn(Documents()),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(DocsExamplesList, EveryDocumentIsRun) {
  const std::vector<std::string> names = Documents();
  for (const char* name :
       {"command-line.md", "scripting.md", "platforms.md", "examples/update-kits.qvl"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

}  // namespace
}  // namespace qvl::test
