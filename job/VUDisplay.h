#pragma once
// The level meter of the main window: 26 segments from -25 dB to 0 VU, a falling peak marker
// and a CLIP light, fed with the float samples of each buffer that has just been heard.

#include <cstdint>

namespace qf {

class TCanvas;

class TVUDisplay {
 public:
  TVUDisplay();

  static constexpr int kSegments = 26;

  int PeakHold = -1;  // segment of the peak marker, -1 for none
  int HoldCount = 0;
  int HoldUpdates = 3;
  int Level = -1;  // highest lit segment, -1 for none
  bool NeedsPaint = true;
  bool ClipOn = false;
  int ClipCount = 0;
  int ClipUpdates = 21;

  void ResetMeter();
  // One update from byteCount bytes of floats.
  void AddSamples(const float* samples, int32_t byteCount);
  // Segments, peak marker and CLIP light on the meter's paint box; clears NeedsPaint.
  void Paint(TCanvas& canvas);
};

}  // namespace qf
