// End-to-end: scripts saved as UTF-16 ("Unicode" in Windows Notepad). With a
// byte-order mark they run as their 8-bit text; without one they are refused
// before anything runs.
#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "support/crash_fixture.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

// UTF-8 text (characters of the Basic Multilingual Plane) as UTF-16 bytes.
std::string Utf16(const std::string& utf8, bool bigEndian, bool mark) {
  // The result is built one 16-bit unit at a time, so only characters of the Basic Multilingual
  // Plane can be written; surrogate pairs are never produced.
  std::string out;
  // Each unit goes out high byte first for big-endian and low byte first otherwise, so the mark
  // 0xFEFF becomes FE FF or FF FE.
  const auto unit = [&](unsigned u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  if (mark) unit(0xFEFF);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, anything else
    // three; four-byte sequences are not expected. For "é" (C3 A9), C3 gives n = 2, so code =
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
    unsigned code = n == 1 ? b : n == 2 ? b & 0x1F : b & 0x0F;
    for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    unit(code);
    i += n;
  }
  return out;
}

// The parameter chooses the program: true runs quarvel-builtin, false runs quarvel.
class ScriptEncodingTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Builtin() const { return GetParam(); }
  // Every run takes s.qvl in the scratch directory as its only argument and keeps the result in
  // last_, which Printed reads.
  TRunResult Run() {
    last_ = RunProgram(ProgramPath(Builtin()), {"s.qvl"}, dir_.Path());
    return last_;
  }
  std::string P(const std::string& name) const { return Shown(dir_ / name); }
  // The text must be followed by a newline, so it has to end a line, but it may start anywhere in
  // the output.
  bool Printed(const std::string& line) const {
    return last_.Stdout.find(line + "\n") != std::string::npos;
  }
  // Each loop iteration calls this again so that every case starts from a freshly built game and
  // mod file.
  void MakeGame() {
    BuildFileSystem(P("game/"), {{0, {{"a.bin", "aa"}}}});
    WriteFile(P("mods/n.bin"), "new");
  }
  TScratchDir dir_;
  TRunResult last_;
};

TEST_P(ScriptEncodingTest, MarkedUtf16RunsAsText) {
  for (const bool bigEndian : {false, true}) {
    MakeGame();
    // "✓" has no form in the ANSI code page of a Western Windows.
    WriteFile(P("s.qvl"), Utf16("trace caf\u00e9 \u2713\r\nmountfs game\r\n-a *, mods/n.bin\r\n"
                                "include inc.qvl\r\n",
                                bigEndian, true));
    // The include uses the opposite byte order to the script, which shows that each file's own
    // mark is read separately.
    WriteFile(P("inc.qvl"), Utf16("trace from the include\r\n", !bigEndian, true));
    Run();
    EXPECT_EQ(last_.Status, 0) << last_.Stdout;
    EXPECT_TRUE(Printed("from the include")) << last_.Stdout;
    EXPECT_EQ(EntryNames(P("game/zdata_00.big")), (std::vector<std::string>{"a.bin", "n.bin"}));
    // On Windows, "✓" cannot be held by the ANSI code page, so it becomes "?" and one warning is
    // printed; elsewhere the text survives unchanged and no warnings are counted.
    if (WindowsUnderTest()) {
      EXPECT_TRUE(Printed(ProgramText("caf\u00e9 ?"))) << last_.Stdout;
      EXPECT_TRUE(Printed("     WARNING " + P("s.qvl") +
                          ": characters of this UTF-16 text that the ANSI code page cannot hold "
                          "became \"?\""))
          << last_.Stdout;
    } else {
      EXPECT_TRUE(Printed("caf\u00e9 \u2713")) << last_.Stdout;
      EXPECT_NE(last_.Stdout.find("WARNINGS: 0\n"), std::string::npos) << last_.Stdout;
    }
  }
}

TEST_P(ScriptEncodingTest, UnmarkedUtf16IsRefusedBeforeAnythingRuns) {
  const std::string text = "mountfs game\r\n-a *, mods/n.bin\r\n";
  struct Case {
    std::string script, include, refused;
  } cases[] = {
      {Utf16(text, false, false), "", "s.qvl"},
      {Utf16(text, true, false), "", "s.qvl"},
      // The tasks planned before the include are not carried out either.
      {text + "include inc.qvl\r\n", Utf16("trace x\r\n", false, false), "inc.qvl"},
  };
  for (const auto& c : cases) {
    MakeGame();
    WriteFile(P("s.qvl"), c.script);
    if (!c.include.empty()) WriteFile(P("inc.qvl"), c.include);
    // The game tree is snapshotted before the run and compared afterwards, to show the refusal
    // changed nothing.
    const TSnapshot before = SnapshotTree(dir_ / "game");
    Run();
    EXPECT_TRUE(Printed("     FATAL " + P(c.refused) +
                        " is UTF-16 text without a byte-order mark; nothing of the script was "
                        "run. Save it as ANSI or UTF-8, or as Unicode with its byte-order mark"))
        << last_.Stdout;
    EXPECT_EQ(last_.Status, 2);
    EXPECT_TRUE(SnapshotTree(dir_ / "game") == before);
    // The absence of "Mounting FS" shows that the mountfs line never ran.
    EXPECT_EQ(last_.Stdout.find("Mounting FS"), std::string::npos) << last_.Stdout;
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, ScriptEncodingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "builtin" : "quarvel"; });

}  // namespace
}  // namespace qvl::test
