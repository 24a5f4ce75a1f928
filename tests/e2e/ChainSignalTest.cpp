// What chains of our test plug-ins make of the signal at the edges: gain above full scale,
// 24-bit input, and a tail that must end with its file. Expected samples are computed here
// from the input and the plug-ins' known arithmetic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "QfVstTestPlugins.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/support/ComTestSupport.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

std::string VstName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return file.substr(0, file.rfind('.'));
}

TGroupSlot DxGain(double gain, bool bypass = false) {
  std::vector<uint8_t> state = {'Q', 'F', 'G', 'N', 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(state.data() + 4, &gain, 8);
  return {ClsidString(testplugins::CLSID_QfTestGain), "QF Test Gain", bypass, state};
}

TGroupSlot VstEcho() { return {"VST", VstName(QF_VST_PLUGIN_ECHO), false, {}}; }

// Full-range noise kept off the smallest values, where the chain's anti-denormal offset
// (1e-12) could still move a float.
std::vector<int32_t> Signal(size_t n, int bits, uint32_t seed) {
  const int32_t least = bits == 16 ? 1 : 512;
  std::vector<int32_t> s = TestSignal(n, bits, seed);
  for (auto& v : s) {
    if (v >= 0 && v < least) v = least;
    if (v < 0 && v > -least) v = -least;
  }
  return s;
}

float ToFloat(int32_t s, int bits) { return float(s) / (bits == 16 ? 32768.0f : 8388608.0f); }

std::vector<float> Gain(std::vector<float> x, double g) {
  for (float& v : x) v = float(double(v) * g);
  return x;
}

// The echo test plug-in from silence: y = x + 0.5 y[-100].
std::vector<float> Echo(const std::vector<float>& x) {
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] + 0.5f * (i >= 100 ? y[i - 100] : 0.0f);
  return y;
}

int32_t ToInt(float x, int bits) {
  if (bits == 16) {
    if (x > 32767.0f / 32768.0f) return 32767;
    if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 32768.0));
    return -32768;
  }
  if (double(x) > 8388607.0 / 8388608.0) return 8388607;
  if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 2147483648.0)) >> 8;
  return -8388608;
}

// The output WAV and overview of a whole-file run (no fades) whose mono float result is y.
TExpectedOutput FromFloats(const std::vector<float>& y, int bits) {
  std::vector<int32_t> z;
  for (float f : y) z.push_back(ToInt(f, bits));
  TWaveSpec spec;
  spec.bits = bits;
  TExpectedOutput out = ExpectedOutput(z, spec, 0, 0);
  out.ovu.clear();
  double peak = 0;
  size_t count = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    peak = std::max(peak, std::fabs(double(y[i])));
    if (++count == 256 || i + 1 == y.size()) {
      out.ovu.push_back(uint8_t(std::min(std::nearbyint(peak * 255.0), 255.0)));
      peak = 0;
      count = 0;
    }
  }
  return out;
}

class ChainSignal : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() { CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"); }

