// Generates a synthetic game file system for demos, tests and benchmarks:
// fifa.fat naming zdata_00.big ... zdata_99.big, the first N archives filled with
// generated files (some stored compressed), and their .bh files.
//
//   make_fs <dir> <archives> <files-per-archive> [--size BYTES] [--seed N]
//           [--compressed EVERY] [--first ARCHIVE]
//
// Files are named data/gen/aNN/fMMMMM.bin (every tenth one .dat instead);
// every EVERY-th file is stored compressed (0: none).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/refpack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds each archive in memory, writes it as zdata_NN.big with a matching .bh index, and then
// writes fifa.fat, which names all 100 archives. PutLE and PutBE append 32-bit words in the two
// byte orders the formats mix. Align pads both directory ends and file data to 256-byte
// boundaries. Content supplies repeatable bytes from a seed, and Hash gives the 64-bit key of each
// FAT row. Rows from every archive collect in one vector during the archive loop, so the FAT can
// only be written after all archives are done.
void PutLE(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBE(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Rounds up to a multiple of 256: 300 becomes 512, 256 stays 256, 0 stays 0.
std::uint32_t Align(std::uint32_t v) { return (v + 255) & ~255u; }

// The low half folds each byte into a running value times 33, wrapping at 32 bits. The high half
// walks the name backwards with a multiplier that starts at 97 and steps by 32 modulo 256, and the
// sum is reduced modulo 256 after every byte.
std::uint64_t Hash(const std::string& name) {
  std::uint32_t low = 0x0047B8A2u;
  for (unsigned char c : name) low = (low + c) * 33u;
  std::uint32_t high = 226 + 64 * (name.size() % 8), m = 97;
  for (std::size_t i = 1; i <= name.size(); ++i) {
    high += static_cast<unsigned char>(name[name.size() - i]) * m;
    if (i > 1) m += 32;
    if (m >= 256) m -= 256;
    high %= 256;
  }
  return (std::uint64_t{high} << 32) | low;
}

// Game-like content: records with a counter, text runs and some noise.
Bytes Content(std::uint32_t seed, std::size_t size) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Output repeats in 256-byte cycles of four 64-byte phases: a fixed text, the block number,
    // the seed plus i mod 7, and the top byte of the generator.
    const std::size_t phase = (i / 64) % 4;
    out[i] = phase == 0   ? static_cast<std::uint8_t>("player_model_texture"[i % 20])
             : phase == 1 ? static_cast<std::uint8_t>(i / 64)
             : phase == 2 ? static_cast<std::uint8_t>(seed + i % 7)
                          : static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

void Write(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // Exits with status 1 on any write failure, leaving on disk whatever archives were already
  // written.
  if (!out) {
    std::fprintf(stderr, "make_fs: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: make_fs <dir> <archives> <files-per-archive> [--size BYTES] "
                 "[--seed N] [--compressed EVERY] [--first ARCHIVE]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int archives = std::atoi(argv[2]);
  const int files = std::atoi(argv[3]);
  std::size_t size = 2000;
  std::uint32_t seed = 1;
  int compressedEvery = 4;
  int first = 0;
  // Options are read in pairs. An unknown flag is skipped along with its value, and a last flag
  // without a value is ignored.
  for (int i = 4; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size"))
      size = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--seed"))
      seed = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--compressed"))
      compressedEvery = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--first"))
      first = std::atoi(argv[i + 1]);
  }
  // The FAT below always lists exactly 100 archive names and stores the archive number in one
  // byte, so first + archives must not pass 100.
  if (archives < 0 || first < 0 || first + archives > 100 || files < 0) {
    std::fprintf(stderr, "make_fs: archives must lie within zdata_00 ... zdata_99\n");
    return 2;
  }
  std::filesystem::create_directories(dir);

  struct FatRow {
    std::uint64_t hash;
    std::uint32_t index, size;
    std::uint8_t big, compressed;
  };
  std::vector<FatRow> rows;
  for (int a = first; a < first + archives; ++a) {
    std::vector<std::string> names;
    std::vector<Bytes> datas;
    std::vector<std::uint32_t> unpacked;
    // Starts with the 16-byte BIG header, then adds per file an 8-byte offset and size plus the
    // name with its terminating zero, hence the +9.
    std::uint32_t dirSize = 16;
    for (int f = 0; f < files; ++f) {
      char name[64];
      std::snprintf(name, sizeof name, "data/gen/a%02d/f%05d.%s", a, f,
                    f % 10 == 9 ? "dat" : "bin");
      // Sizes vary by (f mod 13) times 37 bytes: with the default 2000, f = 12 gives 2444.
      Bytes data = Content(seed * 7919u + a * 1000u + f, size + (f % 13) * 37);
      // Recorded before compression so the FAT can give the unpacked size of compressed entries.
      unpacked.push_back(static_cast<std::uint32_t>(data.size()));
      if (compressedEvery > 0 && f % compressedEvery == 0) data = qvl::Compress(data);
      names.push_back(name);
      datas.push_back(std::move(data));
      dirSize += static_cast<std::uint32_t>(std::strlen(name)) + 9;
    }
    Bytes big{'B', 'I', 'G', 'F'};
    // Placeholder for the total archive size, patched once all data is appended.
    PutLE(big, 0);
    PutBE(big, static_cast<std::uint32_t>(files));
    PutBE(big, dirSize);
    // The first file starts after the directory, rounded up: two 23-byte names give 16 + 2*32 =
    // 80, so offset 256.
    std::uint32_t offset = Align(dirSize);
    Bytes bh{'B', 'I', 'N', 'F'};
    // The .bh uses the same 16-byte header shape and holds only each file's offset and size, so
    // its size is known before the loop.
    const std::uint32_t bhSize = 16 + 8 * static_cast<std::uint32_t>(files);
    PutLE(bh, bhSize);
    PutBE(bh, static_cast<std::uint32_t>(files));
    PutBE(bh, bhSize);
    for (int f = 0; f < files; ++f) {
      PutBE(big, offset);
      PutBE(big, static_cast<std::uint32_t>(datas[f].size()));
      big.insert(big.end(), names[f].begin(), names[f].end());
      big.push_back(0);
      PutBE(bh, offset);
      PutBE(bh, static_cast<std::uint32_t>(datas[f].size()));
      // Compression is judged from the stored data's first two bytes, not from compressedEvery.
      // The result decides whether the FAT records the unpacked or the stored size.
      const bool compressed = datas[f].size() > 3 && datas[f][0] == 0x10 && datas[f][1] == 0xFB;
      rows.push_back({Hash(names[f]), static_cast<std::uint32_t>(f),
                      compressed ? unpacked[f] : static_cast<std::uint32_t>(datas[f].size()),
                      static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(compressed)});
      // Advances by the padded size to match the padding applied when data is appended below. A
      // 600-byte file moves the next offset by 768.
      offset += Align(static_cast<std::uint32_t>(datas[f].size()));
    }
    big.resize(Align(dirSize), 0);
    for (const auto& d : datas) {
      big.insert(big.end(), d.begin(), d.end());
      big.resize(Align(static_cast<std::uint32_t>(big.size())), 0);
    }
    const auto total = static_cast<std::uint32_t>(big.size());
    // Fills the placeholder at bytes 4 to 7 in little-endian, unlike the big-endian count and
    // directory size.
    for (int i = 0; i < 4; ++i) big[4 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    char bigName[32];
    std::snprintf(bigName, sizeof bigName, "zdata_%02d", a);
    Write(dir + "/" + bigName + ".big", big);
    Write(dir + "/" + bigName + ".bh", bh);
  }

  Bytes fat{'B', 'F', 'A', 'T'};
  PutLE(fat, 0);
  PutLE(fat, 100);
  // Names all 100 archive slots, 16 bytes each with zero padding, whichever archives were
  // generated.
  for (int i = 0; i < 100; ++i) {
    char name[32] = {0};
    std::snprintf(name, sizeof name, "zdata_%02d.big", i);
    fat.insert(fat.end(), name, name + 16);
  }
  PutLE(fat, 0xFFFFFFFFu);
  // 20 is the byte size of each row written below: four words plus four bytes.
  PutLE(fat, 20);
  PutLE(fat, static_cast<std::uint32_t>(rows.size()));
  for (const auto& r : rows) {
    PutLE(fat, static_cast<std::uint32_t>(r.hash));
    PutLE(fat, static_cast<std::uint32_t>(r.hash >> 32));
    PutLE(fat, r.index);
    PutLE(fat, r.size);
    fat.push_back(r.big);
    fat.push_back(r.compressed);
    fat.push_back(0);
    fat.push_back(0);
  }
  PutLE(fat, 0xFFFFFFFFu);
  Write(dir + "/fifa.fat", fat);
  std::printf("make_fs: %d archives x %d files in %s\n", archives, files, dir.c_str());
  return 0;
}
