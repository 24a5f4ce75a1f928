/*
 * Turns blocks of float samples into a lit level, a peak marker and a clip light, and draws them
 * as a row of coloured cells. AddSamples changes the meter's state and sets NeedsPaint; Paint only
 * reads that state and clears the flag. Hold and clip times are counted in AddSamples calls, not
 * milliseconds, so they depend on how often blocks arrive.
 */
#include "job/VUDisplay.h"

#include <algorithm>
#include <cmath>

#include "audio/SampleConversion.h"
#include "forms/Graphics.h"

namespace qf {

namespace {

constexpr TColor kGreen = 0xFF00, kDarkGreen = 0x7F00;
constexpr TColor kYellow = 0xFFFF, kDarkYellow = 0x7F7F;
constexpr TColor kRed = 0xFF, kDarkRed = 0x7F;
constexpr TColor kOrange = 0x7FFF;

// Segment 25 is 0 dB and each step is 1 dB, so green ends at -10 dB, yellow at -4 dB, and red
// starts at -3 dB.
TColor LitColour(int segment) {
  return segment <= 15 ? kGreen : segment <= 21 ? kYellow : kRed;
}

TColor UnlitColour(int segment) {
  return segment <= 15 ? kDarkGreen : segment <= 21 ? kDarkYellow : kDarkRed;
}

void Fill(TCanvas& canvas, TColor colour, const TRect& r) {
  canvas.Brush.Color = colour;
  canvas.Brush.Style = TBrushStyle::Solid;
  canvas.FillRect(r);
}

}  // namespace

TVUDisplay::TVUDisplay() {
  HoldUpdates = 3;
  ClipUpdates = 21;
  ResetMeter();
}

void TVUDisplay::ResetMeter() {
  PeakHold = -1;
  HoldCount = 0;
  Level = -1;
  NeedsPaint = true;
  ClipOn = false;
  ClipCount = 0;
}

void TVUDisplay::AddSamples(const float* samples, int32_t byteCount) {
  double peak = 0.0;
  for (int32_t k = 0; k < byteCount / 4; ++k) peak = std::max(peak, std::fabs(double(samples[k])));
  if (peak >= 0.9999) {
    ClipOn = true;
    ClipCount = 0;
  }
  // An infinite peak from a plug-in still has to round to a segment.
  const double db = std::clamp(20.0 * SafeLog10(peak), -1000.0, 1000.0);
  const int seg = int(std::nearbyint(db)) + 25;
  // Segment 0 also stands for quiet sound below -25 dB: -40 dB gives seg -15 and still lights it,
  // while -48 dB gives -23 and leaves the meter dark.
  Level = seg >= 0 ? seg : seg > -23 ? 0 : -1;

  if (Level >= PeakHold) {
    PeakHold = Level;
    HoldCount = 0;
  } else if (++HoldCount >= HoldUpdates) {
    PeakHold = std::max(-1, PeakHold - 1);
    HoldCount = 0;
  }
  // The clipping update itself counts as 1, so with ClipUpdates at 21 the light goes out on the
  // 20th later update without a clip.
  if (ClipOn && ++ClipCount >= ClipUpdates) {
    ClipOn = false;
    ClipCount = 0;
  }
  NeedsPaint = true;
}

void TVUDisplay::Paint(TCanvas& canvas) {
  NeedsPaint = false;
  for (int i = 0; i < kSegments; ++i) {
    const int left = 12 * i;
    Fill(canvas, i <= Level ? LitColour(i) : UnlitColour(i), {left + 1, 1, left + 12, 11});
    if (i == PeakHold) {
      Fill(canvas, kOrange, {left + 1, 1, left + 12, 11});
      Fill(canvas, LitColour(i), {left + 3, 3, left + 10, 9});
    }
  }
  if (ClipOn) {
    Fill(canvas, kRed, {341, 1, 352, 11});
    Fill(canvas, kOrange, {343, 3, 350, 9});
  } else {
    Fill(canvas, kDarkRed, {341, 1, 352, 11});
  }
}

}  // namespace qf
