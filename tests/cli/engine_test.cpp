// End-to-end: scripts that change a game's file system through the engine.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/cli_runner.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

// Each test builds its game below dir_/game/ and then runs one or more scripts against it.
class EngineTest : public ::testing::Test {
 protected:
  std::string Game() const { return dir_ / "game/"; }
  // The builtin flag selects which edition runs the script; the result is kept in last_ for
  // Printed and for failure messages.
  TRunResult Script(const std::string& text, bool builtin = false) {
    last_ = RunScript(dir_.Path(), text, builtin);
    return last_;
  }
  // Fails with the list of problems and the last script's output when CheckFileSystem finds any
  // disagreement in the game folder.
  void ExpectConsistent() {
    const auto problems = CheckFileSystem(Game());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << last_.Stdout;
  }
  bool Printed(const std::string& line) const {
    return last_.Stdout.find(line + "\n") != std::string::npos;
  }
  std::string Entry(int archive, const std::string& name) {
    return ReadEntryData(Game() + BigFileName(archive), name);
  }
  // The number is zero-padded to two digits, so 3 gives "zdata_03.big" and 7 gives "zdata_07.big".
  static std::string BigFileName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "zdata_%02d.big", n);
    return name;
  }
  std::vector<std::string> Names(int archive) { return EntryNames(Game() + BigFileName(archive)); }

  TScratchDir dir_;
  TRunResult last_;
};

// With an empty FAT, a plain add opens zdata_01.big rather than zdata_00.big.
TEST_F(EngineTest, PlainAddOnEmptyFatGoesToArchiveOne) {
  BuildFileSystem(Game(), {});
  WriteFile(dir_ / "mods/new.txt", "hello");
  Script("mountfs game\n-a *, mods/new.txt\n");
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  EXPECT_TRUE(Printed("     (File will be created: zdata_01.big)"));
  EXPECT_EQ(Names(1), std::vector<std::string>{"new.txt"});
  EXPECT_EQ(Entry(1, "new.txt"), "hello");
  ExpectConsistent();
  // The .bh file written beside the new archive must equal what ExpectedBh derives from the
  // archive as read back.
  EXPECT_EQ(ReadBytes(Game() + "zdata_01.bh"), ExpectedBh(ReadBigFile(Game() + "zdata_01.big")));
}

// Archive 7 holds 480 files and 22 are added. The first 21 fill it to 501, and the 22nd opens
// zdata_08.big.
TEST_F(EngineTest, FullArchiveTakesTwentyOneMoreThenRollsOver) {
  TArchiveSpec seven{7, {}};
  for (int i = 0; i < 480; ++i) seven.Files.push_back({"f" + std::to_string(i), "x"});
  BuildFileSystem(Game(), {seven});
  std::string script = "mountfs game\n";
  for (int i = 0; i < 22; ++i) {
    WriteFile(dir_ / ("mods/n" + std::to_string(i) + ".bin"), "d");
  }
  script += "-a *, mods/n*.bin\n";
  Script(script);
  EXPECT_TRUE(Printed("     (Last big is #7)"));
  EXPECT_TRUE(Printed("     (It has 480 files)"));
  EXPECT_EQ(Names(7).size(), 501u);
  EXPECT_EQ(Names(8).size(), 1u);
  ExpectConsistent();
}

TEST_F(EngineTest, ExplicitArchiveNumbersAndAddOrReplace) {
  BuildFileSystem(Game(), {{2, {{"known.bin", "old"}}}});
  WriteFile(dir_ / "mods/known.bin", "new");
  WriteFile(dir_ / "mods/fresh.bin", "fresh");
  WriteFile(dir_ / "mods/three.bin", "3");
  // -ar replaces known.bin where it already is and adds fresh.bin to zdata_02.big, the only
  // archive present; "-a|3" names archive 3 explicitly.
  Script("mountfs game\n-ar *, mods/known.bin\n-ar *, mods/fresh.bin\n-a|3 *, mods/three.bin\n");
  EXPECT_TRUE(Printed("     (File 'known.bin' found in zdata_02.big and will be replaced)"));
  EXPECT_TRUE(Printed("     (File 'fresh.bin' will be added in zdata_02.big)"));
  EXPECT_EQ(Entry(2, "known.bin"), "new");
  EXPECT_EQ(Entry(2, "fresh.bin"), "fresh");
  EXPECT_EQ(Entry(3, "three.bin"), "3");
  ExpectConsistent();
}

