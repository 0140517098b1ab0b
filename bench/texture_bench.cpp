// Textures: the DXT encoder beside libsquish's default (cluster fit) on
// generated kit-like images, by PSNR and time per image; and the export and
// import of a 1024 x 1024 DXT5 FSH with 10 mipmap levels beside libpng writing
// the same PNG alone. Every image is generated here.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/dxt.h"
#include "formats/fsh_image.h"
#include "platform/png.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvl::dxt::TKind;
// Each corpus image is kSide x kSide RGBA at four bytes a pixel: 256 * 256 * 4 = 262144 bytes.
constexpr int kSide = 256;

// A generated image; Name picks its DXT kind in KindOf and labels its benchmarks.
struct TImage {
  const char* Name;
  Bytes Rgba;
};

// Channels are clamped to 0..255 so generators may pass values out of range; x and y are not
// checked, so callers keep them within 0..kSide-1.
void Put(Bytes& rgba, int x, int y, int r, int g, int b, int a = 255) {
  std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kSide + x) * 4];
  p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
  p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
  p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
  p[3] = static_cast<std::uint8_t>(std::clamp(a, 0, 255));
}

// Stripes, a sash and a collar in three team colours: flat areas, sharp edges.
Bytes Stripes() {
  Bytes rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Bands 21 pixels wide alternate: x 0..20 take the stripe colour, 21..41 the base colour,
      // and so on.
      const bool stripe = (x / 21) % 2 == 0;
      // A diagonal band 35 pixels wide, where x - y runs from -7 to 27.
      const bool sash = std::abs((x - y) - 10) < 18;
      const bool collar = y < 24 && std::abs(x - kSide / 2) < 60;
      if (collar)
        Put(rgba, x, y, 250, 250, 245);
      else if (sash)
        Put(rgba, x, y, 200, 16, 40);
      else if (stripe)
        Put(rgba, x, y, 20, 40, 140);
      else
        Put(rgba, x, y, 240, 200, 30);
    }
  return rgba;
}

// Shirt numbers and a sponsor line: seven-segment digits and thin strokes.
Bytes Numbers() {
  Bytes rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) Put(rgba, x, y, 180, 20, 30);
  static const int kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  const auto digit = [&](int d, int ox, int oy, int w, int h, int t) {
    const int s = kSegments[d];
    // Fills [x0, x1) x [y0, y1) in white, clipping at the image edges rather than writing out of
    // bounds.
    const auto bar = [&](int x0, int y0, int x1, int y1) {
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          if (x >= 0 && x < kSide && y >= 0 && y < kSide) Put(rgba, x, y, 255, 255, 255);
    };
    // Each bit draws one bar: 1 top, 2 upper right, 4 lower right, 8 bottom, 16 lower left, 32
    // upper left, 64 middle; t is the stroke thickness.
    if (s & 1) bar(ox, oy, ox + w, oy + t);
    if (s & 2) bar(ox + w - t, oy, ox + w, oy + h / 2);
    if (s & 4) bar(ox + w - t, oy + h / 2, ox + w, oy + h);
    if (s & 8) bar(ox, oy + h - t, ox + w, oy + h);
    if (s & 16) bar(ox, oy + h / 2, ox + t, oy + h);
    if (s & 32) bar(ox, oy, ox + t, oy + h / 2);
    if (s & 64) bar(ox, oy + h / 2 - t / 2, ox + w, oy + h / 2 + t / 2);
  };
  digit(1, 60, 40, 60, 120, 14);
  digit(0, 140, 40, 60, 120, 14);
  // Two rows of 20 small digits 12 pixels apart; the second row uses k * 7 mod 10 so its order
  // differs, and the widest digit ends at x 8 + 19 * 12 + 9 = 245, inside the image.
  for (int k = 0; k < 20; ++k) digit(k % 10, 8 + k * 12, 200, 9, 15, 2);
  for (int k = 0; k < 20; ++k) digit((k * 7) % 10, 8 + k * 12, 230, 7, 11, 1);
  return rgba;
}

// Smooth shading across the shirt: linear and radial gradients.
Bytes Gradients() {
  Bytes rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Red falls from 220 at (128, 100) to 40 at a distance of 180 and about 19 at the bottom
      // corners; green rises with x from 30 to 208, and blue falls with y from 200 to 47.
      const double r = std::hypot(x - 128.0, y - 100.0) / 180.0;
      Put(rgba, x, y, static_cast<int>(40 + 180 * (1 - r)), static_cast<int>(x * 0.7 + 30),
          static_cast<int>(200 - y * 0.6));
    }
  return rgba;
}

