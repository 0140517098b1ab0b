// End-to-end: scripts run through the built programs.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/cli_runner.h"

namespace qvl::test {
namespace {

using Lines = std::vector<std::string>;

// registry_ is initialised from dir_, so it must stay declared after dir_; members are built in
// declaration order, and swapping them would hand it an unbuilt path.
class ScriptCliTest : public ::testing::Test {
 protected:
  // Runs in the scratch directory; builtin picks quarvel-builtin over quarvel.
  TRunResult Quarvel(const std::vector<std::string>& args, bool builtin = false) {
    return RunProgram(ProgramPath(builtin), args, dir_.Path());
  }
  // Writes the script and runs it as the only argument.
  TRunResult RunScript(const std::string& text, bool builtin = false) {
    // The script is always script.qvl and is overwritten on each call, which keeps Loading() and
    // Done() right for every run.
    WriteFile(dir_ / "script.qvl", text);
    return Quarvel({"script.qvl"}, builtin);
  }
  // A path in the scratch directory as the program shows it (file helpers take it too).
  std::string P(const std::string& name) const { return Shown(dir_ / name); }
  std::string Log() const { return ReadFile(dir_ / "quarvel0.log"); }

  // The lines printed between the banner (and, for quarvel-builtin, its start-up
  // line) and the statistics block.
  static Lines Body(const std::string& out) {
    // The banner ends with a blank line in console text, and the body starts right after it.
    const std::string afterBanner = ConsoleText("\r\n\r\n\n");
    std::size_t start = out.find(afterBanner);
    EXPECT_NE(start, std::string::npos) << out;
    start += afterBanner.size();
    // quarvel-builtin prints "Initalizing parser" (18 characters plus the newline, 19 in all),
    // spelled as the program prints it, and it is skipped.
    if (out.compare(start, 19, "Initalizing parser\n") == 0) start += 19;
    // The search includes the newline before "Statisics", so the body's last line ends exactly at
    // end.
    const std::size_t end = out.find("\nStatisics \n", start);
    EXPECT_NE(end, std::string::npos) << out;
    Lines lines;
    std::size_t at = start;
    // Each line is cut at the next '\n'; since end sits on a '\n', the loop stops there. When
    // start equals end, the result is empty.
    while (at < end) {
      const std::size_t next = out.find('\n', at);
      lines.push_back(out.substr(at, next - at));
      at = next + 1;
    }
    return lines;
  }
  // If no count is found, "?" is returned, so a comparison against any number fails visibly.
  static std::string Warnings(const std::string& out) {
    const auto at = out.find("WARNINGS: ");
    return at == std::string::npos ? "?" : out.substr(at + 10, out.find('\n', at) - at - 10);
  }
  std::string Loading() const { return "Loading " + P("script.qvl"); }
  std::string Done() const { return "     (Script done: " + P("script.qvl") + ")"; }

  TScratchDir dir_;
  TTestRegistry registry_{dir_.Path()};
};

// The expected body shows that comments (with or without leading blanks), "tr", a command followed
// by a tab, capitalised commands and unknown words are all passed over without a warning.
// Surrounding blanks are trimmed, a bare break prints "break", and nothing after it runs.
TEST_F(ScriptCliTest, LineAnatomy) {
  const auto r = RunScript(
      "tr\r\n"
      "; trace a comment\r\n"
      "   ;trace another\r\n"
      "trace\tafter a tab\r\n"
      "TRACE capitals\r\n"
      "fshhashing group_random_only\r\n"
      "fshhashing GROUP_RANDOM_ONLY\r\n"
      "  trace   shown  \r\n"
      "unknown words\r\n"
      "break\r\n"
      "trace not shown\r\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "shown", "break", Done()}));
  EXPECT_EQ(Warnings(r.Stdout), "0");
  // The log holds the same text as standard output, apart from carriage returns.
  EXPECT_EQ(WithoutCR(Log()), WithoutCR(r.Stdout));
}

// n starts as "x". The first goto skips ahead to start, which jumps back to loop; each round
// appends an x until "xxx == xxx" holds and "break done" prints "done". The last two lines are
// never reached.
TEST_F(ScriptCliTest, GotoForwardsAndBackwardsUntilBreak) {
  const auto r = RunScript(
      "set $n$, x\n"
      "goto start\n"
      "trace skipped\n"
      "loop\n"
      "trace round $n$\n"
      "if $n$ == xxx\n"
      "break done\n"
      "endif\n"
      "set $n$, $n$x\n"
      "start\n"
      "goto loop\n"
      "trace never\n"
      "goto nowhere\n");
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "round x", "     (\"x == xxx\" is false)", "round xx",
                                   "     (\"xx == xxx\" is false)", "round xxx",
                                   "     (\"xxx == xxx\" is true)", "done", Done()}));
}

