// The real Kars as a VST 3 instrument in a synth group, its notes posted to the group's event
// ring as the program's MIDI path takes them: the same samples as its VST 2 build's.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/SampleConversion.h"
#include "engine/TransformGroup.h"
#include "tests/unit/vst/Vst3TestSupport.h"
#include "vst/DVst3Module.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Entry.h"

namespace qf::test {
namespace {

#ifdef QF_REAL_VST3_DIR

// Kars excites its strings with the C runtime's rand(): each run starts from a fresh state.
void RestartRandom() {
  using TSrand = void(__cdecl*)(unsigned);
  auto srandOf = reinterpret_cast<TSrand>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "srand")));
  ASSERT_NE(srandOf, nullptr);
  srandOf(1);
}

// Notes (time in ms, packed message) over four blocks of 4096 stereo frames at 44.1 kHz.
struct TPosted {
  int32_t time, message;
};
const TPosted kPosted[] = {{0, 0x643C90},  {40, 0x504090},  {120, 0x403C80},
                           {150, 0x7F4390}, {260, 0x404380}, {300, 0x6E3090}};

std::vector<float> Play(const std::string& plugin) {
  TVstHost host;
  for (int i = 0; i < 10; ++i) host.VstPlugIns().Add().SetDisplayName("None");
  TGroupHost groupHost;
  groupHost.VstHost = &host;
  TTransGraphGroup synth(1, true, &groupHost);
  synth.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  synth.AssignSlot(plugin, "Kars", 5, 0);
  EXPECT_NE(synth.Slot(0), nullptr) << plugin;
  if (!synth.Slot(0)) return {};
  EXPECT_TRUE(synth.Slot(0)->IsInstrument());
  RestartRandom();
  synth.Start(0, true, 0);
  for (const TPosted& p : kPosted) EXPECT_TRUE(synth.RingA()->Post(p.time, p.message));
  std::vector<float> out;
  for (int b = 0; b < 4; ++b) {
    std::vector<float> block(8192);
    int32_t bytes = 32768;
    EXPECT_EQ(S_OK, synth.ProcessSynthBlock(block.data(), bytes));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(Vst3SynthSlot, KarsPlaysItsVst2BuildsSamplesFromTheEventRing) {
  TVst3Module module;
  module.Open(RealVst3Bundle("Kars"));
  const std::string value = Vst3EntryValue(RealVst3Bundle("Kars"), module.Classes().at(0).cid);
  module.Close();
  const std::vector<float> vst2 = Play(RealVst2Of("Kars"));
  const std::vector<float> vst3 = Play(value);
  ASSERT_EQ(vst3.size(), vst2.size());
  size_t differ = 0, first = 0;
  double energy = 0;
  for (size_t i = 0; i < vst2.size(); ++i) {
    energy += double(vst2[i]) * vst2[i];
    if (std::memcmp(&vst2[i], &vst3[i], 4) != 0 && differ++ == 0) first = i;
  }
  EXPECT_EQ(differ, 0u) << "first at " << first << ": " << vst2[first] << " vs " << vst3[first];
  EXPECT_GT(energy, 1.0);  // the notes were heard
}

#endif  // QF_REAL_VST3_DIR

}  // namespace
}  // namespace qf::test