// Fabric: a base colour with fine noise and a weave.
Bytes Fabric() {
  Bytes rgba(kSide * kSide * 4);
  // A fixed seed makes the noise, and so the measured PSNR, the same on every run.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-18, 18);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // The weave adds 8 or -8 on diagonal bands two pixels wide; each channel then draws its own
      // noise.
      const int weave = ((x + y) % 4 < 2) ? 8 : -8;
      Put(rgba, x, y, 30 + weave + noise(rng), 110 + weave + noise(rng), 60 + noise(rng));
    }
  return rgba;
}

// A club badge on a transparent ground: soft alpha edges, a ring and a star.
Bytes Badge() {
  Bytes rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const double d = std::hypot(x - 128.0, y - 128.0);
      // Alpha is 255 up to a radius of about 96, then falls 64 per pixel of distance: 128 at d =
      // 98 and 0 from d = 100.
      const int alpha = static_cast<int>(std::clamp((100.0 - d) * 64.0, 0.0, 255.0));
      const bool ring = d > 80 && d < 92;
      const double angle = std::atan2(y - 128.0, x - 128.0);
      const bool star = d < 40 + 20 * std::cos(5 * angle);
      if (ring)
        Put(rgba, x, y, 230, 190, 40, alpha);
      else if (star)
        Put(rgba, x, y, 250, 250, 250, alpha);
      else
        Put(rgba, x, y, 20, 60, 150, alpha);
    }
  return rgba;
}

// Built once on first use; the order matters, as BigTexture takes index 0 as the stripes and index
// 4 as the badge.
const std::vector<TImage>& Corpus() {
  static const std::vector<TImage> images = {{"stripes", Stripes()},
                                             {"numbers", Numbers()},
                                             {"gradients", Gradients()},
                                             {"fabric", Fabric()},
                                             {"badge", Badge()}};
  return images;
}

// 10 * log10(255^2 / MSE) over the compared bytes, skipping every fourth (alpha) byte unless alpha
// is set; b must be at least as long as a. Identical buffers give 99 instead of infinity, and an
// MSE of 1 gives about 48.1.
double Psnr(const Bytes& a, const Bytes& b, bool alpha) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!alpha && i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Opaque images are measured as DXT1 on their colours, the badge as DXT5 on all four channels.
TKind KindOf(const TImage& image) {
  return std::strcmp(image.Name, "badge") == 0 ? TKind::kDxt5 : TKind::kDxt1;
}