// A missing label costs one warning, and the run goes on with the line after the goto.
TEST_F(ScriptCliTest, MissingLabelWarnsAndGoesOn) {
  const auto r = RunScript("goto end\ntrace next\n");
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "     WARNING Label missing: end", "next", Done()}));
  EXPECT_EQ(Warnings(r.Stdout), "1");
}

// exists{marker} becomes "false" or "true", and the comparison is traced with its value. The first
// run has no marker, so the else branch runs with its nested true test; the second run creates the
// marker and takes the outer branch.
TEST_F(ScriptCliTest, IfBlocksNestAndElseWorksBothWays) {
  const std::string script =
      "if exists{marker} == true\n"
      "  trace marker present\n"
      "  if a != a\n"
      "    trace never\n"
      "  endif\n"
      "else\n"
      "  trace marker absent\n"
      "  if b == b\n"
      "    trace nested true\n"
      "  else\n"
      "    trace nested else\n"
      "  endif\n"
      "endif\n"
      "trace end\n";
  auto r = RunScript(script);
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "     (\"false == true\" is false)", "marker absent",
                                   "     (\"b == b\" is true)", "nested true", "end", Done()}));
  WriteFile(P("marker"), "");
  r = RunScript(script);
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "     (\"true == true\" is true)", "marker present",
                                   "     (\"a != a\" is false)", "end", Done()}));
}

// first.txt includes second.txt, which tries to include script.qvl; since that is still running,
// it is refused as including itself, and so is first.txt's include of itself. The paths use
// backslashes, second.txt ends its lines with lone CRs, and a missing include only warns, so the
// status stays 0.
TEST_F(ScriptCliTest, IncludesRunInPlaceAndSelfInclusionIsRefused) {
  WriteFile(P("inc/first.txt"), "trace first\r\ninclude inc\\second.txt\r\ninclude inc\\first.txt");
  WriteFile(P("inc/second.txt"), "trace second\rinclude script.qvl\r");
  const auto r = RunScript("trace before\ninclude inc/first.txt\ntrace after\ninclude nothere\n");
  EXPECT_EQ(
      Body(r.Stdout),
      (Lines{Loading(), "before", "     (Including " + P("inc/first.txt") + ")", "first",
             "     (Including " + P("inc/second.txt") + ")", "second",
             "     WARNING Including failed: " + P("script.qvl") + " includes itself",
             "     WARNING Including failed: " + P("inc/first.txt") + " includes itself", "after",
             "     WARNING Including failed: " + P("nothere") + " not found", Done()}));
  EXPECT_EQ(r.Status, 0);
}

