// Builders of small BIG archives and fifa.fat tables written byte by byte, and a
// plain reader of BIG archives, for tests. They do not use the program's format
// classes, so tests can check those classes against them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::test {

using TBytes = std::vector<std::uint8_t>;

// One file in an archive built by BuildBig.
struct TBigFile {
  std::string Name;
  std::string Data;
};

// An archive laid out as Quarvel writes one: header and directory zero-filled to
// a multiple of 256, then each file's data, each zero-filled to a multiple of 256.
TBytes BuildBig(const std::vector<TBigFile>& files, const std::string& magic = "BIGF");

// A directory record as it stands on disk.
struct TBigRecord {
  std::string Name;
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
};

// Header (archive size = fileSize, header length = 16 + directory) and the records
// exactly as given, then zero bytes up to fileSize. For archives that other tools
// made or that are damaged; place data with Put.
TBytes BuildBigRaw(const std::vector<TBigRecord>& records, std::size_t fileSize,
                   const std::string& magic = "BIGF");
void Put(TBytes& file, std::size_t offset, const std::string& bytes);

// An archive read back without Quarvel's classes. Throws std::runtime_error on a
// malformed file.
struct TBigContent {
  std::string Magic;
  std::uint32_t ArchiveSize = 0;
  std::uint32_t HeaderLength = 0;
  std::vector<TBigRecord> Records;
  std::vector<std::string> Data;  // per record, the Size bytes at Offset
};
TBigContent ReadBig(const TBytes& file);
// Names and data in directory order, for comparing what two archives hold.
std::vector<TBigFile> FilesOf(const TBytes& file);

// A fifa.fat entry as stored (20 bytes).
struct TFatRecord {
  std::uint64_t Hash = 0;
  std::int32_t FileIndex = 0;
  std::int32_t Size = 0;
  std::uint8_t BigNumber = 0;
  std::uint8_t Compressed = 0;
};

// A table naming bigNames, holding records; count is written as given (pass
// records.size() for an intact table). Entries take entrySize bytes each (the
// first 20 as stored, then zero bytes); the trailer -1 follows.
TBytes BuildFat(const std::vector<std::string>& bigNames, const std::vector<TFatRecord>& records,
                std::uint32_t count, std::uint32_t entrySize = 20);

bool operator==(const TBigFile& a, const TBigFile& b);
bool operator==(const TBigRecord& a, const TBigRecord& b);

}  // namespace qvl::test
