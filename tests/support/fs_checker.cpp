/*
 * Parses fifa.fat and BIG archives from disk and cross-checks them. ReadFatFile and ReadBigFile
 * parse the two formats and throw on malformed input. CheckFileSystem reads the FAT, loads each
 * named archive that exists, then follows every FAT entry to its archive record and compares hash,
 * index, size and compression flag, collecting messages instead of stopping. NameHashOf recomputes
 * the hash the FAT stores, and ExpectedBh derives a .bh file from an archive's directory.
 */
#include "support/fs_checker.h"

#include <filesystem>
#include <stdexcept>

#include "support/cli_runner.h"

namespace qvl::test {
namespace {

// Little-endian 32-bit read that throws rather than reading past the buffer, so the parsers below
// stop on truncated files.
std::uint32_t LE(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("read past the end");
  return (std::uint32_t{b[at + 3]} << 24) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 1]} << 8) | b[at];
}

}  // namespace

TBigContent ReadBigFile(const std::string& path) {
  const auto content = ReadBig(ReadBytes(path));
  // Entries with data must start at or after the header length; zero-size entries may have any
  // offset.
  for (const auto& r : content.Records)
    if (r.Size > 0 && r.Offset < content.HeaderLength)
      throw std::runtime_error(path + ": entry " + r.Name + " lies inside the directory");
  return content;
}

TFatFile ReadFatFile(const std::string& path) {
  const auto b = ReadBytes(path);
  // Layout: "BFAT", a word at 4 that is not read here, the archive count at 8, then 16-byte
  // NUL-padded names.
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "BFAT")
    throw std::runtime_error(path + ": not a FAT");
  TFatFile fat;
  const std::uint32_t bigCount = LE(b, 8);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < bigCount; ++i) {
    if (at + 16 > b.size()) throw std::runtime_error(path + ": names run past the end");
    std::string name(b.begin() + at, b.begin() + at + 16);
    name = name.substr(0, name.find('\0'));
    fat.BigNames.push_back(name);
    at += 16;
  }
  // The names are followed by a -1 marker, the entry size (which must be 20) and the entry count.
  if (LE(b, at) != 0xFFFFFFFFu) throw std::runtime_error(path + ": marker is not -1");
  fat.EntrySize = LE(b, at + 4);
  const std::uint32_t count = LE(b, at + 8);
  at += 12;
  if (fat.EntrySize != 20) throw std::runtime_error(path + ": entry size is not 20");
  // Each 20-byte entry holds the hash low and high words, the file index, the size, the archive
  // number at 16 and the compression flag at 17; bytes 18 and 19 are not read. With 2 archives and
  // 3 entries, entries start at 12 + 32 + 12 = 56 and the trailer sits at 116.
  for (std::uint32_t i = 0; i < count; ++i, at += 20) {
    TFatFileEntry e;
    e.Hash = LE(b, at) | (std::uint64_t{LE(b, at + 4)} << 32);
    e.FileIndex = static_cast<std::int32_t>(LE(b, at + 8));
    e.Size = static_cast<std::int32_t>(LE(b, at + 12));
    e.BigNumber = b.at(at + 16);
    e.Compressed = b.at(at + 17);
    fat.Entries.push_back(e);
  }
  if (LE(b, at) != 0xFFFFFFFFu) throw std::runtime_error(path + ": trailer is not -1");
  // The trailer must be the file's last four bytes, so the 3-entry example must be exactly 120
  // bytes long.
  if (at + 4 != b.size()) throw std::runtime_error(path + ": bytes after the trailer");
  return fat;
}

std::string ReadEntryData(const std::string& bigPath, const std::string& name) {
  const auto content = ReadBigFile(bigPath);
  // Returns the first record of that name. The archive is read anew on each call.
  for (std::size_t i = 0; i < content.Records.size(); ++i)
    if (content.Records[i].Name == name) return content.Data[i];
  throw std::runtime_error(bigPath + ": no entry " + name);
}

std::vector<std::string> EntryNames(const std::string& bigPath) {
  std::vector<std::string> names;
  for (const auto& r : ReadBigFile(bigPath).Records) names.push_back(r.Name);
  return names;
}

std::uint64_t NameHashOf(const std::string& name) {
  std::uint32_t low = 0x0047B8A2u;
  // Low word: each byte is added to it, then the sum is multiplied by 33, modulo 2^32.
  for (unsigned char c : name) low = (low + c) * 33u;
  std::uint32_t high = 226 + 64 * (name.size() % 8);
  std::uint32_t m = 97;
  // High byte: it starts at 226 + 64 * (length mod 8) and adds the bytes from last to first, each
  // times a multiplier kept below 256. The multipliers run 97, 97, 129, 161, 193, 225, 1, and so
  // on. For "a": 226 + 64 = 290, plus 97 * 97 gives 9699, and 9699 mod 256 is 227.
  for (std::size_t i = 1; i <= name.size(); ++i) {
    high += static_cast<unsigned char>(name[name.size() - i]) * m;
    if (i > 1) m += 32;
    if (m >= 256) m -= 256;
    high %= 256;
  }
  return (std::uint64_t{high} << 32) | low;
}

