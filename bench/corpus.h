// A corpus of the kinds of data the games store, generated in code so that every
// run measures the same bytes: machine code, XML-like text, database records, an
// RGBA texture, mesh vertices and indices, random bytes (data that was compressed
// or encrypted already), a photographic RGBA texture, terrain vertex arrays and
// FSH files of DXT1 and DXT5 kit textures with mipmaps. Used by the codec
// benchmark and, written to files, by the zstd and lz4 runs and the whole-program jobs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/dxt.h"
#include "formats/fsh_image.h"

namespace corpus {

using Bytes = std::vector<std::uint8_t>;

// Machine code: the leading bytes of programs installed with cmake (present
// wherever this tree builds), joined until n bytes.
inline Bytes Code(std::size_t n) {
  Bytes out;
  for (const char* path :
       {"/usr/bin/ctest", "/usr/bin/cmake", "/usr/bin/cpack", "/proc/self/exe"}) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) continue;
    const std::size_t at = out.size();
    out.resize(n);
    out.resize(at + std::fread(out.data() + at, 1, n - at, f));
    std::fclose(f);
    if (out.size() == n) return out;
  }
  throw std::runtime_error("no installed program to take machine code from");
}

// XML-like game database text.
inline Bytes Text(std::size_t n) {
  std::mt19937 rng(2005);
  static const char* const kNames[] = {"Ronaldinho",  "Henry", "Shevchenko", "Zidane",  "Beckham",
                                       "Nedved",      "Kaka",  "Gerrard",    "Lampard", "Drogba",
                                       "Ibrahimovic", "Totti", "Nistelrooy", "Figo",    "Raul"};
  static const char* const kTags[] = {"player", "team",      "kit",  "stadium",
                                      "league", "attribute", "boot", "ball"};
  static const char* const kKeys[] = {"id",      "name",    "rating",   "pace",   "shooting",
                                      "passing", "overall", "position", "number", "nation"};
  std::string s =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<database game=\"fifa07\">\r\n";
  while (s.size() < n) {
    const char* tag = kTags[rng() % std::size(kTags)];
    s += "  <";
    s += tag;
    for (unsigned a = 2 + rng() % 4; a > 0; --a) {
      s += ' ';
      s += kKeys[rng() % std::size(kKeys)];
      s += "=\"";
      if (rng() % 3 == 0) {
        s += kNames[rng() % std::size(kNames)];
      } else {
        s += std::to_string(rng() % (rng() % 2 != 0 ? 100 : 100000));
      }
      s += '"';
    }
    if (rng() % 4 == 0) {
      s += ">";
      s += kNames[rng() % std::size(kNames)];
      s += " scored in minute ";
      s += std::to_string(rng() % 90);
      s += "</";
      s += tag;
      s += ">\r\n";
    } else {
      s += " />\r\n";
    }
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// A database table: 64-byte rows with an id, a name, ratings and flags.
inline Bytes Records(std::size_t n) {
  std::mt19937 rng(2006);
  Bytes out;
  out.reserve(n + 64);
  for (std::uint32_t id = 0; out.size() < n; ++id) {
    std::uint8_t row[64] = {};
    for (int k = 0; k < 4; ++k) row[k] = static_cast<std::uint8_t>(id >> (8 * k));
    const unsigned length = 4 + rng() % 12;
    for (unsigned k = 0; k < length; ++k) row[4 + k] = static_cast<std::uint8_t>('a' + rng() % 26);
    row[4] = static_cast<std::uint8_t>(row[4] - 32);
    for (int k = 24; k < 40; ++k) row[k] = static_cast<std::uint8_t>(40 + rng() % 60);
    row[40] = static_cast<std::uint8_t>(rng() % 5);
    row[41] = static_cast<std::uint8_t>(id % 20);
    row[44] = static_cast<std::uint8_t>(rng());
    out.insert(out.end(), row, row + 64);
  }
  out.resize(n);
  return out;
}

// An RGBA kit texture, 1024 pixels wide: stripes, gradients, a crest, sensor noise.
inline Bytes Texture(std::size_t n) {
  std::mt19937 rng(2007);
  Bytes out(n);
  for (std::size_t p = 0; 4 * p < n; ++p) {
    const std::size_t x = p % 1024, y = p / 1024;
    int r = (x / 64) % 2 != 0 ? 200 : 30;
    int g = 20 + static_cast<int>(y % 256) / 4;
    int b = 60 + static_cast<int>(x % 128) / 8;
    const double dx = static_cast<double>(x % 256) - 128, dy = static_cast<double>(y % 256) - 128;
    if (dx * dx + dy * dy < 900) {
      r = 250;
      g = 210;
      b = 0;
    }
    const int noise = static_cast<int>(rng() % 5) - 2;
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(std::clamp(r + noise, 0, 255)),
                                   static_cast<std::uint8_t>(std::clamp(g + noise, 0, 255)),
                                   static_cast<std::uint8_t>(b), 255};
    std::memcpy(out.data() + 4 * p, pixel, std::min<std::size_t>(4, n - 4 * p));
  }
  return out;
}

// A mesh: vertices of a torus (position, normal, uv as floats), then 16-bit indices.
inline Bytes Mesh(std::size_t n) {
  Bytes out;
  out.reserve(n + 32);
  const auto put = [&out](double v) {
    const auto f = static_cast<float>(v);
    std::uint8_t b[4];
    std::memcpy(b, &f, 4);
    out.insert(out.end(), b, b + 4);
  };
  constexpr int kRing = 512;
  for (int k = 0; out.size() + 32 <= n * 3 / 4; ++k) {
    const double u = 2 * std::numbers::pi * (k % kRing) / kRing;
    const double v = 2 * std::numbers::pi * (k / kRing) / kRing;
    put((1 + 0.3 * std::cos(v)) * std::cos(u));
    put((1 + 0.3 * std::cos(v)) * std::sin(u));
    put(0.3 * std::sin(v));
    put(std::cos(v) * std::cos(u));
    put(std::cos(v) * std::sin(u));
    put(std::sin(v));
    put(static_cast<double>(k % kRing) / kRing);
    put(static_cast<double>(k / kRing) / kRing);
  }
  for (std::uint32_t q = 0; out.size() < n; ++q) {
    const std::uint32_t quad[6] = {q, q + 1, q + kRing, q + 1, q + kRing + 1, q + kRing};
    for (const std::uint32_t index : quad) {
      out.push_back(static_cast<std::uint8_t>(index));
      out.push_back(static_cast<std::uint8_t>(index >> 8));
    }
  }
  out.resize(n);
  return out;
}

// A photographic RGBA texture, 1024 pixels wide: smooth, slowly changing colours
// with sensor noise of up to 6 either way (the same on the three colours of a
// pixel) and an opaque alpha byte. The constant every fourth byte makes many
// pairs of bytes recur with long lists of equal four-byte strings.
inline Bytes Photo(std::size_t n) {
  std::mt19937 rng(2009);
  Bytes out(n);
  for (std::size_t p = 0; 4 * p < n; ++p) {
    const double x = static_cast<double>(p % 1024), y = static_cast<double>(p / 1024);
    const double base[3] = {128 + 90 * std::sin(x / 2768 + y / 4976),
                            120 + 80 * std::cos(x / 3856 - y / 2192),
                            100 + 60 * std::sin((x + y) / 6416)};
    const int noise = static_cast<int>(rng() % 13) - 6;
    std::uint8_t pixel[4] = {0, 0, 0, 255};
    for (int c = 0; c < 3; ++c)
      pixel[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(base[c]) + noise, 0, 255));
    std::memcpy(out.data() + 4 * p, pixel, std::min<std::size_t>(4, n - 4 * p));
  }
  return out;
}

