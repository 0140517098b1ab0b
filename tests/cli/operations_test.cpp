// End-to-end: the command-line operations on file systems and BIG archives.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/cli_runner.h"
#include "support/edition_test.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

// Runs in the scratch directory through Quarvel and reads the most recent result from last_. The
// edition comes from the parameter through Builtin().
class OperationsTest : public TEditionTest {
 protected:
  bool HasStatistics() const { return last_.Stdout.find("\nStatisics \n") != std::string::npos; }
  // CheckFileSystem returns the file system's problems, and an empty list means it is consistent.
  // On failure the problems and the last run's output are printed.
  void ExpectConsistent(const std::string& fs) {
    const auto problems = CheckFileSystem(fs);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << last_.Stdout;
  }
};

// Each of these operations stops at once: a FATAL, no statistics and status 2. A directory without
// fifa.fat is shown with a trailing slash, while a path that does not exist is shown as given.
TEST_P(OperationsTest, FailuresThatEndTheRunAtOnce) {
  WriteFile(P("plain/readme.txt"), "x");
  struct Case {
    std::vector<std::string> args;
    std::string fatal;
  } cases[] = {
      {{"-l", "plain"}, "Nothing found at " + P("plain/")},
      {{"-e", "plain", "a", "b"}, "Nothing found at " + P("plain/")},
      {{"-del", "plain", "a"}, "Nothing found at " + P("plain/")},
      {{"-a", "nowhere", "x"}, "Nothing found at " + P("nowhere")},
      {{"-r", "plain", "x"}, "Nothing found at " + P("plain/")},
      {{"-ar", "plain", "x"}, "Nothing found at " + P("plain/")},
      {{"-depackfs", "plain", "out"}, P("plain/") + "fifa.fat not found"},
      {{"-fix", "plain"}, P("plain/") + ": fifa.fat not found"},
      {{"-makeover", "plain/readme.txt"}, P("plain/readme.txt") + " is not a regular .big file"},
  };
  for (const auto& c : cases) {
    Quarvel(c.args);
    EXPECT_TRUE(Printed("     FATAL " + c.fatal)) << c.args[0] << "\n" << last_.Stdout;
    EXPECT_FALSE(HasStatistics()) << c.args[0];
    EXPECT_EQ(last_.Status, 2) << c.args[0];
  }
}

// A missing archive gives two FATALs. The output directory is still created after its own warning,
// and the run ends without statistics.
TEST_P(OperationsTest, DepackBigOfAMissingArchiveReportsTwice) {
  Quarvel({"-depackbig", "none.big", "out"});
  EXPECT_TRUE(Printed("     FATAL " + P("none.big") + " not found."));
  EXPECT_TRUE(Printed("     WARNING " + P("out/") + " not found. Trying to create..."));
  EXPECT_NE(last_.Stdout.find("     FATAL Cannot open file"), std::string::npos) << last_.Stdout;
  EXPECT_TRUE(Exists(P("out")));
  EXPECT_FALSE(HasStatistics());
  EXPECT_EQ(last_.Status, 2);
}

// Unlike the cases above, this FATAL lets the run reach its statistics, though the status is still
// 2.
TEST_P(OperationsTest, MakeoverOfAMissingFileEndsNormally) {
  Quarvel({"-makeover", "none.big"});
  EXPECT_TRUE(Printed("     FATAL File not found: " + P("none.big")));
  EXPECT_TRUE(HasStatistics());
  EXPECT_EQ(last_.Status, 2);
}

// Removing zdata_00 leaves the old table pointing at an archive that is gone. The new table must
// list only the two new files, in zdata_01. Only the other edition stores a.bin compressed, while
// both record its 300-byte size.
TEST_P(OperationsTest, CreateFsReplacesAnExistingTable) {
  BuildFileSystem(P("game/"), {{0, {{"old.bin", "old"}}}});
  ASSERT_TRUE(RemoveFile(P("game/zdata_00.big")));
  WriteFile(P("src/a.bin"), std::string(300, 'a'));
  WriteFile(P("src/b.txt"), "bee");
  Quarvel({"-createfs", "game", "src/*"});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  EXPECT_TRUE(Printed("Creating filelist"));
  EXPECT_EQ(EntryNames(P("game/zdata_01.big")), (std::vector<std::string>{"a.bin", "b.txt"}));
  const auto fat = ReadFatFile(P("game/fifa.fat"));
  ASSERT_EQ(fat.Entries.size(), 2u);  // the old table's entry is gone with its archive
  EXPECT_EQ(fat.Entries[0].Compressed, Builtin() ? 0 : 1);
  EXPECT_EQ(fat.Entries[0].Size, 300);
  ExpectConsistent(P("game/"));
  EXPECT_TRUE(Exists(P("game/zdata_01.bh")));
}

