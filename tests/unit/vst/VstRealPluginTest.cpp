// Debian's dpf-plugins-vst and lsp-plugins-vst: real Linux VST 2 plug-ins that no one here
// wrote, hosted through the same layer (dpf's export "main", lsp's only VSTPluginMain). Only
// DSP is used; none of their editors is opened. scripts/setup-deps installs both packages; a
// missing one fails here rather than letting the test pass unseen.
#include <cmath>
#include <cstdio>
#include <set>

#include "base/Platform.h"
#include "tests/unit/vst/VstTestSupport.h"

namespace qf {
namespace {

using namespace vst;

class VstRealPlugIn : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(GetParam())) << GetParam() << " is not installed (scripts/setup-deps)";
    host.SetUi(&ui);
    host.OnHostRequest = [this](TVstPlugIn*, int32_t opcode) { asked.insert(opcode); };
    host.VstPlugIns().Add();
  }
  void TearDown() override {
    std::string list;
    for (int32_t o : asked) list += (list.empty() ? "" : " ") + std::to_string(o);
    RecordProperty("opcodes_asked", list);
    std::printf("%s asked opcodes: %s\n", GetParam(), list.c_str());
  }
  TCapturingUi ui;
  TVstHost host;
  std::set<int32_t> asked;
};

TEST_P(VstRealPlugIn, OpensProcessesAndKeepsItsProgram) {
  TVstPlugIn& p = host.VstPlugIns()[0];
  p.SetDLLFileName(GetParam());
  ASSERT_NO_THROW(p.SetActive(true));
  ASSERT_TRUE(p.Active());
  EXPECT_EQ(p.uID().size(), 4u);
  ASSERT_GT(p.numOutputs(), 0);
  ASSERT_GE(p.numInputs(), 1);
  ASSERT_GT(p.numParams(), 0);

  // A few blocks of a 440 Hz sine at half scale.
  const int frames = 512, blocks = 8;
  std::vector<std::vector<float>> in(p.numInputs(), std::vector<float>(frames)),
      out(p.numOutputs(), std::vector<float>(frames));
  std::vector<float*> inPtr, outPtr;
  for (auto& c : in) inPtr.push_back(c.data());
  for (auto& c : out) outPtr.push_back(c.data());
  double energy = 0;
  bool finite = true;
  for (int b = 0; b < blocks; ++b) {
    for (auto& c : in)
      for (int i = 0; i < frames; ++i)
        c[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * (b * frames + i) / 44100.0));
    for (auto& c : out) std::fill(c.begin(), c.end(), 0.0f);
    if (p.EffectOptions().Contains(TEffOption::eoCanReplacing))
      p.ProcessReplacing(inPtr.data(), outPtr.data(), frames);
    else
      p.Process(inPtr.data(), outPtr.data(), frames);
    for (auto& c : out)
      for (float v : c) {
        finite = finite && std::isfinite(v);
        energy += static_cast<double>(v) * v;
      }
  }
  EXPECT_TRUE(finite);
  EXPECT_GT(energy, 1e-6);

  // Save the program, move every parameter, load it back.
  std::vector<float> saved;
  for (int j = 0; j < p.numParams(); ++j) saved.push_back(p.GetParameter(j));
  TMemoryStream program;
  p.SaveProgramToStream(program);
  EXPECT_GE(program.Size(), 56);
  for (int j = 0; j < p.numParams(); ++j) p.SetParameter(j, saved[j] > 0.5f ? 0.1f : 0.9f);
  p.LoadProgramFromStream(program);
  for (int j = 0; j < p.numParams(); ++j) EXPECT_NEAR(p.GetParameter(j), saved[j], 1e-6) << j;

  EXPECT_TRUE(ui.checks.empty()) << ui.checks.front();
  p.Unload();
}

// Their texts count whether the dispatcher answers 0 or 1 (dpf's plug-ins answer 1).
TEST_P(VstRealPlugIn, NamesEveryParameter) {
  TVstPlugIn& p = host.VstPlugIns()[0];
  p.SetDLLFileName(GetParam());
  ASSERT_NO_THROW(p.SetActive(true));
  ASSERT_GT(p.numParams(), 0);
  for (int j = 0; j < p.numParams(); ++j) EXPECT_FALSE(p.GetParamName(j).empty()) << j;
  p.Unload();
}

// A test name from the file name: "comp-delay-stereo.so" gives comp_delay_stereo.
std::string PlugInTestName(const testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  name = name.substr(name.rfind('/') + 1);
  name = name.substr(0, name.rfind('.'));
  if (name.size() > 4 && name.compare(name.size() - 4, 4, "-vst") == 0) name.resize(name.size() - 4);
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Dpf, VstRealPlugIn,
                         testing::Values("/usr/lib/vst/MaFreeverb-vst.so",
                                         "/usr/lib/vst/MaBitcrush-vst.so",
                                         "/usr/lib/vst/3BandEQ-vst.so",
                                         "/usr/lib/vst/PingPongPan-vst.so"),
                         PlugInTestName);

INSTANTIATE_TEST_SUITE_P(Lsp, VstRealPlugIn,
                         testing::Values("/usr/lib/vst/lsp-plugins/comp-delay-stereo.so",
                                         "/usr/lib/vst/lsp-plugins/para-equalizer-x16-stereo.so",
                                         "/usr/lib/vst/lsp-plugins/compressor-mono.so",
                                         "/usr/lib/vst/lsp-plugins/slap-delay-stereo.so"),
                         PlugInTestName);

}  // namespace
}  // namespace qf
