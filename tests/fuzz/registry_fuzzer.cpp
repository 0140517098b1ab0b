// Registry files from anywhere (the .reg text that stands for the Windows
// registry): values are read, one value is written, and the write either fails
// leaving the file as it was, or the new value reads back and every other value
// reads as before. The same bytes are also read as a Wine prefix's registry
// file, the format values missing from the .reg file are looked up in.
//
// The .reg file lies on the recording platform's in-memory disk (the real
// registry unit is linked over the platform's in-memory registry), under a
// directory that does not exist on the machine. There is no Wine prefix: what
// the file lacks stays missing.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "wine.h"

namespace {

const std::string file = "/nonexistent-quarvel-fuzz/registry.reg";

std::string ReadAll() {
  const auto& files = qvl::fuzz::Disk().Files;
  const auto it = files.find(file);
  return it == files.end() ? std::string("(none)") : it->second;
}

struct TKey {
  const char* Root;
  const char* Path;
  const char* Name;
};
constexpr TKey kRead[] = {
    {"HKEY_LOCAL_MACHINE", "SOFTWARE\\EA SPORTS\\FIFA 07", "Install Dir"},
    {"HKEY_CURRENT_USER", "Software\\New", "Kept"},
    {"HKEY_CURRENT_USER", "Software\\Quarvel", "Other"},
};

std::string Value(const TKey& key) {
  try {
    return "=" + qvl::platform::RegistryReadString(key.Root, key.Path, key.Name);
  } catch (const qvl::EQuarvelError& e) {
    return std::string("!") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUARVEL_REGISTRY", file.c_str(), 1);
  return 0;
}

// Every key and name of kRead in both views; a string found never holds a NUL
// (a string ends at its first one, as on Windows).
void ReadAsWineRegistry(std::string_view text) {
  for (const TKey& key : kRead) {
    for (const bool wow64 : {false, true}) {
      const auto value = qvl::platform::wine::FindRegistryValue(text, key.Path, key.Name, wow64);
      if (value && value->IsString)
        FUZZ_CHECK(value->Data.find('\0') == std::string::npos, "a NUL inside a string");
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadAsWineRegistry(input);
  // Most inputs lack the header line; give them one so the sections are read too.
  ReadAsWineRegistry(std::string("WINE REGISTRY Version 2\n") + std::string(input));
  fuzz::ResetDisk({{file, std::string(input)}});
  std::string before[std::size(kRead)];
  for (std::size_t i = 0; i < std::size(kRead); ++i) before[i] = Value(kRead[i]);
  const std::string bytes = ReadAll();
  const std::string value = "C:\\Games\\\"FIFA\" 07";
  try {
    platform::RegistryWriteString("HKEY_CURRENT_USER", "Software\\Quarvel", "Dir", value);
  } catch (const EQuarvelError&) {
    FUZZ_CHECK(ReadAll() == bytes, "a failed write changed the file");
    FUZZ_CHECK(fuzz::Disk().Files.size() == 1, "a failed write left a file behind");
    return 0;
  }
  FUZZ_CHECK(fuzz::Disk().Files.size() == 1, "a write left a file beside the registry");
  FUZZ_CHECK(platform::RegistryReadString("HKEY_CURRENT_USER", "Software\\Quarvel", "Dir") == value,
             "the written value does not read back");
  for (std::size_t i = 0; i < std::size(kRead); ++i)
    FUZZ_CHECK(Value(kRead[i]) == before[i], std::string("changed: ") + kRead[i].Name);
  return 0;
}
