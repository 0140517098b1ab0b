// DXT decoding against hand-computed blocks, and the encoder's output decoded back.
#include "formats/dxt.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qvl {
namespace {

using dxt::TKind;
using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<int, 4>;

Pixel PixelAt(const std::uint8_t* rgba, int i) {
  return {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]};
}

TEST(DxtTest, DecodesHandComputedBlocks) {
  const struct {
    const char* what;
    TKind kind;
    Bytes block;
    // Pixels 0-3 and 15.
    Pixel p[5];
  } cases[] = {
      // Red and blue end points, indices 0 1 2 3 in every row (0xE4).
      {"DXT1 four colours",
       TKind::kDxt1,
       {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4},
       {{255, 0, 0, 255},
        {0, 0, 255, 255},
        {170, 0, 85, 255},
        {85, 0, 170, 255},
        {85, 0, 170, 255}}},
      // c0 < c1: the third colour is the mean, the fourth transparent black.
      {"DXT1 three colours",
       TKind::kDxt1,
       {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4},
       {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      // c0 == c1 is the three-colour mode too; r = 16 widens to 132, g = 33 to 134.
      {"DXT1 equal end points",
       TKind::kDxt1,
       {0x30, 0x84, 0x30, 0x84, 0xE4, 0xE4, 0xE4, 0xE4},
       {{132, 134, 132, 255},
        {132, 134, 132, 255},
        {132, 134, 132, 255},
        {0, 0, 0, 0},
        {0, 0, 0, 0}}},
      // DXT3: explicit alphas 0, 1, 2, 3 ... 15 (times 17); the colour block keeps
      // four colours although c0 < c1.
      {"DXT3",
       TKind::kDxt3,
       {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4,
        0xE4},
       {{0, 0, 255, 0}, {255, 0, 0, 17}, {85, 0, 170, 34}, {170, 0, 85, 51}, {170, 0, 85, 255}}},
      // DXT5, a0 > a1: eight alphas; codes 0 1 2 7 for pixels 0-3, 3 for pixel 15.
      {"DXT5 eight alphas",
       TKind::kDxt5,
       {200, 10, 0x88, 0x0E, 0x00, 0x00, 0x00, 0x60, 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4,
        0xE4},
       {{255, 0, 0, 200}, {0, 0, 255, 10}, {170, 0, 85, 172}, {85, 0, 170, 37}, {85, 0, 170, 145}}},
      // DXT5, a0 <= a1: six alphas, code 6 is 0 and code 7 is 255; codes 0 6 7 5, and 5.
      {"DXT5 six alphas",
       TKind::kDxt5,
       {10, 200, 0xF0, 0x0B, 0x00, 0x00, 0x00, 0xA0, 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4,
        0xE4},
       {{255, 0, 0, 10}, {0, 0, 255, 0}, {170, 0, 85, 255}, {85, 0, 170, 162}, {85, 0, 170, 162}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t rgba[64];
    dxt::DecodeBlock(c.kind, c.block.data(), rgba);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(PixelAt(rgba, k), c.p[k]) << "pixel " << k;
    EXPECT_EQ(PixelAt(rgba, 15), c.p[4]) << "pixel 15";
  }
}

double Psnr(const Bytes& a, const Bytes& b, bool alpha) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!alpha && i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

Bytes RoundTrip(TKind kind, const Bytes& rgba, std::size_t w, std::size_t h) {
  Bytes data(dxt::ImageBytes(kind, w, h));
  dxt::EncodeImage(kind, rgba.data(), w, h, data.data());
  Bytes back(rgba.size());
  dxt::DecodeImage(kind, data.data(), w, h, back.data());
  return back;
}

TEST(DxtTest, ColoursTheBlockCanHoldComeBackExactly) {
  // Two 565 colours and the two mixes between them, in every kind.
  const Pixel palette[4] = {
      {255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
  Bytes rgba(64);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 4; ++c)
      rgba[4 * i + c] = static_cast<std::uint8_t>(palette[(i * 7) % 4][c]);
  for (TKind kind : {TKind::kDxt1, TKind::kDxt3, TKind::kDxt5})
    EXPECT_EQ(RoundTrip(kind, rgba, 4, 4), rgba);
  // One colour that is no 565 colour comes back within one step of each channel.
  Bytes flat(64);
  for (int i = 0; i < 16; ++i) {
    flat[4 * i] = 77, flat[4 * i + 1] = 141, flat[4 * i + 2] = 203, flat[4 * i + 3] = 255;
  }
  for (TKind kind : {TKind::kDxt1, TKind::kDxt3, TKind::kDxt5}) {
    const Bytes back = RoundTrip(kind, flat, 4, 4);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(back[i], flat[i], 1) << i;
  }
}

TEST(DxtTest, AlphaIsKeptAsEachKindCan) {
  // Alphas 0, 255 and a middle value; DXT5 holds all three exactly (six-alpha
  // mode), DXT3 to the nearest 17th, DXT1 as transparent or opaque.
  Bytes rgba(64);
  const int alphas[3] = {0, 255, 100};
  for (int i = 0; i < 16; ++i) {
    rgba[4 * i] = static_cast<std::uint8_t>(16 * i);
    rgba[4 * i + 1] = 50;
    rgba[4 * i + 2] = 200;
    rgba[4 * i + 3] = static_cast<std::uint8_t>(alphas[i % 3]);
  }
  const Bytes dxt5 = RoundTrip(TKind::kDxt5, rgba, 4, 4);
  const Bytes dxt3 = RoundTrip(TKind::kDxt3, rgba, 4, 4);
  const Bytes dxt1 = RoundTrip(TKind::kDxt1, rgba, 4, 4);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(dxt5[4 * i + 3], rgba[4 * i + 3]);
    EXPECT_EQ(dxt3[4 * i + 3], (rgba[4 * i + 3] + 8) / 17 * 17);
    EXPECT_EQ(dxt1[4 * i + 3], rgba[4 * i + 3] < 128 ? 0 : 255);
    if (rgba[4 * i + 3] < 128) {
      EXPECT_EQ(PixelAt(dxt1.data(), i), (Pixel{0, 0, 0, 0}));
    }
  }
}

TEST(DxtTest, EncoderQualityOnSmoothAndSharpImages) {
  // 30 x 18 (not a multiple of 4): a gradient with a sharp-edged patch and a
  // soft alpha ramp.
  const std::size_t w = 30, h = 18;
  Bytes rgba(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(y * w + x) * 4];
      const bool patch = x > 10 && x < 20 && y > 4 && y < 12;
      p[0] = static_cast<std::uint8_t>(patch ? 250 : x * 8);
      p[1] = static_cast<std::uint8_t>(patch ? 250 : y * 12);
      p[2] = static_cast<std::uint8_t>(patch ? 20 : 128);
      p[3] = static_cast<std::uint8_t>(x * 255 / (w - 1));
    }
  Bytes opaque = rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  // Within each block red follows x and green y, which four colours on a line
  // cannot follow exactly: the bounds leave room for that error only.
  EXPECT_GT(Psnr(opaque, RoundTrip(TKind::kDxt1, opaque, w, h), false), 33.0);
  EXPECT_GT(Psnr(rgba, RoundTrip(TKind::kDxt5, rgba, w, h), true), 34.0);
  EXPECT_GT(Psnr(rgba, RoundTrip(TKind::kDxt3, rgba, w, h), true), 33.0);
}

TEST(DxtTest, SidesBelowOneBlockTakeOneBlock) {
  EXPECT_EQ(dxt::ImageBytes(TKind::kDxt1, 1, 1), 8u);
  EXPECT_EQ(dxt::ImageBytes(TKind::kDxt5, 2, 9), 48u);
  const Bytes pixel = {10, 20, 30, 255};
  const Bytes back = RoundTrip(TKind::kDxt1, pixel, 1, 1);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(back[c], pixel[c], 1);
}

}  // namespace
}  // namespace qvl