TEST_F(EngineTest, ExtractInTheSameScriptGetsTheOldContent) {
  BuildFileSystem(Game(), {{0, {{"data/a.bin", "old content"}, {"b.bin", "b"}}}});
  // "[slash]" in the mod's file name stands for the directory separator of the entry name, so this
  // file replaces data/a.bin.
  WriteFile(dir_ / "mods/data[slash]a.bin", "new content, longer than before");
  // The empty file out/keep makes the out directory exist before the script extracts into it.
  WriteFile(dir_ / "out/keep", "");
  // The replace comes first in the script, yet the extraction still returns the old content.
  Script("mountfs game\n-r *, mods/data[slash]a.bin\n-e data/a.bin, out/a.bin\n");
  EXPECT_EQ(ReadFile(dir_ / "out/a.bin"), "old content");
  EXPECT_EQ(Entry(0, "data/a.bin"), "new content, longer than before");
  ExpectConsistent();
}

// One wildcard task spans archives 0 and 1 of the file system. The tasks ending in ", ex" act only
// on extra.big, which is mounted under that alias.
TEST_F(EngineTest, PlaceholdersOverTwoArchivesAndAMountedBig) {
  BuildFileSystem(Game(), {{0, {{"a.fsh", "1"}, {"a.txt", "2"}}}, {1, {{"b.fsh", "3"}}}});
  WriteBytes(dir_ / "extra.big", BuildBig({{"x/c.fsh", "4"}, {"x/d.txt", "5"}}));
  Script(
      "mountfs game\nmountbig extra.big, ex\n-e *.fsh, out/\n-e x/*.fsh, out2/, ex\n"
      "-del *.txt\n-del x/*.txt, ex\n");
  EXPECT_EQ(ReadFile(dir_ / "out/a.fsh"), "1");
  EXPECT_EQ(ReadFile(dir_ / "out/b.fsh"), "3");
  // The entry x/c.fsh is extracted to a flat file name with "[slash]" in place of its directory
  // separator.
  EXPECT_EQ(ReadFile(dir_ / "out2/x[slash]c.fsh"), "4");
  EXPECT_EQ(Names(0), std::vector<std::string>{"a.fsh"});
  EXPECT_EQ(EntryNames(dir_ / "extra.big"), std::vector<std::string>{"x/c.fsh"});
  ExpectConsistent();
}

// Each of the four tasks fails once against the file system and once against the mounted m.big.
// The two sources word their warnings differently, and none of them changes the exit status.
TEST_F(EngineTest, PlanningWarnings) {
  BuildFileSystem(Game(), {{0, {{"here.bin", "h"}}}});
  WriteBytes(dir_ / "m.big", BuildBig({{"in.bin", "i"}}));
  WriteFile(dir_ / "mods/here.bin", "x");
  WriteFile(dir_ / "mods/gone.bin", "x");
  WriteFile(dir_ / "mods/in.bin", "x");
  WriteFile(dir_ / "mods/gone2.bin", "x");
  Script(
      "mountfs game\nmountbig m.big, m\n"
      "-r *, mods/gone.bin\n-a *, mods/here.bin\n-e gone.bin, out.bin\n-del gone.bin\n"
      "-r *, mods/gone2.bin, m\n-a *, mods/in.bin, m\n-e gone.bin, o.bin, m\n-del gone.bin, m\n");
  // The path of m.big as the program prints it in its warnings.
  const std::string big = Shown(dir_ / "m.big");
  for (const std::string& line : std::vector<std::string>{
           "     WARNING Error replacing gone.bin: no such file found in bigs",
           "     WARNING Error adding here.bin: file exists in zdata_00.big",
           "     WARNING Error extracting 'gone.bin': no such file found in bigs",
           "     WARNING Error deleting 'gone.bin': no such file found in bigs",
           "     WARNING Error replacing 'gone2.bin' - file not found in " + big,
           "     WARNING Error adding 'in.bin' - file already exists in " + big,
           "     WARNING Error extracting 'gone.bin' file not found in " + big,
           "     WARNING Error deleting 'gone.bin' file not found in " + big})
    EXPECT_TRUE(Printed(line)) << line << "\n" << last_.Stdout;
  EXPECT_EQ(last_.Status, 0);
  ExpectConsistent();
}

