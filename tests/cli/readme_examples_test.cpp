// End-to-end: the examples of README.md's "What you can do" run as written, on a
// game made for them, each without a warning or an error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/cli_runner.h"
#include "support/doc_examples.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"
#include "support/fsh_builder.h"

namespace qvl::test {
namespace {

// The command lines of the first fenced block after the heading: the words after
// "quarvel" as a POSIX shell splits them ('...' and "..." group), up to the run of
// blanks before the description.
std::vector<std::vector<std::string>> ExampleLines(const std::string& readme,
                                                   const std::string& heading) {
  std::vector<std::vector<std::string>> commands;
  std::istringstream in(readme.substr(readme.find(heading)));
  std::string line;
  bool inBlock = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inBlock) break;
      inBlock = true;
      continue;
    }
    if (!inBlock || line.rfind("quarvel ", 0) != 0) continue;
    const std::vector<std::string> words = ShellWords(line.substr(8), true);
    commands.push_back(words);
  }
  return commands;
}

TEST(ReadmeExamples, WhatYouCanDoRunsAsWritten) {
  SKIP_ON_WINDOWS("the examples are written for a POSIX shell");
  std::ifstream file(std::string(QUARVEL_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream readme;
  readme << file.rdbuf();
  const auto commands = ExampleLines(readme.str(), "## What you can do");
  ASSERT_GE(commands.size(), 10u);

  TScratchDir dir;
  const auto P = [&](const std::string& name) { return Shown(dir / name); };
  BuildFileSystem(P("game/"), {{0, {{"data/cmn/fe.big", "fe"}, {"data/old.bin", "old"}}},
                               {1, {{"data/a.fsh", MakeFsh("a,0x1")}, {"data/b.fsh", "b"}}}});
  WriteFile(P("mods/kit.fsh"), MakeFsh("k,0x2"));
  WriteFile(P("mods/kits.big"), std::string(500, 'k'));
  WriteFile(P("mods/data[slash]cmn[slash]fe.big"), std::string(300, 'f'));
  // A texture of one 4 x 4 image in 8888, every pixel its own colour.
  std::vector<std::uint8_t> pixels(64);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 4);
  WriteBytes(P("art/ball.fsh"), BuildFsh({{{0x7D, ImagePayload(4, 4, 0, pixels)}}}));
  WriteFile(P("mymod/data/sceneassets/kits/kit_200_0.fsh"), MakeFsh("m,0x3"));
  WriteFile(P("mymod/data/ui/menu.txt"), "menu");
  WriteFile(P("files/one.txt"), std::string(400, '1'));
  WriteFile(P("files/two.bin"), "two");
  WriteFile(P("update.qvl"), "mountfs game\r\n-ar *, files/one.txt\r\n");
  TTestRegistry registry(dir.Path());
  registry.Import(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 07]\r\n"
      "\"Install Dir\"=\"" +
      RegString(P("game/")) + "\"\r\n");
  for (const auto& args : commands) {
    const TRunResult r = RunProgram(ProgramPath(), args, dir.Path());
    const std::string shown = ::testing::PrintToString(args);
    ExpectExampleRanCleanly(r, shown);
  }
  EXPECT_TRUE(CheckFileSystem(P("game/")).empty());
  EXPECT_TRUE(Exists(P("newgame/fifa.fat")));
  EXPECT_TRUE(Exists(P("png/ball.fsh/e000.png")));
  EXPECT_TRUE(Exists(P("png/index.html")));
  EXPECT_TRUE(Exists(P("textures/data[slash]a.fsh")) || Exists(P("textures/a.fsh")));
}

}  // namespace
}  // namespace qvl::test