  // Files IN1.WAV ... of one width, each processed whole into OUT1.WAV ..., through group.
  void WriteJob(int bits, const std::vector<std::vector<int32_t>>& inputs, const TGroupFile& group) {
    TWaveSpec spec;
    spec.bits = bits;
    std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(inputs.size())};
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      job_.WriteBytes("IN" + n + ".WAV", MakeWave(inputs[i], spec));
      lines.push_back("INPUT=" + n + "=" + job_.Path("IN" + n + ".WAV"));
      lines.push_back("OUTPUT=" + n + "=" + job_.Path("OUT" + n + ".WAV"));
    }
    job_.WriteText("INPUT.TXT", Lines(lines));
    job_.WriteText("VSTPluginList.ini", VstName(QF_VST_PLUGIN_ECHO) + "=" +
                                            WindowsPath(QF_VST_PLUGIN_ECHO) + "\r\n");
    job_.WriteBytes("LastQuillfoldGroup.tgs", WriteGroupFile(group));
  }

  void RunSucceeds() {
    TJobResult r = RunJobPressing(job_, "Process");
    EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
    EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  }

  // Output n against the mono float result y that the chain should make of input n.
  void ExpectOutput(int n, const std::vector<float>& y, int bits) {
    SCOPED_TRACE("output " + std::to_string(n));
    const TExpectedOutput want = FromFloats(y, bits);
    auto wave = job_.ReadBytes("OUT" + std::to_string(n) + ".WAV");
    auto ovu = job_.ReadBytes("OUT" + std::to_string(n) + ".ovu");
    ASSERT_TRUE(wave && ovu);
    ASSERT_EQ(wave->size(), want.wave.size());
    const size_t B = size_t(bits / 8), header = want.wave.size() - y.size() * B;
    EXPECT_TRUE(std::equal(want.wave.begin(), want.wave.begin() + header, wave->begin()))
        << "header";
    auto sample = [&](const Bytes& b, size_t i) {
      uint32_t v = 0;
      for (size_t k = 0; k < B; ++k) v |= uint32_t(b[header + i * B + k]) << (8 * k);
      return int32_t(v << (32 - 8 * B)) >> (32 - 8 * B);
    };
    size_t wrong = 0, first = 0;
    int32_t largest = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      const int32_t d = std::abs(sample(*wave, i) - sample(want.wave, i));
      if (d == 0) continue;
      if (wrong++ == 0) first = i;
      largest = std::max(largest, d);
    }
    EXPECT_EQ(wrong, 0u) << "first wrong sample " << first << ", largest difference " << largest;
    EXPECT_TRUE(*ovu == want.ovu);
  }

  TJobFolder job_;
};

TEST_F(ChainSignal, GainAboveFullScaleClipsTheOutputAndFillsTheOverview) {
  TGroupFile group;
  group.Slots[0] = DxGain(2.0);
  group.Slots[1] = DxGain(0.25, true);  // bypassed: without it nothing would clip
  const auto in = Signal(10000, 16, 3);
  WriteJob(16, {in}, group);
  RunSucceeds();

  std::vector<float> x;
  for (int32_t s : in) x.push_back(ToFloat(s, 16));
  const auto y = Gain(x, 2.0);
  const auto want = FromFloats(y, 16);
  // The case is only worth its name if both limits and full overview bytes occur.
  ASSERT_GT(std::count(want.ovu.begin(), want.ovu.end(), 255), 30);
  ASSERT_GT(std::count_if(in.begin(), in.end(), [](int32_t s) { return s >= 16384; }), 1000);
  ASSERT_GT(std::count_if(in.begin(), in.end(), [](int32_t s) { return s < -16384; }), 1000);
  ExpectOutput(1, y, 16);
}

// Also where it clips: the gain and the echo take a third of the samples past full scale.
TEST_F(ChainSignal, TwentyFourBitInputComesBackInTwentyFourBits) {
  TGroupFile group;
  group.Slots[0] = DxGain(1.5);
  group.Slots[2] = VstEcho();
  const auto in = Signal(9000, 24, 5);
  WriteJob(24, {in}, group);
  RunSucceeds();

  std::vector<float> x;
  for (int32_t s : in) x.push_back(ToFloat(s, 24));
  const auto y = Echo(Gain(x, 1.5));
  ASSERT_GT(std::count_if(y.begin(), y.end(), [](float v) { return v >= 1.0f; }), 500);
  ASSERT_GT(std::count_if(y.begin(), y.end(), [](float v) { return v < -1.0f; }), 500);
  ExpectOutput(1, y, 24);
}

// Each file starts the chain anew: what the echo still holds at the end of file 1 is drained
// and discarded, so file 2 comes out as it would alone.
TEST_F(ChainSignal, EchoTailOfOneFileDoesNotReachTheNext) {
  TGroupFile group;
  group.Slots[1] = VstEcho();
  std::vector<std::vector<int32_t>> in = {Signal(7000, 16, 11), Signal(5000, 16, 12),
                                          Signal(300, 16, 13)};
  WriteJob(16, in, group);
  RunSucceeds();

  for (size_t f = 0; f < in.size(); ++f) {
    std::vector<float> x;
    for (int32_t s : in[f]) x.push_back(ToFloat(s, 16));
    ExpectOutput(int(f) + 1, Echo(x), 16);
  }
}

}  // namespace
}  // namespace qf::e2e
