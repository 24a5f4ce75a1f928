// A renewed slot meets the next audio as a freshly opened one does: whatever the plug-in
// kept of earlier audio (a delay line, an oscillator's phase, a reverb's tail) is gone, its
// settings are kept. The group renews exactly the slots that were given audio. A DirectX
// plug-in that cannot save its settings keeps its instance and is played quiet instead.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "QfVstTestPlugins.h"
#include "audio/SampleConversion.h"
#include "engine/GroupSettingsRecord.h"
#include "engine/TransformGroup.h"
#include "testplugins/vst/TestPluginQueries.h"
#include "tests/unit/engine/EngineTestUtil.h"
#include "vst/DVstHost.h"

namespace qf::test {
namespace {

using testplugins::CLSID_QfTestDelay;
using testplugins::CLSID_QfTestGain;
using testplugins::CLSID_QfTestSynthDelay;

constexpr int kChunkFloats = 4096 * 2;
// Enough chunks for the delay's first echo to reach the next one.
constexpr int kEarlierChunks = testplugins::kTestDelayFrames / 4096 + 1;

void SetDelayLevel(TTransGraph& slot, float level) {
  testplugins::IQfTestDelay* delay = nullptr;
  ASSERT_EQ(S_OK, slot.Plugin()->QueryInterface(testplugins::IID_IQfTestDelay,
                                                reinterpret_cast<void**>(&delay)));
  delay->SetLevel(level);
  delay->Release();
}

class SlotRenewal : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DXI_DELAY_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() { CallServerExport(QF_DXI_DELAY_DLL, "DllUnregisterServer"); }
  void SetUp() override {
    for (int i = 0; i < 10; ++i) host_.VstPlugIns().Add().SetDisplayName("None");
    groupHost_.VstHost = &host_;
  }

  // One stereo chunk through a started slot.
  static std::vector<float> Run(TTransGraph& slot, std::vector<float> block) {
    slot.Start(0);
    int32_t bytes = static_cast<int32_t>(block.size() * 4);
    EXPECT_EQ(S_OK, slot.ProcessChunk(block.data(), block.data(), bytes));
    slot.Stop();
    return block;
  }

  TVstHost host_;
  TGroupHost groupHost_;
};

TEST_F(SlotRenewal, RenewedSlotProcessesAsAFreshOneOfEveryKind) {
  const struct {
    const char* what;
    std::string name;
    bool instrument;
    int instance;  // 1 or more: VST
  } cases[] = {
      {"DirectX effect with a delay line", ClsidString(CLSID_QfTestDelay), false, -1},
      {"DXi instrument with a delay line", ClsidString(CLSID_QfTestSynthDelay), true, -1},
      {"VST instrument whose phase outlives a resume", QF_VST_PLUGIN_DRONE, true, 1},
#ifdef QF_REAL_VST_DIR
      {"third-party VST reverb", QF_REAL_VST_DIR "/MVerb-vst.dll", false, 1},
#endif
  };
  const auto earlier = Ramp(kChunkFloats, 0.5f);
  const auto next = Ramp(kChunkFloats, 0.125f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto open = [&](int instance) {
      return std::make_unique<TTransGraph>(c.name, "Test", FloatFormat(2, 44100), c.instrument,
                                           instance, &host_);
    };
    // The fresh slot runs on another instance, so both can be open at once.
    auto fresh = open(c.instance < 1 ? -1 : c.instance + 1);
    ASSERT_TRUE(fresh->HasPlugin());
    const auto want = Run(*fresh, next);

    auto played = open(c.instance);
    ASSERT_TRUE(played->HasPlugin());
    EXPECT_FALSE(played->HasProcessed());
    for (int k = 0; k < kEarlierChunks; ++k) Run(*played, earlier);
    EXPECT_TRUE(played->HasProcessed());
    // The fixture's memory shows through a stop and a start (and a VST suspend and resume).
    auto kept = open(c.instance < 1 ? -1 : c.instance + 2);
    for (int k = 0; k < kEarlierChunks; ++k) Run(*kept, earlier);
    EXPECT_NE(Run(*kept, next), want) << "the plug-in keeps nothing of earlier audio";

    ASSERT_TRUE(played->Renew());
    EXPECT_FALSE(played->HasProcessed());
    EXPECT_FALSE(played->Running());
    EXPECT_EQ(played->IsInstrument(), c.instrument);
    EXPECT_EQ(Run(*played, next), want);
  }
}

TEST_F(SlotRenewal, SettingsAndBypassSurviveIt) {
  // The gain filter at 0.5 through its persisted state, the VST gain through its program.
  auto dx = std::make_unique<TTransGraph>(ClsidString(CLSID_QfTestGain), "Gain",
                                          FloatFormat(2, 44100), false, -1, nullptr);
  testplugins::IQfTestGain* gain = nullptr;
  ASSERT_EQ(S_OK, dx->Plugin()->QueryInterface(testplugins::IID_IQfTestGain,
                                               reinterpret_cast<void**>(&gain)));
  gain->SetGain(0.5);
  gain->Release();
  auto vst = std::make_unique<TTransGraph>(QF_VST_PLUGIN_GAIN, "Gain", FloatFormat(2, 44100),
                                           false, 1, &host_);
  vst->VstInstance()->SetParameter(0, 0.125f);
  vst->Bypass = true;
  const auto in = Ramp(kChunkFloats, 0.5f);
  Run(*dx, in);
  ASSERT_TRUE(dx->Renew());
  ASSERT_TRUE(vst->Renew());
  const auto out = Run(*dx, in);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * 0.5f) << i;
  EXPECT_TRUE(vst->Bypass);
  EXPECT_FLOAT_EQ(vst->VstInstance()->GetParameter(0), 0.125f);
  EXPECT_EQ(vst->VstInstance()->ProgramName(), "(Edited)");
}