// Under gametype fifa06 the rebuilt FAT keeps a real size of 3 for one entry and records fixed
// sizes for the others. It also marks the last entry uncompressed, although its data was stored
// compressed.
TEST_F(EngineTest, FatExceptionsAreAppliedInOrder) {
  BuildFileSystem(Game(), {{0,
                            {{"m228__morph_target.o", "abc"},
                             {"m228__head.o", "abc"},
                             {"setplays.big", LiteralCompressed("plays")}}}});
  // Deleting a name that is not there still counts as a task, and that is enough to make the FAT
  // be written again.
  Script("mountfs game\ngametype fifa06\n-del nothing.bin\n");  // any task rebuilds the FAT
  const auto fat = ReadFatFile(Game() + "fifa.fat");
  ASSERT_EQ(fat.Entries.size(), 3u);
  EXPECT_EQ(fat.Entries[0].Size, 3);
  EXPECT_EQ(fat.Entries[1].Size, 75920);
  EXPECT_EQ(fat.Entries[2].Size, 18591);
  EXPECT_EQ(fat.Entries[2].Compressed, 0);
}

// The retrieve modes copy the old image's hash into the new one. The random modes give a fresh
// one.
TEST_F(EngineTest, FshHashingModes) {
  const std::string stored = MakeFsh("a,b,0x11111111");
  BuildFileSystem(Game(), {{0, {{"t.fsh", stored}}}});
  struct Case {
    std::string mode;
    std::string expected;  // empty: a fresh random hash
  } cases[] = {{"retrieve_only", "a,b,0x11111111"},
               {"retrieve_and_random", "a,b,0x11111111"},
               {"random_only", ""},
               {"group_random_only", ""},
               {"group_retrieve_and_random", "a,b,0x11111111"}};
  for (const auto& c : cases) {
    // Rebuilt for every case, so that each mode starts from the same stored hash 0x11111111.
    BuildFileSystem(Game(), {{0, {{"t.fsh", stored}}}});
    WriteFile(dir_ / "mods/t.fsh", MakeFsh("x,y,0x22222222"));
    Script("mountfs game\nfshhashing " + c.mode + "\n-r *, mods/t.fsh\n");
    const std::string text = FshHashText(Entry(0, "t.fsh"));
    if (c.expected.empty()) {
      EXPECT_EQ(text.substr(0, 6), "x,y,0x") << c.mode;
      // "x,y,0x" followed by eight hex digits makes 14 characters.
      EXPECT_EQ(text.size(), 14u) << c.mode;
      EXPECT_NE(text, "x,y,0x22222222") << c.mode;
    } else {
      // Only the hash field comes from the old image; the "x,y" fields of the new one remain.
      EXPECT_EQ(text, "x,y,0x11111111") << c.mode << last_.Stdout;
      EXPECT_TRUE(Printed("     (t.fsh: hash retrieved 0x11111111)")) << c.mode;
    }
    ExpectConsistent();
  }
}

TEST_F(EngineTest, CompressedFshIsHashedAndCompressedAgain) {
  BuildFileSystem(Game(), {{0, {{"t.fsh", MakeFsh("a,0x11111111")}}}});
  WriteFile(dir_ / "mods/t.fsh", LiteralCompressed(MakeFsh("b,0x22222222")));
  WriteFile(dir_ / "mods/plain.bin", "not an image");
  // With |c, the compressed replacement image is hashed and then compressed again. After fshhash,
  // adding plain.bin draws a hashing warning because it is no FSH image.
  Script(
      "mountfs game\nfshhashing retrieve_only\n-r *|c, mods/t.fsh\nfshhash 0x33333333\n"
      "-a *, mods/plain.bin\n");
  EXPECT_TRUE(Printed("     (Decompressing t.fsh)"));
  EXPECT_TRUE(Printed("     WARNING Error hashing plain.bin: Not a FSH file"));
  const std::string stored = Entry(0, "t.fsh");
  // The test takes these two leading bytes as the sign that the entry went back compressed.
  ASSERT_EQ(stored.substr(0, 2), "\x10\xFB");
  ExpectConsistent();
}

