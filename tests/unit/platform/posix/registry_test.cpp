// The registry file: reading the .reg format and writing values atomically.
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/errors.h"
#include "platform/faults.h"
#include "support/cli_runner.h"

namespace qvl::platform {
namespace {

// Each test gets a fresh scratch directory, and QUARVEL_REGISTRY points reads and writes at
// registry.reg inside it. That file does not exist until a test writes it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that need another location overwrite this with their own setenv. TearDown unsets it
    // either way.
    setenv("QUARVEL_REGISTRY", file_.c_str(), 1);
    // No Wine prefix of the machine is read (a missing prefix is no prefix).
    setenv("WINEPREFIX", (dir_ / "no-wine-prefix").c_str(), 1);
  }
  void TearDown() override {
    // An armed fault left behind by a failing test would make the next test's writes fail, so it
    // is disarmed. Both variables are cleared so later tests see the process environment.
    faults::Disarm();
    unsetenv("QUARVEL_REGISTRY");
    unsetenv("WINEPREFIX");
  }
  std::string Read(const std::string& root, const std::string& path, const std::string& name) {
    return RegistryReadString(root, path, name);
  }
  test::TScratchDir dir_;
  // Declared after dir_ because its initializer reads dir_. Members are built in declaration
  // order, so swapping them would use dir_ before it exists.
  std::string file_ = dir_ / "registry.reg";
};

// The same key's section appears twice, and values are repeated or deleted with =-, so reads must
// let later lines win. The hex(2) value runs over a backslash continuation. The [-...] line
// deletes a whole tree, including a section written before it.
constexpr const char* kSample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 07]\r\n"
    "\"Install Dir\"=\"C:\\\\Games\\\\FIFA 07\"\r\n"
    "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
    "\"Single\"=\"C:\\Games\"\r\n"
    "@=\"default\"\r\n"
    "\"Number\"=dword:00000010\r\n"
    "\"Binary\"=hex:01,02\r\n"
    "\"Expand\"=hex(2):25,00,41,00,\\\r\n"
    "  25,00,00,00\r\n"
    "\"Gone\"=\"x\"\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 07]\r\n"
    "\"Later\"=\"wins\"\r\n"
    "\"Install Dir\"=\"D:\\\\FIFA 07\"\r\n"
    "[HKCU\\Software\\Old]\r\n"
    "\"Kept\"=\"no\"\r\n"
    "[-HKEY_CURRENT_USER\\Software]\r\n"
    "[HKEY_CURRENT_USER\\Software\\New]\r\n"
    "\"Kept\"=\"yes\"\r\n";

TEST_F(RegistryTest, ReadsStringValues) {
  test::WriteFile(file_, kSample);
  // Each case is ((key path, value name), expected text). The empty results cover a deleted value,
  // a missing one and a name asked under the parent key, because missing values read as empty.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"SOFTWARE\\EA SPORTS\\FIFA 07", "Install Dir"}, "D:\\FIFA 07"},
      {{"software\\ea sports\\fifa 07", "INSTALL DIR"}, "D:\\FIFA 07"},  // no case
      {{"\\SOFTWARE\\EA SPORTS\\FIFA 07\\", "Install Dir"}, "D:\\FIFA 07"},
      {{"SOFTWARE\\EA SPORTS\\FIFA 07", "Quoted"}, "say \"hi\""},
      {{"SOFTWARE\\EA SPORTS\\FIFA 07", "Single"}, "C:\\Games"},
      {{"SOFTWARE\\EA SPORTS\\FIFA 07", ""}, "default"},
      {{"SOFTWARE\\EA SPORTS\\FIFA 07", "Expand"}, "%A%"},
      {{"SOFTWARE\\EA SPORTS\\FIFA 07", "Gone"}, ""},
      {{"SOFTWARE\\EA SPORTS\\FIFA 07", "Later"}, "wins"},
      {{"SOFTWARE\\EA SPORTS\\FIFA 07", "Missing"}, ""},
      {{"SOFTWARE\\EA SPORTS", "Install Dir"}, ""},
  };
  for (const auto& [where, value] : cases)
    EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", where.first, where.second), value) << where.second;
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\Old", "Kept"), "");  // deleted with its parent
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\New", "Kept"), "yes");
  // The same path under another root finds nothing: each root keeps its own tree.
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "SOFTWARE\\EA SPORTS\\FIFA 07", "Install Dir"), "");
}

