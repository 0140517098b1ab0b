// End-to-end: tasks that meet on one entry or one new name, names that clash with
// the files of a file system, and inputs that cannot be read as they claim. None
// of them may lose an archive, a table row or the rest of the run's work.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/cli_runner.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

class ConflictsTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Builtin() const { return GetParam(); }
  std::string Game() const { return dir_ / "game/"; }
  // Runs the script text in the scratch folder with the edition chosen by the parameter, and keeps
  // the result in last_, which Printed, Shows and the status checks then read.
  TRunResult Script(const std::string& text) {
    last_ = RunScript(dir_.Path(), text, Builtin());
    return last_;
  }
  TRunResult Quarvel(const std::vector<std::string>& args) {
    last_ = RunProgram(ProgramPath(Builtin()), args, dir_.Path());
    return last_;
  }
  // The line must be followed by a newline, so it has to end exactly where the message ends; Shows
  // is used instead where a message goes on with detail that varies, such as an error text.
  bool Printed(const std::string& line) const {
    return last_.Stdout.find(line + "\n") != std::string::npos;
  }
  bool Shows(const std::string& text) const { return last_.Stdout.find(text) != std::string::npos; }
  // CheckFileSystem returns a list of problems found in game/; an empty list means fifa.fat and
  // its archives agree, and the problems and output are printed only on failure.
  void ExpectConsistent() {
    const auto problems = CheckFileSystem(Game());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << last_.Stdout;
  }
  std::vector<std::string> Names(const std::string& big) { return EntryNames(Game() + big); }
  std::string Entry(const std::string& big, const std::string& name) {
    return ReadEntryData(Game() + big, name);
  }
  // "name=data; " per entry, in directory order.
  std::string Content(const std::string& big) {
    std::string text;
    // Each entry ends with "; ", including the last, so the expected string at the comparison
    // below is built the same way and order counts as well as content.
    for (const auto& name : Names(big)) text += name + "=" + Entry(big, name) + "; ";
    return text;
  }

  TScratchDir dir_;
  TRunResult last_;
};

// Two tasks that reach one entry: the first counts, the later one is skipped with
// a warning, and every other task of the archive is carried out.
TEST_P(ConflictsTest, OneChangePerEntryAndRun) {
  // The shared tail of the skip warning, appended to each case's entry and archive names.
  const std::string later = ": an earlier task of this run changes it";
  struct Case {
    const char* Script;
    std::vector<TBigFile> Expected;  // zdata_00.big afterwards, in directory order
    std::string Warning;
  } cases[] = {
      {"-del *.bin\n-del m.bin\n-r k.txt, mods/k.txt\n",
       {{"data/x.dat", "x"}, {"k.txt", "new k"}},
       "Skipping the deletion of m.bin in zdata_00.big" + later},
      {"-r a.bin, mods/new.bin\n-del a.bin\n-r k.txt, mods/k.txt\n",
       {{"a.bin", "new data"}, {"m.bin", "m"}, {"data/x.dat", "x"}, {"k.txt", "new k"}},
       "Skipping the deletion of a.bin in zdata_00.big" + later},
      {"-del m.bin\n-del m.bin\n-r k.txt, mods/k.txt\n",
       {{"a.bin", "a"}, {"data/x.dat", "x"}, {"k.txt", "new k"}},
       "Skipping the deletion of m.bin in zdata_00.big" + later},
      {"-del data/x.dat\n-r data[slash]x.dat, mods/new.bin\n-r k.txt, mods/k.txt\n",
       {{"a.bin", "a"}, {"m.bin", "m"}, {"k.txt", "new k"}},
       "Skipping the replacement of data/x.dat in zdata_00.big" + later},
      {"-r *, mods/r/*\n-r data[slash]x.dat, mods/new.bin\n",
       {{"a.bin", "a"}, {"m.bin", "m"}, {"data/x.dat", "from r"}, {"k.txt", "new k"}},
       "Operation for data[slash]x.dat was already defined"},
  };
  // The game and mod files are written again before each case, so a case starts from the four
  // entries a, m, data/x.dat and k.
  for (const auto& c : cases) {
    BuildFileSystem(Game(),
                    {{0, {{"a.bin", "a"}, {"m.bin", "m"}, {"data/x.dat", "x"}, {"k.txt", "k"}}}});
    WriteFile(dir_ / "mods/new.bin", "new data");
    WriteFile(dir_ / "mods/k.txt", "new k");
    WriteFile(dir_ / "mods/r/data[slash]x.dat", "from r");
    WriteFile(dir_ / "mods/r/k.txt", "new k");
    // For example, in the first case -del *.bin removes a.bin and m.bin, the second -del meets
    // m.bin again and is skipped, and -r k.txt still runs, leaving data/x.dat and the new k.txt.
    Script(std::string("mountfs game\n") + c.Script);
    EXPECT_EQ(last_.Status, 0) << c.Script << last_.Stdout;
    // In the last case a second task names data[slash]x.dat, which the mask task already covers,
    // so the warning is "already defined", not the skip warning.
    EXPECT_TRUE(Printed("     WARNING " + c.Warning)) << c.Script << last_.Stdout;
    EXPECT_FALSE(Shows("File not found")) << c.Script << last_.Stdout;  // one refusal, one message
    std::string expected;
    for (const auto& f : c.Expected) expected += f.Name + "=" + f.Data + "; ";
    // The comparison covers the directory order of zdata_00.big as well as each entry's data.
    EXPECT_EQ(Content("zdata_00.big"), expected) << c.Script;
    ExpectConsistent();
  }
}

