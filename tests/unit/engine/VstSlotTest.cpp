// VST slots against real VST 2 test plug-ins: channel mapping, output mixing, instruments,
// state, and the group's instance numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

#include "QfVstTestPlugins.h"
#include "audio/SampleConversion.h"
#include "engine/GroupSettingsRecord.h"
#include "engine/TransformGroup.h"
#include "tests/unit/engine/EngineTestUtil.h"
#include "vst/DVstHost.h"

namespace qf::test {
namespace {

class VstSlot : public ::testing::Test {
protected:
  void SetUp() override {
    for (int i = 0; i < 10; ++i) host_.VstPlugIns().Add().SetDisplayName("None");
    groupHost_.VstHost = &host_;
  }

  std::unique_ptr<TTransGraph> Open(const char* dll, int channels, int instance = 1,
                                    bool instrument = false) {
    return std::make_unique<TTransGraph>(dll, "Test", FloatFormat(channels, 44100), instrument,
                                         instance, &host_);
  }

  // Runs one chunk through a started slot and returns the output floats.
  static std::vector<float> Run(TTransGraph& slot, std::vector<float> block) {
    slot.Start(0);
    int32_t bytes = static_cast<int32_t>(block.size() * 4);
    EXPECT_EQ(S_OK, slot.ProcessChunk(block.data(), block.data(), bytes));
    EXPECT_EQ(bytes, static_cast<int32_t>(block.size() * 4));
    return block;
  }

  TVstHost host_;
  TGroupHost groupHost_;
};

TEST_F(VstSlot, OneInOneOutInAStereoSlotMixesDownAndDuplicates) {
  auto slot = Open(QF_VST_PLUGIN_MONO, 2);  // inverts; accumulating process only
  ASSERT_TRUE(slot->HasPlugin());
  EXPECT_EQ(slot->VstInputCount(), 1);
  const auto out = Run(*slot, {0.5f, 0.25f, -1.0f, 0.0f});
  EXPECT_EQ(out, (std::vector<float>{-0.375f, -0.375f, 0.5f, 0.5f}));
}

TEST_F(VstSlot, AccumulatingPluginStartsEveryChunkFromSilence) {
  // Its process adds to the output buffers: nothing of one chunk may reach the next.
  for (int channels : {1, 2}) {
    auto slot = Open(QF_VST_PLUGIN_MONO, channels, channels);
    ASSERT_TRUE(slot->HasPlugin());
    Run(*slot, std::vector<float>(4096 * channels, 0.5f));
    const auto out = Run(*slot, std::vector<float>(4096 * channels, 0.25f));
    ASSERT_EQ(out, std::vector<float>(4096 * channels, -0.25f)) << channels << " channels";
  }
}

TEST_F(VstSlot, TwoOutputPluginWithoutReplacingStartsEveryChunkFromSilence) {
  // Its process adds to both output buffers; the slot clears them before each call, also
  // where it averages them (mono) and where it interleaves them (stereo). 4093 frames: four at
  // a time, then one alone.
  constexpr size_t kFrames = 4093;
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    auto slot = Open(QF_VST_PLUGIN_GAINADD, channels, channels);
    ASSERT_TRUE(slot->HasPlugin());
    TVstPlugIn& vst = *slot->VstInstance();
    ASSERT_FALSE(vst.EffectOptions().Contains(TEffOption::eoCanReplacing));
    ASSERT_EQ(vst.numOutputs(), 2);
    vst.SetParameter(0, 0.75f);  // gain 1.5
    Run(*slot, std::vector<float>(kFrames * channels, 0.5f));
    Run(*slot, std::vector<float>(kFrames * channels, -0.125f));
    const auto out = Run(*slot, std::vector<float>(kFrames * channels, 0.25f));
    ASSERT_EQ(out, std::vector<float>(kFrames * channels, 0.375f));
  }
}

TEST_F(VstSlot, TwoOutputsInAMonoSlotAreAveraged) {
  auto slot = Open(QF_VST_PLUGIN_GAIN, 1);
  ASSERT_TRUE(slot->HasPlugin());
  const double g = 2.0 * slot->VstInstance()->GetParameter(0);
  const auto out = Run(*slot, {0.5f, -0.25f});
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(0.5 * g));
  EXPECT_FLOAT_EQ(out[1], static_cast<float>(-0.25 * g));
}

uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

float FromBits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

