// The Wine prefix: its registry files read as Wine writes them, the fallback of
// registry reads to them, and drive-letter paths mapped into its drives.
#include "wine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "support/scratch.h"

namespace qvl::platform::wine {
namespace {

// A 64-bit prefix's system.reg, with every syntax Wine writes and lines it never would.
constexpr const char* kSystemReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\EA Sports\\\\FIFA 07] 1797182033\n"
    "#time=1dd8b255457fc90\n"
    "\"Install Dir\"=\"C:\\\\Native\\\\\"\n"
    "\"Only64\"=\"sixty-four\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\EA Sports\\\\FIFA 07] 1797182033\n"
    "#time=1dd8b255457fc90\n"
    "\"Install Dir\"=\"C:\\\\Program Files\\\\EA Sports\\\\FIFA 07\\\\\"\n"
    "\"Quoted\"=\"say \\\"hi\\\"\"\n"
    "\"Hex escapes\"=\"caf\\xe9 \\x44f\\x2603\"\n"
    "\"Pair\"=\"\\xd83d\\xde00\"\n"
    "\"Nul\"=\"a\\0b\"\n"
    "\"Octal\"=\"\\101\\102\"\n"
    "\"Controls\"=\"a\\tb\\nc\"\n"
    "\"Raw\"=\"M\xc3\xbcller\"\n"
    "\"Expand\"=str(2):\"%ProgramFiles%\\\\FIFA\"\n"
    "\"Multi\"=str(7):\"a\\0b\\0\"\n"
    "\"Number\"=dword:0000001f\n"
    "\"Binary\"=hex:01,02,03\n"
    "\"HexSz\"=hex(1):41,00,42,00,\\\n"
    "  43,00,00,00\n"
    "\"HexExpand\"=hex(2):25,00,\\\n"
    "  41,00,\\\n"
    "  25,00,00,00\n"
    "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
    "\"Na\\\"me\"=\"escaped name\"\n"
    "@=\"default\"\n"
    "\"Unterminated\"=\"no end\n"
    "\"BadHex\"=hex:0g\n"
    "\"BadDword\"=dword:12\n"
    "\"BadType\"=str(2\"x\"\n"
    "\"Trailing\"=\"x\" y\n"
    "\"Unknown\"=float:1.0\n"
    "a line of no kind\n"
    "\"Later\"=\"first\"\n"
    "\"Later\"=\"second\"\n"
    "\n"
    "[Software\\\\Unterminated\n"
    "\"Stray\"=\"out of any key\"\n"
    "[Software\\\\Mixed\\\\Case] 1\n"
    "\"Key\"=\"found\"\n";

// One lookup: key path, value name, whether the 32-bit (Wow64) view is asked for, and the expected
// value, or nullopt when the value must not be found at all.
struct TCase {
  const char* Key;
  const char* Name;
  bool Wow64View;
  std::optional<TRegValue> Expected;
};

// A value found as a string with exactly this text.
std::optional<TRegValue> String(const char* text) { return TRegValue{true, text}; }
// A value found but not a string. ExpectValue does not compare its Data.
std::optional<TRegValue> NotString() { return TRegValue{false, ""}; }

void ExpectValue(const std::optional<TRegValue>& got, const std::optional<TRegValue>& expected,
                 const std::string& what) {
  // An ASSERT in this void helper returns from the helper only. A presence mismatch therefore
  // skips the field checks, and the caller's loop goes on.
  ASSERT_EQ(got.has_value(), expected.has_value()) << what;
  if (!got) return;
  EXPECT_EQ(got->IsString, expected->IsString) << what;
  if (expected->IsString) {
    EXPECT_EQ(got->Data, expected->Data) << what;
  }
}

TEST(WineRegistry, ReadsEverySyntaxWineWrites) {
  const std::string fifa = "SOFTWARE\\EA SPORTS\\FIFA 07";
  // Keys and names match without case, and leading and trailing backslashes of the key are
  // ignored. A name repeated in a key yields its last value, and Nul ends at its embedded \0.
  // hex(1) and hex(2) data read as strings. str(7), dword, hex and hex(b) are found but are not
  // strings. Stray sits after an unterminated header, so it belongs to no key.
  const TCase cases[] = {
      // The 32-bit view comes first in a 64-bit prefix; the 64-bit key is the fallback.
      {fifa.c_str(), "Install Dir", true, String("C:\\Program Files\\EA Sports\\FIFA 07\\")},
      {fifa.c_str(), "install dir", false, String("C:\\Native\\")},
      {fifa.c_str(), "Only64", true, String("sixty-four")},
      {"\\Software\\EA Sports\\FIFA 07\\", "Install Dir", true,
       String("C:\\Program Files\\EA Sports\\FIFA 07\\")},
      {"Software\\Wow6432Node\\EA Sports\\FIFA 07", "Quoted", false, String("say \"hi\"")},
      {fifa.c_str(), "Quoted", true, String("say \"hi\"")},
      {fifa.c_str(), "Hex escapes", true, String("caf\xc3\xa9 \xd1\x8f\xe2\x98\x83")},
      {fifa.c_str(), "Pair", true, String("\xf0\x9f\x98\x80")},
      {fifa.c_str(), "Nul", true, String("a")},
      {fifa.c_str(), "Octal", true, String("AB")},
      {fifa.c_str(), "Controls", true, String("a\tb\nc")},
      {fifa.c_str(), "Raw", true, String("M\xc3\xbcller")},
      {fifa.c_str(), "Expand", true, String("%ProgramFiles%\\FIFA")},
      {fifa.c_str(), "HexSz", true, String("ABC")},
      {fifa.c_str(), "HexExpand", true, String("%A%")},
      {fifa.c_str(), "Na\"me", true, String("escaped name")},
      {fifa.c_str(), "", true, String("default")},
      {fifa.c_str(), "Later", true, String("second")},
      {"software\\mixed\\case", "KEY", true, String("found")},
      {fifa.c_str(), "Multi", true, NotString()},
      {fifa.c_str(), "Number", true, NotString()},
      {fifa.c_str(), "Binary", true, NotString()},
      {fifa.c_str(), "Qword", true, NotString()},
      // Malformed lines are not there.
      {fifa.c_str(), "Unterminated", true, std::nullopt},
      {fifa.c_str(), "BadHex", true, std::nullopt},
      {fifa.c_str(), "BadDword", true, std::nullopt},
      {fifa.c_str(), "BadType", true, std::nullopt},
      {fifa.c_str(), "Trailing", true, std::nullopt},
      {fifa.c_str(), "Unknown", true, std::nullopt},
      {"Software\\Unterminated", "Stray", true, std::nullopt},
      {"Software\\Mixed\\Case", "Stray", true, std::nullopt},
      {fifa.c_str(), "Missing", true, std::nullopt},
      {"SOFTWARE\\EA SPORTS", "Install Dir", true, std::nullopt},
  };
  // FindRegistryValue works on the text directly, so no prefix on disk is needed here.
  for (const TCase& c : cases)
    ExpectValue(FindRegistryValue(kSystemReg, c.Key, c.Name, c.Wow64View), c.Expected,
                std::string(c.Key) + " : " + c.Name);
}

TEST(WineRegistry, ThirtyTwoBitPrefixesAndBrokenFiles) {
  std::string win32 = kSystemReg;
  // The 11 characters replaced are exactly "#arch=win64". With win32 there is no Wow6432Node
  // redirection, so even the 32-bit view reads the plain key's value.
  win32.replace(win32.find("#arch=win64"), 11, "#arch=win32");
  ExpectValue(FindRegistryValue(win32, "Software\\EA Sports\\FIFA 07", "Install Dir", true),
              String("C:\\Native\\"), "win32");
  std::string crlf;
  // Turning every LF into CR LF checks that a CR before a line end is ignored, including after a
  // continuation backslash in HexSz.
  for (const char c : std::string(kSystemReg))
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ExpectValue(FindRegistryValue(crlf, "Software\\EA Sports\\FIFA 07", "HexSz", true), String("ABC"),
              "CR LF");
  // Texts that must yield nothing: an empty file, a header other than WINE REGISTRY Version 2, and
  // files ending inside a hex continuation, a string escape, a \x escape, a malformed str( type or
  // an oversized hex type.
  const std::string broken[] = {
      "",
      "WINE REGISTRY Version 1\n[Software\\\\A] 1\n\"N\"=\"v\"\n",
      "REGEDIT4\n[Software\\\\A] 1\n\"N\"=\"v\"\n",
      std::string("WINE REGISTRY Version 2\n[Software\\\\A] 1\n\"N\"=hex:01,\\"),
      std::string("WINE REGISTRY Version 2\n[Software\\\\A] 1\n\"N\"=\"v\\"),
      std::string("WINE REGISTRY Version 2\n[Software\\\\A] 1\n\"N\"=\"\\x"),
      std::string("WINE REGISTRY Version 2\n[Software\\\\A] 1\n\"N\"=str(:\"v\""),
      std::string("WINE REGISTRY Version 2\n[Software\\\\A] 1\n\"N\"=hex(ffffffffff):00"),
  };
  for (const std::string& text : broken)
    ExpectValue(FindRegistryValue(text, "Software\\A", "N", true), std::nullopt, text);
}

// A prefix as wineboot makes it: registry files and dosdevices links.
class WinePrefixTest : public ::testing::Test {
 protected:
  // Lays out a prefix: dosdevices/c: is a relative link to drive_c and z: links to /. Some file
  // names differ in case from the paths looked up below. The registry file lives outside the
  // prefix.
  void SetUp() override {
    std::filesystem::create_directories(prefix_ + "dosdevices");
    std::filesystem::create_directories(prefix_ + "drive_c/Program Files/EA Sports/FIFA 07");
    std::filesystem::create_directories(prefix_ + "drive_c/Mods");
    std::filesystem::create_symlink("../drive_c", prefix_ + "dosdevices/c:");
    std::filesystem::create_symlink("/", prefix_ + "dosdevices/z:");
    test::WriteFile(prefix_ + "drive_c/Program Files/EA Sports/FIFA 07/fifa.fat", "x");
    test::WriteFile(prefix_ + "drive_c/Mods/Ball.fsh", "x");
    test::WriteFile(prefix_ + "drive_c/Mods/kit.FSH", "x");
    test::WriteFile(prefix_ + "drive_c/Mods/notes.txt", "x");
    test::SetEnv("WINEPREFIX", prefix_.c_str());
    test::SetEnv("QUARVEL_REGISTRY", (dir_ / "registry.reg").c_str());
  }
  void TearDown() override {
    test::SetEnv("WINEPREFIX", nullptr);
    test::SetEnv("QUARVEL_REGISTRY", nullptr);
  }
  test::TScratchDir dir_;
  std::string prefix_ = dir_ / "prefix/";
  // prefix_ ends in a slash so names are appended directly. prefix_ and driveC_ are built from
  // earlier members and must stay declared in this order.
  std::string driveC_ = prefix_ + "drive_c";
};

TEST_F(WinePrefixTest, RegistryReadsFallBackToThePrefix) {
  // system.reg answers HKEY_LOCAL_MACHINE reads and user.reg answers HKEY_CURRENT_USER reads once
  // the registry file lacks the value.
  test::WriteFile(prefix_ + "system.reg", kSystemReg);
  test::WriteFile(prefix_ + "user.reg",
                  "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0\n\n"
                  "#arch=win64\n\n[Software\\\\Quarvel] 1\n\"Dir\"=\"C:\\\\Users\\\\me\"\n");
  test::WriteFile(dir_ / "registry.reg",
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 07]\r\n"
                  "\"Only64\"=\"from the file\"\r\n");
  // The modification time is taken before any write so the test can show the prefix file is never
  // rewritten.
  struct stat before {};
  ASSERT_EQ(stat((prefix_ + "system.reg").c_str(), &before), 0);

