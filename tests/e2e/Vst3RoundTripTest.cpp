// A chain of the real VST 3 bundles built in the plug-in window as a user does: each module
// added through the file dialog into its slot, the generic panel's bars moved off the round
// values, the group saved through its dialog and Process pressed. The next runs take it back
// from the group file and from the last group, one slot in a helper, and must give the same
// bytes and write the group back unchanged; the VST 2 builds at the same values give them too.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/Vst3Support.h"
#include "tests/e2e/WindowDriver.h"
#include "vst/DVst3Instance.h"
#include "vst/DVst3Module.h"
#include "vst/Vst3Entry.h"

namespace qf::e2e {
namespace {

constexpr DWORD kStepMs = 20000;
constexpr const char* kChain[] = {"3BandEQ", "PingPongPan", "MVerb", "3BandSplitter"};
constexpr size_t kHelped = 1;  // the slot whose plug-in runs in a helper when restored

std::string Module(const std::string& name) {
  return Bundle(name) + "\\Contents\\" + (Is64Bit() ? "x86_64-win" : "x86-win") + "\\" + name +
         ".vst3";
}

// What the test knows of one plug-in before the window shows it: its class's name and list
// value, and the range and default of each parameter of its generic panel, in the panel's order.
struct TPlugin {
  std::string name, className, listValue;
  struct TRange {
    float lo, hi;
    double defaultNormalized;
  };
  std::vector<TRange> ranges;
  std::vector<int> positions;  // where the bars were moved
  std::vector<float> values;   // what that sets
};

TPlugin Ask(const std::string& name) {
  TPlugin p{name, "", "", {}, {}, {}};
  TVst3Module module;
  module.Open(Module(name));
  p.className = module.Classes().at(0).name;
  p.listValue = Vst3EntryValue(Module(name), module.Classes().at(0).cid);
  TVst3Instance v3(module);
  v3.Open(0, 44100);
  for (int32_t i = 0; i < v3.ParameterCount(); ++i) {
    const TVst3ParamInfo& info = v3.Parameter(i);
    if (info.Hidden() || info.ReadOnly() || info.ProgramChange()) continue;
    p.ranges.push_back({static_cast<float>(v3.NormalizedToPlain(info.id, 0)),
                        static_cast<float>(v3.NormalizedToPlain(info.id, 1)),
                        info.defaultNormalized});
  }
  return p;
}

// A bar position off the round values for parameter j. The two wrappers map the panel's float
// to the range in single and in double precision, and for some positions land a float step
// apart; a value equal to the advertised default is skipped by the VST 3 wrapper, which holds
// the advertised default even where the plug-in starts elsewhere. Neither is ours to match, so
// the positions are ones where both formats must give the same samples.
int AgreedPosition(int top, size_t j, const TPlugin::TRange& r) {
  const int seed = int((37 + 53 * j) % size_t(top - 2)) | 1;
  for (int i = 0; i < top; ++i) {
    const int pos = 1 + (seed - 1 + 2 * i) % (top - 1);
    const float v = float(pos) / float(top);
    if (Vst2Plain(v, r.lo, r.hi) == Vst3Plain(v, r.lo, r.hi) &&
        std::fabs(double(v) - r.defaultNormalized) > 1e-6)
      return pos;
  }
  return -1;
}

struct TOutputs {
  Bytes wave, overview, lastGroup;
};

class Vst3RoundTrip : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& value : chosen_) SetHelperChoice(value, false);
  }

  static void Prepare(const TJobFolder& job) {
    const std::string helper = ThisAppFolder() + HelperName(Is64Bit());
    EXPECT_TRUE(CopyFileA(helper.c_str(), job.Path(HelperName(Is64Bit())).c_str(), FALSE));
    job.WriteBytes("IN.WAV", MakeWave(Signal(40000, 7)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  }

  // A button of the plug-in window that opens a file dialog, the path typed into it.
  static void ThroughDialog(TQuillfoldRun& run, const THostWindowControls& host,
                            const std::string& button, const std::string& caption,
                            const std::string& path) {
    ASSERT_TRUE(run.ClickButton(host.form, button)) << button;
    HWND d = WaitTopWindow(run, caption, kStepMs);
    ASSERT_NE(d, nullptr) << caption << " " << run.BoxTexts();
    ASSERT_TRUE(ConfirmFileDialog(d, path)) << path;
    WaitSettled(host.form);
  }

  static void ExpectChainShown(const THostWindowControls& host, const std::vector<TPlugin>& chain) {
    EXPECT_TRUE(WaitUntil([&] {
      for (size_t k = 0; k < chain.size(); ++k)
        if (ComboText(host.slotCombo[k]) != "< VST > " + chain[k].className) return false;
      return true;
    }, kStepMs)) << ComboText(host.slotCombo[0]) << " | " << ComboText(host.slotCombo[1]) << " | "
                 << ComboText(host.slotCombo[2]);
  }

  // A slot's panel shown again: its bars where the user left them, which a controller that
  // answers what it held before is wrong about.
  static void ExpectPanelShows(const THostWindowControls& host, int slot, const TPlugin& p) {
    const std::vector<HWND> before = TrackBars(host.pageControl);
    Click(host.editRadio[slot]);
    const std::vector<HWND> bars = ShownPanelBars(host, before, kStepMs);
    ASSERT_EQ(bars.size(), p.positions.size()) << p.name;
    for (size_t j = 0; j < bars.size(); ++j)
      EXPECT_EQ(int(SendMessageA(bars[j], TBM_GETPOS, 0, 0)), p.positions[j]) << p.name << " " << j;
  }

  static TOutputs Process(TQuillfoldRun& run, HWND main, const TJobFolder& job) {
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
    EXPECT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(90000)) << run.BoxTexts();
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    return {job.ReadBytes("OUT.WAV").value_or(Bytes{}), job.ReadBytes("OUT.ovu").value_or(Bytes{}),
            job.ReadBytes(kLastGroup).value_or(Bytes{})};
  }

  std::vector<std::string> chosen_;
};