std::vector<std::string> CheckFileSystem(const std::string& shownOrHostDir,
                                         const TExpectedOverride& overrides) {
  // A path in the program's Windows form is turned back into the host path first.
  const std::string dir = HostPath(shownOrHostDir);
  std::vector<std::string> problems;
  TFatFile fat;
  try {
    fat = ReadFatFile(dir + "/fifa.fat");
  } catch (const std::exception& e) {
    // Without a readable FAT nothing else can be checked, so its error is the only problem
    // returned.
    return {e.what()};
  }
  std::vector<TBigContent> bigs(fat.BigNames.size());
  std::vector<bool> present(fat.BigNames.size(), false);
  for (std::size_t i = 0; i < fat.BigNames.size(); ++i) {
    const std::string path = dir + "/" + fat.BigNames[i];
    // An archive absent from disk is skipped here; only the FAT entries pointing at it are
    // reported.
    if (!std::filesystem::exists(path)) continue;
    try {
      bigs[i] = ReadBigFile(path);
      present[i] = true;
      // present is already set, so an archive with a wrong size field is still checked entry by
      // entry.
      const auto size = std::filesystem::file_size(path);
      if (bigs[i].ArchiveSize != size)
        problems.push_back(fat.BigNames[i] + ": archive size field " +
                           std::to_string(bigs[i].ArchiveSize) + " but file has " +
                           std::to_string(size));

    } catch (const std::exception& e) {
      problems.push_back(e.what());
    }
  }
  std::vector<std::vector<std::uint8_t>> contents(bigs.size());
  for (std::size_t k = 0; k < fat.Entries.size(); ++k) {
    const auto& f = fat.Entries[k];
    const std::string where = "FAT entry " + std::to_string(k);
    // An archive number past the FAT's list of names also counts as missing.
    if (f.BigNumber >= bigs.size() || !present[f.BigNumber]) {
      problems.push_back(where + ": archive " + std::to_string(f.BigNumber) + " is missing");
      continue;
    }
    const auto& big = bigs[f.BigNumber];
    if (f.FileIndex < 0 || static_cast<std::size_t>(f.FileIndex) >= big.Records.size()) {
      problems.push_back(where + ": index " + std::to_string(f.FileIndex) + " out of range");
      continue;
    }
    const auto& e = big.Records[f.FileIndex];
    if (NameHashOf(e.Name) != f.Hash) problems.push_back(where + ": hash does not match " + e.Name);
    // The game reads the size from the compressed header, even when a tiny
    // entry's header runs into the bytes that follow it.
    auto& file = contents[f.BigNumber];
    // Each archive's bytes are read once, at its first FAT entry, and then reused.
    if (file.empty()) file = ReadBytes(dir + "/" + fat.BigNames[f.BigNumber]);
    std::int32_t size = static_cast<std::int32_t>(e.Size);
    std::uint8_t compressed = 0;
    // A compressed entry starts 10 FB, followed by the unpacked size in 24 bits big-endian, so 10
    // FB 00 0B B8 means 3000. Otherwise the stored size is expected, with flag 0.
    if (e.Size > 3 && std::size_t{e.Offset} + 5 <= file.size() && file[e.Offset] == 0x10 &&
        file[e.Offset + 1] == 0xFB) {
      size = (file[e.Offset + 2] << 16) | (file[e.Offset + 3] << 8) | file[e.Offset + 4];
      compressed = 1;
    }
    // The test's override may change both expected values before they are compared.
    if (overrides) overrides(e.Name, size, compressed);
    if (size != f.Size)
      problems.push_back(where + " (" + e.Name + "): size " + std::to_string(f.Size) +
                         ", expected " + std::to_string(size));
    if (compressed != f.Compressed)
      problems.push_back(where + " (" + e.Name + "): compression flag " +
                         std::to_string(f.Compressed) + ", expected " + std::to_string(compressed));
  }
  return problems;
}

std::vector<std::uint8_t> ExpectedBh(const TBigContent& big) {
  std::vector<std::uint8_t> out{'B', 'I', 'N', 'F'};
  const auto put = [&](std::uint32_t v, bool be) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(be ? v >> (24 - 8 * i) : v >> (8 * i)));
  };
  // The size field equals the whole .bh length, 16 header bytes plus 8 per record, so 3 records
  // give 40.
  const std::uint32_t size = 16 + 8 * static_cast<std::uint32_t>(big.Records.size());
  // Only this first size word is little-endian; the count, the repeated size and each record's
  // offset and size are big-endian.
  put(size, false);
  put(static_cast<std::uint32_t>(big.Records.size()), true);
  put(size, true);
  for (const auto& e : big.Records) {
    put(e.Offset, true);
    put(e.Size, true);
  }
  return out;
}

}  // namespace qvl::test