  const std::string fifa = "SOFTWARE\\EA SPORTS\\FIFA 07";
  EXPECT_EQ(RegistryReadString("HKEY_LOCAL_MACHINE", fifa, "Install Dir"),
            "C:\\Program Files\\EA Sports\\FIFA 07\\");
  // The registry file also holds Only64, and its value wins over system.reg. The HKLM short root
  // name is accepted.
  EXPECT_EQ(RegistryReadString("HKLM", fifa, "Only64"), "from the file");  // the file comes first
  EXPECT_EQ(RegistryReadString("HKEY_CURRENT_USER", "Software\\Quarvel", "Dir"), "C:\\Users\\me");
  EXPECT_EQ(RegistryReadString("HKEY_CURRENT_USER", fifa, "Install Dir"), "");  // HKCU: user.reg
  // HKEY_CLASSES_ROOT is not answered from the prefix files.
  EXPECT_EQ(RegistryReadString("HKEY_CLASSES_ROOT", fifa, "Install Dir"), "");
  try {
    // A dword found in system.reg raises just like a non-string in the registry file.
    RegistryReadString("HKEY_LOCAL_MACHINE", fifa, "Number");
    FAIL();
  } catch (const EQuarvelError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Number'");
  }
  // Writes go to the registry file only.
  RegistryWriteString("HKEY_LOCAL_MACHINE", fifa, "Install Dir", "/mine");
  EXPECT_EQ(RegistryReadString("HKEY_LOCAL_MACHINE", fifa, "Install Dir"), "/mine");
  // Contents and modification time, down to the nanosecond, must stay as they were.
  EXPECT_EQ(test::ReadFile(prefix_ + "system.reg"), kSystemReg);
  struct stat after {};
  ASSERT_EQ(stat((prefix_ + "system.reg").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // Missing, unreadable or malformed prefix files are no error: nothing is there.
  RegistryWriteString("HKEY_LOCAL_MACHINE", fifa, "Install Dir", "");
  test::RemoveFile(prefix_ + "user.reg");
  // A directory in user.reg's place cannot be read as a file and yields no value.
  std::filesystem::create_directory(prefix_ + "user.reg");
  EXPECT_EQ(RegistryReadString("HKEY_CURRENT_USER", "Software\\Quarvel", "Dir"), "");
  // Without Wine's header the file is ignored, so Number no longer raises and reads empty.
  test::WriteFile(prefix_ + "system.reg", "garbage\n");
  EXPECT_EQ(RegistryReadString("HKEY_LOCAL_MACHINE", fifa, "Number"), "");
  test::SetEnv("WINEPREFIX", (dir_ / "no such prefix").c_str());
  // With the prefix missing, the registry file still answers.
  EXPECT_EQ(RegistryReadString("HKEY_LOCAL_MACHINE", fifa, "Only64"), "from the file");
}

TEST_F(WinePrefixTest, DriveLettersLeadIntoThePrefix) {
  const std::string fifa = driveC_ + "/Program Files/EA Sports/FIFA 07/";
  // Path components match existing names without case and take their spelling on disk. Components
  // from the first missing one on are kept as written, "." and ".." are resolved first, and a
  // trailing separator is kept.
  const std::pair<const char*, std::string> cases[] = {
      {"C:\\PROGRAM FILES\\EA SPORTS\\FIFA 07\\", fifa},
      {"c:/program files/ea sports/fifa 07/FIFA.FAT", fifa + "fifa.fat"},
      {"C:\\Program Files\\EA Sports\\FIFA 07", driveC_ + "/Program Files/EA Sports/FIFA 07"},
      {"C:\\mods\\*.fsh", driveC_ + "/Mods/*.fsh"},  // a mask stays as written
      {"C:\\MODS\\new\\Deeper\\x.fsh", driveC_ + "/Mods/new/Deeper/x.fsh"},  // not there yet
      {"C:\\mods\\..\\..\\MODS\\.\\ball.FSH", driveC_ + "/Mods/Ball.fsh"},
      {"C:", driveC_},
      {"c:\\", driveC_ + "/"},
      {"Z:\\", "/"},
  };
  for (const auto& [windows, expected] : cases) {
    EXPECT_EQ(MapDrivePath(windows).value_or("(none)"), expected) << windows;
    // MapDrivePath and ToDiskPath must agree for every mapped path.
    EXPECT_EQ(ToDiskPath(windows), expected) << windows;
  }
  // Z: leads to /, so Z: followed by an absolute path gives that path back unchanged.
  EXPECT_EQ(MapDrivePath(std::string("Z:") + dir_.Path()), dir_.Path());
  // Only a drive letter with a dosdevices link, followed by nothing or a separator, is mapped. D:
  // has no link, and C:relative names no root.
  for (const char* notMapped : {"D:\\x", "C:relative", "1:\\x", "relative\\C:\\x", "/abs", ""})
    EXPECT_FALSE(MapDrivePath(notMapped).has_value()) << notMapped;
  // An unmapped drive path is still returned, with its backslashes turned into slashes.
  EXPECT_EQ(ToDiskPath("D:\\x"), "D:/x");

  // Masks in the last component find files without regard to case.
  EXPECT_EQ(FindFiles("C:\\MODS\\*.fsh"), (std::vector<std::string>{"Ball.fsh", "kit.FSH"}));
  // FileExists and ExpandFileName go through the same mapping as MapDrivePath.
  EXPECT_TRUE(FileExists("C:\\Program Files\\EA SPORTS\\fifa 07\\fifa.fat"));
  EXPECT_EQ(ExpandFileName("c:\\mods\\..\\program files"), driveC_ + "/Program Files");

  // Without a prefix such paths are text as they always were.
  test::SetEnv("WINEPREFIX", (dir_ / "no such prefix").c_str());
  // With WINEPREFIX pointing at a missing directory, mapping is off and PrefixDir is empty.
  EXPECT_FALSE(MapDrivePath("C:\\Mods").has_value());
  EXPECT_EQ(ToDiskPath("C:\\Mods"), "C:/Mods");
  EXPECT_EQ(PrefixDir(), "");
  test::SetEnv("WINEPREFIX", prefix_.c_str());
  // Restoring the prefix gives PrefixDir back, without prefix_'s trailing slash.
  EXPECT_EQ(PrefixDir(), dir_ / "prefix");
}

}  // namespace
}  // namespace qvl::platform::wine
