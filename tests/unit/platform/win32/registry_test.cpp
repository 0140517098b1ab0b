// The registry through the Win32 registry API, in the 32-bit view the games use.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/errors.h"

namespace qvl::platform {
namespace {

// Roots are passed as text; HKEY_USERS is used below as a root that reads as empty and cannot be
// written.
constexpr const char* kUser = "HKEY_CURRENT_USER";
constexpr const char* kMachine = "HKEY_LOCAL_MACHINE";
constexpr const wchar_t* kKey = L"Software\\QuarvelTest";

// Deletes the test keys in both the 32-bit and the 64-bit view before and after each test; Sub
// goes first because RegDeleteKeyExW cannot delete a key that still has subkeys.
class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override {
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      ::RegDeleteKeyExW(HKEY_CURRENT_USER, (std::wstring(kKey) + L"\\Sub").c_str(), view, 0);
      ::RegDeleteKeyExW(HKEY_CURRENT_USER, kKey, view, 0);
      ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, view, 0);
    }
  }
  // Writes a value of any type straight through the API, in the 32-bit view.
  static void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    // A failed ASSERT_EQ here returns from this void helper only, not from the calling test.
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
};

TEST_F(Win32RegistryTest, WrittenValuesAreReadBack) {
  // Reading before the key exists gives an empty string, not an error. Writing under Sub creates
  // the missing parent keys, leading and trailing backslashes in a key path are ignored, and an
  // empty value name addresses the key's default value.
  EXPECT_EQ(RegistryReadString(kUser, "Software\\QuarvelTest", "Dir"), "");  // no key yet
  RegistryWriteString(kUser, "Software\\QuarvelTest\\Sub", "Dir", "C:\\Games\\FIFA 07");
  RegistryWriteString(kUser, "\\Software\\QuarvelTest\\", "", "default value");
  // The 12 bytes hold an embedded NUL; reading back stops at it and gives "before".
  RegistryWriteString(kUser, "Software\\QuarvelTest", "Cut", std::string("before\0after", 12));
  EXPECT_EQ(RegistryReadString(kUser, "Software\\QuarvelTest\\Sub", "Dir"), "C:\\Games\\FIFA 07");
  // Key and value names match without regard to case.
  EXPECT_EQ(RegistryReadString(kUser, "SOFTWARE\\quarveltest\\sub", "DIR"), "C:\\Games\\FIFA 07");
  EXPECT_EQ(RegistryReadString(kUser, "Software\\QuarvelTest", ""), "default value");
  EXPECT_EQ(RegistryReadString(kUser, "Software\\QuarvelTest", "Cut"), "before");
  EXPECT_EQ(RegistryReadString(kUser, "Software\\QuarvelTest", "Missing"), "");
  EXPECT_EQ(RegistryReadString("HKEY_USERS", "Software\\QuarvelTest", "Dir"), "");
  // Text in the ANSI code page goes in and comes out as it was.
  const std::string text = std::string("Fu\xdf") + "ball \xe9t\xe9";
  RegistryWriteString(kUser, "Software\\QuarvelTest", "Text", text);
  EXPECT_EQ(RegistryReadString(kUser, "Software\\QuarvelTest", "Text"), text);
}

TEST_F(Win32RegistryTest, ExpandableStringsAreStringsAndOtherTypesAreNot) {
  const wchar_t expandable[] = L"%TEMP%\\x";
  // sizeof counts the closing wide NUL: 8 characters plus NUL make 18 bytes. REG_EXPAND_SZ comes
  // back unexpanded, while REG_DWORD raises EQuarvelError naming the value.
  Set(L"Expand", REG_EXPAND_SZ, expandable, sizeof expandable);
  EXPECT_EQ(RegistryReadString(kUser, "Software\\QuarvelTest", "Expand"), "%TEMP%\\x");
  const DWORD number = 7;
  Set(L"Number", REG_DWORD, &number, sizeof number);
  try {
    RegistryReadString(kUser, "Software\\QuarvelTest", "Number");
    FAIL();
  } catch (const EQuarvelError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Number'");
  }
  const wchar_t empty[] = L"";
  // Zero bytes, not even a terminator, still read as an empty string.
  Set(L"Empty", REG_SZ, empty, 0);
  EXPECT_EQ(RegistryReadString(kUser, "Software\\QuarvelTest", "Empty"), "");
}

// The write goes through the 32-bit view, so on 64-bit Windows the key lands under Wow6432Node,
// which is opened here explicitly through the 64-bit view.
TEST_F(Win32RegistryTest, KeysLiveInThe32BitView) {
  // Where a 32-bit game's installer puts its keys on 64-bit Windows.
  RegistryWriteString(kMachine, "Software\\QuarvelTest", "Install Dir", "D:\\FIFA 07");
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\QuarvelTest", 0,
                            KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
  EXPECT_EQ(RegistryReadString(kMachine, "Software\\QuarvelTest", "Install Dir"), "D:\\FIFA 07");
}

TEST_F(Win32RegistryTest, AKeyThatCannotBeWrittenFails) {
  // The failure is reported as EQuarvelError naming the value, not the key.
  const std::string tooLong(300, 'k');  // longer than a key name may be
  try {
    RegistryWriteString(kUser, "Software\\" + tooLong, "Name", "v");
    FAIL();
  } catch (const EQuarvelError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Name'");
  }
  EXPECT_THROW(RegistryWriteString("HKEY_USERS", "Software\\QuarvelTest", "Name", "v"),
               EQuarvelError);
}

}  // namespace
}  // namespace qvl::platform