TEST_P(ConflictsTest, OneChangePerEntryInAMountedArchive) {
  WriteBytes(dir_ / "m.big", BuildBig({{"a.bin", "a"}, {"m.bin", "m"}, {"k.txt", "k"}}));
  WriteFile(dir_ / "mods/new.bin", "new data");
  WriteFile(dir_ / "mods/k.txt", "new k");
  // With the archive mounted as b, -del *.bin removes a.bin and m.bin, so the replacement of a.bin
  // is the skipped later task; only k.txt remains, with the new data.
  Script("mountbig m.big, b\n-del *.bin, b\n-r a.bin, mods/new.bin, b\n-r k.txt, mods/k.txt, b\n");
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  EXPECT_TRUE(Printed("     WARNING Skipping the replacement of a.bin in " + Shown(dir_ / "m.big") +
                      ": an earlier task of this run changes it"))
      << last_.Stdout;
  EXPECT_EQ(EntryNames(dir_ / "m.big"), std::vector<std::string>{"k.txt"});
  EXPECT_EQ(ReadEntryData(dir_ / "m.big", "k.txt"), "new k");
}

// A new name is added once per run, whichever way it is written.
TEST_P(ConflictsTest, OneEntryPerName) {
  struct Case {
    const char* Script;
    std::string Name, Data, Warning;
  } cases[] = {
      {"-a d/m.txt, mods/f3\n-a d[slash]m.txt, mods/f2\n", "d/m.txt", "three",
       "Operation for d[slash]m.txt was already defined"},
      {"-a *, mods/one/*\n-a *, mods/two/*\n", "d/m.txt", "one",
       "Operation for * was already defined"},
      {"-a x, mods/f3\n-ar x, mods/f2\n", "x", "three",
       "Skipping the addition of x: an earlier task of this run adds it"},
      {"-a|4 x, mods/f3\n-ar x, mods/f2\n", "x", "three",
       "Skipping the addition of x: an earlier task of this run adds it"},
  };
  // The first two cases write one name in two forms, d/m.txt and d[slash]m.txt; the last two meet
  // an -a and an -ar for the same name x, with and without |4.
  for (const auto& c : cases) {
    BuildFileSystem(Game(), {{0, {{"old.bin", "o"}}}});
    WriteFile(dir_ / "mods/f3", "three");
    WriteFile(dir_ / "mods/f2", "two");
    WriteFile(dir_ / "mods/one/d[slash]m.txt", "one");
    WriteFile(dir_ / "mods/two/d[slash]m.txt", "two");
    Script(std::string("mountfs game\n") + c.Script);
    EXPECT_EQ(last_.Status, 0) << c.Script << last_.Stdout;
    EXPECT_TRUE(Printed("     WARNING " + c.Warning)) << c.Script << last_.Stdout;
    EXPECT_FALSE(Shows("File not found")) << c.Script << last_.Stdout;  // one refusal, one message
    const auto fat = ReadFatFile(Game() + "fifa.fat");
    // Two rows: old.bin and the single new name; a second row for the name would mean it was added
    // twice.
    EXPECT_EQ(fat.Entries.size(), 2u) << c.Script;
    int found = 0;
    // The new entry may land in zdata_00.big or zdata_04.big, so both are searched, and the name
    // must be found exactly once with the data of the first task.
    for (const char* big : {"zdata_00.big", "zdata_04.big"}) {
      if (!Exists(Game() + big)) continue;
      for (const auto& name : Names(big))
        if (name == c.Name) {
          ++found;
          EXPECT_EQ(Entry(big, name), c.Data) << c.Script;
        }
    }
    EXPECT_EQ(found, 1) << c.Script;
    ExpectConsistent();
    // Removed so that an archive made by this case cannot be counted by the next one.
    RemoveFile(Game() + "zdata_04.big");
  }
  // The same in a mounted archive.
  WriteBytes(dir_ / "m.big", BuildBig({{"old.bin", "o"}}));
  // The same -a and -ar pair on a mounted archive, where x must appear once with the first task's
  // data.
  Script("mountbig m.big, b\n-a x, mods/f3, b\n-ar x, mods/f2, b\n");
  EXPECT_TRUE(
      Printed("     WARNING Skipping the addition of x: an earlier task of this run adds it"))
      << last_.Stdout;
  EXPECT_EQ(EntryNames(dir_ / "m.big"), (std::vector<std::string>{"old.bin", "x"}));
  EXPECT_EQ(ReadEntryData(dir_ / "m.big", "x"), "three");
}

