/*
 * Writes BIG archives and fifa.fat tables byte by byte and reads BIG archives back, using none of
 * the program's format classes. BuildBig works out the directory size, gives each file a
 * 256-aligned offset, has BuildBigRaw write the header and records, then copies each file's data
 * in with Put. ReadBig walks the directory in the same layout, and FilesOf reduces it to names and
 * data. In a BIG header the archive size is little-endian, while the count, header length and
 * record fields are big-endian; the fat table is little-endian throughout.
 */
#include "support/archive_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qvl::test {
namespace {

// Low byte first: 0x01020304 becomes 04 03 02 01. There is no bounds check, so the caller must
// have sized the buffer.
void SetLE(TBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void SetBE(TBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Reads through at(), so a buffer too short throws std::out_of_range instead of reading past its
// end.
std::uint32_t GetLE(const TBytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}
std::uint32_t GetBE(const TBytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | b.at(at + i);
  return v;
}
// Rounds up to a multiple of 256: 30 gives 256, 256 stays 256, 0 stays 0.
std::size_t Align(std::size_t v) { return (v + 255) / 256 * 256; }

}  // namespace

TBytes BuildBigRaw(const std::vector<TBigRecord>& records, std::size_t fileSize,
                   const std::string& magic) {
  // Each record takes 8 bytes of offset and size, the name and its zero byte, hence the 9: one
  // record named "a.txt" gives 16 + 5 + 9 = 30.
  std::size_t directory = 16;
  for (const auto& r : records) directory += r.Name.size() + 9;
  // At least as long as the directory, so every record can be written even when fileSize is
  // smaller.
  TBytes b(std::max(fileSize, directory), 0);
  std::memcpy(b.data(), magic.data(), 4);
  SetLE(b, 4, static_cast<std::uint32_t>(fileSize));
  SetBE(b, 8, static_cast<std::uint32_t>(records.size()));
  SetBE(b, 12, static_cast<std::uint32_t>(directory));
  std::size_t p = 16;
  for (const auto& r : records) {
    SetBE(b, p, r.Offset);
    SetBE(b, p + 4, r.Size);
    std::memcpy(b.data() + p + 8, r.Name.data(), r.Name.size());
    p += r.Name.size() + 9;  // the zero byte is already there
  }
  // Cuts to fileSize, so a fileSize below the directory size leaves a truncated directory.
  b.resize(fileSize);
  return b;
}

// Grows the file when the bytes run past its end, so data may lie beyond the size written in the
// header.
void Put(TBytes& file, std::size_t offset, const std::string& bytes) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
  std::memcpy(file.data() + offset, bytes.data(), bytes.size());
}

TBytes BuildBig(const std::vector<TBigFile>& files, const std::string& magic) {
  std::size_t directory = 16;
  for (const auto& f : files) directory += f.Name.size() + 9;
  std::vector<TBigRecord> records;
  // With a directory of 30 bytes the first file starts at 256; a 300-byte file then fills 256 to
  // 555 and the next starts at 256 + 512 = 768.
  std::size_t at = Align(directory);
  for (const auto& f : files) {
    records.push_back(
        {f.Name, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(f.Data.size())});
    at += Align(f.Data.size());
  }
  // at has reached the end of the last file's padding, so it is the whole archive's size.
  TBytes b = BuildBigRaw(records, at, magic);
  for (std::size_t i = 0; i < files.size(); ++i) Put(b, records[i].Offset, files[i].Data);
  return b;
}

TBigContent ReadBig(const TBytes& file) {
  if (file.size() < 16) throw std::runtime_error("short header");
  TBigContent c;
  c.Magic.assign(file.begin(), file.begin() + 4);
  c.ArchiveSize = GetLE(file, 4);
  const std::uint32_t count = GetBE(file, 8);
  c.HeaderLength = GetBE(file, 12);
  std::size_t p = 16;
  // The count is taken from the file, so a name with no zero byte before the end makes at() throw
  // std::out_of_range.
  for (std::uint32_t i = 0; i < count; ++i) {
    TBigRecord r;
    r.Offset = GetBE(file, p);
    r.Size = GetBE(file, p + 4);
    p += 8;
    while (file.at(p) != 0) r.Name.push_back(static_cast<char>(file[p++]));
    ++p;
    // Widened to size_t so that two 32-bit values near their limit are added without wrapping.
    if (static_cast<std::size_t>(r.Offset) + r.Size > file.size())
      throw std::runtime_error("data of " + r.Name + " past the end");
    c.Data.emplace_back(file.begin() + r.Offset, file.begin() + r.Offset + r.Size);
    c.Records.push_back(std::move(r));
  }
  return c;
}

std::vector<TBigFile> FilesOf(const TBytes& file) {
  const TBigContent c = ReadBig(file);
  std::vector<TBigFile> files;
  for (std::size_t i = 0; i < c.Records.size(); ++i)
    files.push_back({c.Records[i].Name, c.Data[i]});
  return files;
}

TBytes BuildFat(const std::vector<std::string>& bigNames, const std::vector<TFatRecord>& records,
                std::uint32_t count, std::uint32_t entrySize) {
  // 12 header bytes, 16 per archive name, then 12 bytes for the -1 marker, entry size and count.
  TBytes b(12 + 16 * bigNames.size() + 12, 0);
  std::memcpy(b.data(), "BFAT", 4);
  SetLE(b, 8, static_cast<std::uint32_t>(bigNames.size()));
  for (std::size_t i = 0; i < bigNames.size(); ++i)
    std::memcpy(b.data() + 12 + 16 * i, bigNames[i].data(),
                std::min<std::size_t>(16, bigNames[i].size()));
  const std::size_t m = 12 + 16 * bigNames.size();
  SetLE(b, m, 0xFFFFFFFF);
  SetLE(b, m + 4, entrySize);
  SetLE(b, m + 8, count);
  for (const auto& r : records) {
    // At least 20 bytes so that every field fits; only entrySize bytes are kept, so a smaller
    // entrySize cuts the entry and a larger one pads it with zeros.
    TBytes e(std::max<std::uint32_t>(entrySize, 20), 0);
    // The 64-bit hash is stored low word first.
    SetLE(e, 0, static_cast<std::uint32_t>(r.Hash));
    SetLE(e, 4, static_cast<std::uint32_t>(r.Hash >> 32));
    SetLE(e, 8, static_cast<std::uint32_t>(r.FileIndex));
    SetLE(e, 12, static_cast<std::uint32_t>(r.Size));
    e[16] = r.BigNumber;
    e[17] = r.Compressed;
    b.insert(b.end(), e.begin(), e.begin() + entrySize);
  }
  const std::size_t end = b.size();
  b.resize(end + 4);
  SetLE(b, end, 0xFFFFFFFF);
  return b;
}

bool operator==(const TBigFile& a, const TBigFile& b) {
  return a.Name == b.Name && a.Data == b.Data;
}
bool operator==(const TBigRecord& a, const TBigRecord& b) {
  return a.Name == b.Name && a.Offset == b.Offset && a.Size == b.Size;
}

}  // namespace qvl::test
