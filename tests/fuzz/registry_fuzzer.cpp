// Registry files from anywhere (the .reg text that stands for the Windows
// registry): values are read, one value is written, and the write either fails
// leaving the file as it was, or the new value reads back and every other value
// reads as before.
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace {

std::string file;

std::string ReadAll() {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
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
  file = qvl::fuzz::EnterScratchDirectory() + "registry.reg";
  setenv("QUARVEL_REGISTRY", file.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string before[std::size(kRead)];
  for (std::size_t i = 0; i < std::size(kRead); ++i) before[i] = Value(kRead[i]);
  const std::string bytes = ReadAll();
  const std::string value = "C:\\Games\\\"FIFA\" 07";
  try {
    platform::RegistryWriteString("HKEY_CURRENT_USER", "Software\\Quarvel", "Dir", value);
  } catch (const EQuarvelError&) {
    FUZZ_CHECK(ReadAll() == bytes, "a failed write changed the file");
    return 0;
  }
  FUZZ_CHECK(platform::RegistryReadString("HKEY_CURRENT_USER", "Software\\Quarvel", "Dir") == value,
             "the written value does not read back");
  for (std::size_t i = 0; i < std::size(kRead); ++i)
    FUZZ_CHECK(Value(kRead[i]) == before[i], std::string("changed: ") + kRead[i].Name);
  return 0;
}