// The stored file that a retrieve mode reads its hash from is not an FSH image.
TEST_P(ConflictsTest, StoredFileThatIsNoFshGivesNoHash) {
  // t.fsh is stored as plain text, so a replacement that reads its hash from the stored file finds
  // no FSH image there.
  BuildFileSystem(Game(), {{0, {{"t.fsh", "not an image"}, {"a.bin", "a"}}}});
  const std::string image = MakeFsh("x,y,0x22222222");
  WriteFile(dir_ / "mods/t.fsh", image);
  WriteFile(dir_ / "mods/a.bin", "new a");
  Script("mountfs game\n-r *, mods/t.fsh\n-r *, mods/a.bin\n");
  EXPECT_EQ(last_.Status, 0) << last_.Stdout << last_.Stderr;
  // Shows, not Printed, because the message goes on with the hashing error's own text.
  EXPECT_TRUE(Shows("     WARNING Error hashing t.fsh: ")) << last_.Stdout;
  EXPECT_EQ(Entry("zdata_00.big", "t.fsh"), image);  // stored unhashed
  // The failed hash does not stop the next task of the run.
  EXPECT_EQ(Entry("zdata_00.big", "a.bin"), "new a");
  ExpectConsistent();
}

// Input that begins 10 FB but does not decode to its declared size.
TEST_P(ConflictsTest, DamagedCompressedInputIsStoredAsGiven) {
  // The input starts with the two header bytes of compressed data but, as the comment above
  // states, does not decode to its declared size.
  const std::string damaged = std::string("\x10\xFB\x00\x10\x00\xE0", 6) + "abcd" + "\x07";
  BuildFileSystem(Game(), {{0, {{"t.fsh", MakeFsh("a,0x11111111")}}}});
  WriteFile(dir_ / "mods/t.fsh", damaged);
  WriteFile(dir_ / "mods/b.bin", damaged);
  WriteFile(dir_ / "mods/good.bin", "good");
  // |c asks for compression on both the replacement and the addition; good.bin follows to show
  // that the run goes on after both warnings.
  Script("mountfs game\n-r *|c, mods/t.fsh\n-a *|c, mods/b.bin\n-a *, mods/good.bin\n");
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  for (const std::string name : {"t.fsh", "b.bin"})
    EXPECT_TRUE(Printed("     WARNING " + name +
                        " is not valid compressed data; it is stored as it is, neither hashed "
                        "nor compressed"))
        << name << last_.Stdout;
  // The damaged input is reported only by the warning above, not also as a hashing error.
  EXPECT_FALSE(Shows("Error hashing")) << last_.Stdout;
  EXPECT_EQ(Entry("zdata_00.big", "t.fsh"), damaged);
  EXPECT_EQ(Entry("zdata_00.big", "b.bin"), damaged);
  EXPECT_EQ(Entry("zdata_00.big", "good.bin"), "good");
}