// Edges of 0.5 x (a + b) in double rounded to float: sums beyond the float range, halves in
// the subnormal range, sides too far apart to add exactly, cancelling sides, not-a-number.
const std::vector<std::pair<float, float>> kAverageEdges = {
    {0.5f, 0.25f},
    {3.0e38f, 3.0e38f},
    {FromBits(0x7F7FFFFF), FromBits(0x7F7FFFFF)},
    {-3.4e38f, -1.0e38f},
    {FromBits(0x00000003), 0.0f},
    {FromBits(0x00800001), FromBits(0x00000001)},
    {FromBits(0x01800001), FromBits(0x01000000)},
    {1.0f, FromBits(0x30000001)},
    {1.0f, -FromBits(0x2F800000)},
    {0.375f, -0.375f},
    {FromBits(0x7FC01234), 1.0f},
    {1.0e-12f, -3.0e-13f},
};

// A whole chunk, so the mapping's vector paths see every edge at every position of four.
TEST_F(VstSlot, AveragesKeepTheBitsOfTheDoubleRuleOverAWholeChunk) {
  const size_t n = 4096;
  auto average = [](float a, float b) { return static_cast<float>(0.5 * (double(a) + double(b))); };

  // Input mix-down into the inverting mono plug-in, whose result goes to both sides.
  auto stereo = Open(QF_VST_PLUGIN_MONO, 2);
  ASSERT_TRUE(stereo->HasPlugin());
  std::vector<float> block(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const auto& e = kAverageEdges[(i * 5) % kAverageEdges.size()];
    block[2 * i] = e.first;
    block[2 * i + 1] = e.second;
  }
  const auto mixed = Run(*stereo, block);
  for (size_t i = 0; i < n; ++i) {
    const auto& e = kAverageEdges[(i * 5) % kAverageEdges.size()];
    const float want = 0.0f + -average(e.first, e.second);
    ASSERT_EQ(Bits(mixed[2 * i]), Bits(want)) << "frame " << i << ": " << e.first << ", " << e.second;
    ASSERT_EQ(Bits(mixed[2 * i + 1]), Bits(want)) << "frame " << i;
  }

  // Output mix-down of the gain plug-in's two outputs in a mono slot.
  auto mono = Open(QF_VST_PLUGIN_GAIN, 1, 2);
  ASSERT_TRUE(mono->HasPlugin());
  const float g = 2 * mono->VstInstance()->GetParameter(0);
  std::vector<float> samples(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& e = kAverageEdges[(i * 3) % kAverageEdges.size()];
    samples[i] = (i & 1) ? e.second : e.first;
  }
  const auto out = Run(*mono, samples);
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(Bits(out[i]), Bits(average(samples[i] * g, samples[i] * g))) << "frame " << i;
}

// Lengths whose last frames fall to the narrower loops, with edges on either side of each seam
// and sums beyond the float range.
TEST_F(VstSlot, MixDownOfAChunkOfAnyLengthKeepsTheBitsOfTheDoubleRule) {
  auto average = [](float a, float b) { return static_cast<float>(0.5 * (double(a) + double(b))); };
  auto mono = Open(QF_VST_PLUGIN_GAIN, 1);
  ASSERT_TRUE(mono->HasPlugin());
  const float g = 2 * mono->VstInstance()->GetParameter(0);
  for (size_t n : {size_t(13), size_t(4093)}) {
    std::vector<float> samples(n);
    for (size_t i = 0; i < n; ++i) samples[i] = 0.001f * float(i % 97) - 0.04f;
    const size_t edges[] = {1, n - 6, n - 3, n - 1};
    for (size_t k = 0; k < 4; ++k) samples[edges[k]] = kAverageEdges[1 + k].first;
    const auto out = Run(*mono, samples);
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(Bits(out[i]), Bits(average(samples[i] * g, samples[i] * g))) << n << " frames, frame " << i;
  }
}

TEST_F(VstSlot, FourOutputInstrumentFollowsItsPinProperties) {
  // A note-on of velocity 127 makes output c the constant (c + 1) / 4; the pins carry a
  // speaker arrangement, so outputs 2 and 3 go to the left and right at full gain.
  auto slot = Open(QF_VST_PLUGIN_SYNTH, 2, 1, true);
  ASSERT_TRUE(slot->HasPlugin());
  ASSERT_TRUE(slot->IsInstrument());
  EXPECT_EQ(slot->VstOutputCount(), 4);
  slot->AddInstrumentEvent(0x7F3C90);
  EXPECT_EQ(slot->PendingVstEvents(), 1);
  const auto out = Run(*slot, std::vector<float>(2 * 64, 0.0f));
  EXPECT_EQ(slot->PendingVstEvents(), 0);
  EXPECT_FLOAT_EQ(out[0], 0.25f + 0.75f);
  EXPECT_FLOAT_EQ(out[1], 0.5f + 1.0f);

  // In a mono slot every output adds at full gain.
  auto mono = Open(QF_VST_PLUGIN_SYNTH, 1, 2, true);
  mono->AddInstrumentEvent(0x7F3C90);
  EXPECT_FLOAT_EQ(Run(*mono, std::vector<float>(8, 0.0f))[3], 2.5f);
}