TEST_F(RegistryTest, NonStringValuesRaise) {
  test::WriteFile(file_, kSample);
  // dword and hex values exist but are not strings. They raise, where missing values read as
  // empty.
  for (const char* name : {"Number", "Binary"}) {
    try {
      Read("HKEY_LOCAL_MACHINE", "SOFTWARE\\EA SPORTS\\FIFA 07", name);
      FAIL() << name;
    } catch (const EQuarvelError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid data type for '") + name + "'");
    }
  }
}

TEST_F(RegistryTest, MissingOrUnreadableFilesReadEmpty) {
  EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", "SOFTWARE", "x"), "");
  // A directory at the registry's path cannot be read as a file and, like a missing file, reads as
  // empty.
  setenv("QUARVEL_REGISTRY", dir_.Path().c_str(), 1);  // a directory
  EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", "SOFTWARE", "x"), "");
}

TEST_F(RegistryTest, APipeInTheFilesPlaceIsNeverOpened) {
  // Opening a pipe for reading waits for a writer. Should the registry ever do
  // that, the watchdog plays the writer after a while, so the test fails
  // instead of hanging.
  const std::string pipe = dir_ / "registry.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  setenv("QUARVEL_REGISTRY", pipe.c_str(), 1);
  std::atomic<bool> done{false}, released{false};
  // The watchdog waits up to 3000 × 10 ms (30 s), then keeps opening the pipe for writing without
  // blocking. Such an open succeeds only while a reader has the pipe open, so released records
  // that the registry opened it.
  std::thread watchdog([&] {
    for (int k = 0; k < 3000 && !done; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!done) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", "SOFTWARE", "x"), "");
  try {
    RegistryWriteString("HKEY_CURRENT_USER", "Software\\Q", "N", "v");
    ADD_FAILURE() << "a write into a pipe succeeded";
  } catch (const EQuarvelError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'N'");
  }
  // Setting done before join is required. Otherwise the watchdog's second loop never ends and join
  // blocks.
  done = true;
  watchdog.join();
  EXPECT_FALSE(released) << "the registry waited on the pipe";
  struct stat st {};
  ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // still the pipe: a failed write leaves the file alone
}

TEST_F(RegistryTest, Utf16ExportsAreRead) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Q]\r\n"
      "\"N\"=\"\xc3\xa9t\xc3\xa9\"\r\n";
  std::string utf16 = "\xff\xfe";
  // Builds UTF-16LE text behind the FF FE byte-order mark. Each ASCII byte gets a zero high byte.
  // The two-byte UTF-8 é becomes the single unit 0xE9, and ++i skips its second byte.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xc3) {  // the two-byte sequence of é
      utf16 += '\xe9';
      utf16 += '\0';
      ++i;
    } else {
      utf16 += static_cast<char>(c);
      utf16 += '\0';
    }
  }
  test::WriteFile(file_, utf16);
  // Values read from a UTF-16 file come back as UTF-8.
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\Q", "N"), "\xc3\xa9t\xc3\xa9");
  // Writing keeps the file's encoding.
  RegistryWriteString("HKEY_CURRENT_USER", "Software\\Q", "M", "v");
  const std::string written = test::ReadFile(file_);
  // After the write, the file still starts with the byte-order mark followed by 'W' as a 16-bit
  // unit.
  EXPECT_EQ(written.substr(0, 4), std::string("\xff\xfeW\0", 4));
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\Q", "M"), "v");
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\Q", "N"), "\xc3\xa9t\xc3\xa9");
}

TEST_F(RegistryTest, WritesCreateTheFileAndItsDirectory) {
  file_ = dir_ / "deep/dir/registry.reg";
  setenv("QUARVEL_REGISTRY", file_.c_str(), 1);
  RegistryWriteString("HKEY_CURRENT_USER", "Software\\Q\\", "Path", "C:\\x \"y\"");
  EXPECT_EQ(test::ReadFile(file_),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Q]\r\n"
            "\"Path\"=\"C:\\\\x \\\"y\\\"\"\r\n");
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\Q", "Path"), "C:\\x \"y\"");
}

