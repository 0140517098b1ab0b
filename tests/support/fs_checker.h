// An independent reader of fifa.fat and BIG archives for end-to-end tests: it
// shares no code with the program, so it checks what the program wrote rather
// than agreeing with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/archive_builder.h"

namespace qvl::test {

struct TFatFileEntry {
  std::uint64_t Hash = 0;
  std::int32_t FileIndex = 0;
  std::int32_t Size = 0;
  std::uint8_t BigNumber = 0;
  std::uint8_t Compressed = 0;
};

struct TFatFile {
  std::vector<std::string> BigNames;
  std::uint32_t EntrySize = 0;
  std::vector<TFatFileEntry> Entries;
};

// Raise std::runtime_error when the file is not well formed.
TBigContent ReadBigFile(const std::string& path);
TFatFile ReadFatFile(const std::string& path);
// Data of the named entry of an archive; raises when it is absent.
std::string ReadEntryData(const std::string& bigPath, const std::string& name);
// Entry names of an archive in directory order.
std::vector<std::string> EntryNames(const std::string& bigPath);

// The 64-bit name hash of fifa.fat, without build-path aliases.
std::uint64_t NameHashOf(const std::string& name);

// A FAT exception as a test states it: a size other than 0 and a compression
// other than 3 replace what the archive shows.
using TExpectedOverride =
    std::function<void(const std::string& name, std::int32_t& size, std::uint8_t& compressed)>;

// Reads dir/fifa.fat and every archive it names and returns every disagreement:
// each FAT entry must point at an entry of its archive with the right hash,
// index, size and compression flag; each archive must be well formed (data in
// bounds, directory inside the header area). Empty when all is well.
std::vector<std::string> CheckFileSystem(const std::string& dir,
                                         const TExpectedOverride& overrides = {});

// The .bh file that belongs to an archive, built from its directory.
std::vector<std::uint8_t> ExpectedBh(const TBigContent& big);

}  // namespace qvl::test