TEST_F(VstSlot, OutputsWithoutSpeakerArrangementGoToBothSidesAtHalfGain) {
  auto slot = Open(QFVST_ENGINE_QUADOUT_DLL, 2);
  ASSERT_TRUE(slot->HasPlugin());
  const auto out = Run(*slot, {0.5f, 0.25f});
  EXPECT_FLOAT_EQ(out[0], 0.5f + 0.5f * 0.5f + 0.5f * 0.25f);
  EXPECT_FLOAT_EQ(out[1], 0.25f + 0.5f * 0.5f + 0.5f * 0.25f);
}

TEST_F(VstSlot, PluginWithoutOutputsPassesAudioThrough) {
  auto slot = Open(QFVST_ENGINE_NOOUTPUTS_DLL, 2);
  ASSERT_TRUE(slot->HasPlugin());
  EXPECT_EQ(slot->VstOutputCount(), 0);
  const std::vector<float> in = {0.5f, 0.25f, -0.125f, 1.0f};
  EXPECT_EQ(Run(*slot, in), in);
}

TEST_F(VstSlot, BypassLeavesTheChunkUnchanged) {
  auto slot = Open(QF_VST_PLUGIN_MONO, 1);
  slot->Bypass = true;
  const std::vector<float> in = {0.5f, 0.25f};
  EXPECT_EQ(Run(*slot, in), in);
}

TEST_F(VstSlot, ApplyStateLoadsProgram0AndNamesItEdited) {
  auto first = Open(QF_VST_PLUGIN_GAIN, 2, 1);
  ASSERT_TRUE(first->HasPlugin());
  first->VstInstance()->SetParameter(0, 0.125f);
  TStateRecord state;
  first->GetState(state);
  ASSERT_FALSE(state.empty());

  auto second = Open(QF_VST_PLUGIN_GAIN, 2, 2);
  second->VstInstance()->SetProgramNr(1);
  second->SetState(&state);
  EXPECT_EQ(second->VstInstance()->ProgramNr(), 0);
  EXPECT_EQ(second->VstInstance()->ProgramName(), "(Edited)");
  EXPECT_FLOAT_EQ(second->VstInstance()->GetParameter(0), 0.125f);
}

TEST_F(VstSlot, DllThatIsNotAPluginLeavesTheSlotEmpty) {
  auto slot = Open(QF_VST_PLUGIN_BADMAGIC, 2, 3);
  EXPECT_FALSE(slot->HasPlugin());
  EXPECT_EQ(slot->VstInstanceNumber(), -1);
  EXPECT_EQ(slot->ClassIdString(), "");
  EXPECT_EQ(host_.VstPlugIns()[3].DLLFileName(), "");
}

TEST_F(VstSlot, ClosingTheSlotUnloadsItsInstance) {
  {
    auto slot = Open(QF_VST_PLUGIN_GAIN, 2, 4);
    ASSERT_TRUE(host_.VstPlugIns()[4].Active());
  }
  EXPECT_EQ(host_.VstPlugIns()[4].Effect(), nullptr);
  EXPECT_EQ(host_.VstPlugIns()[4].DLLFileName(), "");
}

TEST_F(VstSlot, SettingsSavedFromTrack1Slot2OpenInInstance7OnTrack2) {
  TTransGraphGroup track1(0, false, &groupHost_);
  track1.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  track1.AssignSlot(QF_VST_PLUGIN_GAIN, "QF Gain", 3, 2);
  ASSERT_NE(track1.Slot(2), nullptr);
  track1.Slot(2)->VstInstance()->SetParameter(0, 0.375f);
  std::vector<uint8_t> record;
  track1.SaveSettings(record);
  TGroupSettings decoded;
  ASSERT_EQ(DecodeGroupSettings(record.data(), record.size(), decoded), TGroupSettingsResult::Ok);
  EXPECT_EQ(decoded.Slots[2].Kind, "VST");  // no path in the record

  groupHost_.FindVstPath = [](bool instrument, const std::string& name, std::string& path) {
    if (instrument || name != "QF Gain") return false;
    path = QF_VST_PLUGIN_GAIN;
    return true;
  };
  TTransGraphGroup track2(1, false, &groupHost_);
  track2.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  track2.LoadSettings(record.data(), record.size(), false);
  ASSERT_NE(track2.Slot(2), nullptr);
  EXPECT_EQ(track2.PluginId(2), 7);
  EXPECT_EQ(track2.Slot(2)->VstInstance(), &host_.VstPlugIns()[7]);
  EXPECT_FLOAT_EQ(host_.VstPlugIns()[7].GetParameter(0), 0.375f);
  EXPECT_EQ(track2.PluginName(2), QF_VST_PLUGIN_GAIN);
}