// -r with -c stores k.bin compressed, so -e returns the stored bytes, which begin with 0x10 0xFB.
// -a:4 puts new.bin into zdata_04, and -decompress on the extracted copy gives back the 500 bytes.
TEST_P(OperationsTest, AddReplaceExtractDeleteOnAFileSystem) {
  BuildFileSystem(P("game/"), {{0, {{"data/k.bin", "kk"}, {"gone.bin", "g"}}}});
  WriteFile(P("mods/data[slash]k.bin"), std::string(500, 'k'));
  WriteFile(P("mods/new.bin"), "new");
  Quarvel({"-r", "game", "mods/data[slash]k.bin", "-c"});
  EXPECT_EQ(last_.Status, 0) << last_.Stdout;
  Quarvel({"-a:4", "game", "mods/new.bin"});
  Quarvel({"-del", "game", "gone.bin"});
  Quarvel({"-e", "game", "data/k.bin", "k.out"});
  EXPECT_EQ(ReadFile(P("k.out")).substr(0, 2), "\x10\xFB");  // extracted as stored
  EXPECT_EQ(EntryNames(P("game/zdata_00.big")), std::vector<std::string>{"data/k.bin"});
  EXPECT_EQ(EntryNames(P("game/zdata_04.big")), std::vector<std::string>{"new.bin"});
  ExpectConsistent(P("game/"));
  Quarvel({"-decompress", "k.out"});
  EXPECT_EQ(ReadFile(P("k.out")), std::string(500, 'k'));
}

// With no files, -createbig writes a 256-byte archive. The second call replaces it and does not
// add to it.
TEST_P(OperationsTest, OperationsOnASingleBigArchive) {
  Quarvel({"-createbig", "mod.big"});
  EXPECT_EQ(ReadBytes(P("mod.big")).size(), 256u);
  WriteFile(P("files/one.txt"), "1");
  WriteFile(P("files/two.txt"), "22");
  Quarvel({"-createbig", "mod.big", "files/*.txt"});  // replaces the archive
  EXPECT_EQ(EntryNames(P("mod.big")), (std::vector<std::string>{"one.txt", "two.txt"}));
  WriteFile(P("files/one.txt"), std::string(1000, '1'));
  Quarvel({"-ar", "mod.big", "files/one.txt", "-c"});
  Quarvel({"-del", "mod.big", "two.txt"});
  Quarvel({"-e", "mod.big", "one.txt", "one.out"});
  EXPECT_EQ(ReadFile(P("one.out")).substr(0, 2), "\x10\xFB");
  Quarvel({"-makeover", "mod.big"});
  EXPECT_EQ(EntryNames(P("mod.big")), std::vector<std::string>{"one.txt"});
  Quarvel({"-l", "mod.big"});
  EXPECT_TRUE(Printed("one.txt"));
  Quarvel({"-depackbig", "mod.big", "unpacked"});
  EXPECT_EQ(last_.Status, 0);
  // Unpacking gives the stored, compressed bytes, the same as -e did. A single archive gets no
  // fifa.fat.
  EXPECT_EQ(ReadFile(P("unpacked/one.txt")), ReadFile(P("one.out")));
  EXPECT_FALSE(Exists(P("fifa.fat")));
}

TEST_P(OperationsTest, ListPrintsAndLogsOrWritesTheListFile) {
  BuildFileSystem(P("game/"), {{0, {{"a.bin", "aa"}}}});
  Quarvel({"-l", "game"});
  // Fields: archive number, name, two sizes of 2, and "raw" for both, since nothing is compressed.
  const std::string line = "00    a.bin 2 ; 2 ; raw ; raw; ";
  EXPECT_NE(last_.Stdout.find(line), std::string::npos) << last_.Stdout;
  EXPECT_NE(ReadFile(P("quarvel0.log")).find(line), std::string::npos);
  Quarvel({"-l", "game", "list.txt"});
  // With a list file the lines go only to that file. The file ends with CRLF, and only the other
  // edition writes the column header first.
  EXPECT_EQ(last_.Stdout.find(line), std::string::npos);
  const std::string list = ReadFile(P("list.txt"));
  EXPECT_NE(list.find(line), std::string::npos);
  EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
  EXPECT_EQ(list.find("BigNo ; FileName"), Builtin() ? std::string::npos : 0u);
}