// A .bh name that equals an archive's own name, another archive's or fifa.fat's.
TEST_P(ConflictsTest, BhFileNeverReplacesAnArchive) {
  // Each archive holds one distinct entry, so any overwrite would show as a change in its bytes.
  const TBytes zero = BuildBig({{"a.txt", "alpha"}});
  const TBytes other = BuildBig({{"b.txt", "beta"}});
  const TBytes x = BuildBig({{"c.txt", "gamma"}});
  const TBytes xbh = BuildBig({{"d.txt", "delta"}});
  const TBytes two = BuildBig({{"e.txt", "epsilon"}});
  const TBytes upper = BuildBig({{"f.txt", "phi"}});
  const TBytes lower = BuildBig({{"g.txt", "gee"}});
  WriteBytes(Game() + "ZDATA_00.BIG", zero);
  WriteBytes(Game() + "other.dat", other);
  WriteBytes(Game() + "x.big", x);
  WriteBytes(Game() + "x.bh", xbh);
  WriteBytes(Game() + "zdata_02.big", two);
  WriteBytes(Game() + "Y.big", upper);
  WriteBytes(Game() + "y.bh", lower);
  WriteBytes(Game() + "fifa.fat", BuildFat({"ZDATA_00.BIG", "other.dat", "x.big", "x.bh",
                                            "zdata_02.big", "fifa.fat", "Y.big", "y.bh"},
                                           {}, 0));
  Quarvel({"-fix", "game"});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  const auto skipped = [&](const std::string& archive, const std::string& bh,
                           const std::string& what) {
    return Printed("     WARNING Skipping the .bh file of " + archive + ": its name " + bh +
                   " is that of " + what);
  };
  // ZDATA_00.BIG and other.dat are expected to derive a .bh name equal to their own, x.big derives
  // the name of the archive x.bh, and x.bh derives itself; all four are skipped and left
  // unchanged.
  EXPECT_TRUE(skipped("ZDATA_00.BIG", "ZDATA_00.BIG", "the archive itself")) << last_.Stdout;
  EXPECT_TRUE(skipped("other.dat", "other.dat", "the archive itself"));
  EXPECT_TRUE(skipped("x.big", "x.bh", "the archive x.bh"));
  EXPECT_TRUE(skipped("x.bh", "x.bh", "the archive itself"));
  EXPECT_EQ(ReadBytes(Game() + "ZDATA_00.BIG"), zero);
  EXPECT_EQ(ReadBytes(Game() + "other.dat"), other);
  EXPECT_EQ(ReadBytes(Game() + "x.big"), x);
  EXPECT_EQ(ReadBytes(Game() + "x.bh"), xbh);
  // zdata_02.big meets no clash, so its .bh is written and must equal ExpectedBh of its contents.
  EXPECT_EQ(ReadBytes(Game() + "zdata_02.bh"), ExpectedBh(ReadBigFile(Game() + "zdata_02.big")));
  // Names differ in case only: one file on Windows, two on Linux.
  if (WindowsUnderTest()) {
    EXPECT_TRUE(skipped("Y.big", "Y.bh", "the archive y.bh")) << last_.Stdout;
    EXPECT_EQ(ReadBytes(Game() + "y.bh"), lower);
  } else {
    // On Linux Y.bh is a file of its own and is written, while the archive y.bh keeps its bytes.
    EXPECT_EQ(ReadBytes(Game() + "Y.bh"), ExpectedBh(ReadBigFile(Game() + "Y.big")));
    EXPECT_EQ(ReadBytes(Game() + "y.bh"), lower);
  }
  // Seven of the files were built with BuildBig with one entry each, and -fix leaves seven rows.
  EXPECT_EQ(ReadFatFile(Game() + "fifa.fat").Entries.size(), 7u);
}