// A "VSTi" kind is looked up in the instrument list by its display name and opens in the
// instance of the loading group's slot; only a synth group's slot 0 plays it as an instrument.
TEST_F(VstSlot, VstiEntriesOpenFromTheInstrumentList) {
  TGroupSettings s;
  s.Slots[0] = {"VSTi", "QF Synth", false, {}};
  s.Slots[2] = {"VSTi", "QF Synth", true, {}};
  s.Slots[3] = {"VSTi", "Gone", false, {}};
  const auto record = EncodeGroupSettings(s);
  std::vector<std::string> asked;
  groupHost_.FindVstPath = [&](bool instrument, const std::string& name, std::string& path) {
    asked.push_back((instrument ? "VSTi:" : "VST:") + name);
    if (!instrument || name != "QF Synth") return false;
    path = QF_VST_PLUGIN_SYNTH;
    return true;
  };
  TTransGraphGroup group(1, true, &groupHost_);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.LoadSettings(record.data(), record.size(), false);
  EXPECT_EQ(asked, (std::vector<std::string>{"VSTi:QF Synth", "VSTi:QF Synth", "VSTi:Gone"}));

  struct {
    int slot, instance;
    bool instrument;
  } opened[] = {{0, 5, true}, {2, 7, false}};
  for (const auto& o : opened) {
    ASSERT_NE(group.Slot(o.slot), nullptr) << o.slot;
    EXPECT_EQ(group.PluginId(o.slot), o.instance);
    EXPECT_EQ(group.PluginName(o.slot), QF_VST_PLUGIN_SYNTH);
    EXPECT_EQ(group.DisplayName(o.slot), "QF Synth");
    EXPECT_EQ(group.Slot(o.slot)->VstInstance(), &host_.VstPlugIns()[o.instance]);
    EXPECT_TRUE(host_.VstPlugIns()[o.instance].Active());
    EXPECT_EQ(group.Slot(o.slot)->IsInstrument(), o.instrument) << o.slot;
  }
  EXPECT_TRUE(group.GetSlotBypass(2));
  EXPECT_EQ(group.Slot(3), nullptr);
  EXPECT_EQ(group.PluginName(3), "");
  EXPECT_EQ(group.DisplayName(3), "None");

  // Saved again, the instrument stays "VSTi"; the one played as an effect is now "VST"; the
  // one not found keeps its entry for when it is listed again.
  std::vector<uint8_t> again;
  group.SaveSettings(again);
  TGroupSettings back;
  ASSERT_EQ(DecodeGroupSettings(again.data(), again.size(), back), TGroupSettingsResult::Ok);
  EXPECT_EQ(back.Slots[0].Kind, "VSTi");
  EXPECT_EQ(back.Slots[2].Kind, "VST");
  EXPECT_EQ(back.Slots[3].Kind, "VSTi");
  EXPECT_EQ(back.Slots[3].DisplayName, "Gone");
}

TEST_F(VstSlot, SynthGroupHandsDueEventsToAVstInstrument) {
  TTransGraphGroup synth(66, true, &groupHost_);
  synth.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  synth.AssignSlot(QF_VST_PLUGIN_SYNTH, "QF Synth", 4 * 66 + 1, 0);
  // Instance 265 does not exist in a host of ten: the slot stays empty.
  EXPECT_EQ(synth.Slot(0), nullptr);

  TTransGraphGroup small(1, true, &groupHost_);
  small.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  small.AssignSlot(QF_VST_PLUGIN_SYNTH, "QF Synth", 5, 0);
  ASSERT_NE(small.Slot(0), nullptr);
  ASSERT_TRUE(small.Slot(0)->IsInstrument());
  small.Start(0, true, 0);
  small.RingA()->Post(3, 0x7F3C90);  // due in the second 128-frame sub-block
  std::vector<float> block(8192);
  int32_t bytes = 32768;
  EXPECT_EQ(S_OK, small.ProcessSynthBlock(block.data(), bytes));
  EXPECT_NEAR(block[0], 0.0, 1e-9);
  EXPECT_NEAR(block[2 * 128], 1.0, 1e-6);
  EXPECT_NEAR(block[2 * 128 + 1], 1.5, 1e-6);
}

}  // namespace
}  // namespace qf::test
