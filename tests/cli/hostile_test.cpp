// End-to-end: hostile and broken input. Each case builds damaged or malicious
// files, runs the program, and demands a clear message, a defined exit status
// (0 done, warnings allowed; 1 an error named on standard error; 2 a fatal event),
// no file changed but those the run may change, and nothing written outside the
// places the user named.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/archive_builder.h"
#include "support/crash_fixture.h"
#include "support/fs_checker.h"
#include "support/fs_fixture.h"

namespace qvl::test {
namespace {

// The working directory of a case: it lies inside a scratch directory of its own,
// so that a write above it is seen too.
struct TWorkDir {
  // Dir ends with "/", so operator/ only appends: d / "a.big" names a.big in the work directory,
  // and d / "game/" keeps its trailing separator.
  std::string Dir;  // with a trailing "/"
  const std::string& Path() const { return Dir; }
  std::string operator/(const std::string& name) const { return Dir + name; }
};

// One scenario: the files Setup writes form the baseline snapshot, Args run once in the work
// directory, and Verify, when set, inspects the result after the common checks.
struct THostileCase {
  const char* Name;
  std::function<void(const TWorkDir&)> Setup;  // files under the scratch directory
  std::vector<std::string> Args;               // run in the scratch directory
  int Status;
  std::vector<std::string> Messages;   // each appears on the console (standard output or error)
  // Paths are relative to the work directory. A trailing "/" allows everything under that
  // directory; any other entry allows only that exact path.
  std::vector<std::string> MayChange;  // files or directories ("dir/") the run may write
  std::function<void(const TWorkDir&)> Verify = nullptr;
};

// Writes v as 4 bytes at offset at, most significant byte first when bigEndian; for example,
// 1000000 big-endian is 00 0F 42 40. at + 4 must not exceed b.size().
void SetWord(TBytes& b, std::size_t at, std::uint32_t v, bool bigEndian) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i));
}

// A one-entry game whose fifa.fat is replaced by the given bytes.
void GameWithFat(const TWorkDir& d, const TBytes& fat) {
  // Builds archive 0 holding a.txt, then overwrites game/fifa.fat with the given bytes.
  BuildFileSystem(d / "game/", {{0, {{"a.txt", "alpha"}}}});
  WriteBytes(d / "game/fifa.fat", fat);
}

// What the Windows program says of a configuration with a document type definition.
const std::string kNoTypeDefinitions = "document type definitions are not accepted";