// A listing is never written over what it lists.
TEST_P(ConflictsTest, ListingNeverReplacesItsSource) {
  // The file system has archives 0 and 3 only, so zdata_07.big below does not exist yet still
  // counts as an archive name of the file system.
  BuildFileSystem(Game(), {{0, {{"a.txt", "alpha"}}}, {3, {{"b.txt", "beta"}}}});
  WriteBytes(dir_ / "x.big", BuildBig({{"c.txt", "gamma"}}));
  struct Case {
    std::vector<std::string> Args;
    std::string File, What;
  } cases[] = {
      {{"-l", "x.big", "x.big"}, "x.big", "the archive being listed"},
      {{"-l", "game", "game/fifa.fat"},
       "game/fifa.fat",
       "the fifa.fat of the file system being listed"},
      {{"-ld", "game", "game/zdata_03.big"},
       "game/zdata_03.big",
       "an archive of the file system being listed"},
      {{"-l", "game", "game/zdata_07.big"},
       "game/zdata_07.big",
       "an archive of the file system being listed"},
  };
  for (const auto& c : cases) {
    // Whether the target existed is noted so that the refusal is shown to neither create a new
    // file nor change an existing one.
    const bool existed = Exists(dir_ / c.File);
    const TBytes before = existed ? ReadBytes(dir_ / c.File) : TBytes{};
    Quarvel(c.Args);
    // A refusal is fatal and ends the run with status 2.
    EXPECT_EQ(last_.Status, 2) << c.File << last_.Stdout;
    EXPECT_TRUE(Printed("     FATAL Refusing to write the listing over " + Shown(dir_ / c.File) +
                        ": it is " + c.What))
        << c.File << last_.Stdout;
    EXPECT_EQ(Exists(dir_ / c.File), existed) << c.File;
    if (existed) {
      EXPECT_EQ(ReadBytes(dir_ / c.File), before) << c.File;
    }
  }
  Quarvel({"-l", "x.big", "list.txt"});  // any other name is written
  // A listing holds one name per line, each ended by CRLF.
  EXPECT_EQ(ReadFile(dir_ / "list.txt"), "c.txt\r\n");
}

// An archive that exists but is held by another program keeps its rows.
TEST_P(ConflictsTest, HeldArchiveKeepsItsRowsInFifaFat) {
  BuildFileSystem(Game(), {{0, {{"a.txt", "alpha"}, {"b.txt", "beta"}}}, {1, {{"c.txt", "c"}}}});
  WriteFile(dir_ / "n1.txt", "new");
  const auto before = ReadFatFile(Game() + "fifa.fat");
  {
    // The archive is held only inside this block, for the run of -a:2, and is released before the
    // checks.
    THeldFile game(Game() + "zdata_00.big");
    Quarvel({"-a:2", "game", "n1.txt"});
  }
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  // Shows, because the opening error carries platform text after the colon.
  EXPECT_TRUE(Shows("     WARNING Error opening zdata_00.big: ")) << last_.Stdout;
  EXPECT_TRUE(
      Printed("     WARNING Keeping the fifa.fat entries of zdata_00.big as they were: "
              "the archive exists but could not be opened"))
      << last_.Stdout;
  const auto after = ReadFatFile(Game() + "fifa.fat");
  // The three rows from archives 0 and 1, then the row for n1.txt.
  ASSERT_EQ(after.Entries.size(), 4u);
  // Every field of the old rows must survive, including those of the held zdata_00.big.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after.Entries[i].Hash, before.Entries[i].Hash) << i;
    EXPECT_EQ(after.Entries[i].BigNumber, before.Entries[i].BigNumber) << i;
    EXPECT_EQ(after.Entries[i].FileIndex, before.Entries[i].FileIndex) << i;
    EXPECT_EQ(after.Entries[i].Size, before.Entries[i].Size) << i;
  }
  EXPECT_EQ(after.Entries[3].Hash, NameHashOf("n1.txt"));
  // -a:2 puts the new file into archive 2.
  EXPECT_EQ(after.Entries[3].BigNumber, 2);
  ExpectConsistent();
  // A missing archive's rows still go.
  ASSERT_TRUE(RemoveFile(Game() + "zdata_01.big"));
  Quarvel({"-fix", "game"});
  EXPECT_EQ(ReadFatFile(Game() + "fifa.fat").Entries.size(), 3u);
  ExpectConsistent();
}

// Each test runs once per edition, named "quarvel" for false and "builtin" for true.
INSTANTIATE_TEST_SUITE_P(Editions, ConflictsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "builtin" : "quarvel"; });

}  // namespace
}  // namespace qvl::test