// Vertex arrays of a terrain, 1024 vertices a row: position, normal and uv as floats
// (32 bytes a vertex), heights a smooth surface with a little noise.
inline Bytes Vertices(std::size_t n) {
  std::mt19937 rng(2010);
  Bytes out;
  out.reserve(n + 32);
  const auto put = [&out](double v) {
    const auto f = static_cast<float>(v);
    std::uint8_t b[4];
    std::memcpy(b, &f, 4);
    out.insert(out.end(), b, b + 4);
  };
  constexpr int kRow = 1024;
  for (int k = 0; out.size() < n; ++k) {
    const double x = k % kRow, z = k / kRow;
    const double h =
        8 * std::sin(x / 50) * std::cos(z / 70) + static_cast<double>(rng() % 100) / 400;
    const double dx = 8.0 / 50 * std::cos(x / 50) * std::cos(z / 70);
    const double dz = -8.0 / 70 * std::sin(x / 50) * std::sin(z / 70);
    const double length = std::sqrt(dx * dx + 1 + dz * dz);
    put(x * 0.5);
    put(h);
    put(z * 0.5);
    put(-dx / length);
    put(1 / length);
    put(-dz / length);
    put(x / kRow);
    put(z / kRow);
  }
  out.resize(n);
  return out;
}

// Bytes without structure: already compressed or encrypted data.
inline Bytes Random(std::size_t n) {
  std::mt19937_64 rng(2008);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() >> 56);
  return out;
}

