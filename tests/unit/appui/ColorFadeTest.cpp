#include "appui/ColorFade.h"

#include "forms/Forms.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qf;

namespace {

TColor PixelAt(TBitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + 3 * x;
  return TColor(p[2]) | (TColor(p[1]) << 8) | (TColor(p[0]) << 16);
}

// Paints a paint box of the given size into a bitmap through its own paint handler.
template <class Paint>
void PaintInto(TBitmap& bmp, int width, int height, Paint paint) {
  TForm form;
  TPaintBox box(&form);
  box.SetBounds(0, 0, width, height);
  box.OnPaint = [&] { paint(&box); };
  bmp.SetSize(width, height);
  box.PaintTo(bmp.Canvas());
}

}  // namespace

TEST(ColorFadeTest, ColourCounts) {
  EXPECT_EQ(ColourCountFor(8, 30000), 256);
  EXPECT_EQ(ColourCountFor(16, 30000), 65536);
  EXPECT_EQ(ColourCountFor(30, 30000), int64_t(1) << 30);
  EXPECT_EQ(ColourCountFor(32, 30000), 30000);
  EXPECT_EQ(ColourCountFor(32, 0xFFFFFF), 0xFFFFFF);
  EXPECT_EQ(ColourCountFor(-1, 0xFFFFFF), 0xFFFFFF);
}

TEST(ColorFadeTest, DarkeningBoxOf98RowsStepsEveryTwoRows49Times) {
  ASSERT_GE(ScreenColourCount(30000), 257) << "needs a display of more than 256 colours";
  const TColor face = ColorToRGB(clBtnFace);
  TBitmap bmp;
  PaintInto(bmp, 40, 98, [](TPaintBox* b) { PaintDarkeningBackground(b); });
  for (int y = 0; y < 98; ++y) {
    SCOPED_TRACE(y);
    TColor want = face - 0x010101 * TColor(y / 2 + 1);
    EXPECT_EQ(PixelAt(bmp, 0, y), want);
    EXPECT_EQ(PixelAt(bmp, 38, y), want);
  }
  EXPECT_EQ(PixelAt(bmp, 0, 97), face - 0x010101 * 49);

  // 36 rows: one step per row, 36 steps.
  TBitmap low;
  PaintInto(low, 10, 36, [](TPaintBox* b) { PaintDarkeningBackground(b); });
  EXPECT_EQ(PixelAt(low, 0, 0), face - 0x010101);
  EXPECT_EQ(PixelAt(low, 0, 35), face - 0x010101 * 36);
}

TEST(ColorFadeTest, LowDarkeningBoxIsPaintedWithoutDarkening) {
  const TColor face = ColorToRGB(clBtnFace);
  for (int height : {35, 1}) {
    SCOPED_TRACE(height);
    TBitmap bmp;
    PaintInto(bmp, 10, height, [](TPaintBox* b) { PaintDarkeningBackground(b); });
    for (int y = 0; y < height; ++y) EXPECT_EQ(PixelAt(bmp, 0, y), face);
  }
}

TEST(ColorFadeTest, FadeRowsRunFromAToBAndBackWhileDitherOnlyTradesBytes) {
  // Dithering swaps bytes of one column position between rows, so each byte column's sum
  // over all rows is that of the undithered gradient.
  const TColor a = 0x102030, b = 0xF0E0D0;
  struct Case {
    int height, percent;
  } cases[] = {{98, 50}, {98, 0}, {98, 100}, {98, 150}, {98, -20}, {7, 50}, {1, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " rows at " + std::to_string(c.percent));
    const int width = 13;
    TBitmap bmp(width, c.height);
    DrawFade(bmp, a, b, c.percent, 12345);
    auto channel = [](TColor col, int byte) { return double((col >> (8 * (2 - byte))) & 0xFF); };
    const int split = int(c.height * 0.01 * c.percent);
    for (int p = 0; p < 3 * width; ++p) {
      int byte = p % 3;  // 0 blue, 1 green, 2 red
      double ca = channel(a, byte), cb = channel(b, byte);
      long want = 0, got = 0;
      for (int y = 0; y < c.height; ++y) {
        double v;
        if (y < split)
          v = ca - y * ((ca - cb) / split);
        else
          v = cb + (y - split) * ((ca - cb) / (c.height - split));
        want += long(int(v));
        got += bmp.ScanLine(y)[p];
      }
      EXPECT_EQ(got, want) << "byte " << p;
    }
  }
  // Without dithering in play, the first row is A and the split row B.
  TBitmap bmp(5, 98);
  DrawFade(bmp, a, b, 50, 1);
  int dithered = 0;
  for (int x = 0; x < 5; ++x) dithered += PixelAt(bmp, x, 0) != a;
  EXPECT_LT(dithered, 5);
}

TEST(ColorFadeTest, SameColoursGiveAPlainFill) {
  TBitmap bmp;
  PaintInto(bmp, 20, 30, [](TPaintBox* box) { FadeBackground(box, 0x336699, 0x336699, 50); });
  for (int y : {0, 15, 29})
    for (int x : {0, 19}) EXPECT_EQ(PixelAt(bmp, x, y), 0x336699u);
  // A missing paint box is nothing to paint.
  FadeBackground(nullptr, 1, 2, 50);
}

TEST(ColorFadeTest, FadeBackgroundDrawsTheFadeOntoTheBox) {
  ASSERT_GE(ScreenColourCount(0xFFFFFF), 65536);
  const TColor face = ColorToRGB(clBtnFace);
  TBitmap bmp;
  PaintInto(bmp, 30, 60, [&](TPaintBox* box) { FadeBackground(box, face - 0x202020, face, 50); });
  // Middle rows are near the face colour (dithering trades bytes with rows 2 away, at most 3
  // darker), edges darker.
  auto red = [&](int y) {
    int sum = 0;
    for (int x = 0; x < 30; ++x) sum += PixelAt(bmp, x, y) & 0xFF;
    return sum / 30;
  };
  EXPECT_NEAR(red(30), int(face & 0xFF), 3);
  EXPECT_LT(red(0), red(30) - 20);
  EXPECT_LT(red(59), red(30) - 20);
}