TEST_F(SlotRenewal, ADirectXPlugInThatCannotSaveItsSettingsKeepsThemAndGoesQuiet) {
  auto open = [](float level) {
    auto slot = std::make_unique<TTransGraph>(ClsidString(CLSID_QfTestDelay), "Delay",
                                              FloatFormat(2, 44100), false, -1, nullptr);
    SetDelayLevel(*slot, level);
    return slot;
  };
  const auto earlier = Ramp(kChunkFloats, 0.5f);
  const auto next = Ramp(kChunkFloats, 0.125f);
  auto slot = open(0.75f);
  for (int k = 0; k < kEarlierChunks; ++k) Run(*slot, earlier);
  IBaseFilter* before = slot->Plugin();
  ASSERT_TRUE(slot->Renew());
  EXPECT_EQ(slot->Plugin(), before) << "a new instance has lost the level";
  EXPECT_FALSE(slot->HasProcessed());
  EXPECT_FALSE(slot->Running());
  // The tail is gone and the level stays: the next audio comes out as from a fresh 0.75.
  auto fresh = open(0.75f);
  auto other = open(0.5f);
  std::vector<float> want, got, half;
  for (int k = 0; k < kEarlierChunks; ++k) {
    want = Run(*fresh, next);
    got = Run(*slot, next);
    half = Run(*other, next);
  }
  EXPECT_TRUE(got == want);
  EXPECT_TRUE(half != want) << "the level makes no difference";
}

TEST_F(SlotRenewal, GroupRenewsThePlayedSlotsAndNamesOneThatCannotOpenAgain) {
  TTransGraphGroup group(0, false, &groupHost_);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.AssignSlot(ClsidString(CLSID_QfTestGain), "Gain", -1, 0);
  group.AssignSlot(QF_VST_PLUGIN_DRONE, "Drone", 2, 1);
  group.AssignSlot(ClsidString(CLSID_QfTestGain), "Bypassed", -1, 2);
  group.AssignSlot(ClsidString(CLSID_QfTestDelay), "Delay", -1, 3);
  ASSERT_EQ(group.CountActive(), 4);
  std::vector<float> block = Ramp(kChunkFloats, 0.5f);
  group.SetSlotBypass(2, true);  // bypassed: never given audio
  group.Start(0, true, 0);
  int32_t bytes = kChunkFloats * 4;
  group.ProcessBlock(block.data(), bytes);
  group.Stop();
  const TTransGraph* slots[4] = {group.Slot(0), group.Slot(1), group.Slot(2), group.Slot(3)};
  // Held, so that a new filter cannot take an old one's address.
  IBaseFilter* filters[3] = {group.Slot(0)->Plugin(), group.Slot(2)->Plugin(),
                             group.Slot(3)->Plugin()};
  for (IBaseFilter* f : filters) f->AddRef();
  auto resumes = [&] {
    return group.Slot(1)->VstInstance()->VstDispatch(vst::effVendorSpecific, testvst::kQueryCount,
                                                     vst::effMainsChanged);
  };
  const auto resumedBefore = resumes();

  std::vector<std::string> lost;
  EXPECT_TRUE(group.RenewPlayedSlots(lost));
  EXPECT_TRUE(lost.empty());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(group.Slot(i), slots[i]) << "the slot object stays";
  EXPECT_NE(group.Slot(0)->Plugin(), filters[0]);
  EXPECT_LT(resumes(), resumedBefore) << "the drone is not a new instance";
  EXPECT_EQ(group.Slot(2)->Plugin(), filters[1]);
  EXPECT_EQ(group.Slot(3)->Plugin(), filters[2]);
  for (IBaseFilter* f : filters) f->Release();
  EXPECT_TRUE(group.Slot(2)->Bypass);
  EXPECT_FALSE(group.Running());

  // A running group is renewed stopped and runs again; a plug-in gone from the registry
  // leaves its slot empty and is named.
  group.Start(0, true, 0);
  bytes = kChunkFloats * 4;
  group.ProcessBlock(block.data(), bytes);
  TStateRecord gainState;
  group.Slot(0)->GetState(gainState);
  ASSERT_FALSE(gainState.empty());
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"));
  EXPECT_FALSE(group.RenewPlayedSlots(lost));
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  EXPECT_EQ(lost, std::vector<std::string>{"Gain"});
  EXPECT_EQ(group.Slot(0), nullptr);
  EXPECT_EQ(group.PluginName(0), "");
  EXPECT_EQ(group.DisplayName(0), "None");
  EXPECT_EQ(group.CountActive(), 3);
  EXPECT_TRUE(group.Running());
  EXPECT_TRUE(group.Slot(1)->Running());
  // The lost slot is saved as it was, for when its plug-in opens again.
  std::vector<uint8_t> record;
  group.SaveSettings(record);
  TGroupSettings saved;
  ASSERT_EQ(DecodeGroupSettings(record.data(), record.size(), saved), TGroupSettingsResult::Ok);
  EXPECT_EQ(saved.Slots[0].Kind, ClsidString(CLSID_QfTestGain));
  EXPECT_EQ(saved.Slots[0].DisplayName, "Gain");
  EXPECT_TRUE(saved.Slots[0].State == gainState);
}

}  // namespace
}  // namespace qf::test
