// Generates the files of a mod for a file system made by make_fs: replacements for
// existing entries (spread over the archives) and new files, each named on disk
// as the engine expects ("/" written as "[slash]").
//
//   make_mods <dir> <archives> <files-per-archive> <replaced> <added> [--size BYTES]
//
// Replacement k is data/gen/aNN/fMMMMM.{bin,dat} with NN = k mod archives; new
// file k is data/mod/nKKKKK.bin. Contents are game-like (records and text with
// some noise), different per file; sizes vary around BYTES (default 20000).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Content(std::uint32_t seed, std::size_t size) {
  static const char* const kWords[] = {"player", "team", "kit_home", "stadium", "0x1f3a",
                                       "\r\n",   " ",    "texture",  "goal",    "league"};
  std::vector<std::uint8_t> out;
  out.reserve(size + 16);
  std::uint32_t x = seed * 2654435761u + 7;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    if ((x >> 28) < 11) {
      const char* w = kWords[(x >> 16) % std::size(kWords)];
      out.insert(out.end(), w, w + std::strlen(w));
    } else {
      for (int k = 0; k < 6; ++k) {
        x = x * 1103515245u + 12345u;
        out.push_back(static_cast<std::uint8_t>(x >> 24));
      }
    }
  }
  out.resize(size);
  return out;
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: make_mods <dir> <archives> <files-per-archive> <replaced> <added> "
                 "[--size BYTES]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int archives = std::atoi(argv[2]);
  const int files = std::atoi(argv[3]);
  const int replaced = std::atoi(argv[4]);
  const int added = std::atoi(argv[5]);
  std::size_t size = 20000;
  if (argc >= 8 && std::strcmp(argv[6], "--size") == 0) size = std::strtoul(argv[7], nullptr, 10);
  if (archives <= 0 || archives > 100 || files <= 0 || replaced < 0 || added < 0 ||
      replaced > archives * files) {
    std::fprintf(stderr, "make_mods: the replacements must fit the file system\n");
    return 2;
  }
  std::filesystem::create_directories(dir);
  for (int k = 0; k < replaced; ++k) {
    const int a = k % archives;
    const int f = k / archives;  // below files, since replaced <= archives * files
    char name[96];
    std::snprintf(name, sizeof name, "data[slash]gen[slash]a%02d[slash]f%05d.%s", a, f,
                  f % 10 == 9 ? "dat" : "bin");
    if (!Write(dir + "/" + name, Content(static_cast<std::uint32_t>(k), size + k % 17 * 61)))
      return 1;
  }
  for (int k = 0; k < added; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "data[slash]mod[slash]n%05d.bin", k);
    if (!Write(dir + "/" + name,
               Content(static_cast<std::uint32_t>(100000 + k), size + k % 13 * 53)))
      return 1;
  }
  std::printf("make_mods: %d replacements, %d new files in %s\n", replaced, added, dir.c_str());
  return 0;
}