TEST_F(RegistryTest, WritesEditInPlaceAndKeepEverythingElse) {
  test::WriteFile(file_, kSample);
  // The name and key match without regard to case. The Install Dir line in the key's last section
  // is rewritten with this call's spelling of the name, while Expand and Added, missing from that
  // section, are added after it.
  RegistryWriteString("HKEY_LOCAL_MACHINE", "software\\ea sports\\fifa 07", "INSTALL DIR", "/new");
  RegistryWriteString("HKEY_LOCAL_MACHINE", "SOFTWARE\\EA SPORTS\\FIFA 07", "Expand", "plain");
  RegistryWriteString("HKEY_LOCAL_MACHINE", "SOFTWARE\\EA SPORTS\\FIFA 07", "Added", "a");
  RegistryWriteString("HKEY_CURRENT_USER", "Software\\Old", "Kept", "again");
  std::string expected = kSample;
  const auto replace = [&expected](const std::string& from, const std::string& to) {
    const auto at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  // Values go into the last section of their key, which is the one that counts.
  replace("\"Install Dir\"=\"D:\\\\FIFA 07\"\r\n",
          "\"INSTALL DIR\"=\"/new\"\r\n\"Expand\"=\"plain\"\r\n\"Added\"=\"a\"\r\n");
  // The earlier HKCU Software\Old section lies under the deleted tree. So the write appends a new
  // section at the end of the file, after a blank line.
  expected += "\r\n[HKEY_CURRENT_USER\\Software\\Old]\r\n\"Kept\"=\"again\"\r\n";
  EXPECT_EQ(test::ReadFile(file_), expected);
  EXPECT_EQ(Read("HKEY_LOCAL_MACHINE", "SOFTWARE\\EA SPORTS\\FIFA 07", "Install Dir"), "/new");
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\Old", "Kept"), "again");
}

TEST_F(RegistryTest, LineEndsOfTheFileAreKept) {
  // A REGEDIT4 file with bare LF endings: the added line must end in LF too.
  test::WriteFile(file_, "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n");
  RegistryWriteString("HKEY_CURRENT_USER", "A", "y", "2");
  EXPECT_EQ(test::ReadFile(file_),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n");
}

TEST_F(RegistryTest, FailedWritesLeaveTheFileAsItWas) {
  test::WriteFile(file_, kSample);
  // Every failure must raise this message and leave the file byte for byte as kSample.
  const auto expectFailure = [this](const std::string& value) {
    try {
      RegistryWriteString("HKEY_LOCAL_MACHINE", "SOFTWARE\\EA SPORTS\\FIFA 07", "Install Dir",
                          value);
      FAIL() << value;
    } catch (const EQuarvelError& e) {
      EXPECT_STREQ(e.what(), "Failed to set data for 'Install Dir'");
    }
    EXPECT_EQ(test::ReadFile(file_), kSample);
  };
  for (const auto op :
       {faults::Op::kCreate, faults::Op::kWrite, faults::Op::kSync, faults::Op::kRename}) {
    // Fails each step of the write in turn (create, write, sync, rename). Whichever step fails,
    // the file on disk is unchanged.
    faults::Arm(op, 1);
    expectFailure("x");
    faults::Disarm();
  }
  // A value holding a line break cannot be stored on one line, so it is refused.
  expectFailure("two\r\nlines");
  // Making the registry file read-only must also make the write fail and leave the file as it was.
  chmod(file_.c_str(), 0444);
  expectFailure("x");
  // No temporary file is left behind.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    (void)entry;
    ++entries;
  }
  // Only registry.reg remains in the scratch directory: no failed write leaves a temporary file
  // behind.
  EXPECT_EQ(entries, 1u);
}

// file_ is a symlink to a 0600 file in a subdirectory. The write must change the target's contents
// while the link stays a link and the target keeps its mode.
TEST_F(RegistryTest, WritesFollowLinksAndKeepPermissions) {
  test::WriteFile(dir_ / "real/registry.reg", "Windows Registry Editor Version 5.00\r\n");
  chmod((dir_ / "real/registry.reg").c_str(), 0600);
  std::filesystem::create_symlink(dir_ / "real/registry.reg", file_);
  RegistryWriteString("HKEY_CURRENT_USER", "Software\\Q", "N", "v");
  EXPECT_TRUE(std::filesystem::is_symlink(file_));
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\Q", "N"), "v");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "real/registry.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, DefaultFileFollowsXdgConfigHome) {
  // Without QUARVEL_REGISTRY the file defaults to quarvel/registry.reg under XDG_CONFIG_HOME. The
  // old value is copied into saved because setenv may invalidate the pointer getenv returned, and
  // it is restored at the end.
  unsetenv("QUARVEL_REGISTRY");
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  const std::string saved = oldXdg != nullptr ? oldXdg : "";
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  RegistryWriteString("HKEY_CURRENT_USER", "Software\\Q", "N", "v");
  EXPECT_TRUE(test::Exists(dir_ / "config/quarvel/registry.reg"));
  EXPECT_EQ(Read("HKEY_CURRENT_USER", "Software\\Q", "N"), "v");
  if (oldXdg != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace qvl::platform