TEST_F(EngineTest, ListingShowsOnlyMismatches) {
  BuildFileSystem(Game(), {{0, {{"a.bin", "aaaa"}, {"b.bin", "bbbb"}}}});
  // Make the FAT disagree about b.bin's size.
  auto fat = ReadBytes(Game() + "fifa.fat");
  // The test takes the second FAT record to start at 12 + 1600 + 12 + 20 = 1644 and its size field
  // to lie 12 bytes further on. Writing 99 there makes the FAT disagree with the 4 bytes of b.bin.
  const std::size_t second = 12 + 1600 + 12 + 20;
  fat[second + 12] = 99;
  WriteBytes(Game() + "fifa.fat", fat);
  // -ld prints the header and only the entries whose sizes or compression disagree with the FAT,
  // which is why a.bin does not appear.
  const auto r = RunProgram(ProgramPath(), {"-ld", "game"}, dir_.Path());
  EXPECT_NE(r.Stdout.find("BigNo ; FileName ; Size ; FAT Size ; Compr; FAT Compr ; FSH Hash\n"),
            std::string::npos);
  EXPECT_NE(r.Stdout.find("00    b.bin 4 ; 99 ; raw ; raw; "), std::string::npos) << r.Stdout;
  EXPECT_EQ(r.Stdout.find("a.bin"), std::string::npos);
}

TEST_F(EngineTest, DepackWritesEveryFileAsStored) {
  BuildFileSystem(Game(), {{0, {{"data/a.bin", "A"}}}, {3, {{"b.bin", LiteralCompressed("bb")}}}});
  // -depackfs writes each entry's bytes as stored: the compressed entry is not unpacked, and
  // directories are flattened into "[slash]" names.
  const auto r = RunProgram(ProgramPath(), {"-depackfs", "game", "out"}, dir_.Path());
  EXPECT_EQ(r.Status, 0) << r.Stdout;
  EXPECT_EQ(ReadFile(dir_ / "out/data[slash]a.bin"), "A");
  EXPECT_EQ(ReadFile(dir_ / "out/b.bin"), LiteralCompressed("bb"));
}

}  // namespace
}  // namespace qvl::test

