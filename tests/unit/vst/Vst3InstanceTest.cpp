// VST 3 instances of the real bundles, processed beside their VST 2 builds in our process:
// the same plug-in at the same settings gives the same samples in both formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <windows.h>

#include "tests/unit/vst/Vst3TestSupport.h"
#include "tests/unit/vst/VstTestSupport.h"
#include "vst/DVst3Instance.h"

namespace qf {
namespace {

#ifdef QF_REAL_VST3_DIR

constexpr int32_t kBlock = 4096;
constexpr int kBlocks = 4;
constexpr double kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// A mono test signal: two partials and a little deterministic noise, below full scale.
std::vector<float> TestSignal() {
  std::vector<float> s(size_t(kBlock) * kBlocks);
  uint32_t noise = 12345;
  for (size_t i = 0; i < s.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = double(i) / kRate;
    s[i] = static_cast<float>(0.4 * std::sin(2 * kPi * 220 * t) + 0.2 * std::sin(2 * kPi * 3150 * t) +
                              0.05 * (double(noise >> 8) / double(1 << 24) - 0.5));
  }
  return s;
}

// A note on or off at a frame of a block.
struct TNote {
  int block;
  int32_t frame;
  uint8_t bytes[3];
};
const TNote kNotes[] = {{0, 0, {0x90, 60, 100}},  {0, 1000, {0x90, 64, 90}},
                        {1, 500, {0x80, 60, 0}},  {2, 0, {0x90, 64, 0}},
                        {2, 2048, {0x90, 67, 127}}, {3, 100, {0x80, 67, 64}}};

// Kars excites its strings with the C runtime's rand(), whose state both builds share in one
// process: each run starts from the state of a fresh process, as each build was measured.
void RestartRandom() {
  using TSrand = void(__cdecl*)(unsigned);
  auto srandOf = reinterpret_cast<TSrand>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "srand")));
  ASSERT_NE(srandOf, nullptr);
  srandOf(1);
}

// What one format wrote: each output channel over the whole signal.
using TOutputs = std::vector<std::vector<float>>;

// A value off any round grid for parameter index j.
float OffGrid(int j) { return static_cast<float>(std::fmod(0.1234567 + 0.2718281 * (j + 1), 0.97) + 0.01); }

