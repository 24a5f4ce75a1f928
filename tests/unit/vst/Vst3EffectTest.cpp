// A VST 3 class as the slot sees it: a TVstPlugIn loaded from a list value that names the
// bundle and the class, beside the same plug-in's VST 2 build in another item. The two give the
// same answers and the same samples, and the VST 3 one's chunk keeps both of its states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <windows.h>

#include "QfVst3TestPlugins.h"
#include "base/Guard.h"
#include "tests/unit/vst/Vst3TestSupport.h"
#include "tests/unit/vst/VstTestSupport.h"
#include "vst/DVst3Effect.h"
#include "vst/DVst3Instance.h"
#include "vst/DVst3Objects.h"
#include "vst/Vst3Entry.h"

namespace qf {
namespace {

// Our own module: a separate controller whose read-only and program-change parameters stay out
// of the VST 2 view, whose program list is the item's programs, whose view and tail it offers;
// and a class that faults in process, which reaches the caller as a fault inside a plug-in.
TEST(Vst3EffectOfOurModule, ShowsWhatAVst2HostCanUseAndFaultsAsAPlugIn) {
  TCapturingUi ui;
  TVstHost host;
  host.SetUi(&ui);
  host.SetBlockSize(4096);
  host.VstTimeInfo().SetSampleRate(48000);
  TVstPlugIn& p = host.VstPlugIns().Add();
  TVst3Module module;
  ASSERT_NO_THROW(module.Open(QF_VST3_TEST_MODULE));
  const int gain = module.FindClass("Qf Gain"), fault = module.FindClass("Qf Fault");
  ASSERT_GE(gain, 0);
  ASSERT_GE(fault, 0);
  p.SetDLLFileName(Vst3EntryValue(QF_VST3_TEST_MODULE, module.Classes()[gain].cid));
  p.SetActive(true);
  ASSERT_TRUE(p.Active()) << p.LastFault();
  EXPECT_EQ(p.numParams(), 1);  // the gain; not the greeting (read-only) nor the program
  vst::VstParameterProperties continuous{};
  EXPECT_EQ(p.VstDispatch(vst::effGetParameterProperties, 0, 0, &continuous), 0);
  EXPECT_EQ(p.numInputs(), 2);
  EXPECT_EQ(p.numOutputs(), 2);
  EXPECT_TRUE(p.EffectOptions().Contains(TEffOption::eoHasEditor));
  // Asked before the view is open, as a host lays out the editor area: a new view's size.
  const TVstPlugIn::TRect rect = p.GetEditRect();
  EXPECT_EQ(rect.right - rect.left, 300);
  EXPECT_EQ(rect.bottom - rect.top, 200);
  EXPECT_EQ(p.VstDispatch(vst::effGetTailSize), 1234);
  ASSERT_EQ(p.numPrograms(), 3);
  char name[256] = {};
  EXPECT_EQ(p.GetProgramNameIndexed(0, 2, name), 1);
  EXPECT_STREQ(name, "Loud");
  p.SetProgramNr(1);
  EXPECT_EQ(p.ProgramNr(), 1);
  EXPECT_EQ(p.ProgramName(), "Unity");
  // The program's gain reaches the processor with the next block.
  std::vector<float> in(64, 0.5f), left(64), right(64);
  float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {left.data(), right.data()};
  p.ProcessReplacing(ins, outs, 64);
  EXPECT_FLOAT_EQ(left[10], 0.5f);
  p.SetParameter(0, 0.25f);  // half the input
  EXPECT_FLOAT_EQ(p.GetParameter(0), 0.25f);
  p.ProcessReplacing(ins, outs, 64);
  EXPECT_FLOAT_EQ(right[10], 0.25f);
  p.Unload();

  p.SetDLLFileName(Vst3EntryValue(QF_VST3_TEST_MODULE, module.Classes()[fault].cid));
  p.SetActive(true);
  ASSERT_TRUE(p.Active()) << p.LastFault();
  ASSERT_EQ(p.numInputs(), 1);
  // The fault and the drive; not the level (read-only) nor the hidden trim.
  ASSERT_EQ(p.numParams(), 2);
  EXPECT_EQ(p.GetParamName(0), "Fault");
  EXPECT_EQ(p.GetParamName(1),
            "Drive of the character stage, in steps of three decibels either way from none");
  EXPECT_EQ(p.GetParamLabel(1), "dB");
  EXPECT_EQ(p.GetParamDisplay(1), "+0");
  // A stepped parameter answers its steps; the index is the host's, not the controller's.
  vst::VstParameterProperties props{};
  ASSERT_EQ(p.VstDispatch(vst::effGetParameterProperties, 0, 0, &props), 1);
  EXPECT_EQ(props.maxInteger, 1);
  ASSERT_EQ(p.VstDispatch(vst::effGetParameterProperties, 1, 0, &props), 1);
  EXPECT_EQ(props.flags, vst::kVstParameterUsesIntegerMinMax | vst::kVstParameterUsesIntStep);
  EXPECT_EQ(props.minInteger, 0);
  EXPECT_EQ(props.maxInteger, 4);
  EXPECT_EQ(props.stepInteger, 1);
  EXPECT_STREQ(props.shortLabel, "Drive");
  EXPECT_EQ(p.VstDispatch(vst::effGetParameterProperties, 2, 0, &props), 0);
  p.SetParameter(1, 0.75f);
  EXPECT_FLOAT_EQ(p.GetParameter(1), 0.75f);
  EXPECT_EQ(p.GetParamDisplay(1), "+3");
  EXPECT_FLOAT_EQ(p.GetParameter(0), 0.0f);  // not armed
  p.SetParameter(0, 0.75f);
  float* one[1] = {in.data()};
  float* out[1] = {left.data()};
  TGuardFault caught;
  EXPECT_FALSE(GuardedCall([&] { p.ProcessReplacing(one, out, 64); }, &caught));
  EXPECT_EQ(caught.code, 0xC0000005u) << "the plug-in's own fault, as a VST 2 one's shows";
  p.Unload();
}

// Edits the plug-in reports (its view's, through the component handler) come to the host by
// the host's index; a hidden or read-only parameter's never reach it.
std::vector<std::pair<int32_t, float>> gAutomated;
vst::VstIntPtr QF_VSTCALL Automated(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32 index,
                                   vst::VstIntPtr, void*, float opt) {
  if (opcode == vst::audioMasterAutomate) gAutomated.emplace_back(index, opt);
  return 0;
}

TEST(Vst3EffectOfOurModule, EditsReachTheHostByItsIndexAndHiddenOnesNotAtAll) {
  TVst3Module module;
  ASSERT_NO_THROW(module.Open(QF_VST3_TEST_MODULE));
  const int fault = module.FindClass("Qf Fault");
  ASSERT_GE(fault, 0);
  const vst3::TTuid cid = module.Classes()[size_t(fault)].cid;
  module.Close();
  std::unique_ptr<TVst3Effect> effect = TVst3Effect::Open(QF_VST3_TEST_MODULE, cid, &Automated);
  gAutomated.clear();
  vst3::IComponentHandler* handler = effect->Instance().Handler();
  handler->performEdit(5, 0.25);  // the drive
  handler->performEdit(4, 0.5);   // the hidden trim
  handler->performEdit(2, 1.0);   // the read-only level
  handler->performEdit(1, 0.0);   // the fault
  EXPECT_EQ(gAutomated, (std::vector<std::pair<int32_t, float>>{{1, 0.25f}, {0, 0.0f}}));
}

// Texts cut to the room a VST 2 buffer gives end on a whole character of the code page.
TEST(Vst3Texts, AreCutOnlyBetweenCharacters) {
  struct TCase {
    unsigned codePage;
    std::string text;
    size_t room;
    std::string fitted;
  };
  const TCase cases[] = {
      {65001, "ab\xC3\xA9", 3, "ab"},                  // é in two bytes
      {65001, "a\xF0\x9F\x98\x80z", 4, "a"},          // a surrogate pair in four bytes
      {65001, "a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
      {932, "a\x82\xA0\x82\xA2", 4, "a\x82\xA0"},     // two-byte kana
      {1252, "abc\xE9", 3, "abc"},
      {1252, "short", 63, "short"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(Vst3FitText(c.text, c.room, c.codePage), c.fitted);
  }
}

#ifdef QF_REAL_VST3_DIR

constexpr int32_t kBlock = 4096;
constexpr int kBlocks = 3;
constexpr double kRate = 44100;

std::vector<float> Signal() {
  std::vector<float> s(size_t(kBlock) * kBlocks);
  uint32_t noise = 777;
  for (size_t i = 0; i < s.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    s[i] = static_cast<float>(0.45 * std::sin(0.0313 * double(i)) +
                              0.1 * (double(noise >> 8) / double(1 << 24) - 0.5));
  }
  return s;
}

struct TNote {
  int block;
  int32_t frame;
  uint8_t bytes[3];
};
const TNote kNotes[] = {{0, 0, {0x90, 60, 100}}, {0, 999, {0x90, 67, 80}},
                        {1, 300, {0x80, 60, 0}}, {2, 1500, {0x90, 72, 127}}};

// Kars excites its strings with the C runtime's rand(): each run starts from a fresh state.
void RestartRandom() {
  using TSrand = void(__cdecl*)(unsigned);
  auto srandOf = reinterpret_cast<TSrand>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "srand")));
  ASSERT_NE(srandOf, nullptr);
  srandOf(1);
}

using TOutputs = std::vector<std::vector<float>>;

// Where the VST 2 wrapper lands for v: the range mapped in single precision.
float Vst2Plain(float v, float lo, float hi) {
  volatile float span = hi - lo;
  volatile float scaled = v * span;
  volatile float plain = scaled + lo;
  return plain;
}
// Where the VST 3 wrapper lands for the same v: mapped in double precision, then rounded.
float Vst3Plain(float v, float lo, float hi) {
  return static_cast<float>(double(v) * (double(hi) - double(lo)) + double(lo));
}

class Vst3Effect : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    host.SetUi(&ui);
    host.SetBlockSize(kBlock);
    host.VstTimeInfo().SetSampleRate(kRate);
    host.VstPlugIns().Add();
    host.VstPlugIns().Add();
    ASSERT_NO_THROW(module.Open(RealVst3Bundle(GetParam()))) << module.LastFault();
    ASSERT_EQ(module.Classes().size(), 1u);
    value = Vst3EntryValue(RealVst3Bundle(GetParam()), module.Classes()[0].cid);
  }
  bool Instrument() const { return std::string(GetParam()) == "Kars"; }
  TVstPlugIn& Vst2() { return host.VstPlugIns()[0]; }
  TVstPlugIn& Vst3() { return host.VstPlugIns()[1]; }
  void OpenBoth() {
    Vst2().SetDLLFileName(RealVst2Of(GetParam()));
    Vst2().SetActive(true);
    Vst3().SetDLLFileName(value);
    Vst3().SetActive(true);
    ASSERT_TRUE(Vst3().Active()) << Vst3().LastFault();
  }

  // For each parameter a value off the round grid on which both wrappers' arithmetic lands on
  // the same float: the two map a value in single and in double precision, and for some values
  // those are a float step apart, which is the wrappers' difference, not the host's.
  std::vector<float> AgreeingValues() {
    TVst3Instance v3(module);
    v3.Open(0, kRate);
    std::vector<vst3::ParamID> ids;
    for (int32_t i = 0; i < v3.ParameterCount(); ++i) {
      const TVst3ParamInfo& p = v3.Parameter(i);
      if (!p.Hidden() && !p.ReadOnly() && !p.ProgramChange()) ids.push_back(p.id);
    }
    std::vector<float> values;
    for (size_t j = 0; j < ids.size(); ++j) {
      const float lo = static_cast<float>(v3.NormalizedToPlain(ids[j], 0));
      const float hi = static_cast<float>(v3.NormalizedToPlain(ids[j], 1));
      float v = static_cast<float>(std::fmod(0.1234567 + 0.2718281 * double(j + 1), 0.97) + 0.01);
      while (Vst2Plain(v, lo, hi) != Vst3Plain(v, lo, hi)) v = std::nextafter(v, 1.0f);
      values.push_back(v);
    }
    return values;
  }

  TOutputs Run(TVstPlugIn& p, const std::vector<float>& values) {
    RestartRandom();
    if (!values.empty()) {
      // Program 0 first: the VST 3 wrapper then holds the plug-in's real values.
      p.SetProgramNr(0);
      for (size_t j = 0; j < values.size(); ++j) p.SetParameter(int32_t(j), values[j]);
    }
    const std::vector<float> signal = Signal();
    TOutputs out(p.numOutputs(), std::vector<float>(signal.size()));
    std::vector<float> in(kBlock);
    std::vector<float*> ins(std::max(p.numInputs(), 1), in.data()), outs(p.numOutputs());
    for (int b = 0; b < kBlocks; ++b) {
      std::memcpy(in.data(), signal.data() + size_t(b) * kBlock, kBlock * sizeof(float));
      for (size_t c = 0; c < out.size(); ++c) outs[c] = out[c].data() + size_t(b) * kBlock;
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
      if (Instrument()) p.ProcessEvents(events);
      p.ProcessReplacing(ins.data(), outs.data(), kBlock);
    }
    return out;
  }

  static void ExpectSame(const TOutputs& a, const TOutputs& b) {
    ASSERT_EQ(a.size(), b.size());
    double energy = 0;
    for (size_t c = 0; c < a.size(); ++c) {
      size_t differ = 0, first = 0;
      for (size_t i = 0; i < a[c].size(); ++i) {
        energy += double(a[c][i]) * a[c][i];
        if (a[c][i] != b[c][i] && differ++ == 0) first = i;
      }
      EXPECT_EQ(differ, 0u) << "output " << c << ", first at frame " << first << ": " << a[c][first]
                            << " vs " << b[c][first];
    }
    EXPECT_GT(energy, 1.0);
  }

  TCapturingUi ui;
  TVstHost host;
  TVst3Module module;
  std::string value;
};

