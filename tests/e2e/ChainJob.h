#pragma once
// What jobs through chains of our test plug-ins share: the VST list naming them, the DirectX
// gain's state, an input signal without zeros and the run's float-to-16-bit rule.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/Harness.h"

namespace qf::e2e {

inline constexpr char kLastGroup[] = "LastQuillfoldGroup.tgs";

// The DLL's file name without folder and extension: its name in the VST list.
inline std::string VstName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return file.substr(0, file.rfind('.'));
}

// VSTPluginList.ini naming the VST gain, echo and crashing plug-ins.
inline void WriteVstList(const TJobFolder& job) {
  std::string vstList;
  for (const char* p : {QF_VST_PLUGIN_GAIN, QF_VST_PLUGIN_ECHO, QF_VST_PLUGIN_CRASHPROCESS})
    vstList += VstName(p) + "=" + WindowsPath(p) + "\r\n";
  job.WriteText("VSTPluginList.ini", vstList);
}

// The test gain filter's persisted state.
inline std::vector<uint8_t> DxGainState(double gain) {
  std::vector<uint8_t> s = {'Q', 'F', 'G', 'N', 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(s.data() + 4, &gain, 8);
  return s;
}

// 16-bit input samples without zeros, so the chain's anti-denormal offset never shows in a
// float.
inline std::vector<int32_t> Signal(size_t n, uint32_t seed = 7) {
  std::vector<int32_t> s = TestSignal(n, 16, seed);
  for (auto& v : s) {
    v /= 2;
    if (v == 0) v = 1;
  }
  return s;
}

inline int32_t ToInt16(float x) {
  if (x > 32767.0f / 32768.0f) return 32767;
  if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 32768.0));
  return -32768;
}

// The output WAV and overview of a whole-file 16-bit run (no fades) whose mono float result
// is y.
inline TExpectedOutput FromFloats(const std::vector<float>& y) {
  std::vector<int32_t> z;
  for (float f : y) z.push_back(ToInt16(f));
  TExpectedOutput out = ExpectedOutput(z, TWaveSpec{}, 0, 0);
  out.ovu.clear();
  double peak = 0;
  size_t count = 0;
  for (float f : y) {
    peak = std::max(peak, std::fabs(double(f)));
    if (++count == 256) {
      out.ovu.push_back(uint8_t(std::min(std::nearbyint(peak * 255.0), 255.0)));
      peak = 0;
      count = 0;
    }
  }
  if (count) out.ovu.push_back(uint8_t(std::min(std::nearbyint(peak * 255.0), 255.0)));
  return out;
}

}  // namespace qf::e2e