class Vst3RealPlugIn : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    host.SetUi(&ui);
    host.SetBlockSize(kBlock);
    host.VstTimeInfo().SetSampleRate(kRate);
    host.VstPlugIns().Add();
    ASSERT_NO_THROW(module.Open(RealVst3Bundle(GetParam()))) << module.LastFault();
  }
  bool Instrument() const { return std::string(GetParam()) == "Kars"; }
  // Kars's parameters sit at 2080 and up; the effects' after the program parameter 0.
  vst3::ParamID IdOf(int vst2Index) const { return vst2Index + (Instrument() ? 2080 : 1); }

  TOutputs RunVst2(bool setParameters) {
    TVstPlugIn& p = host.VstPlugIns()[0];
    p.SetDLLFileName(RealVst2Of(GetParam()));
    p.SetActive(true);
    RestartRandom();
    if (setParameters) {
      p.SetProgramNr(0);
      for (int j = 0; j < p.numParams(); ++j) p.SetParameter(j, OffGrid(j));
    }
    const std::vector<float> signal = TestSignal();
    TOutputs out(p.numOutputs(), std::vector<float>(signal.size()));
    std::vector<float> in(kBlock);
    std::vector<float*> ins(p.numInputs(), in.data()), outs(p.numOutputs());
    for (int b = 0; b < kBlocks; ++b) {
      std::memcpy(in.data(), signal.data() + size_t(b) * kBlock, kBlock * sizeof(float));
      for (size_t c = 0; c < out.size(); ++c) outs[c] = out[c].data() + size_t(b) * kBlock;
      if (Instrument()) {
        std::vector<vst::VstMidiEvent> midi;
        for (const TNote& n : kNotes)
          if (n.block == b) {
            vst::VstMidiEvent e{};
            e.type = vst::kVstMidiType;
            e.byteSize = sizeof e;
            e.deltaFrames = n.frame;
            std::memcpy(e.midiData, n.bytes, 3);
            midi.push_back(e);
          }
        std::vector<uint8_t> block(sizeof(vst::VstEvents) + midi.size() * sizeof(void*));
        auto* events = reinterpret_cast<vst::VstEvents*>(block.data());
        events->numEvents = static_cast<int32_t>(midi.size());
        for (size_t i = 0; i < midi.size(); ++i)
          events->events[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
        if (!midi.empty()) p.ProcessEvents(events);
      }
      p.ProcessReplacing(ins.data(), outs.data(), kBlock);
    }
    p.Unload();
    return out;
  }

  TOutputs RunVst3(bool setParameters, int numVst2Params) {
    TVst3Instance v3(module);
    v3.Open(0, kRate);
    RestartRandom();
    if (setParameters) {
      if (!Instrument()) v3.SetParameter(0, 0.0);  // program 0 refills what the wrapper holds
      for (int j = 0; j < numVst2Params; ++j) {
        const vst3::ParamID id = IdOf(j);
        // The VST 2 wrapper lands on the float of the range it maps in single precision; give
        // VST 3 the normalized value of that same float.
        const float lo = static_cast<float>(v3.NormalizedToPlain(id, 0));
        const float hi = static_cast<float>(v3.NormalizedToPlain(id, 1));
        const float plain = lo + OffGrid(j) * (hi - lo);
        v3.SetParameter(id, v3.PlainToNormalized(id, plain));
      }
    }
    const std::vector<float> signal = TestSignal();
    TOutputs out(v3.NumOutputs(), std::vector<float>(signal.size()));
    std::vector<float> in(kBlock);
    std::vector<float*> ins(v3.NumInputs(), in.data()), outs(v3.NumOutputs());
    for (int b = 0; b < kBlocks; ++b) {
      std::memcpy(in.data(), signal.data() + size_t(b) * kBlock, kBlock * sizeof(float));
      for (size_t c = 0; c < out.size(); ++c) outs[c] = out[c].data() + size_t(b) * kBlock;
      for (const TNote& n : kNotes)
        if (n.block == b) v3.AddMidiEvent(n.bytes, n.frame);
      v3.Process(ins.data(), outs.data(), kBlock);
    }
    v3.Close();
    return out;
  }

  void ExpectSameSamples(const TOutputs& vst2, const TOutputs& vst3) {
    ASSERT_EQ(vst3.size(), vst2.size());
    double energy = 0;
    for (size_t c = 0; c < vst2.size(); ++c) {
      size_t differ = 0, first = 0;
      for (size_t i = 0; i < vst2[c].size(); ++i) {
        energy += double(vst2[c][i]) * vst2[c][i];
        if (vst2[c][i] != vst3[c][i] && differ++ == 0) first = i;
      }
      EXPECT_EQ(differ, 0u) << "output " << c << ", first at frame " << first << ": "
                            << vst2[c][first] << " vs " << vst3[c][first];
    }
    EXPECT_GT(energy, 1.0);  // something was heard
  }

  void RoundTripState();

  TCapturingUi ui;
  TVstHost host;
  TVst3Module module;
};

TEST_P(Vst3RealPlugIn, GivesItsVst2BuildsSamplesAtDefaults) {
  {
    // The splitter's six outputs are three stereo buses (the framework calls all three main).
    TVst3Instance v3(module);
    v3.Open(0, kRate);
    const size_t buses = std::string(GetParam()) == "3BandSplitter" ? 3 : 1;
    ASSERT_EQ(v3.OutputBuses().size(), buses);
    for (size_t b = 0; b < buses; ++b) EXPECT_EQ(v3.OutputBuses()[b].channels, Instrument() ? 1 : 2);
    EXPECT_TRUE(v3.OutputBuses()[0].main);
  }
  const TOutputs vst2 = RunVst2(false);
  ExpectSameSamples(vst2, RunVst3(false, 0));
}

TEST_P(Vst3RealPlugIn, GivesItsVst2BuildsSamplesWithParametersOffTheGrid) {
  host.VstPlugIns()[0].SetDLLFileName(RealVst2Of(GetParam()));
  host.VstPlugIns()[0].SetActive(true);
  const int params = host.VstPlugIns()[0].numParams();
  host.VstPlugIns()[0].Unload();
  ASSERT_GT(params, 0);
  const TOutputs vst2 = RunVst2(true);
  const TOutputs vst3 = RunVst3(true, params);
  ExpectSameSamples(vst2, vst3);
  EXPECT_NE(vst3, RunVst3(false, 0)) << "the parameters changed nothing";
}

