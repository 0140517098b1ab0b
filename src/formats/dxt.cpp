/*
 * Decodes and encodes DXT1, DXT3 and DXT5 blocks, each holding a 4x4 tile of RGBA pixels. Decoding
 * builds a colour palette from two 565 end points and picks an entry for each pixel by a 2-bit
 * index, with alpha from 4-bit nibbles (DXT3) or 3-bit indices into an eight-value ramp (DXT5).
 * Encoding merges equal colours into a weighted set, orders them along their principal axis, and
 * tries a range fit, single-colour tables and an exhaustive cluster fit over ordered splits. The
 * candidate with the lowest exact error is then refined by least squares. The image routines walk
 * the picture in 4x4 blocks, clamping coordinates at the edges.
 */
#include "formats/dxt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace qvl::dxt {
namespace {

// ---------------------------------------------------------------- decoding

void Expand565(std::uint16_t c, int rgb[3]) {
  // Copies the top bits into the freed low bits, so the extremes map to 0 and 255: r = 31 gives
  // 248 | 7 = 255, and r = 16 gives 128 | 4 = 132.
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

// The four colours of a colour block, RGBA. fourAlways: DXT3/DXT5.
void ColourPalette(std::uint16_t c0, std::uint16_t c1, bool fourAlways,
                   std::uint8_t palette[4][4]) {
  int a[3], b[3];
  Expand565(c0, a);
  Expand565(c1, b);
  // DXT1 picks its mode from the numeric order of the end points, so c0 == c1 means three colours
  // there; DXT3/DXT5 colour blocks always have four.
  const bool four = fourAlways || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    palette[0][ch] = static_cast<std::uint8_t>(a[ch]);
    palette[1][ch] = static_cast<std::uint8_t>(b[ch]);
    if (four) {
      // Integer thirds, truncated: a = 255 and b = 0 give 170 and 85.
      palette[2][ch] = static_cast<std::uint8_t>((2 * a[ch] + b[ch]) / 3);
      palette[3][ch] = static_cast<std::uint8_t>((a[ch] + 2 * b[ch]) / 3);
    } else {
      palette[2][ch] = static_cast<std::uint8_t>((a[ch] + b[ch]) / 2);
      // In three-colour mode index 3 is transparent black: RGB 0 here and alpha 0 below.
      palette[3][ch] = 0;
    }
  }
  palette[0][3] = palette[1][3] = palette[2][3] = 255;
  palette[3][3] = four ? 255 : 0;
}

// Little-endian, as stored in the block.
std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void DecodeColour(const std::uint8_t* block, bool fourAlways, std::uint8_t* rgba) {
  std::uint8_t palette[4][4];
  ColourPalette(Load16(block), Load16(block + 2), fourAlways, palette);
  const std::uint32_t indices = Load32(block + 4);
  // Pixel i takes bits 2i and 2i+1, so pixel 0 (top left, row-major) sits in the lowest bits.
  for (int i = 0; i < 16; ++i) std::memcpy(rgba + 4 * i, palette[(indices >> (2 * i)) & 3], 4);
}

// The eight alphas of a DXT5 alpha block.
void AlphaPalette(int a0, int a1, int palette[8]) {
  palette[0] = a0;
  palette[1] = a1;
  if (a0 > a1) {
    // Eight-alpha mode, six interpolated values: a0 = 255 and a1 = 0 give 218, 182, 145, 109, 72,
    // 36.
    for (int k = 1; k <= 6; ++k) palette[1 + k] = ((7 - k) * a0 + k * a1) / 7;
  } else {
    // Six-alpha mode keeps codes 6 and 7 for exact 0 and 255.
    for (int k = 1; k <= 4; ++k) palette[1 + k] = ((5 - k) * a0 + k * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
}

void DecodeAlpha5(const std::uint8_t* block, std::uint8_t* rgba) {
  int palette[8];
  AlphaPalette(block[0], block[1], palette);
  std::uint64_t bits = 0;
  // Bytes 2..7 form one little-endian 48-bit word, and pixel i reads bits 3i to 3i+2.
  for (int k = 5; k >= 0; --k) bits = (bits << 8) | block[2 + k];
  for (int i = 0; i < 16; ++i)
    rgba[4 * i + 3] = static_cast<std::uint8_t>(palette[(bits >> (3 * i)) & 7]);
}

void DecodeAlpha3(const std::uint8_t* block, std::uint8_t* rgba) {
  for (int i = 0; i < 16; ++i) {
    // Two pixels per byte, the even pixel in the low nibble; multiplying by 17 maps 15 to 255 and
    // 8 to 136.
    const int nibble = (block[i / 2] >> (4 * (i & 1))) & 15;
    rgba[4 * i + 3] = static_cast<std::uint8_t>(nibble * 17);
  }
}

// ---------------------------------------------------------------- encoding

struct TVec {
  float r = 0, g = 0, b = 0;
  TVec operator+(const TVec& o) const { return {r + o.r, g + o.g, b + o.b}; }
  TVec operator-(const TVec& o) const { return {r - o.r, g - o.g, b - o.b}; }
  TVec operator*(float s) const { return {r * s, g * s, b * s}; }
};
float Dot(const TVec& a, const TVec& b) { return a.r * b.r + a.g * b.g + a.b * b.b; }

// Pixels of a block, colours merged: points and their counts; transparent
// pixels (DXT1 alpha below 128) take no part in the fit.
struct TColourSet {
  int Count = 0;
  TVec Points[16];
  float Weights[16];
  bool Transparent = false;
};

// Deduplicates by linear search over at most 16 keys, so Weights[k] counts the pixels sharing
// Points[k]. Count is 0 only when every pixel is transparent, which can happen only for DXT1.
TColourSet MakeColourSet(const std::uint8_t* rgba, bool dxt1) {
  TColourSet set;
  std::uint32_t keys[16];
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    if (dxt1 && p[3] < 128) {
      set.Transparent = true;
      continue;
    }
    // Alpha is left out of the key, so for DXT3/DXT5 pixels that differ only in alpha merge.
    const std::uint32_t key = p[0] | p[1] << 8 | p[2] << 16;
    int k = 0;
    while (k < set.Count && keys[k] != key) ++k;
    if (k == set.Count) {
      keys[k] = key;
      set.Points[k] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
      set.Weights[k] = 0;
      ++set.Count;
    }
    set.Weights[k] += 1;
  }
  return set;
}

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Rounds each channel to the nearest grid step and clamps, since least-squares end points can fall
// outside 0..1: 0.5 red gives lround(15.5) = 16.
std::uint16_t Pack565(const TVec& c) {
  const int r = Clamp(static_cast<int>(std::lround(c.r * 31.0f)), 0, 31);
  const int g = Clamp(static_cast<int>(std::lround(c.g * 63.0f)), 0, 63);
  const int b = Clamp(static_cast<int>(std::lround(c.b * 31.0f)), 0, 31);
  return static_cast<std::uint16_t>(r << 11 | g << 5 | b);
}

// A colour block made of two end points, with its exact squared error.
struct TColourResult {
  std::uint16_t C0 = 0, C1 = 0;
  std::uint32_t Indices = 0;
  // Error at its maximum marks a result that cannot be used; Keep never takes it over a real one.
  int Error = std::numeric_limits<int>::max();
};

// Orders the end points for the wanted mode (three colours: c0 <= c1; four:
// c0 >= c1), chooses each pixel's nearest palette colour and sums the error.
// Transparent pixels take index 3 of the three-colour mode.
TColourResult Evaluate(std::uint16_t a, std::uint16_t b, bool three, bool dxt1,
                       const std::uint8_t* rgba) {
  TColourResult result;
  // With equal inputs both orders give C0 == C1, which DXT1 reads as three-colour mode whatever
  // was asked for.
  result.C0 = three ? std::min(a, b) : std::max(a, b);
  result.C1 = three ? std::max(a, b) : std::min(a, b);
  std::uint8_t palette[4][4];
  ColourPalette(result.C0, result.C1, !dxt1, palette);
  // Taken from the stored order, not from the request, so the error matches what the decoder will
  // read.
  const bool hasTransparent = dxt1 && result.C0 <= result.C1;
  const int usable = hasTransparent ? 3 : 4;
  int error = 0;
  std::uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    int index = 0;
    if (dxt1 && p[3] < 128) {
      // A transparent pixel needs index 3 of three-colour mode; without it the pair is rejected by
      // returning a maximum-error result.
      if (!hasTransparent) return TColourResult{};
      index = 3;
    } else {
      int best = std::numeric_limits<int>::max();
      for (int k = 0; k < usable; ++k) {
        const int dr = p[0] - palette[k][0], dg = p[1] - palette[k][1], db = p[2] - palette[k][2];
        // Squared error in 8-bit units, all channels weighted alike; the strict comparison keeps
        // the lower index on ties.
        const int e = dr * dr + dg * dg + db * db;
        if (e < best) {
          best = e;
          index = k;
        }
      }
      // Transparent pixels add no error.
      error += best;
    }
    indices |= static_cast<std::uint32_t>(index) << (2 * i);
  }
  result.Indices = indices;
  result.Error = error;
  return result;
}

// Tables of the best end-point pair for one channel value: the value is
// reproduced by the mixed colour (index 2) of a block.
struct TSingleEntry {
  std::uint8_t Q0, Q1;
};
struct TSingleTables {
  // For each 8-bit value, the quantised pair (Q0 for c0, Q1 for c1) whose index-2 colour comes
  // nearest to it; the six-bit tables serve green.
  TSingleEntry Table[2][2][256];  // [three-colour mode][6 bits][value]
  TSingleTables() {
    for (int three = 0; three < 2; ++three)
      for (int six = 0; six < 2; ++six) {
        const int top = six ? 63 : 31;
        int best[256];
        std::fill(best, best + 256, std::numeric_limits<int>::max());
        for (int q0 = 0; q0 <= top; ++q0)
          for (int q1 = 0; q1 <= top; ++q1) {
            const int e0 = six ? (q0 << 2 | q0 >> 4) : (q0 << 3 | q0 >> 2);
            const int e1 = six ? (q1 << 2 | q1 >> 4) : (q1 << 3 | q1 >> 2);
            // Same integer formula as ColourPalette's index 2 for each mode, so the table value is
            // what the decoder will produce.
            const int mixed = three ? (e0 + e1) / 2 : (2 * e0 + e1) / 3;
            // Near pairs first: a pair farther apart only wins when strictly better.
            for (int v = 0; v < 256; ++v) {
              // The factor 1024 exceeds any spread |q0 - q1| (at most 63), so closeness to v
              // always wins and the spread only breaks ties.
              const int e = std::abs(mixed - v) * 1024 + std::abs(q0 - q1);
              if (e < best[v]) {
                best[v] = e;
                Table[three][six][v] = {static_cast<std::uint8_t>(q0),
                                        static_cast<std::uint8_t>(q1)};
              }
            }
          }
      }
  }
};

const TSingleTables& SingleTables() {
  // Built once, on first use; initialising a function-local static is thread-safe in C++11 and
  // later.
  static const TSingleTables tables;
  return tables;
}

// Only used for a set with one distinct colour. Each channel is looked up on its own, and Evaluate
// may swap the two whole words; the mixed colour then moves to index 3, which has the same value,
// so nothing is lost.
TColourResult SingleColourFit(const TVec& colour, bool three, bool dxt1, const std::uint8_t* rgba) {
  const TSingleTables& t = SingleTables();
  const int r = static_cast<int>(std::lround(colour.r * 255.0f));
  const int g = static_cast<int>(std::lround(colour.g * 255.0f));
  const int b = static_cast<int>(std::lround(colour.b * 255.0f));
  const TSingleEntry& er = t.Table[three][0][r];
  const TSingleEntry& eg = t.Table[three][1][g];
  const TSingleEntry& eb = t.Table[three][0][b];
  const auto a = static_cast<std::uint16_t>(er.Q0 << 11 | eg.Q0 << 5 | eb.Q0);
  const auto c = static_cast<std::uint16_t>(er.Q1 << 11 | eg.Q1 << 5 | eb.Q1);
  return Evaluate(a, c, three, dxt1, rgba);
}

// Computes the weighted mean and the symmetric covariance, packed in six floats, then runs eight
// power-iteration steps. The result is not unit length; it only orders the points by their dot
// products.
TVec PrincipalAxis(const TColourSet& set) {
  float total = 0;
  TVec mean;
  for (int i = 0; i < set.Count; ++i) {
    total += set.Weights[i];
    mean = mean + set.Points[i] * set.Weights[i];
  }
  // total is at least 1, because every stored point has a weight of 1 or more.
  mean = mean * (1.0f / total);
  float c[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb
  for (int i = 0; i < set.Count; ++i) {
    const TVec d = set.Points[i] - mean;
    const float w = set.Weights[i];
    c[0] += w * d.r * d.r;
    c[1] += w * d.r * d.g;
    c[2] += w * d.r * d.b;
    c[3] += w * d.g * d.g;
    c[4] += w * d.g * d.b;
    c[5] += w * d.b * d.b;
  }
  // Power iteration from the row of the largest diagonal element.
  TVec v = c[0] >= c[3] && c[0] >= c[5] ? TVec{c[0], c[1], c[2]}
           : c[3] >= c[5]               ? TVec{c[1], c[3], c[4]}
                                        : TVec{c[2], c[4], c[5]};
  for (int k = 0; k < 8; ++k) {
    const TVec w{c[0] * v.r + c[1] * v.g + c[2] * v.b, c[1] * v.r + c[3] * v.g + c[4] * v.b,
                 c[2] * v.r + c[4] * v.g + c[5] * v.b};
    const float m = std::max({std::fabs(w.r), std::fabs(w.g), std::fabs(w.b)});
    if (m <= 0) break;
    v = w * (1.0f / m);
  }
  // Falls back to the grey axis when the covariance is zero.
  if (Dot(v, v) <= 0) v = {1, 1, 1};
  return v;
}

// Least-squares end points of the given split, on the 565 grid, and the error
// the split has with them (up to a constant shared by every split).
struct TSplitFit {
  // A and B are per-channel values in 0..1, already snapped to the 565 grid.
  TVec A, B;
  float Error = std::numeric_limits<float>::max();
};

// Four floats processed at once (red, green, blue and an unused lane), with
// the compiler's vector types: the split search below is the encoder's hot loop.
typedef float TV4 __attribute__((vector_size(16)));
// Integer lanes, used to truncate when rounding to the grid.
typedef int TI4 __attribute__((vector_size(16)));

// The fourth lane is zero and Sum3 skips it.
inline TV4 V4(const TVec& v) { return TV4{v.r, v.g, v.b, 0.0f}; }
inline TV4 Splat(float f) { return TV4{f, f, f, f}; }
inline float Sum3(TV4 v) { return v[0] + v[1] + v[2]; }

// Total is the weighted sum of all points. BestError is the bound shared by every Consider call of
// one fit; Best is filled from BestA and BestB only at the end.
struct TSplitSearch {
  TV4 Total;
  TSplitFit Best;
  TV4 BestA{}, BestB{};
  float BestError = std::numeric_limits<float>::max();
};

// Solves the 2x2 normal equations for end points A and B, minimising the sum of w |alpha A + beta
// B - x|^2 with beta = 1 - alpha. bx therefore equals Total - ax. The error drops the constant
// term, the sum of w |x|^2.
[[gnu::always_inline]] inline void Consider(float alpha2, float beta2, float ab, TV4 ax,
                                            TSplitSearch& s) {
  const float denom = alpha2 * beta2 - ab * ab;
  // A near-zero determinant, for example when all weight sits on one end point, has no unique
  // solution, so the split is skipped.
  if (denom <= 1e-6f) return;
  const TV4 f = Splat(1.0f / denom);
  const TV4 bx = s.Total - ax;
  TV4 a = (ax * beta2 - bx * ab) * f;
  TV4 b = (bx * alpha2 - ax * ab) * f;
  // The error of the end points off the grid is a lower bound of the error on
  // the grid: most splits end here.
  if (-Sum3(a * ax + b * bx) >= s.BestError) return;
  const TV4 zero = Splat(0.0f), one = Splat(1.0f), half = Splat(0.5f);
  const TV4 steps = {31.0f, 63.0f, 31.0f, 0.0f};
  const TV4 inverse = {1.0f / 31.0f, 1.0f / 63.0f, 1.0f / 31.0f, 0.0f};
  a = a < zero ? zero : (a > one ? one : a);
  b = b < zero ? zero : (b > one ? one : b);
  // Adding 0.5 and truncating rounds to the nearest step, since the values are already clamped
  // non-negative: 0.5 red gives 16, then 16/31.
  a = __builtin_convertvector(__builtin_convertvector(a * steps + half, TI4), TV4) * inverse;
  b = __builtin_convertvector(__builtin_convertvector(b * steps + half, TI4), TV4) * inverse;
  const float error = Sum3(a * a * alpha2 + b * b * beta2 + (a * b * ab - a * ax - b * bx) * 2.0f);
  if (error < s.BestError) {
    s.BestError = error;
    s.BestA = a;
    s.BestB = b;
  }
}

// sortedKeys: the points' positions along the axis, in order. The split that
// cuts the axis evenly is tried first: a good error early lets the bound skip
// most splits.
TSplitFit ClusterFit(const TColourSet& set, const int* order, const float* sortedKeys, bool three) {
  float w[17];
  TV4 x[17];
  w[0] = 0;
  x[0] = Splat(0.0f);
  const int n = set.Count;
  for (int i = 0; i < n; ++i) {
    w[i + 1] = w[i] + set.Weights[order[i]];
    x[i + 1] = x[i] + V4(set.Points[order[i]]) * set.Weights[order[i]];
  }
  TSplitSearch s;
  s.Total = x[n];
  const float wt = w[n];
  const auto cut = [&](float share) {
    // Returns the first sorted position whose key reaches the given share of the key range: keys
    // 0, 1, 2, 10 with share 0.25 give at = 2.5 and position 3.
    const float at = sortedKeys[0] + (sortedKeys[n - 1] - sortedKeys[0]) * share;
    int k = 0;
    while (k < n && sortedKeys[k] < at) ++k;
    return k;
  };
  if (three) {
    // The max keeps the cut positions in order even if rounding puts them out of order.
    const int i0 = cut(0.25f), j0 = std::max(i0, cut(0.75f));
    const float w1 = w[j0] - w[i0];
    Consider(w[i0] + 0.25f * w1, wt - w[j0] + 0.25f * w1, 0.25f * w1,
             x[i0] + (x[j0] - x[i0]) * 0.5f, s);
    for (int i = 0; i <= n; ++i)
      for (int j = i; j <= n; ++j) {
        const float w0 = w[i], w1 = w[j] - w[i], w2 = wt - w[j];
        // Alpha 1/2 gives alpha^2 = beta^2 = alpha·beta = 1/4 for the middle group.
        Consider(w0 + 0.25f * w1, w2 + 0.25f * w1, 0.25f * w1, x[i] + (x[j] - x[i]) * 0.5f, s);
      }
  } else {
    const int i0 = cut(1.0f / 6), j0 = std::max(i0, cut(0.5f)), k0 = std::max(j0, cut(5.0f / 6));
    const float w1 = w[j0] - w[i0], w2 = w[k0] - w[j0];
    Consider(w[i0] + (4.0f / 9.0f) * w1 + (1.0f / 9.0f) * w2,
             wt - w[k0] + (4.0f / 9.0f) * w2 + (1.0f / 9.0f) * w1, (2.0f / 9.0f) * (w1 + w2),
             x[i0] + (x[j0] - x[i0]) * (2.0f / 3.0f) + (x[k0] - x[j0]) * (1.0f / 3.0f), s);
    for (int i = 0; i <= n; ++i)
      for (int j = i; j <= n; ++j) {
        const TV4 base = x[i] + (x[j] - x[i]) * (2.0f / 3.0f);
        for (int k = j; k <= n; ++k) {
          // Alpha 2/3 gives 4/9, 1/9 and 2/9 for alpha^2, beta^2 and alpha·beta; alpha 1/3 swaps
          // the first two.
          const float w0 = w[i], w1 = w[j] - w[i], w2 = w[k] - w[j], w3 = wt - w[k];
          Consider(w0 + (4.0f / 9.0f) * w1 + (1.0f / 9.0f) * w2,
                   w3 + (4.0f / 9.0f) * w2 + (1.0f / 9.0f) * w1, (2.0f / 9.0f) * (w1 + w2),
                   base + (x[k] - x[j]) * (1.0f / 3.0f), s);
        }
      }
  }
  // If every split was skipped as singular, Best keeps its maximum error and the caller ignores
  // it.
  if (s.BestError != std::numeric_limits<float>::max()) {
    s.Best.Error = s.BestError;
    s.Best.A = {s.BestA[0], s.BestA[1], s.BestA[2]};
    s.Best.B = {s.BestB[0], s.BestB[1], s.BestB[2]};
  }
  return s.Best;
}

// Least-squares end points for the indices a result chose, on the grid.
bool Refit(const TColourResult& r, bool dxt1, const std::uint8_t* rgba, std::uint16_t& a,
           std::uint16_t& b) {
  // Works on the 16 pixels themselves rather than the merged set. In three-colour mode index 3
  // pixels are transparent and stay out. Returns false when the system is singular, for example
  // when every pixel has the same index.
  const bool fourMode = !dxt1 || r.C0 > r.C1;
  // Alpha, the weight of c0, for each index: index 2 is two-thirds c0 in four-colour mode and half
  // in three-colour mode.
  static constexpr float kFour[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
  static constexpr float kThree[4] = {1.0f, 0.0f, 0.5f, 0.0f};
  float alpha2 = 0, beta2 = 0, ab = 0;
  TVec ax, total;
  for (int i = 0; i < 16; ++i) {
    const int index = (r.Indices >> (2 * i)) & 3;
    if (!fourMode && index == 3) continue;
    const float al = fourMode ? kFour[index] : kThree[index];
    const float be = 1.0f - al;
    const TVec p{rgba[4 * i] / 255.0f, rgba[4 * i + 1] / 255.0f, rgba[4 * i + 2] / 255.0f};
    alpha2 += al * al;
    beta2 += be * be;
    ab += al * be;
    ax = ax + p * al;
    total = total + p;
  }
  const float denom = alpha2 * beta2 - ab * ab;
  if (denom <= 1e-6f) return false;
  const TVec bx = total - ax;
  a = Pack565((ax * beta2 - bx * ab) * (1.0f / denom));
  b = Pack565((bx * alpha2 - ax * ab) * (1.0f / denom));
  return true;
}

void Keep(const TColourResult& candidate, TColourResult& best) {
  // Strictly smaller only, so on a tie the earlier candidate stays.
  if (candidate.Error < best.Error) best = candidate;
}

// Two little-endian 16-bit end points, then the 32-bit index word.
void StoreColour(const TColourResult& r, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(r.C0);
  out[1] = static_cast<std::uint8_t>(r.C0 >> 8);
  out[2] = static_cast<std::uint8_t>(r.C1);
  out[3] = static_cast<std::uint8_t>(r.C1 >> 8);
  for (int k = 0; k < 4; ++k) out[4 + k] = static_cast<std::uint8_t>(r.Indices >> (8 * k));
}

void EncodeColour(const std::uint8_t* rgba, bool dxt1, std::uint8_t* out) {
  const TColourSet set = MakeColourSet(rgba, dxt1);
  TColourResult best;
  if (set.Count == 0) {
    // Transparent throughout: c0 = c1 = 0 and index 3 everywhere.
    best.Indices = 0xFFFFFFFFu;
    StoreColour(best, out);
    return;
  }
  // Transparent pixels exist only in three-colour mode, so four colours are tried only without
  // them. DXT3/DXT5 colour blocks always decode four colours, so three are tried only for DXT1.
  const bool tryFour = !set.Transparent;
  const bool tryThree = dxt1;
  if (set.Count == 1) {
    if (tryFour) Keep(SingleColourFit(set.Points[0], false, dxt1, rgba), best);
    if (tryThree) Keep(SingleColourFit(set.Points[0], true, dxt1, rgba), best);
  } else {
    const TVec axis = PrincipalAxis(set);
    int order[16];
    float key[16];
    for (int i = 0; i < set.Count; ++i) {
      order[i] = i;
      key[i] = Dot(set.Points[i], axis);
    }
    std::sort(order, order + set.Count, [&key](int p, int q) { return key[p] < key[q]; });
    float sortedKeys[16];
    // The range fit below asks for three colours only when four are not allowed.
    for (int i = 0; i < set.Count; ++i) sortedKeys[i] = key[order[i]];
    // Range fit: the two extreme colours along the axis.
    Keep(Evaluate(Pack565(set.Points[order[0]]), Pack565(set.Points[order[set.Count - 1]]),
                  !tryFour, dxt1, rgba),
         best);
    // Mode 0 is four colours and mode 1 is three; each runs only if the checks above allow it.
    for (int mode = 0; mode < 2; ++mode) {
      const bool three = mode == 1;
      if ((three && !tryThree) || (!three && !tryFour)) continue;
      const TSplitFit fit = ClusterFit(set, order, sortedKeys, three);
      if (fit.Error == std::numeric_limits<float>::max()) continue;
      Keep(Evaluate(Pack565(fit.A), Pack565(fit.B), three, dxt1, rgba), best);
    }
  }
  // Once more on the indices the exact palette gave.
  for (int round = 0; round < 2 && best.Error > 0; ++round) {
    std::uint16_t a = 0, b = 0;
    if (!Refit(best, dxt1, rgba, a, b)) break;
    // The mode follows the end-point order of the current best, and Evaluate orders a and b to
    // keep it.
    const bool three = dxt1 && best.C0 <= best.C1;
    const TColourResult refined = Evaluate(a, b, three, dxt1, rgba);
    // Stops at the first round that fails to improve, so best never gets worse.
    if (refined.Error >= best.Error) break;
    best = refined;
  }
  StoreColour(best, out);
}

// Tries all eight palette entries per pixel; ties keep the lower code. bits may be null when only
// the error is needed.
int AlphaError(int a0, int a1, const std::uint8_t* rgba, std::uint64_t* bits) {
  int palette[8];
  AlphaPalette(a0, a1, palette);
  int error = 0;
  std::uint64_t code = 0;
  for (int i = 0; i < 16; ++i) {
    const int v = rgba[4 * i + 3];
    int best = std::numeric_limits<int>::max(), index = 0;
    for (int k = 0; k < 8; ++k) {
      const int e = (v - palette[k]) * (v - palette[k]);
      if (e < best) {
        best = e;
        index = k;
      }
    }
    error += best;
    code |= static_cast<std::uint64_t>(index) << (3 * i);
  }
  if (bits != nullptr) *bits = code;
  return error;
}

void EncodeAlpha5(const std::uint8_t* rgba, std::uint8_t* out) {
  // lo6 and hi6 skip 0 and 255, because six-alpha mode encodes those exactly with codes 6 and 7.
  int lo = 255, hi = 0, lo6 = 255, hi6 = 0;
  for (int i = 0; i < 16; ++i) {
    const int v = rgba[4 * i + 3];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (v != 0 && v != 255) {
      lo6 = std::min(lo6, v);
      hi6 = std::max(hi6, v);
    }
  }
  // When every alpha is 0 or 255, the pair collapses to 255, 255 if all are 255 and to 0, 0
  // otherwise. Equal ends select six-alpha mode, which still has 0 and 255.
  if (lo6 > hi6) lo6 = hi6 = lo == 255 ? 255 : 0;
  struct TPair {
    int A0, A1;
  };
  TPair best{lo6, hi6};  // six alphas, 0 and 255 on codes of their own
  int bestError = AlphaError(best.A0, best.A1, rgba, nullptr);
  const auto consider = [&](int a0, int a1) {
    if (a0 < 0 || a0 > 255 || a1 < 0 || a1 > 255) return false;
    const int e = AlphaError(a0, a1, rgba, nullptr);
    if (e >= bestError) return false;
    bestError = e;
    best = {a0, a1};
    return true;
  };
  // hi > lo ensures a0 > a1, so this candidate uses eight-alpha mode over the full range.
  if (hi > lo) consider(hi, lo);
  // Local search around the best pair: each end point a step at a time, within
  // its mode (a0 > a1 for eight alphas, a0 <= a1 for six).
  for (int step = 0; step < 24 && bestError > 0; ++step) {
    const TPair from = best;
    const bool eight = from.A0 > from.A1;
    bool moved = false;
    for (const TPair d : {TPair{1, 0}, TPair{-1, 0}, TPair{0, 1}, TPair{0, -1}}) {
      const int a0 = from.A0 + d.A0, a1 = from.A1 + d.A1;
      // A move that would cross a0 == a1 would switch modes, so it is skipped.
      if ((a0 > a1) != eight) continue;
      moved |= consider(a0, a1);
    }
    // Stops at a local minimum, or after 24 steps at most.
    if (!moved) break;
  }
  std::uint64_t bits = 0;
  AlphaError(best.A0, best.A1, rgba, &bits);
  out[0] = static_cast<std::uint8_t>(best.A0);
  out[1] = static_cast<std::uint8_t>(best.A1);
  for (int k = 0; k < 6; ++k) out[2 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
}

void EncodeAlpha3(const std::uint8_t* rgba, std::uint8_t* out) {
  for (int k = 0; k < 8; ++k) {
    // Rounds to the nearest of 16 levels: 8 gives 0, 9 gives 1 and 255 gives 15.
    const int lo = (rgba[4 * (2 * k) + 3] + 8) / 17;
    const int hi = (rgba[4 * (2 * k + 1) + 3] + 8) / 17;
    out[k] = static_cast<std::uint8_t>(lo | hi << 4);
  }
}

}  // namespace

// Counts whole blocks and at least one per dimension: a 5x3 image takes 2 x 1 blocks.
std::size_t ImageBytes(TKind kind, std::size_t width, std::size_t height) {
  return std::max<std::size_t>(1, (width + 3) / 4) * std::max<std::size_t>(1, (height + 3) / 4) *
         BlockBytes(kind);
}

// The alpha block comes first and the colour block follows it. Alpha is decoded second because
// DecodeColour also writes alpha.
void DecodeBlock(TKind kind, const std::uint8_t* block, std::uint8_t* rgba) {
  switch (kind) {
    case TKind::kDxt1:
      DecodeColour(block, false, rgba);
      break;
    case TKind::kDxt3:
      DecodeColour(block + 8, true, rgba);
      DecodeAlpha3(block, rgba);
      break;
    case TKind::kDxt5:
      DecodeColour(block + 8, true, rgba);
      DecodeAlpha5(block, rgba);
      break;
  }
}

// Same layout as DecodeBlock; the two halves write separate bytes, so their order does not matter
// here.
void EncodeBlock(TKind kind, const std::uint8_t* rgba, std::uint8_t* block) {
  switch (kind) {
    case TKind::kDxt1:
      EncodeColour(rgba, true, block);
      break;
    case TKind::kDxt3:
      EncodeAlpha3(rgba, block);
      EncodeColour(rgba, false, block + 8);
      break;
    case TKind::kDxt5:
      EncodeAlpha5(rgba, block);
      EncodeColour(rgba, false, block + 8);
      break;
  }
}

// rgba holds width x height pixels, four bytes each. Pixels of edge blocks past the right or
// bottom border are dropped.
void DecodeImage(TKind kind, const std::uint8_t* data, std::size_t width, std::size_t height,
                 std::uint8_t* rgba) {
  const std::size_t across = std::max<std::size_t>(1, (width + 3) / 4);
  const std::size_t down = std::max<std::size_t>(1, (height + 3) / 4);
  std::uint8_t pixels[64];
  for (std::size_t by = 0; by < down; ++by)
    for (std::size_t bx = 0; bx < across; ++bx) {
      DecodeBlock(kind, data + (by * across + bx) * BlockBytes(kind), pixels);
      for (std::size_t y = 0; y < 4 && by * 4 + y < height; ++y)
        for (std::size_t x = 0; x < 4 && bx * 4 + x < width; ++x)
          std::memcpy(rgba + ((by * 4 + y) * width + bx * 4 + x) * 4, pixels + (y * 4 + x) * 4, 4);
    }
}

void EncodeImage(TKind kind, const std::uint8_t* rgba, std::size_t width, std::size_t height,
                 std::uint8_t* data) {
  const std::size_t across = std::max<std::size_t>(1, (width + 3) / 4);
  const std::size_t down = std::max<std::size_t>(1, (height + 3) / 4);
  std::uint8_t pixels[64];
  for (std::size_t by = 0; by < down; ++by)
    for (std::size_t bx = 0; bx < across; ++bx) {
      for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 4; ++x) {
          // Pixels past the border repeat the last row or column, so partial blocks are filled
          // with real colours.
          const std::size_t sy = std::min(by * 4 + y, height - 1);
          const std::size_t sx = std::min(bx * 4 + x, width - 1);
          std::memcpy(pixels + (y * 4 + x) * 4, rgba + (sy * width + sx) * 4, 4);
        }
      EncodeBlock(kind, pixels, data + (by * across + bx) * BlockBytes(kind));
    }
}

}  // namespace qvl::dxt