// The expected line shows that setting $quarvel_ver_major$ leaves it at 4. " 0x1F" gives 31; "12a"
// warns and gives 0; STRING{} matches regardless of case and is trimmed; the registry lookup
// ignores case and echoes what it found; a missing value warns and is empty; a quoted value keeps
// its quotes and comma. That makes two warnings.
TEST_F(ScriptCliTest, SetWithEachValueSource) {
  registry_.Import(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mods]\r\n\"Dir\"=\"/mods\"\r\n");
  const auto r = RunScript(
      "set $quarvel_ver_major$, 7\n"
      "set $hex$, integer{ 0x1F}\n"
      "set $bad$, integer{12a}\n"
      "set $str$, STRING{ some text }\n"
      "set $yes$, exists{script.qvl}\n"
      "set $reg$, registry{hkey_local_machine:Software\\mods:dir}\n"
      "set $none$, registry{HKEY_LOCAL_MACHINE:Software\\mods:nothing}\n"
      "set $plain$, \"a, b\"\n"
      "trace $quarvel_ver_major$|$hex$|$bad$|$str$|$yes$|$reg$|$none$|$plain$\n");
  EXPECT_EQ(Body(r.Stdout),
            (Lines{Loading(), "     WARNING 12a is not a valid integer",
                   "     (HKEY_LOCAL_MACHINE\\Software\\mods\\dir: '/mods')",
                   "     WARNING HKEY_LOCAL_MACHINE\\Software\\mods\\nothing is empty",
                   "4|31|0|some text|true|/mods||\"a, b\"", Done()}));
  EXPECT_EQ(Warnings(r.Stdout), "2");
}

// Forget removes any key from earlier setup. On Linux the registry lives in registry.reg, and
// after the run it holds only the Install Dir value.
TEST_F(ScriptCliTest, RegistryWriteIsReadBackInTheNextRun) {
  registry_.Forget("HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 07");
  auto r = RunScript(
      "set $dir$, " + P("games/FIFA 07") +
      "\n"
      "write registry{HKEY_LOCAL_MACHINE:Software\\EA Sports\\FIFA 07:Install Dir}, $dir$\n"
      "write Registry{HKEY_LOCAL_MACHINE:Software\\EA Sports\\FIFA 07:Other}, x\n");
  EXPECT_EQ(r.Status, 0);
  if (!WindowsUnderTest()) {
    EXPECT_EQ(ReadFile(P("registry.reg")),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 07]\r\n"
              "\"Install Dir\"=\"" +
                  P("games/FIFA 07") + "\"\r\n");
  }
  // The game's variable is read from the registry at start-up.
  r = RunScript("trace $dir_fifa07$\nmkdir $dir_fifa07$\\data\n");
  // The second run reads $dir_fifa07$ from the value written by the first run, and mkdir accepts
  // the backslash path.
  EXPECT_EQ(Body(r.Stdout),
            (Lines{Loading(), P("games/FIFA 07"),
                   "     (" + P("games/FIFA 07/data/") + " successfully created)", Done()}));
}

TEST_F(ScriptCliTest, RegistryWriteFailureEndsTheRun) {
  // On Linux a registry file that cannot be written; on Windows a key name longer
  // than the registry allows.
  WriteFile(P("registry.reg"), "Windows Registry Editor Version 5.00\r\n");
  MakeReadOnly(P("registry.reg"));
  const std::string key = WindowsUnderTest() ? std::string(300, 'k') : "Q";
  const auto r = RunScript("trace before\nwrite registry{HKEY_CURRENT_USER:Software\\" + key +
                           ":N}, v\ntrace after\n");
  // A failed registry write ends the run with status 1 and an error on standard error. Nothing
  // after it is printed, the log has no statistics block, and the file is unchanged.
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Stderr.find("Failed to set data for 'N'"), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stdout.find("after"), std::string::npos);
  EXPECT_EQ(Log().find("Statisics"), std::string::npos);
  EXPECT_EQ(ReadFile(P("registry.reg")), "Windows Registry Editor Version 5.00\r\n");
}