// The panel's view of the parameters: those not hidden are the VST 2 build's, by name and unit,
// and the controller's own text shows their values as the VST 2 build does.
TEST_P(Vst3RealPlugIn, ShowsTheVst2BuildsParametersAndHidesTheRest) {
  TVstPlugIn& p = host.VstPlugIns()[0];
  p.SetDLLFileName(RealVst2Of(GetParam()));
  p.SetActive(true);
  TVst3Instance v3(module);
  v3.Open(0, kRate);
  int visible = 0, programs = 0;
  for (int32_t i = 0; i < v3.ParameterCount(); ++i) {
    const TVst3ParamInfo& info = v3.Parameter(i);
    if (info.ProgramChange()) ++programs;
    if (info.Hidden()) continue;
    ++visible;
    const int j = static_cast<int>(info.id) - (Instrument() ? 2080 : 1);
    ASSERT_GE(j, 0);
    ASSERT_LT(j, p.numParams());
    SCOPED_TRACE(info.title);
    EXPECT_EQ(info.title, p.GetParamName(j));
    EXPECT_EQ(info.units, p.GetParamLabel(j));
    EXPECT_FALSE(info.ReadOnly());
    // A stepped parameter lands on its steps; a continuous one maps back.
    const double plain = v3.NormalizedToPlain(info.id, 0.25);
    const double steps = info.stepCount;
    EXPECT_DOUBLE_EQ(v3.PlainToNormalized(info.id, plain),
                     steps > 0 ? std::floor(0.25 * steps) / steps : 0.25);
    EXPECT_FALSE(v3.ParamDisplay(info.id, 0.25).empty());
    // Both builds show the value the VST 3 controller holds the same way.
    p.SetParameter(j, static_cast<float>(v3.ParamNormalized(info.id)));
    EXPECT_EQ(v3.ParamDisplay(info.id, v3.ParamNormalized(info.id)), p.GetParamDisplay(j));
  }
  EXPECT_EQ(visible, p.numParams());
  // The effects' framework offers its programs through one hidden program-change parameter.
  EXPECT_EQ(programs, Instrument() ? 0 : 1);
  p.Unload();
}

// The program combo: one name per step of the program-change parameter (the framework's VST 2
// wrapper offers none of them: it shows one "Default"), and choosing one changes the sound.
TEST_P(Vst3RealPlugIn, ListsAndSelectsThePrograms) {
  TVst3Instance v3(module);
  v3.Open(0, kRate);
  if (Instrument()) {
    EXPECT_EQ(v3.ProgramParameter(), -1);
    EXPECT_TRUE(v3.ProgramNames().empty());
    EXPECT_FALSE(v3.SelectProgram(0));
    return;
  }
  ASSERT_GE(v3.ProgramParameter(), 0);
  const TVst3ParamInfo& program = v3.Parameter(v3.ProgramParameter());
  EXPECT_TRUE(program.Hidden());
  const std::vector<std::string> names = v3.ProgramNames();
  ASSERT_EQ(names.size(), size_t(program.stepCount) + 1);
  if (std::string(GetParam()) == "MVerb")
    EXPECT_EQ(names, (std::vector<std::string>{"Halves", "Dark", "Cupboard", "Stadium", "Subtle"}));
  else
    EXPECT_EQ(names, std::vector<std::string>{"Default"});
  EXPECT_FALSE(v3.SelectProgram(static_cast<int32_t>(names.size())));
  if (names.size() < 2) return;
  // The first and the last program, each chosen before the same block.
  std::vector<float> in = TestSignal();
  in.resize(kBlock);
  std::vector<float*> ins(2, in.data());
  std::vector<float> outputs[2];
  for (int k = 0; k < 2; ++k) {
    v3.Open(0, kRate);
    ASSERT_TRUE(v3.SelectProgram(k == 0 ? 0 : static_cast<int32_t>(names.size()) - 1));
    outputs[k].resize(size_t(kBlock) * v3.NumOutputs());
    std::vector<float*> outs;
    for (int c = 0; c < v3.NumOutputs(); ++c) outs.push_back(outputs[k].data() + size_t(c) * kBlock);
    v3.Process(ins.data(), outs.data(), kBlock);
  }
  EXPECT_NE(outputs[0], outputs[1]);
}

