// The level meter read back from the pixels of a real paint box: which segments are lit, where
// the peak marker stands and whether CLIP shows, after the updates a preview would give it.
#include "job/VUDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "forms/Forms.h"

namespace qf {
namespace {

constexpr TColor kOrange = 0x7FFF;

TColor Lit(int i) { return i <= 15 ? 0xFF00 : i <= 21 ? 0xFFFF : 0xFF; }
TColor Unlit(int i) { return i <= 15 ? 0x7F00 : i <= 21 ? 0x7F7F : 0x7F; }

// A paint box of the meter's size on a shown form, painted as the main window paints it.
class MeterBox : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.SetBounds(50, 50, 400, 80);
    box_.SetBounds(4, 17, 359, 12);
    box_.SetColor(clGray);
    box_.OnPaint = [this] {
      TCanvas& c = box_.Canvas();
      c.Brush.Color = clBlack;
      c.FillRect({0, 0, 313, 12});
      c.FillRect({340, 0, 353, 12});
      meter_.Paint(c);
    };
    form_.Show();
    box_.Repaint();
  }

  // One update with a buffer whose peak is the given level.
  void Update(double peak) {
    std::vector<float> samples(4096, float(peak * 0.25));
    samples[1234] = float(-peak);
    meter_.AddSamples(samples.data(), int32_t(samples.size() * sizeof(float)));
  }

  // What the pixels show, one letter per segment ('L' lit, 'U' unlit, 'P' peak marker) and
  // then "|CLIP" or "|clip".
  std::string Shown() {
    box_.Repaint();
    HDC dc = GetDC(box_.Handle());
    auto at = [dc](int x, int y) { return TColor(GetPixel(dc, x, y)) & 0xFFFFFF; };
    std::string s;
    for (int i = 0; i < TVUDisplay::kSegments; ++i) {
      const int left = 12 * i;
      const TColor outer = at(left + 1, 1), edge = at(left + 11, 10), inner = at(left + 6, 6);
      const TColor between = at(left, 5);
      if (between != clBlack) s += '#';  // the black gap between segments is gone
      if (outer == Lit(i) && edge == Lit(i) && inner == Lit(i)) s += 'L';
      else if (outer == Unlit(i) && edge == Unlit(i) && inner == Unlit(i)) s += 'U';
      else if (outer == kOrange && edge == kOrange && inner == Lit(i)) s += 'P';
      else s += '?';
    }
    const TColor clipOuter = at(341, 1), clipInner = at(346, 6);
    if (clipOuter == 0xFF && clipInner == kOrange) s += "|CLIP";
    else if (clipOuter == 0x7F && clipInner == 0x7F) s += "|clip";
    else s += "|????";
    ReleaseDC(box_.Handle(), dc);
    return s;
  }

  static std::string Segments(int lit, int marker) {
    std::string s;
    for (int i = 0; i < TVUDisplay::kSegments; ++i) s += i == marker ? 'P' : i <= lit ? 'L' : 'U';
    return s;
  }

  TForm form_;
  TPaintBox box_{&form_};
  TVUDisplay meter_;
};

TEST_F(MeterBox, AFreshMeterShowsNothingLit) {
  EXPECT_EQ(Shown(), Segments(-1, -1) + "|clip");
}

TEST_F(MeterBox, OneUpdateLightsTheSegmentsOfItsPeak) {
  const struct {
    const char* what;
    double peak;
    int level;
    const char* clip;
  } cases[] = {
      {"full scale is 0 VU", 1.0, 25, "|CLIP"},
      {"just below the clip threshold", 0.9998, 25, "|clip"},
      {"half scale, about -6 dB", 0.5, 19, "|clip"},
      {"-30 dB", std::pow(10.0, -30.0 / 20.0), 0, "|clip"},
      {"-47 dB, the quietest that still lights segment 0", std::pow(10.0, -47.0 / 20.0), 0, "|clip"},
      {"-50 dB", std::pow(10.0, -50.0 / 20.0), -1, "|clip"},
      {"silence", 0.0, -1, "|clip"},
      {"above full scale", 2.0, 31, "|CLIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    meter_.ResetMeter();
    Update(c.peak);
    EXPECT_EQ(meter_.Level, c.level);
    // A marker above segment 25 has no segment to show on.
    EXPECT_EQ(Shown(), Segments(c.level, c.level) + c.clip);
  }
}

TEST_F(MeterBox, PeakMarkerHoldsThreeUpdatesThenFallsOneSegmentEveryThree) {
  Update(1.0);
  const int quiet = 19;  // half scale
  std::vector<int> marker;
  for (int k = 0; k < 9; ++k) {
    Update(0.5);
    marker.push_back(meter_.PeakHold);
    EXPECT_EQ(Shown().substr(0, 26), Segments(quiet, meter_.PeakHold)) << "update " << k;
  }
  EXPECT_EQ(marker, (std::vector<int>{25, 25, 24, 24, 24, 23, 23, 23, 22}));
  // Once it has fallen to the level, it sits on the top lit segment.
  for (int k = 0; k < 12; ++k) Update(0.5);
  EXPECT_EQ(meter_.PeakHold, quiet);
  EXPECT_EQ(Shown().substr(0, 26), Segments(quiet, quiet));
}

// The loud update itself is the first of the 21.
TEST_F(MeterBox, ClipGoesOutOnTheTwentyFirstUpdate) {
  Update(1.0);
  for (int k = 1; k < 20; ++k) {
    Update(0.1);
    ASSERT_TRUE(meter_.ClipOn) << "update " << k;
  }
  EXPECT_EQ(Shown().substr(26), "|CLIP");
  Update(0.1);
  EXPECT_FALSE(meter_.ClipOn);
  EXPECT_EQ(Shown().substr(26), "|clip");
}

TEST_F(MeterBox, ResetClearsLevelMarkerAndClip) {
  Update(1.0);
  meter_.NeedsPaint = false;
  meter_.ResetMeter();
  EXPECT_TRUE(meter_.NeedsPaint);
  EXPECT_EQ(Shown(), Segments(-1, -1) + "|clip");
  EXPECT_FALSE(meter_.NeedsPaint);
}

TEST_F(MeterBox, SamplesThatAreNotNumbersAreSkippedAndInfinityClips) {
  std::vector<float> samples(16, 0.5f);
  samples[3] = std::nanf("");
  meter_.AddSamples(samples.data(), int32_t(samples.size() * 4));
  EXPECT_EQ(meter_.Level, 19);
  samples[5] = INFINITY;
  meter_.AddSamples(samples.data(), int32_t(samples.size() * 4));
  EXPECT_TRUE(meter_.ClipOn);
  EXPECT_EQ(Shown(), Segments(25, -1) + "|CLIP");
}

}  // namespace
}  // namespace qf