// a.big exists but is empty, so createbig refuses it. Once it is mounted as b3, a second mount
// under b4 and a reuse of the id b3 are both refused. The -a lines fail on an unknown id and on a
// missing file, giving seven warnings in all.
TEST_F(ScriptCliTest, MountRefusals) {
  WriteFile(P("a.big"), "");
  const auto r = RunScript(
      "mountfs fs\n"
      "mountfs other\n"
      "mountbig missing.big, b1\n"
      "createbig a.big, b2\n"
      "mountbig a.big, b3\n"
      "mountbig a.big, b4\n"
      "createbig new.big, b3\n"
      "-a x, a.big, b9\n"
      "-a x, none.dat\n");
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "     WARNING FS already mounted",
                                   "     WARNING " + P("missing.big") + " not found",
                                   "     WARNING " + P("a.big") + " already exists",
                                   "     WARNING " + P("a.big") + " was mounted earlier as b3",
                                   "     WARNING BigID 'b3' was used earlier for " + P("a.big"),
                                   "     WARNING Invalid ID: b9",
                                   "     WARNING File not found: " + P("none.dat"), Done()}));
  EXPECT_EQ(Warnings(r.Stdout), "7");
}

// Once tasks are planned, the "Script done" line is never printed. The first -a has nothing
// mounted and warns. A mounted FS folder that does not exist is never created.
TEST_F(ScriptCliTest, PlannedTasksReplaceTheScriptDoneLine) {
  WriteFile(P("in/a.fsh"), "x");
  const auto r = RunScript("-a *, in\\a.fsh\nmountfs fs\n-a *|c, in\\*.fsh\n");
  const Lines body = Body(r.Stdout);
  ASSERT_GE(body.size(), 3u);
  EXPECT_EQ(Lines(body.begin(), body.begin() + 3),
            (Lines{Loading(), "     WARNING No file or FS mounted for this operation",
                   "Mounting FS at '" + P("fs/") + "'"}));
  EXPECT_EQ(r.Stdout.find("Script done: "), std::string::npos);
  EXPECT_FALSE(Exists(P("fs")));  // a missing file system is never created
}

// copy, mkdir and rmdir act while the script is read. A missing target folder is created, a
// missing source warns, and the second rmdir of the same folder fails with a warning. "successed"
// is the program's own spelling.
TEST_F(ScriptCliTest, CopyMkDirAndRmDirActAtOnce) {
  WriteFile(P("mods/kits/a.fsh"), "A");
  WriteFile(P("mods/kits/b.fsh"), "B");
  WriteFile(P("mods/readme.txt"), "R");
  const auto r = RunScript(
      "mkdir backup\\old\n"
      "copy mods\\kits\\*.fsh, backup\\kits\\\n"
      "copy mods, backup\\all\n"
      "copy mods\\readme.txt, backup\\old\\readme.bak\n"
      "copy mods\\missing.txt, backup\n"
      "rmdir mods\\kits\n"
      "rmdir mods\\kits\n");
  EXPECT_EQ(ReadFile(P("backup/kits/b.fsh")), "B");
  EXPECT_EQ(ReadFile(P("backup/all/kits/a.fsh")), "A");
  EXPECT_EQ(ReadFile(P("backup/old/readme.bak")), "R");
  EXPECT_FALSE(Exists(P("mods/kits")));
  EXPECT_TRUE(Exists(P("mods/readme.txt")));
  EXPECT_EQ(
      Body(r.Stdout),
      (Lines{Loading(), "     (" + P("backup/old/") + " successfully created)",
             "  Copying " + P("mods/kits/*.fsh") + " to " + P("backup/kits/"),
             "     (" + P("backup/kits/") + " does not exist. Creating...)",
             "     (Copying successed)", "  Copying " + P("mods/") + " to " + P("backup/all"),
             "     (Copying successed)",
             "  Copying " + P("mods/readme.txt") + " to " + P("backup/old/readme.bak"),
             "     (Copying successed)",
             "  Copying " + P("mods/missing.txt") + " to " + P("backup/"),
             "     WARNING Copying failed", "     (" + P("mods/kits/") + " successfully deleted)",
             "     WARNING Error deleting " + P("mods/kits/"), Done()}));
}