// The component's and the controller's states, loaded into a fresh instance, come back
// byte for byte, and the controller holds the values they carry.
TEST_P(Vst3RealPlugIn, StateComesBackByteForByte) {
  const long live = TComObject::LiveObjects();
  RoundTripState();
  EXPECT_EQ(TComObject::LiveObjects(), live) << "an object of ours is still held";
}

// Values set through the controller with no block after them, as the panel leaves them before a
// save: they are answered as set, and the state read holds them, as it does once a block has
// taken them to the processor.
TEST_P(Vst3RealPlugIn, TheStateHoldsValuesSetSinceTheLastBlock) {
  auto stateAfter = [&](bool block) {
    TVst3Instance v3(module);
    v3.Open(0, kRate);
    for (int32_t i = 0; i < v3.ParameterCount(); ++i) {
      const TVst3ParamInfo& p = v3.Parameter(i);
      if (!p.Hidden() && !p.ReadOnly() && !p.ProgramChange()) v3.SetParameter(p.id, OffGrid(i));
    }
    if (block) {
      std::vector<float> silence(kBlock), out(size_t(kBlock) * v3.NumOutputs());
      std::vector<float*> ins(v3.NumInputs(), silence.data()), outs;
      for (int32_t c = 0; c < v3.NumOutputs(); ++c) outs.push_back(out.data() + size_t(c) * kBlock);
      v3.Process(ins.data(), outs.data(), kBlock);
    }
    // Before a block too the controller's values are the ones set.
    for (int32_t i = 0; i < v3.ParameterCount() && !block; ++i) {
      const TVst3ParamInfo& p = v3.Parameter(i);
      if (!p.Hidden() && !p.ReadOnly() && !p.ProgramChange()) {
        EXPECT_NEAR(v3.ParamNormalized(p.id), OffGrid(i), 1e-6) << p.id;
      }
    }
    std::vector<uint8_t> state = v3.ComponentState();
    // A second read gives the same: the values are still on their way to the processor.
    EXPECT_EQ(v3.ComponentState(), state);
    return state;
  };
  const std::vector<uint8_t> processed = stateAfter(true);
  EXPECT_EQ(stateAfter(false), processed);
  TVst3Instance fresh(module);
  fresh.Open(0, kRate);
  EXPECT_NE(fresh.ComponentState(), processed) << "the values set are not in the state";
}

void Vst3RealPlugIn::RoundTripState() {
  std::vector<uint8_t> component, controller;
  std::vector<std::pair<vst3::ParamID, double>> values;
  {
    TVst3Instance v3(module);
    v3.Open(0, kRate);
    for (int32_t i = 0; i < v3.ParameterCount(); ++i)
      if (!v3.Parameter(i).Hidden()) v3.SetParameter(v3.Parameter(i).id, OffGrid(i));
    std::vector<float> silence(kBlock), out(size_t(kBlock) * v3.NumOutputs());
    std::vector<float*> ins(v3.NumInputs(), silence.data()), outs;
    for (int32_t c = 0; c < v3.NumOutputs(); ++c) outs.push_back(out.data() + size_t(c) * kBlock);
    v3.Process(ins.data(), outs.data(), kBlock);  // the processor takes the values too
    component = v3.ComponentState();
    controller = v3.ControllerState();
    for (int32_t i = 0; i < v3.ParameterCount(); ++i)
      values.emplace_back(v3.Parameter(i).id, v3.ParamNormalized(v3.Parameter(i).id));
  }
  ASSERT_FALSE(component.empty());
  TVst3Instance fresh(module);
  fresh.Open(0, kRate);
  const std::vector<uint8_t> defaults = fresh.ComponentState();
  EXPECT_NE(defaults, component) << "the values set are not in the state";
  ASSERT_NO_THROW(fresh.SetState(component, controller)) << fresh.LastFault();
  EXPECT_EQ(fresh.ComponentState(), component);
  EXPECT_EQ(fresh.ControllerState(), controller);
  for (const auto& [id, value] : values) EXPECT_NEAR(fresh.ParamNormalized(id), value, 1e-6) << id;
}

INSTANTIATE_TEST_SUITE_P(Dpf, Vst3RealPlugIn,
                         testing::Values("3BandEQ", "3BandSplitter", "Kars", "MVerb", "PingPongPan"));

#endif  // QF_REAL_VST3_DIR

}  // namespace
}  // namespace qf