namespace qvl::test {
namespace {

// What the engine does with file systems that do not add up.
class EngineMendsTest : public EngineTest {};

TEST_F(EngineMendsTest, AlreadyCompressedDataIsNotCompressedTwice) {
  BuildFileSystem(Game(), {});
  WriteFile(dir_ / "mods/packed.bin", LiteralCompressed("packed data"));
  // The data is already compressed, so |c leaves it byte for byte as it came, though the step is
  // still reported in the output.
  Script("mountfs game\n-a *|c, mods/packed.bin\n");
  EXPECT_TRUE(Printed("  packed.bin"));  // the compression step is still reported
  EXPECT_EQ(Entry(1, "packed.bin"), LiteralCompressed("packed data"));
  ExpectConsistent();
}

TEST_F(EngineMendsTest, NameTheFatKnowsButTheArchiveDoesNot) {
  // The archive holds only real.bin, while the FAT lists ghost.bin with a size of 5.
  WriteBytes(Game() + "zdata_00.big", BuildBig({{"real.bin", "r"}}));
  std::vector<std::string> names;
  // The table names a hundred archives, zdata_00.big to zdata_99.big.
  for (int i = 0; i < 100; ++i) names.push_back(BigFileName(i));
  TFatRecord ghost;
  ghost.Hash = NameHashOf("ghost.bin");
  ghost.Size = 5;
  WriteBytes(Game() + "fifa.fat", BuildFat(names, {ghost}, 1));
  WriteFile(dir_ / "mods/ghost.bin", "new");
  const auto before = ReadBytes(Game() + "zdata_00.big");
  // Both the replace and the delete of ghost.bin are skipped with a warning, and the archive is
  // left exactly as it was.
  Script("mountfs game\n-r *, mods/ghost.bin\n-del ghost.bin\n");
  EXPECT_TRUE(
      Printed("     WARNING Skipping ghost.bin: it is not in the directory of zdata_00.big"))
      << last_.Stdout;
  EXPECT_EQ(ReadBytes(Game() + "zdata_00.big"), before);
  ExpectConsistent();  // the rebuilt table describes the archive as it is
}

TEST_F(EngineMendsTest, ArchiveNumbersOutsideTheFat) {
  // A table that names only two archives.
  WriteBytes(Game() + "zdata_00.big", BuildBig({{"a.bin", "a"}}));
  TFatRecord a;
  a.Hash = NameHashOf("a.bin");
  a.Size = 1;
  // The table names only two archives, so the "-a|5" below is out of range: the file is skipped
  // and no zdata_05.big appears.
  WriteBytes(Game() + "fifa.fat", BuildFat({"zdata_00.big", "zdata_01.big"}, {a}, 1));
  WriteFile(dir_ / "mods/five.bin", "5");
  Script("mountfs game\n-a|5 *, mods/five.bin\n");
  EXPECT_TRUE(
      Printed("     WARNING Skipping five.bin: archive number 5 is not one of the 2 "
              "archives of fifa.fat"))
      << last_.Stdout;
  EXPECT_FALSE(Exists(Game() + "zdata_05.big"));
  ExpectConsistent();
}

TEST_F(EngineMendsTest, LastArchiveOfTheFatIsMissing) {
  BuildFileSystem(Game(), {{3, {{"in3.bin", "x"}}}});
  // The FAT still lists archive 3 after its file is removed, so it remains the last archive.
  ASSERT_TRUE(RemoveFile(Game() + "zdata_03.big"));
  WriteFile(dir_ / "mods/new.bin", "n");
  // The missing archive counts as having 0 files and is created again, holding only the new file.
  Script("mountfs game\n-a *, mods/new.bin\n");
  EXPECT_TRUE(
      Printed("     (It is " + Shown(Game()) + "zdata_03.big, which is missing or unreadable)"));
  EXPECT_TRUE(Printed("     (It has 0 files)"));
  EXPECT_EQ(EntryNames(Game() + "zdata_03.big"), std::vector<std::string>{"new.bin"});
  ExpectConsistent();
}

TEST_F(EngineMendsTest, AnArchiveThatCannotBeOpenedIsNeverReplaced) {
  BuildFileSystem(Game(), {{3, {{"in3.bin", "x"}}}});
  // A file that is not an archive sits where zdata_03.big belongs. It draws both warnings and is
  // left byte for byte.
  WriteFile(Game() + "zdata_03.big", "not an archive at all");
  WriteFile(dir_ / "mods/new.bin", "n");
  Script("mountfs game\n-a *, mods/new.bin\n");
  EXPECT_TRUE(Printed("     WARNING Error opening zdata_03.big: " + Shown(Game()) +
                      "zdata_03.big is not a regular .big file"))
      << last_.Stdout;
  EXPECT_TRUE(
      Printed("     WARNING Failed creating zdata_03.big: the file exists but could not "
              "be opened as an archive"));
  EXPECT_EQ(ReadFile(Game() + "zdata_03.big"), "not an archive at all");
}

// A mountfs of a folder without fifa.fat (the game's folder instead of its data
// folder, a typo) warns once, and so does every task that then has nowhere to go;
// the tasks for a mounted archive still run. Both programs.
TEST_F(EngineMendsTest, MountOfAFolderWithoutFifaFatWarns) {
  // Both editions run every case, over the same freshly built install folder.
  for (const bool builtin : {false, true}) {
    BuildFileSystem(dir_ / "install/data/", {{0, {{"a.bin", "aa"}}}});
    WriteFile(dir_ / "mods/new.bin", "n");
    WriteFile(dir_ / "mods/two.bin", "2");
    const std::string root = Shown(dir_ / "install/");
    const std::string typo = Shown(dir_ / "instal/");
    struct Case {
      std::string mount, shown, warning;
    } cases[] = {
        {"install", root, root + " holds no fifa.fat; no file system is mounted"},
        {"instal", typo,
         typo + " does not exist, so it holds no fifa.fat; no file system is mounted"},
    };
    for (const auto& c : cases) {
      WriteBytes(dir_ / "mod.big", BuildBig({{"m.bin", "mm"}}));
      Script("mountfs " + c.mount +
                 "\nmountbig mod.big, m\n-a *, mods/new.bin\n-del a.bin\n"
                 "-a *, mods/two.bin, m\n",
             builtin);
      EXPECT_TRUE(Printed("     (No file system found)")) << last_.Stdout;
      EXPECT_TRUE(Printed("     WARNING " + c.warning)) << last_.Stdout;
      EXPECT_TRUE(
          Printed("     WARNING -a new.bin not done: no file system is mounted at " + c.shown));
      EXPECT_TRUE(
          Printed("     WARNING -del a.bin not done: no file system is mounted at " + c.shown));
      // One warning comes from the mount and one from each task on the file system. The task on
      // mod.big still runs, adding two.bin.
      EXPECT_TRUE(Printed("WARNINGS: 3")) << last_.Stdout;
      EXPECT_EQ(last_.Status, 0);
      EXPECT_EQ(EntryNames(dir_ / "mod.big"), (std::vector<std::string>{"m.bin", "two.bin"}));
      EXPECT_EQ(EntryNames(dir_ / "install/data/zdata_00.big"), std::vector<std::string>{"a.bin"});
      // No fifa.fat is written in the folder that was mounted.
      EXPECT_FALSE(Exists(dir_ / "install/fifa.fat"));
    }
  }
}

}  // namespace
}  // namespace qvl::test