TEST_F(Vst3RoundTrip, AChainBuiltInTheWindowComesBackAndGivesItsVst2BuildsBytes) {
  std::vector<TPlugin> chain;
  for (const char* name : kChain) chain.push_back(Ask(name));

  TJobFolder built;
  Prepare(built);
  TOutputs first;
  {
    SCOPED_TRACE("built in the window");
    TQuillfoldRun run(built);
    HWND main = run.WaitMainWindowReady();
    THostWindowControls host;
    ASSERT_TRUE(main && FindHostControls(run, host)) << run.BoxTexts();
    for (size_t k = 0; k < chain.size(); ++k) {
      TPlugin& p = chain[k];
      SCOPED_TRACE(p.name);
      const std::vector<HWND> before = TrackBars(host.pageControl);
      ASSERT_TRUE(AddVstThroughDialog(run, host.slotCombo[k], Module(p.name), kStepMs))
          << run.BoxTexts();
      ASSERT_TRUE(WaitUntil([&] { return ComboText(host.slotCombo[k]) == "< VST > " + p.className; },
                            kStepMs))
          << ComboText(host.slotCombo[k]) << run.BoxTexts();
      const std::vector<HWND> bars = ShownPanelBars(host, before, kStepMs);
      WaitSettled(host.form);
      ASSERT_EQ(bars.size(), p.ranges.size());
      for (size_t j = 0; j < bars.size(); ++j) {
        const int top = int(SendMessageA(bars[j], TBM_GETRANGEMAX, 0, 0));
        const int pos = AgreedPosition(top, j, p.ranges[j]);
        ASSERT_GT(pos, 0) << "parameter " << j;
        MoveTrackBar(bars[j], pos);
        p.positions.push_back(pos);
        p.values.push_back(float(pos) / float(top));
      }
      WaitSettled(host.form);
    }
    ExpectPanelShows(host, 0, chain[0]);
    ThroughDialog(run, host, "Save Group", "Save TransGroup Settings As...", built.Path("chain.tgs"));
    ASSERT_TRUE(WaitUntil([&] { return built.Exists("chain.tgs"); }, kStepMs));
    SaveScreenshot(host.form, std::string("vst3-roundtrip-") + ArchName(Is64Bit()));
    first = Process(run, main, built);
  }
  const Bytes group = built.ReadBytes("chain.tgs").value_or(Bytes{});
  const Bytes list = built.ReadBytes("VSTPluginList.ini").value_or(Bytes{});
  ASSERT_GT(first.wave.size(), 44u);
  EXPECT_FALSE(first.wave == MakeWave(Signal(40000, 7))) << "the chain left the input as it was";
  EXPECT_TRUE(first.lastGroup == group) << "sizes " << first.lastGroup.size() << ", " << group.size();
  {
    // Each slot as the user built it, its state the plug-in's own, not the hand-made record.
    const auto read = ReadGroupFile(group);
    ASSERT_TRUE(read.has_value());
    for (size_t k = 0; k < chain.size(); ++k) {
      EXPECT_EQ(read->Slots[k].Kind, "VST");
      EXPECT_EQ(read->Slots[k].DisplayName, chain[k].className);
      EXPECT_FALSE(read->Slots[k].State.empty());
    }
    std::string expectedList;
    for (const TPlugin& p : chain) expectedList += p.className + "=" + p.listValue + "\r\n";
    EXPECT_EQ(std::string(list.begin(), list.end()), expectedList);
  }

  {
    SCOPED_TRACE("the group file, saved again");
    TJobFolder job;
    Prepare(job);
    job.WriteBytes("VSTPluginList.ini", list);
    job.WriteBytes("chain.tgs", group);
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    THostWindowControls host;
    ASSERT_TRUE(main && FindHostControls(run, host)) << run.BoxTexts();
    ThroughDialog(run, host, "Load Group", "Load TransGroup Settings As...", job.Path("chain.tgs"));
    ExpectChainShown(host, chain);
    ExpectPanelShows(host, 2, chain[2]);
    ThroughDialog(run, host, "Save Group", "Save TransGroup Settings As...", job.Path("again.tgs"));
    ASSERT_TRUE(WaitUntil([&] { return job.Exists("again.tgs"); }, kStepMs));
    const TOutputs loaded = Process(run, main, job);
    EXPECT_TRUE(loaded.wave == first.wave);
    EXPECT_TRUE(loaded.overview == first.overview);
    EXPECT_TRUE(job.ReadBytes("again.tgs").value_or(Bytes{}) == group);
    EXPECT_TRUE(loaded.lastGroup == group);
  }

  {
    // The last group of the first run, one slot in a helper by the user's choice.
    SCOPED_TRACE("the last group, one slot in a helper");
    SetHelperChoice(chain[kHelped].listValue, true);
    chosen_.push_back(chain[kHelped].listValue);
    TQuillfoldRun run(built);
    HWND main = run.WaitMainWindowReady();
    THostWindowControls host;
    ASSERT_TRUE(main && FindHostControls(run, host)) << run.BoxTexts();
    ExpectChainShown(host, chain);
    EXPECT_TRUE(HasProgram(ChildProgramNames(run.ProcessId()), HelperName(Is64Bit())))
        << "no helper ran";
    ExpectPanelShows(host, int(kHelped), chain[kHelped]);
    // A bar of the helped slot moved away and back: the program keeps the helper's state at
    // each move, read while the values are still on their way to the processor.
    const std::vector<HWND> bars = TrackBars(host.pageControl);
    ASSERT_FALSE(bars.empty());
    const int top = int(SendMessageA(bars[0], TBM_GETRANGEMAX, 0, 0));
    MoveTrackBar(bars[0], (chain[kHelped].positions[0] + top / 3) % top);
    WaitSettled(host.form);
    MoveTrackBar(bars[0], chain[kHelped].positions[0]);
    WaitSettled(host.form);
    const TOutputs restored = Process(run, main, built);
    EXPECT_TRUE(restored.wave == first.wave);
    EXPECT_TRUE(restored.overview == first.overview);
    EXPECT_TRUE(restored.lastGroup == group);
  }

  {
    SCOPED_TRACE("the VST 2 builds at the same values");
    TJobFolder job;
    Prepare(job);
    std::string vst2List;
    TGroupFile vst2Group;
    for (size_t k = 0; k < chain.size(); ++k) {
      vst2List += chain[k].name + "=" + Vst2Dll(chain[k].name) + "\r\n";
      const Bytes record = Vst2ProgramRecord(Vst2Dll(chain[k].name), chain[k].values);
      ASSERT_FALSE(record.empty()) << chain[k].name << ": the VST 2 build has other parameters";
      vst2Group.Slots[k] = {"VST", chain[k].name, false, record};
    }
    job.WriteText("VSTPluginList.ini", vst2List);
    job.WriteBytes(kLastGroup, WriteGroupFile(vst2Group));
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    const TOutputs vst2 = Process(run, main, job);
    EXPECT_TRUE(vst2.wave == first.wave) << "sizes " << vst2.wave.size() << ", " << first.wave.size();
    EXPECT_TRUE(vst2.overview == first.overview);
  }
}

}  // namespace
}  // namespace qf::e2e