// FSH files as mods add them: kit textures of 512 x 512 (stripes, a sash, a
// number, a crest, light noise; colours differ per entry) encoded by Quarvel's
// own DXT1 or DXT5 encoder with 9 mipmap levels, each entry with a hash block,
// until n bytes (the last entry may be cut off).
inline Bytes DxtFsh(std::size_t n, bool dxt5) {
  constexpr int side = 512, levels = 9;
  std::size_t pixelBytes = 0;
  for (int level = 0; level <= levels; ++level)
    pixelBytes += qvl::dxt::ImageBytes(dxt5 ? qvl::dxt::TKind::kDxt5 : qvl::dxt::TKind::kDxt1,
                                       std::max(1, side >> level), std::max(1, side >> level));
  const std::size_t entryBytes = 16 + pixelBytes + 32;
  const std::size_t count = std::max<std::size_t>(1, n / entryBytes + 1);
  Bytes fsh(16 + 8 * count, 0);
  std::memcpy(fsh.data(), "SHPI", 4);
  std::memcpy(fsh.data() + 12, "G359", 4);
  const auto put32 = [](std::uint8_t* p, std::size_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(fsh.data() + 8, count);
  for (std::size_t e = 0; e < count; ++e) {
    char name[8];
    std::snprintf(name, sizeof name, "k%03zu", e % 1000);
    std::memcpy(fsh.data() + 16 + 8 * e, name, 4);
    put32(fsh.data() + 16 + 8 * e + 4, fsh.size());
    const std::size_t at = fsh.size();
    fsh.resize(at + entryBytes, 0);
    put32(&fsh[at], (dxt5 ? 0x62u : 0x60u) | ((16 + pixelBytes) << 8));
    fsh[at + 5] = side >> 8;
    fsh[at + 7] = side >> 8;
    fsh[at + 15] = levels << 4;
    std::uint8_t* hash = &fsh[at + 16 + pixelBytes];
    put32(hash, 0x6F);
    char text[48];
    std::snprintf(text, sizeof text, "kit%u,0x%08X", static_cast<unsigned>(e % 1000),
                  static_cast<unsigned>(e * 2654435761u));
    put32(hash + 4, std::strlen(text) + 1);
    std::memcpy(hash + 8, text, std::strlen(text));
  }
  put32(fsh.data() + 4, fsh.size());
  qvl::TFshImageFile file(fsh);
  std::mt19937 rng(2010);
  for (std::size_t e = 0; e < count; ++e) {
    const int c1[3] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                       static_cast<int>(rng() % 256)};
    const int c2[3] = {255 - c1[1], c1[2], 255 - c1[0]};
    Bytes rgba(static_cast<std::size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const bool stripe = (x / (24 + static_cast<int>(e % 5) * 8)) % 2 == 0;
        const bool sash = std::abs(x - y - static_cast<int>(e * 37 % 200)) < 30;
        const bool number = x > 200 && x < 312 && y > 180 && y < 340 &&
                            ((x < 222 || x > 290) || (y < 200 || (y > 250 && y < 270) || y > 320));
        const double dx = x - 400.0, dy = y - 90.0;
        const bool crest = dx * dx + dy * dy < 1600;
        const int* c = stripe ? c1 : c2;
        int px[3] = {c[0], c[1], c[2]};
        if (sash) px[0] = 240, px[1] = 240, px[2] = 240;
        if (number) px[0] = 20, px[1] = 20, px[2] = 20;
        if (crest) px[0] = 250, px[1] = 200, px[2] = 40;
        const int shade = (y * 24) / side - static_cast<int>(rng() % 7);
        std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
        for (int k = 0; k < 3; ++k)
          p[k] = static_cast<std::uint8_t>(std::clamp(px[k] - shade, 0, 255));
        p[3] = static_cast<std::uint8_t>(dxt5 ? (crest ? 255 : 128 + (x + y) % 128) : 255);
      }
    file.Encode(file.Entries[e], rgba);
  }
  file.Data.resize(n);
  return file.Data;
}
inline Bytes DxtFsh1(std::size_t n) { return DxtFsh(n, false); }
inline Bytes DxtFsh5(std::size_t n) { return DxtFsh(n, true); }

struct TFile {
  const char* Name;
  Bytes (*Make)(std::size_t);
  std::size_t Size;
};

inline constexpr TFile kFiles[] = {
    {"code", Code, 8 << 20},        {"text", Text, 8 << 20},         {"records", Records, 6 << 20},
    {"texture", Texture, 8 << 20},  {"mesh", Mesh, 6 << 20},         {"random", Random, 4 << 20},
    {"photo", Photo, 4 << 20},      {"vertices", Vertices, 6 << 20}, {"fsh_dxt1", DxtFsh1, 4 << 20},
    {"fsh_dxt5", DxtFsh5, 4 << 20},
};

}  // namespace corpus
