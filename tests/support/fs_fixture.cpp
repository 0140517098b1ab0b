/*
 * Writes test game file systems and builds small byte streams in the formats the program reads.
 * BuildFileSystem writes each archive through BuildBig and derives one FAT record per file from
 * that file's data. MakeFsh and FshHashText are a pair tied to one fixed layout, and RunScript
 * writes a script beside the files and runs the program there.
 */
#include "support/fs_fixture.h"

#include <cstdio>
#include <stdexcept>

#include "support/cli_runner.h"
#include "support/fs_checker.h"
#include "support/fsh_builder.h"

namespace qvl::test {

void BuildFileSystem(const std::string& dir, const std::vector<TArchiveSpec>& archives) {
  std::vector<std::string> names;
  // The FAT always names all 100 archives, whichever ones are written; names.at throws for an
  // archive number outside 0..99.
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "zdata_%02d.big", i);
    names.push_back(name);
  }
  std::vector<TFatRecord> records;
  for (const auto& archive : archives) {
    // dir is joined without a separator, so it must end with one.
    WriteBytes(dir + names.at(archive.Number), BuildBig(archive.Files));
    for (std::size_t i = 0; i < archive.Files.size(); ++i) {
      const std::string& data = archive.Files[i].Data;
      TFatRecord r;
      r.Hash = NameHashOf(archive.Files[i].Name);
      // The index is the file's position in Files, the order handed to BuildBig.
      r.FileIndex = static_cast<std::int32_t>(i);
      r.BigNumber = static_cast<std::uint8_t>(archive.Number);
      // Data beginning 10 FB is recorded with its unpacked size from bytes 2..4 and flag 1; any
      // other data is recorded with its own length and flag 0.
      if (data.size() > 3 && static_cast<unsigned char>(data[0]) == 0x10 &&
          static_cast<unsigned char>(data[1]) == 0xFB) {
        r.Size = (static_cast<unsigned char>(data[2]) << 16) |
                 (static_cast<unsigned char>(data[3]) << 8) | static_cast<unsigned char>(data[4]);
        r.Compressed = 1;
      } else {
        r.Size = static_cast<std::int32_t>(data.size());
      }
      records.push_back(r);
    }
  }
  WriteBytes(dir + "fifa.fat",
             BuildFat(names, records, static_cast<std::uint32_t>(records.size())));
}

std::string MakeFsh(const std::string& hashText) {
  TFshChain chain;
  for (const std::uint8_t type : {0x7D, 0x2A, 0x69, 0x7C})
    chain.push_back({type, std::vector<std::uint8_t>(4, 0x55)});
  chain.push_back({0x6F, HashPayload(hashText, 8)});
  const auto bytes = BuildFsh({chain});
  return {bytes.begin(), bytes.end()};
}

std::string FshHashText(const std::string& image) {
  // The length field sits after the 16-byte header and one 8-byte directory entry (24), the four
  // 8-byte blocks MakeFsh puts first (32) and the hash block's header word (4), which gives 60.
  const std::size_t at = 24 + 4 * 8 + 4;
  if (image.size() < at + 4) throw std::runtime_error("FSH image too short");
  // Only the low 16 bits of the length are read, and the text is length - 1 bytes long, so "abc"
  // (length 4) is read from offsets 64 to 66.
  const auto length =
      static_cast<unsigned char>(image[at]) | (static_cast<unsigned char>(image[at + 1]) << 8);
  return image.substr(at + 4, length - 1);
}

std::string LiteralCompressed(const std::string& data) {
  std::string out = {'\x10', '\xFB', static_cast<char>(data.size() >> 16),
                     static_cast<char>(data.size() >> 8), static_cast<char>(data.size())};
  std::size_t at = 0;
  // Data goes out in runs of 4 * q bytes, each after a control byte 0xE0 + q - 1, with q at most
  // 28. A final byte 0xFC + r carries the last r < 4 bytes and ends the stream, so ten bytes give
  // E1, eight bytes, FE, two bytes.
  while (data.size() - at >= 4) {
    const std::size_t q = std::min<std::size_t>((data.size() - at) / 4, 28);
    out += static_cast<char>(0xE0 + q - 1);
    out += data.substr(at, 4 * q);
    at += 4 * q;
  }
  out += static_cast<char>(0xFC + (data.size() - at));
  return out + data.substr(at);
}

TRunResult RunScript(const std::string& dir, const std::string& script, bool builtin) {
  WriteFile(dir + "script.txt", script);
  // The program gets the script's name relative to dir, which is its working directory.
  return RunProgram(ProgramPath(builtin), {"script.txt"}, dir);
}

}  // namespace qvl::test
