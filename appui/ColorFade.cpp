/*
 * Paints window backgrounds on a paint box, either row by row on its canvas or through an
 * off-screen bitmap that is copied over when finished. Both painters first ask how many colours
 * the screen shows: the darkening rows are then left out on a poor screen, while the fade becomes
 * a solid fill. The fade is built in two passes, clean rows first and random byte swaps between
 * them second, so the swaps always mix finished colours.
 */
#include "appui/ColorFade.h"

#include "forms/PaintBox.h"

#include <chrono>
#include <random>
#include <utility>

namespace qf {

int64_t ColourCountFor(int planesTimesBits, int64_t overflow) {
  // The limit of 30 keeps the count within a signed 32-bit value; a 32-bit screen therefore gets
  // the overflow value.
  if (planesTimesBits < 0 || planesTimesBits > 30) return overflow;
  return int64_t(1) << planesTimesBits;
}

int64_t ScreenColourCount(int64_t overflow) { return ColourCountFor(ScreenColourBits(), overflow); }

void DrawDarkeningRows(TCanvas& canvas, int width, int height, TColor face) {
  TColor c = ColorToRGB(face);
  canvas.Pen.Color = c;
  canvas.Pen.Style = TPenStyle::Solid;
  canvas.Pen.Mode = TPenMode::Copy;
  canvas.Pen.Width = 1;
  const int step = height / 36;  // 0 for a low box: then no darkening at all
  for (int i = 0; i < height; ++i) {
    // The division rounds down, so a height of 71 gives step 1 and 71 darkenings, not 36.
    if (step > 0 && i % step == 0) {
      c -= 0x010101;
      canvas.Pen.Color = c;
    }
    canvas.MoveTo(0, i);
    canvas.LineTo(width - 1, i);
  }
}

void PaintDarkeningBackground(TPaintBox* box) {
  if (!box || ScreenColourCount(30000) < 257) return;
  DrawDarkeningRows(box->Canvas(), box->Width(), box->Height(), clBtnFace);
}

namespace {

struct Channels {
  double r, g, b;
};

// Red is the low byte: 0x0000FF splits into 255, 0, 0.
Channels Split(TColor c) {
  c = ColorToRGB(c);
  return {double(c & 0xFF), double((c >> 8) & 0xFF), double((c >> 16) & 0xFF)};
}

// Each channel is truncated and must lie in 0 to 255, which holds for values between two end
// colours.
TColor Join(double r, double g, double b) {
  return TColor(int(r)) | (TColor(int(g)) << 8) | (TColor(int(b)) << 16);
}

void Row(TCanvas& canvas, int y, int width, TColor c) {
  canvas.Pen.Color = c;
  canvas.MoveTo(0, y);
  canvas.LineTo(width, y);
}

}  // namespace

void DrawFade(TBitmap& bitmap, TColor a, TColor b, int percent, uint32_t seed) {
  const int width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0) return;
  TCanvas& canvas = bitmap.Canvas();
  canvas.Pen = TPen{};
  const Channels ca = Split(a), cb = Split(b);
  // With 200 rows and 50 percent the turn is row 100, which is drawn in exactly b.
  const int split = int(height * 0.01 * percent);

  if (split >= 1) {
    const Channels d{(ca.r - cb.r) / split, (ca.g - cb.g) / split, (ca.b - cb.b) / split};
    for (int i = 0; i < split; ++i)
      Row(canvas, i, width, Join(ca.r - i * d.r, ca.g - i * d.g, ca.b - i * d.b));
  }
  if (height > split) {
    const int n = height - split;
    const Channels d{(ca.r - cb.r) / n, (ca.g - cb.g) / n, (ca.b - cb.b) / n};
    for (int i = split; i <= height; ++i) {
      int k = i - split;
      Row(canvas, i, width, Join(cb.r + k * d.r, cb.g + k * d.g, cb.b + k * d.b));
    }
  }

  // Swaps stay inside the bitmap, whatever the percentage: rows beyond it are not memory.
  std::minstd_rand random(seed);
  std::uniform_int_distribution<int> below100(0, 99);
  auto swapRows = [&](int y, int other) {
    if (y < 0 || y >= height || other < 0 || other >= height) return;
    uint8_t* p = bitmap.ScanLine(y);
    uint8_t* q = bitmap.ScanLine(other);
    for (int x = 0; x <= 3 * width - 3; ++x)
      if (below100(random) > 70) std::swap(p[x], q[x]);
  };
  // A swapped byte can travel on, as row y + 2 has its own turn later.
  if (split >= 2)
    for (int y = 0; y <= split - 2; ++y) swapRows(y, y + 2);
  if (split < height - 2)
    for (int y = height - 1; y >= split + 2; --y) swapRows(y, y - 2);
}

void FadeBackground(TPaintBox* box, TColor a, TColor b, int percent) {
  if (!box) return;
  TCanvas& canvas = box->Canvas();
  // A 32-bit screen overflows to 0xFFFFFF and passes the test.
  if (ScreenColourCount(0xFFFFFF) < 65536 || ColorToRGB(a) == ColorToRGB(b)) {
    canvas.Brush.Color = b;
    canvas.Brush.Style = TBrushStyle::Solid;
    canvas.FillRect({0, 0, box->Width() + 1, box->Height() + 1});
    return;
  }
  TBitmap bitmap(box->Width(), box->Height());
  auto seed = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  DrawFade(bitmap, a, b, percent, seed);
  canvas.Draw(0, 0, bitmap);
}

}  // namespace qf