// quarvel falls back to fifa07 for an unknown type but knows "dummy". quarvel-builtin prints
// nothing for fifa07 and counts no warnings.
TEST_F(ScriptCliTest, GameTypeKnownAndUnknown) {
  auto r = RunScript("gametype fm06\ngametype fifa99\ngametype dummy\n");
  EXPECT_EQ(Body(r.Stdout),
            (Lines{Loading(), "     (Game type is set to FIFA Manager 06)",
                   "     WARNING Missing game info for 'fifa99'. Using default game type: fifa07",
                   "     (Game type is set to Dummy)", Done()}));
  r = RunScript("gametype fm06\ngametype fifa07\ngametype uefa2005\n", true);
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "     (Game type is set to FIFA Manager 06)",
                                   "     (Game type is set to UEFA CL 04/05)", Done()}));
  EXPECT_EQ(Warnings(r.Stdout), "0");
}

// The config's variables and games are merged in: $mods$ is defined, fifa06 becomes the default
// for unknown types, and its ISO-8859-1 title byte 0xE9 is printed as UTF-8 C3 A9.
TEST_F(ScriptCliTest, ConfigXmlMergesOverTheBuiltInConfiguration) {
  WriteFile(P("config.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<config>\n"
            "  <variables>\n"
            "    <variable><name>$quarvel_ver_build$</name><value>9999</value></variable>\n"
            "    <variable><name>$mods$</name><value>/my/mods</value></variable>\n"
            "  </variables>\n"
            "  <games>\n"
            "    <game><codename>fifa06</codename><title>FIFA 06 \xe9"
            "dition</title>\n"
            "      <filesystem><fatexceptions>\n"
            "        <fatexception><match>M44__*.O</match><size>1</size></fatexception>\n"
            "      </fatexceptions></filesystem>\n"
            "    </game>\n"
            "  </games>\n"
            "  <defaultgame>fifa06</defaultgame>\n"
            "</config>\n");
  const auto r = RunScript("trace $mods$\ngametype nosuch\ngametype fifa06\n");
  // rfind at 0 tests that the output starts with this banner. Its version is the built-in one even
  // though the config sets $quarvel_ver_build$.
  EXPECT_EQ(r.Stdout.rfind(ConsoleText("Quarvel v.4.9.1200 [10/15/06] BETA\r\n\r\n\n"), 0), 0u)
      << r.Stdout;
  EXPECT_EQ(Body(r.Stdout),
            (Lines{Loading(), "/my/mods",
                   "     WARNING Missing game info for 'nosuch'. Using default game type: fifa06",
                   ProgramText("     (Game type is set to FIFA 06 \xc3\xa9"
                               "dition)"),
                   Done()}));
  // quarvel-builtin reads no configuration.
  const auto b = RunScript("trace $mods$\n", true);
  EXPECT_EQ(Body(b.Stdout), (Lines{Loading(), "$mods$", Done()}));
}

TEST_F(ScriptCliTest, MalformedConfigXmlEndsTheRun) {
  WriteFile(P("config.xml"), "<?xml version=\"1.0\"?>\n<config>\n<games>\n</config>\n");
  const auto r = RunScript("trace never\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_NE(r.Stderr.find(P("config.xml") + " at line 4: "), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("mismatch"), std::string::npos) << r.Stderr;
  EXPECT_EQ(Log(), "");
}

// A missing script gives status 2 and a single warning with no Loading line. With a second
// argument, quarvel runs nothing at all.
TEST_F(ScriptCliTest, ScriptModeNeedsExactlyOneArgument) {
  auto r = Quarvel({"missing.qvl"});
  EXPECT_EQ(r.Status, 2);  // nothing ran
  EXPECT_EQ(Body(r.Stdout), (Lines{"     WARNING File not found: " + P("missing.qvl")}));
  EXPECT_EQ(Warnings(r.Stdout), "1");
  WriteFile(P("script.qvl"), "trace hi\n");
  r = Quarvel({"script.qvl", "more"});
  EXPECT_EQ(Body(r.Stdout), Lines{});
  // quarvel-builtin takes an argument that names no operation as the script, whatever follows.
  r = Quarvel({"script.qvl", "-gametype=fm06"}, true);
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "hi", Done()}));
}

