// A plug-in whose output is not a number: the WAV holds silence there and the overview agrees,
// whatever the pattern and width.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

struct TNanCase {
  const char* name;
  const char* plugin;
  int bits;
  // Whether the chain's mono output at frame i is NaN.
  bool (*isNan)(size_t i);
};

void PrintTo(const TNanCase& c, std::ostream* os) { *os << c.name; }

int32_t SampleAt(const Bytes& wave, size_t header, size_t i, int B) {
  uint32_t v = 0;
  for (int k = 0; k < B; ++k) v |= uint32_t(wave[header + i * size_t(B) + size_t(k)]) << (8 * k);
  return int32_t(v << (32 - 8 * B)) >> (32 - 8 * B);
}

class NanOutput : public ::testing::TestWithParam<TNanCase> {};

TEST_P(NanOutput, BecomesSilenceInTheWaveAndTheOverview) {
  const TNanCase& c = GetParam();
  const int B = c.bits / 8;
  TJobFolder job;
  // Three blocks and a part, so the pattern crosses block edges; no zeros in the input.
  std::vector<int32_t> in = TestSignal(13000, c.bits, 21);
  for (auto& v : in) v = v / 2 == 0 ? 1 : v / 2;
  TWaveSpec spec;
  spec.bits = c.bits;
  job.WriteBytes("IN.WAV", MakeWave(in, spec));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", VstName(c.plugin) + "=" + WindowsPath(c.plugin) + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", VstName(c.plugin), false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));

  TJobResult r = RunJobPressing(job, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);

  auto wave = job.ReadBytes("OUT.WAV");
  auto ovu = job.ReadBytes("OUT.ovu");
  ASSERT_TRUE(wave && ovu);
  const size_t header = wave->size() - in.size() * size_t(B);
  ASSERT_EQ(header, 46u);
  size_t wrong = 0, first = 0, nans = 0;
  std::vector<uint8_t> wantOvu;
  double peak = 0.0;
  const double scale = c.bits == 16 ? 32768.0 : 8388608.0;
  for (size_t i = 0; i < in.size(); ++i) {
    const bool nan = c.isNan(i);
    nans += nan;
    // Halved inputs pass the chain exactly, so the sample comes back unchanged.
    const int32_t want = nan ? 0 : in[i];
    if (SampleAt(*wave, header, i, B) != want && wrong++ == 0) first = i;
    if (!nan) peak = std::max(peak, std::fabs(double(in[i]) / scale));
    if (i % 256 == 255 || i + 1 == in.size()) {
      wantOvu.push_back(uint8_t(std::min(std::nearbyint(peak * 255.0), 255.0)));
      peak = 0.0;
    }
  }
  ASSERT_GT(nans, 0u);
  EXPECT_EQ(wrong, 0u) << "first wrong sample " << first;
  EXPECT_TRUE(*ovu == wantOvu);
}

bool Always(size_t) { return true; }
bool OddFrames(size_t i) { return i % 2 == 1; }

// One channel's NaN makes the mono mix NaN, so it is silence too.
INSTANTIATE_TEST_SUITE_P(Patterns, NanOutput,
                         testing::Values(TNanCase{"Everywhere16", QF_VST_PLUGIN_NANALL, 16, Always},
                                         TNanCase{"LeftChannel24", QF_VST_PLUGIN_NANLEFT, 24, Always},
                                         TNanCase{"OddFrames16", QF_VST_PLUGIN_NANALTERNATE, 16, OddFrames},
                                         TNanCase{"OddFrames24", QF_VST_PLUGIN_NANALTERNATE, 24, OddFrames}),
                         [](const testing::TestParamInfo<TNanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qf::e2e