// Nine entities, each ten references to the one before: a is 10 characters, b is 100, and i is
// 10^9, about 1 GB if expanded. The case expects status 1 with an XML error instead of that
// expansion.
const std::string kBomb =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE config [\n<!ENTITY a \"aaaaaaaaaa\">\n"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c "
    "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e "
    "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n<!ENTITY g "
    "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
    "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n<!ENTITY i "
    "\"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n"
    "]>\n<config><variables><variable><name>$bomb$</name><value>&i;</value></variable>"
    "</variables></config>\n";

// Entry names that try to leave the target directory, then names no file may have.
const std::vector<std::string> kEscapingNames = {"../../x", "/etc/quarvel-hostile-x", "C:\\x",
                                                 "sub/../../y"};
// A name that is only "..", and one containing a control byte; unpacking must refuse both.
const std::vector<std::string> kRefusedNames = {"..",
                                                "a\x01"
                                                "b"};

// Each entry's data name the entry, so a Verify can tell which entry ended up in which file.
TBytes ArchiveWithNames(const std::vector<std::string>& names) {
  std::vector<TBigFile> files;
  for (const auto& name : names) files.push_back({name, "data of " + name});
  return BuildBig(files);
}

const THostileCase kCases[] = {
    // BIG archives.
    {"archive whose count runs beyond the file",
     [](const TWorkDir& d) {
       TBytes big = BuildBig({{"a", "alpha"}});
       // The word at byte 8 is the directory count that the message names; 1000000 entries cannot
       // fit in this small file.
       SetWord(big, 8, 1000000, true);
       WriteBytes(d / "a.big", big);
     },
     {"-l", "a.big"},
     2,
     {"its directory count 1000000 is larger than the file can hold"},
     {}},
    {"archive whose last name has no zero byte",
     [](const TWorkDir& d) {
       TBytes big = BuildBigRaw({{"a", 0, 0}}, 16 + 9 + 1);
       big.pop_back();  // the name's terminator, the last byte of the file
       WriteBytes(d / "a.big", big);
     },
     {"-l", "a.big"},
     2,
     {"its directory runs past the end of the file"},
     {}},
    {"archive cut in its header",
     [](const TWorkDir& d) { WriteFile(d / "a.big", std::string("BIGF\0\0\0", 7)); },
     {"-makeover", "a.big"},
     2,
     {"its header is cut short"},
     {}},
    {"archive with an absurd header length",
     [](const TWorkDir& d) {
       TBytes big = BuildBig({{"a", "alpha"}});
       // A huge value at byte 12 does not stop the listing: the run exits 0 and still lists a.
       SetWord(big, 12, 0xFFFFFFF0u, true);
       WriteBytes(d / "a.big", big);
     },
     {"-l", "a.big"},
     0,
     {"\na\n"},
     {}},
    {"extracting an entry whose data lie past the end",
     [](const TWorkDir& d) {
       // good's 4 bytes at 256 lie inside the 512-byte file, while far claims offset 100000. Only
       // out/ may change.
       TBytes big = BuildBigRaw({{"good", 256, 4}, {"far", 100000, 10}}, 512);
       Put(big, 256, "good");
       WriteBytes(d / "a.big", big);
     },
     // The bad entry is skipped with a fatal event; the good one is extracted.
     {"-depackbig", "a.big", "out"},
     2,
     {"FATAL Cannot extract far: its data lie outside"},
     {"out/"},
     [](const TWorkDir& d) { EXPECT_EQ(ReadFile(d / "out/good"), "good"); }},
    {"rebuilding an archive whose other entry lies past the end",
     [](const TWorkDir& d) {
       // Replacing b with 200000 bytes forces the whole archive to be rebuilt, which must copy far
       // and so fails. The run exits 2, and a.big keeps its bytes, since MayChange is empty.
       TBytes big = BuildBigRaw({{"far", 100000, 10}, {"b", 256, 4}}, 512);
       Put(big, 256, "bbbb");
       WriteBytes(d / "a.big", big);
       WriteFile(d / "mods/b", std::string(200000, 'n'));  // too large for b's room: a rebuild
     },
     {"-r", "a.big", "mods/b"},
     2,
     {"the data of far lie outside the archive"},
     {}},
    {"deleting from an archive whose entries overlap",
     [](const TWorkDir& d) {
       // x spans bytes 256 to 556, y lies inside it at 300, and z starts where x starts. Deleting
       // z only warns, and y's 100 bytes are read from inside x, so they are all 'x'.
       TBytes big = BuildBigRaw({{"x", 256, 300}, {"y", 300, 100}, {"z", 256, 8}}, 1024);
       Put(big, 256, std::string(300, 'x'));
       WriteBytes(d / "a.big", big);
     },
     {"-del", "a.big", "z"},
     0,
     {"does not keep its data in directory order"},
     {"a.big"},
     [](const TWorkDir& d) {
       EXPECT_EQ(EntryNames(d / "a.big"), (std::vector<std::string>{"x", "y"}));
       EXPECT_EQ(ReadEntryData(d / "a.big", "x"), std::string(300, 'x'));
       EXPECT_EQ(ReadEntryData(d / "a.big", "y"), std::string(100, 'x'));
     }},
    // fifa.fat.
    {"fifa.fat with a huge count",
     [](const TWorkDir& d) {
       // A count of 0xFFFFFFFF for a table of one entry: the listing reports the FAT as slightly
       // damaged and goes on with status 0, while no file may change.
       GameWithFat(d, BuildFat({"zdata_00.big"}, {{NameHashOf("a.txt"), 0, 5, 0, 0}}, 0xFFFFFFFFu));
     },
     {"-l", "game"},
     0,
     {"FAT is slightly damaged... fixing"},
     {}},
    {"fifa.fat with an entry size of 4096",
     [](const TWorkDir& d) {
       // An entry size of 4096 is refused as an error, status 1, rather than as a fatal event.
       GameWithFat(d, BuildFat({"zdata_00.big"}, {{NameHashOf("a.txt"), 0, 5, 0, 0}}, 1, 4096));
     },
     {"-fix", "game"},
     1,
     {"its entry size 4096 is not supported"},
     {}},
    {"fifa.fat naming archives outside its directory",
     [](const TWorkDir& d) {
       // The FAT's first archive name points one level up, where a decoy zdata_00.big sits in the
       // work directory. The script adds to archive 0, so creating that archive must be refused.
       // Only fifa.fat and zdata_00.bh may change, not either archive.
       BuildFileSystem(d / "game/", {{0, {{"a.txt", "alpha"}}}});
       WriteBytes(d / "game/fifa.fat", BuildFat({"../zdata_00.big", "zdata_00.big"}, {}, 0));
       WriteBytes(d / "zdata_00.big", BuildBig({{"outside", "must stay"}}));
       WriteFile(d / "mods/n.bin", "new");
       WriteFile(d / "script.txt", "mountfs game\n-a|0 n.bin, mods/n.bin\n");
     },
     {"script.txt"},
     0,
     {"Failed creating ../zdata_00.big: not a plain file name"},
     {"game/fifa.fat", "game/zdata_00.bh"},
     [](const TWorkDir& d) {
       EXPECT_EQ(EntryNames(d / "game/zdata_00.big"), std::vector<std::string>{"a.txt"});
     }},
    // FSH and compressed data.
    {"FSH whose block chain leaves the data",
     [](const TWorkDir& d) {
       // The replacement still happens when hashing fails: the error is printed, the status stays
       // 0, and the stored t.fsh equals the damaged file.
       BuildFileSystem(d / "game/", {{0, {{"t.fsh", MakeFsh("a,0x00000001")}}}});
       std::string bad = MakeFsh("b,0x00000002");
       bad[24 + 1] = '\x7F';  // the image block's distance now points far past the end
       WriteFile(d / "mods/t.fsh", bad);
       WriteFile(d / "script.txt", "mountfs game\nfshhashing random_only\n-r t.fsh, mods/t.fsh\n");
     },
     {"script.txt"},
     0,
     {"Error hashing t.fsh: Seeking FSH hash failed"},
     {"game/fifa.fat", "game/zdata_00.big", "game/zdata_00.bh"},
     [](const TWorkDir& d) {
       EXPECT_EQ(ReadEntryData(d / "game/zdata_00.big", "t.fsh"), ReadFile(d / "mods/t.fsh"));
     }},
    {"compressed data copying from before its start",
     [](const TWorkDir& d) {
       // The ten bytes are this case's damaged stream. -decompress must report it and leave p.bin
       // as it was.
       WriteFile(d / "p.bin", std::string("\x10\xFB\x00\x00\x08\x05\x10"
                                          "ab\xFC",
                                          10));
     },
     {"-decompress", "p.bin"},
     0,
     {"p.bin is not valid compressed data; left unchanged"},
     {}},
    // Scripts.
    {"a script line of 10 MB",
     [](const TWorkDir& d) {
       // Two lines of 10 << 20 = 10,485,760 bytes each; the trace after them must still run, so
       // long lines must not end the script.
       WriteFile(d / "script.txt", std::string(10 << 20, 'x') +
                                       "\nset $v$ = " + std::string(10 << 20, 'v') +
                                       "\ntrace after the long lines\n");
     },
     {"script.txt"},
     0,
     {"after the long lines"},
     {}},
    {"a script with 100,000 labels",
     [](const TWorkDir& d) {
       // The goto jumps to label99999, the last of 100,000 labels. The closing "goto nowhere"
       // names a missing label, which is reported while the run still exits 0.
       std::string script = "goto label99999\ntrace not skipped\n";
       for (int i = 0; i < 100000; ++i) script += "label" + std::to_string(i) + "\n";
       WriteFile(d / "script.txt", script + "trace reached\ngoto nowhere\n");
     },
     {"script.txt"},
     0,
     {"reached", "Label missing: nowhere"},
     {}},
    // XML configuration.
    {"configuration with an entity-expansion bomb",
     [](const TWorkDir& d) {
       WriteFile(d / "config.xml", kBomb);
       WriteFile(d / "script.txt", "trace [$bomb$]\n");
     },
     // The Windows reader refuses any document type definition.
     {"script.txt"},
     1,
     {"Exception EXmlError: Error reading",
      WindowsUnderTest() ? kNoTypeDefinitions : "Detected an entity reference loop"},
     {}},
    {"configuration with an external entity",
     [](const TWorkDir& d) {
       WriteFile(d / "secret.txt", "SECRET-CONTENT");
       // The entities would read a local file and a network address. On Linux the value comes out
       // empty and the trace prints []; Windows refuses the document type definition with status
       // 1.
       WriteFile(d / "config.xml",
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE config [<!ENTITY s SYSTEM \"secret.txt\">\n"
                 "<!ENTITY n SYSTEM \"http://127.0.0.1:9/x\">]>\n<config><variables><variable>"
                 "<name>$s$</name><value>&s;&n;</value></variable></variables></config>\n");
       WriteFile(d / "script.txt", "trace [$s$]\n");
     },
     {"script.txt"},
     WindowsUnderTest() ? 1 : 0,
     {WindowsUnderTest() ? kNoTypeDefinitions : "[]"},
     {}},
    // Entry names.
    {"unpacking an archive whose names try to leave the target",
     [](const TWorkDir& d) {
       // Escaping names are written inside out/ with their slashes, colons and backslashes spelt
       // out; the refused names make the run fatal, status 2.
       std::vector<std::string> names = kEscapingNames;
       names.insert(names.end(), kRefusedNames.begin(), kRefusedNames.end());
       WriteBytes(d / "a.big", ArchiveWithNames(names));
     },
     {"-depackbig", "a.big", "out"},
     2,
     {"\"..\" is not a valid file name"},
     {"out/"},
     [](const TWorkDir& d) {
       EXPECT_EQ(ReadFile(d / "out/..[slash]..[slash]x"), "data of ../../x");
       EXPECT_EQ(ReadFile(d / "out/C[colon][backslash]x"), "data of C:\\x");
       EXPECT_FALSE(Exists("/etc/quarvel-hostile-x"));
     }},
    {"unpacking a file system whose names try to leave the target",
     [](const TWorkDir& d) {
       std::vector<TBigFile> files;
       for (const auto& name : kEscapingNames) files.push_back({name, "data of " + name});
       files.push_back(
           {"a\x02"
            "b",
            "control"});
       // The same escaping names stored in a game file system, plus one with a control byte, which
       // the unpack refuses.
       BuildFileSystem(d / "game/", {{0, files}});
     },
     {"-depackfs", "game", "out"},
     2,
     {"is not a valid file name"},
     {"out/"},
     [](const TWorkDir& d) {
       EXPECT_EQ(ReadFile(d / "out/sub[slash]..[slash]..[slash]y"), "data of sub/../../y");
       EXPECT_FALSE(Exists("/etc/quarvel-hostile-x"));
     }},
    {"extracting names that try to leave the target through a script",
     [](const TWorkDir& d) {
       // Run through a script, extraction errors such as the one for ".." are reported but the
       // status stays 0. Mounting may write fifa.fat and zdata_00.bh.
       BuildFileSystem(d / "game/", {{0, {{"../../x", "a"}, {"..", "b"}, {"/abs", "c"}}}});
       WriteFile(d / "script.txt", "mountfs game\n-e *, out/\n");
     },
     {"script.txt"},
     0,
     {"Error extracting .."},
     {"out/", "game/fifa.fat", "game/zdata_00.bh"},
     [](const TWorkDir& d) {
       EXPECT_EQ(ReadFile(d / "out/..[slash]..[slash]x"), "a");
       EXPECT_EQ(ReadFile(d / "out/[slash]abs"), "c");
     }},
};

// Lets GoogleTest show a failing case by its name.
void PrintTo(const THostileCase& c, std::ostream* out) { *out << c.Name; }

class HostileInputTest : public ::testing::TestWithParam<THostileCase> {};

// The work directory sits one level inside world, with above.txt beside it, so any write that
// leaves the work directory changes the snapshot and fails the test.
TEST_P(HostileInputTest, ClearMessageDefinedStatusNothingElseTouched) {
  const THostileCase& c = GetParam();
  TScratchDir world;
  const TWorkDir d{world / "work/"};
  WriteFile(world / "above.txt", "untouched");
  c.Setup(d);
  // Taken after Setup, so the case's own files form the baseline.
  const TSnapshot before = SnapshotTree(world.Path());

  const TRunResult r = RunProgram(ProgramPath(), c.Args, d.Path());
  // Messages may appear on either stream, so both streams are searched as one text.
  const std::string console = r.Stdout + r.Stderr;
  EXPECT_EQ(r.Status, c.Status) << console.substr(0, 20000);
  for (const auto& message : c.Messages)
    EXPECT_NE(console.find(message), std::string::npos) << message << "\n"
                                                        << console.substr(0, 20000);
  // Sanitizer reports and crashes would show here.
  EXPECT_EQ(r.Stderr.find("Sanitizer"), std::string::npos) << r.Stderr;
  // Only a status-1 case, an error reported on standard error, may mention an exception.
  if (c.Status != 1) {
    EXPECT_EQ(r.Stderr.find("Exception"), std::string::npos) << r.Stderr;
  }

  // Paths are relative to world, such as work/out/good. The program's log files,
  // work/quarvel*.log, may always be written.
  const auto mayChange = [&](const std::string& path) {
    if (path.rfind("work/quarvel", 0) == 0 && path.ends_with(".log")) return true;
    for (const auto& allowed : c.MayChange) {
      const std::string full = "work/" + allowed;
      if (path == full || (full.back() == '/' && path.rfind(full, 0) == 0)) return true;
    }
    return false;
  };
  const TSnapshot after = SnapshotTree(world.Path());
  // Each file that existed and may not change must still exist with the same content.
  for (const auto& [path, content] : before)
    if (!mayChange(path)) {
      EXPECT_TRUE(after.count(path) && after.at(path) == content) << path << " was changed";
    }
  // Each file present afterwards must have existed before or be allowed, so no new file appears
  // anywhere else.
  for (const auto& [path, content] : after)
    EXPECT_TRUE(before.count(path) || mayChange(path)) << path << " was written";
  if (c.Verify) c.Verify(d);
}

// Test names keep letters and digits and turn every other character into '_', so "archive cut in
// its header" becomes archive_cut_in_its_header.
INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.Name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace qvl::test