TEST_P(OperationsTest, FixSelectsTheGameAndAddIgnoresIt) {
  // Only FIFA Manager 06 has a fixed size for this model.
  BuildFileSystem(P("game/"), {{0, {{"player____m228__x.o", "abc"}}}});
  const auto size = [&] { return ReadFatFile(P("game/fifa.fat")).Entries.at(0).Size; };
  Quarvel({"-fix", "game", "-GAMETYPE=fm06"});  // the earlier edition reads the exact spelling only
  // The builtin edition does not take the upper-case option, so the stored size stays at the real
  // 3. The other edition applies the fixed 75264.
  EXPECT_EQ(size(), Builtin() ? 3 : 75264);
  Quarvel({"-fix", "game", "-gametype=fm06"});
  EXPECT_EQ(size(), 75264);
  WriteFile(P("mods/x.bin"), "x");
  Quarvel({"-a", "game", "mods/x.bin", "-gametype=fm06"});
  EXPECT_TRUE(Printed(Builtin() ? "     (We use fifa06 FAT)" : "     (We use FIFA 07 FAT)"))
      << last_.Stdout;
  // -a writes the table with the real size again, whatever game type is given.
  EXPECT_EQ(size(), 3);
}

// b.txt is already compressed: it is still announced but left byte for byte the same. The 4000
// repeated bytes of a.txt shrink below 100, and -decompress restores both files.
TEST_P(OperationsTest, CompressAndDecompressEveryFileOfAMask) {
  WriteFile(P("c/a.txt"), std::string(4000, 'a'));
  WriteFile(P("c/b.txt"), LiteralCompressed("already"));
  Quarvel({"-compress", "c/*.*"});
  EXPECT_TRUE(Printed("     (Compressing a.txt)"));
  EXPECT_TRUE(Printed("     (Compressing b.txt)"));
  EXPECT_EQ(ReadFile(P("c/b.txt")), LiteralCompressed("already"));
  EXPECT_LT(ReadFile(P("c/a.txt")).size(), 100u);
  Quarvel({"-decompress", "c/*"});
  EXPECT_EQ(ReadFile(P("c/a.txt")), std::string(4000, 'a'));
  EXPECT_EQ(ReadFile(P("c/b.txt")), "already");
  Quarvel({"-compress", "c"});  // a directory names no file
  EXPECT_EQ(last_.Stdout.find("Compressing"), std::string::npos);
  EXPECT_EQ(last_.Status, 0);
}

INSTANTIATE_TEST_SUITE_P(Editions, OperationsTest, ::testing::Values(false, true), EditionName);

}  // namespace
}  // namespace qvl::test

namespace qvl::test {
namespace {

// 16 MiB is 16777216 bytes, exactly the limit, so huge.bin warns and stays unchanged. small.bin in
// the same run is still compressed, and the status stays 0.
TEST(CompressionLimits, FilesTooLargeForTheSizeFieldAreLeftAsTheyAre) {
  TScratchDir dir;
  const std::string big(16 * 1024 * 1024, 'z');
  WriteFile(dir / "huge.bin", big);
  WriteFile(dir / "small.bin", std::string(100, 's'));
  const auto r = RunProgram(ProgramPath(), {"-compress", "*.bin"}, dir.Path());
  EXPECT_NE(r.Stdout.find("     WARNING huge.bin is 16 MiB or larger and cannot be compressed; "
                          "left unchanged\n"),
            std::string::npos)
      << r.Stdout;
  EXPECT_EQ(ReadFile(dir / "huge.bin"), big);
  EXPECT_EQ(ReadFile(dir / "small.bin").substr(0, 2), "\x10\xFB");
  EXPECT_EQ(r.Status, 0);
}

}  // namespace
}  // namespace qvl::test