// $mydocumentsfolder$ is taken from the Personal value of the Shell Folders key and expanded
// inside the script path itself.
TEST_F(ScriptCliTest, ScriptPathsMayHoldVariables) {
  registry_.Import(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
      "Shell Folders]\r\n\"Personal\"=\"" +
      RegString(P("docs")) + "\"\r\n");
  WriteFile(P("docs/quarvel/s.qvl"), "trace from my documents\n");
  const auto r = Quarvel({"$mydocumentsfolder$\\quarvel\\s.qvl"});
  EXPECT_EQ(Body(r.Stdout), (Lines{"Loading " + P("docs/quarvel/s.qvl"), "from my documents",
                                   "     (Script done: " + P("docs/quarvel/s.qvl") + ")"}));
}

// quarvel-builtin prints its own banner and start-up line, reads $dir_fifa06$ from the key (whose
// name is in capitals), and lets set replace it.
TEST_F(ScriptCliTest, BuiltinStartUpAndVariables) {
  registry_.Import(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 06]\r\n"
      "\"Install Dir\"=\"/g/06\"\r\n");
  const auto r =
      RunScript("trace $dir_fifa06$\nset $dir_fifa06$, /other\ntrace $dir_fifa06$\n", true);
  EXPECT_EQ(
      r.Stdout.rfind(ConsoleText("Quarvel v.4.8 [02.05.06] BETA\r\n\r\n\nInitalizing parser\n"), 0),
      0u);
  EXPECT_EQ(Body(r.Stdout), (Lines{Loading(), "/g/06", "/other", Done()}));
  EXPECT_EQ(Warnings(r.Stdout), "0");
}

// A goto loop that feeds a variable its own name would triple it every turn until
// the memory runs out; the run stops with a fatal error instead, before any task
// it planned, and leaves every file as it was.
TEST_F(ScriptCliTest, AVariableThatGrowsWithoutEndStopsTheRun) {
  // Each program tripling $g$ must stop at the 16777216-byte limit with status 2, and made.big
  // must not exist, showing that the createbig and -a tasks planned earlier were not carried out.
  for (bool builtin : {false, true}) {
    WriteFile(dir_ / "new.txt", "new");
    const auto r = RunScript(
        "createbig made.big, m\n"
        "-a new.txt, new.txt, m\n"
        "set $g$, $g$$g$$g$\n"
        "again\n"
        "set $g$, $g$$g$$g$\n"
        "goto again\n",
        builtin);
    EXPECT_EQ(r.Status, 2) << r.Stdout;
    EXPECT_NE(r.Stdout.find("FATAL Variables expand past 16777216 bytes in line \"set $g$, "
                            "$g$$g$$g$\": the script stops\n"),
              std::string::npos)
        << r.Stdout;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "made.big"));
  }
}

// Each goto jumps to the label on the very next line, 100000 times over. The 10 MiB line must come
// through whole, so the body is Loading, the z line, "end" and Done.
TEST_F(ScriptCliTest, LongScriptsRunToTheEnd) {
  // 100,000 labels jumped to one after the other, and a 10 MB line.
  std::string script;
  for (int i = 0; i < 100000; ++i)
    script += "goto l" + std::to_string(i) + "\nl" + std::to_string(i) + "\n";
  script += "trace " + std::string(10 * 1024 * 1024, 'z') + "\ntrace end\n";
  const auto r = RunScript(script);
  EXPECT_EQ(r.Status, 0);
  const Lines body = Body(r.Stdout);
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[1].size(), 10u * 1024 * 1024);
  EXPECT_EQ(body[2], "end");
}

}  // namespace
}  // namespace qvl::test