TEST_P(Vst3Effect, AnswersAsItsVst2Build) {
  OpenBoth();
  EXPECT_EQ(Vst3().numInputs(), Vst2().numInputs());
  EXPECT_EQ(Vst3().numOutputs(), Vst2().numOutputs());
  EXPECT_EQ(Vst3().numParams(), Vst2().numParams());
  EXPECT_EQ(Vst3().EffectOptions().Contains(TEffOption::eoIsSynth), Instrument());
  EXPECT_TRUE(Vst3().EffectOptions().Contains(TEffOption::eoProgramChunks));
  EXPECT_TRUE(Vst3().EffectOptions().Contains(TEffOption::eoCanReplacing));
  EXPECT_FALSE(Vst3().EffectOptions().Contains(TEffOption::eoHasEditor));  // built without a UI
  EXPECT_EQ(Vst3().PlugCategory(), Instrument() ? TPlugCategory::kpcSynth : TPlugCategory::kpcEffect);
  EXPECT_EQ(Vst3().ProductString(), module.Classes()[0].name);
  EXPECT_EQ(Vst3().Effect()->uniqueID, TVst3Effect::UniqueIdOf(module.Classes()[0].cid));
  for (int32_t j = 0; j < Vst2().numParams(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(Vst3().GetParamName(j), Vst2().GetParamName(j));
    EXPECT_EQ(Vst3().GetParamLabel(j), Vst2().GetParamLabel(j));
    Vst2().SetParameter(j, Vst3().GetParameter(j));
    EXPECT_EQ(Vst3().GetParamDisplay(j), Vst2().GetParamDisplay(j));
  }
  EXPECT_EQ(Vst3().CanDo("receiveVstMidiEvent"), Instrument() ? 1 : -1);
}

TEST_P(Vst3Effect, GivesItsVst2BuildsSamplesAtDefaultsAndOffTheGrid) {
  OpenBoth();
  ExpectSame(Run(Vst2(), {}), Run(Vst3(), {}));
  Vst2().Unload();
  Vst3().Unload();
  OpenBoth();
  const std::vector<float> values = AgreeingValues();
  ASSERT_EQ(values.size(), size_t(Vst2().numParams()));
  const TOutputs vst2 = Run(Vst2(), values);
  const TOutputs vst3 = Run(Vst3(), values);
  ExpectSame(vst2, vst3);
  // Both hold what they took (a switch its step), as far as a float shows a double.
  for (int32_t j = 0; j < Vst2().numParams(); ++j)
    EXPECT_NEAR(Vst3().GetParameter(j), Vst2().GetParameter(j), 1e-6) << j;
}

// The chunk holds the component's and the controller's state: a fresh item given it writes the
// same chunk and plays the same samples.
TEST_P(Vst3Effect, ItsChunkBringsBothStatesBackByteForByte) {
  OpenBoth();
  const std::vector<float> values = AgreeingValues();
  Run(Vst3(), values);
  std::vector<float> held;
  for (int32_t j = 0; j < Vst3().numParams(); ++j) held.push_back(Vst3().GetParameter(j));
  void* data = nullptr;
  const int32_t size = Vst3().GetChunk(&data, true);
  ASSERT_GT(size, 12);
  const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::vector<uint8_t> component, controller;
  ASSERT_TRUE(TVst3Effect::ReadStateChunk(chunk.data(), chunk.size(), component, controller));
  EXPECT_FALSE(component.empty());
  EXPECT_FALSE(TVst3Effect::ReadStateChunk(chunk.data(), chunk.size() - 1, component, controller));
  Vst3().Unload();
  Vst3().SetActive(true);
  EXPECT_EQ(Vst3().SetChunk(chunk.data(), size, true), 1);
  for (size_t j = 0; j < held.size(); ++j) EXPECT_NEAR(Vst3().GetParameter(int32_t(j)), held[j], 1e-6) << j;
  void* again = nullptr;
  const int32_t againSize = Vst3().GetChunk(&again, true);
  ASSERT_EQ(againSize, size);
  EXPECT_EQ(std::memcmp(again, chunk.data(), size_t(size)), 0);
  Vst2().SetProgramNr(0);
  for (size_t j = 0; j < values.size(); ++j) Vst2().SetParameter(int32_t(j), values[j]);
  ExpectSame(Run(Vst2(), {}), Run(Vst3(), {}));
}

// Values set while the slot waits, before any block, as the generic panel sets them: the chunk
// taken then holds them, and after the stop and start of a job the plug-in plays as its VST 2
// build, which took them at once, and as a fresh item given that chunk.
TEST_P(Vst3Effect, ValuesNotYetProcessedAreInTheChunkAndTakenBeforeTheStart) {
  OpenBoth();
  const std::vector<float> values = AgreeingValues();
  auto setAndRestart = [&](TVstPlugIn& p, bool set) {
    if (set) {
      p.SetProgramNr(0);
      for (size_t j = 0; j < values.size(); ++j) p.SetParameter(int32_t(j), values[j]);
    }
    p.MainsChanged(false);
    p.MainsChanged(true);
  };
  setAndRestart(Vst2(), true);
  Vst3().SetProgramNr(0);
  for (size_t j = 0; j < values.size(); ++j) Vst3().SetParameter(int32_t(j), values[j]);
  void* data = nullptr;
  const int32_t size = Vst3().GetChunk(&data, true);
  ASSERT_GT(size, 12);
  const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  setAndRestart(Vst3(), false);
  const TOutputs vst2 = Run(Vst2(), {});
  ExpectSame(vst2, Run(Vst3(), {}));
  Vst3().Unload();
  Vst3().SetActive(true);
  EXPECT_EQ(Vst3().SetChunk(chunk.data(), size, true), 1);
  setAndRestart(Vst3(), false);
  ExpectSame(vst2, Run(Vst3(), {}));
}

INSTANTIATE_TEST_SUITE_P(Dpf, Vst3Effect,
                         testing::Values("3BandEQ", "3BandSplitter", "PingPongPan", "MVerb", "Kars"));

#endif  // QF_REAL_VST3_DIR

}  // namespace
}  // namespace qf