// Only EncodeImage is timed; decoding and PSNR run once after the loop, and items count pixels,
// 65536 per iteration.
void EncodeOurs(benchmark::State& state, std::size_t index) {
  const TImage& image = Corpus()[index];
  const TKind kind = KindOf(image);
  Bytes data(qvl::dxt::ImageBytes(kind, kSide, kSide));
  for (auto _ : state) {
    qvl::dxt::EncodeImage(kind, image.Rgba.data(), kSide, kSide, data.data());
    benchmark::DoNotOptimize(data.data());
  }
  Bytes back(image.Rgba.size());
  qvl::dxt::DecodeImage(kind, data.data(), kSide, kSide, back.data());
  state.counters["PSNR"] = Psnr(image.Rgba, back, kind != TKind::kDxt1);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void EncodeSquish(benchmark::State& state, std::size_t index) {
  const TImage& image = Corpus()[index];
  const TKind kind = KindOf(image);
  // No fit flag is passed, so squish uses its default colour compressor.
  const int flags = kind == TKind::kDxt1 ? squish::kDxt1 : squish::kDxt5;
  Bytes data(static_cast<std::size_t>(squish::GetStorageRequirements(kSide, kSide, flags)));
  for (auto _ : state) {
    squish::CompressImage(image.Rgba.data(), kSide, kSide, data.data(), flags);
    benchmark::DoNotOptimize(data.data());
  }
  // Decoded by our decoder: the arithmetic the games use.
  Bytes back(image.Rgba.size());
  qvl::dxt::DecodeImage(kind, data.data(), kSide, kSide, back.data());
  state.counters["PSNR"] = Psnr(image.Rgba, back, kind != TKind::kDxt1);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// A 1024 x 1024 DXT5 FSH with 10 mipmap levels, and its main image.
struct TBigTexture {
  qvl::TFshImageFile File;
  Bytes Image;
};

TBigTexture& BigTexture() {
  // Built once; each benchmark that uses it calls BigTexture before its timed loop, so the build
  // is never timed.
  static TBigTexture texture = [] {
    constexpr int side = 1024;
    Bytes image(side * side * 4);
    const TImage& badge = Corpus()[4];
    const TImage& stripes = Corpus()[0];
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        // Fills 1024 x 1024 with 256-pixel tiles in a 4 x 4 checkerboard: an odd (x / kSide + y /
        // kSide) takes the badge, an even one the stripes.
        const std::size_t from = (static_cast<std::size_t>(y % kSide) * kSide + x % kSide) * 4;
        const Bytes& source = (x / kSide + y / kSide) % 2 ? badge.Rgba : stripes.Rgba;
        std::memcpy(&image[(static_cast<std::size_t>(y) * side + x) * 4], &source[from], 4);
      }
    std::size_t bytes = 0;
    // Room for every level down to 1 x 1: 1024 >> 10 = 1, so levels 0..10 make 11 images.
    for (int level = 0; level <= 10; ++level)
      bytes += qvl::dxt::ImageBytes(TKind::kDxt5, std::max(1, side >> level),
                                    std::max(1, side >> level));
    // The leading bytes and the 16-byte header, followed by zeroed room for every level, which
    // Encode fills below.
    Bytes fsh = {'S', 'H', 'P', 'I', 0,   0,   0,   0,   1,  0, 0, 0,
                 'G', '3', '5', '9', 'k', 'i', 't', '0', 24, 0, 0, 0};
    const Bytes header = {0x62, 0, 0, 0, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xA0};
    fsh.insert(fsh.end(), header.begin(), header.end());
    fsh.resize(fsh.size() + bytes);
    // The total length, taken after the room is added, goes into bytes 4..7 in machine byte order.
    const auto size = static_cast<std::uint32_t>(fsh.size());
    std::memcpy(&fsh[4], &size, 4);
    TBigTexture t{qvl::TFshImageFile(fsh), image};
    t.File.Encode(t.File.Entries[0], image);
    return t;
  }();
  return texture;
}

// Export: decode the main image and write it as an RGBA PNG.
void Export1024(benchmark::State& state) {
  TBigTexture& t = BigTexture();
  for (auto _ : state) {
    // Times the decode of the main level together with the PNG encode; PngWrite1024 times the
    // encode alone.
    const Bytes rgba = t.File.Decode(t.File.Entries[0]);
    benchmark::DoNotOptimize(qvl::platform::EncodePng({1024, 1024, rgba}, true).data());
  }
}

// Import of a changed image: read the PNG, decode the entry to compare, encode
// the new image and its 10 levels.
void Import1024(benchmark::State& state) {
  TBigTexture& t = BigTexture();
  Bytes edited = t.File.Decode(t.File.Entries[0]);
  // Flipping a bit of the first pixel makes the PNG differ from the stored entry, so the first
  // iteration takes the Encode branch.
  edited[0] ^= 0x40;
  const Bytes png = qvl::platform::EncodePng({1024, 1024, edited}, true);
  for (auto _ : state) {
    qvl::platform::TPngImage image = qvl::platform::DecodePng(png);
    const Bytes current = t.File.Decode(t.File.Entries[0]);
    // Encode changes the shared texture, so later iterations and the benchmarks run after this one
    // see the re-encoded entry.
    if (current != image.Rgba) t.File.Encode(t.File.Entries[0], image.Rgba);
  }
}

// libpng alone writing the same PNG.
void PngWrite1024(benchmark::State& state) {
  TBigTexture& t = BigTexture();
  const Bytes rgba = t.File.Decode(t.File.Entries[0]);
  for (auto _ : state)
    benchmark::DoNotOptimize(qvl::platform::EncodePng({1024, 1024, rgba}, true).data());
}

}  // namespace

int main(int argc, char** argv) {
  // Each corpus image gets one benchmark per encoder, with its index passed to the benchmark
  // function.
  for (std::size_t i = 0; i < Corpus().size(); ++i) {
    const std::string name = Corpus()[i].Name;
    benchmark::RegisterBenchmark(("dxt_ours/" + name).c_str(), EncodeOurs, i)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("dxt_squish/" + name).c_str(), EncodeSquish, i)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("fsh_export_1024_dxt5", Export1024)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fsh_import_1024_dxt5", Import1024)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("libpng_write_1024", PngWrite1024)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
