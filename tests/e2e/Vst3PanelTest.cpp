// The generic panel of a VST 3 slot in the real Quillfold.exe, operated through its window:
// our test module's class without a view shows its visible, writable parameters only, with the
// controller's full titles, units and texts, and moves its stepped one in steps; its gain
// class's programs are in the program combo and choosing one changes the output. A real bundle
// shows what its VST 2 build's panel shows. In our process and in a helper.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QfVst3TestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "vst/DVst3Module.h"
#include "vst/Vst3Entry.h"

namespace qf::e2e {
namespace {

constexpr DWORD kStepMs = 30000;
const std::string kDriveTitle =
    "Drive of the character stage, in steps of three decibels either way from none";

// The list value of the class of that name in the module (its first class for "").
std::string EntryOf(const std::string& module, const std::string& className) {
  TVst3Module m;
  m.Open(module);
  const int k = className.empty() ? 0 : m.FindClass(className);
  const std::string value = k >= 0 ? Vst3EntryValue(module, m.Classes()[size_t(k)].cid) : "";
  m.Close();
  return value;
}

// The helper choice of the entries, taken back however the test ends.
struct THelperChoice {
  std::vector<std::string> entries;
  THelperChoice(const std::vector<std::string>& chosen, bool on) {
    if (on) entries = chosen;
    for (const std::string& v : entries) EXPECT_TRUE(SetHelperChoice(v, true)) << v;
  }
  ~THelperChoice() {
    for (const std::string& v : entries) SetHelperChoice(v, false);
  }
};

// What a slot's generic panel shows: its labels' texts, sorted, and each bar's range.
struct TPanel {
  std::vector<HWND> bars;
  std::vector<int> tops;  // each bar's maximum, top row first
  std::vector<std::string> texts;
};

TPanel ShowPanel(const THostWindowControls& host, int slot, const std::vector<HWND>& before) {
  TPanel p;
  Click(host.editRadio[slot]);
  EXPECT_TRUE(WaitUntil([&] { return IsChecked(host.editRadio[slot]); }, kStepMs));
  p.bars = ShownPanelBars(host, before, kStepMs);
  WaitSettled(host.form);
  for (HWND bar : p.bars) p.tops.push_back(int(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0)));
  for (HWND label : Descendants(host.pageControl, "Static")) p.texts.push_back(TextOf(label));
  std::sort(p.texts.begin(), p.texts.end());
  return p;
}

bool Shows(const TPanel& p, const std::string& text) {
  return std::find(p.texts.begin(), p.texts.end(), text) != p.texts.end();
}

bool LabelShown(const THostWindowControls& host, const std::string& text) {
  for (HWND label : Descendants(host.pageControl, "Static"))
    if (TextOf(label) == text) return true;
  return false;
}

HWND ProgramCombo(const THostWindowControls& host) {
  return FindWindowExA(host.presetPanel, nullptr, "ComboBox", nullptr);
}

// "Qf Fault" (no view: the generic panel) in slot 1, "Qf Gain" (its own view, three programs)
// in slot 2, on a mono track. Qf Fault passes its input through while its fault is off; the
// program "Quiet" halves it.
void PanelOfOurModule(bool inHelper) {
  const std::string fault = EntryOf(QF_VST3_TEST_MODULE, "Qf Fault");
  const std::string gain = EntryOf(QF_VST3_TEST_MODULE, "Qf Gain");
  ASSERT_FALSE(fault.empty() || gain.empty());
  THelperChoice choice({fault, gain}, inHelper);
  TJobFolder job;
  if (inHelper) {
    const std::string helper = ThisAppFolder() + HelperName(Is64Bit());
    ASSERT_TRUE(CopyFileA(helper.c_str(), job.Path(HelperName(Is64Bit())).c_str(), FALSE));
  }
  const std::vector<int32_t> in = Signal(30000, 11);
  job.WriteBytes("IN.WAV", MakeWave(in));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", "Qf Fault=" + fault + "\r\nQf Gain=" + gain + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", "Qf Fault", false, {}};
  group.Slots[1] = {"VST", "Qf Gain", false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));
  {
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host));
    EXPECT_EQ(HasProgram(ChildProgramNames(run.ProcessId()), HelperName(Is64Bit())), inHelper);

    // The fault and the drive; neither the read-only level nor the hidden trim.
    const TPanel panel = ShowPanel(host, 0, {});
    SaveScreenshot(host.form, std::string("vst3-panel-") + (inHelper ? "helper" : "own"));
    ASSERT_EQ(panel.bars.size(), 2u);
    const std::vector<std::string> texts = {" Value: +0    <dB>", " Value: Off    <>",
                                            "Parameter 0: Fault", "Parameter 1: " + kDriveTitle};
    EXPECT_EQ(panel.texts, texts);
    // A bar of as many places as steps: the fault's two, the drive's five, at its middle.
    EXPECT_EQ(panel.tops, (std::vector<int>{1, 4}));
    EXPECT_EQ(SendMessageA(panel.bars[1], TBM_GETPOS, 0, 0), 2);
    // Moved a place, the drive is on its step 3 of 4: its own text shows no value off a step.
    MoveTrackBar(panel.bars[1], 3);
    EXPECT_TRUE(WaitUntil([&] { return LabelShown(host, " Value: +3    <dB>"); }, kStepMs));
    MoveTrackBar(panel.bars[1], 4);
    EXPECT_TRUE(WaitUntil([&] { return LabelShown(host, " Value: +6    <dB>"); }, kStepMs));
    EXPECT_TRUE(LabelShown(host, " Value: Off    <>")) << "the fault moved with the drive";

    // The gain's programs in the combo; "Quiet" chosen.
    Click(host.editRadio[1]);
    EXPECT_TRUE(WaitUntil([&] { return IsChecked(host.editRadio[1]); }, kStepMs));
    HWND combo = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
      combo = ProgramCombo(host);
      return combo && ComboItems(combo).size() == 3;
    }, kStepMs));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(ComboItems(combo),
              (std::vector<std::string>{"001: Quiet", "002: Unity", "003: Loud"}));
    EXPECT_TRUE(ChooseComboItem(combo, "001: Quiet"));
    EXPECT_TRUE(WaitUntil([&] { return ComboText(combo) == "001: Quiet"; }, kStepMs));
    WaitSettled(host.form);

    // Shown again, the drive's bar is where it was left.
    const TPanel again = ShowPanel(host, 0, panel.bars);
    ASSERT_EQ(again.bars.size(), 2u);
    EXPECT_EQ(SendMessageA(again.bars[1], TBM_GETPOS, 0, 0), 4);
    EXPECT_TRUE(Shows(again, " Value: +6    <dB>"));

    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
    EXPECT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  }
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  std::vector<float> y;
  for (int32_t s : in) y.push_back((float(s) / 32768.0f) * 0.5f);
  const std::optional<Bytes> wave = job.ReadBytes("OUT.WAV");
  ASSERT_TRUE(wave.has_value());
  EXPECT_TRUE(*wave == FromFloats(y).wave) << "the program chosen is not what was processed";
}

TEST(Vst3Panel, OurModuleShowsItsParametersInStepsAndItsProgramsInOurProcess) {
  PanelOfOurModule(false);
}

TEST(Vst3Panel, OurModuleShowsItsParametersInStepsAndItsProgramsInAHelper) {
  PanelOfOurModule(true);
}

// MVerb's VST 2 build (bypassed) and its VST 3 bundle in one start: the same names, units and
// texts at the defaults. The VST 3 one's program list is in the program combo (its VST 2 build
// offers one program, "Default"); "004: Stadium" chosen, the panel follows it and the output is
// not the one of the VST 3 slot alone at its defaults.
TEST(Vst3Panel, ARealBundleShowsWhatItsVst2BuildShowsAndItsProgramList) {
  const std::string vst2 = ThirdPartyDll(Is64Bit(), "MVerb-vst.dll");
  const std::string vst3 =
      EntryOf(WindowsPath(std::string(QF_THIRD_PARTY_ROOT) + "/vst3/MVerb.vst3"), "");
  ASSERT_FALSE(vst3.empty());
  const std::string program = "004: Stadium";
  struct TSeen {
    TPanel panel;
    std::vector<std::string> programs;
  };
  TSeen seen[2];
  // The slots named, the last one not bypassed; that one is set to the program when asked.
  auto run = [&](const std::vector<std::string>& names, bool choose) {
    TJobFolder job;
    job.WriteBytes("IN.WAV", MakeWave(Signal(40000, 5)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    job.WriteText("VSTPluginList.ini", "MVerb=" + vst2 + "\r\nMVerb 3=" + vst3 + "\r\n");
    TGroupFile group;
    for (size_t k = 0; k < names.size(); ++k)
      group.Slots[k] = {"VST", names[k], k + 1 < names.size(), {}};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    {
      TQuillfoldRun quillfold(job);
      HWND main = quillfold.WaitMainWindowReady();
      EXPECT_NE(main, nullptr) << quillfold.BoxTexts();
      THostWindowControls host;
      EXPECT_TRUE(FindHostControls(quillfold, host));
      if (choose) {
        std::vector<HWND> before;
        for (size_t k = 0; k < names.size() && k < 2; ++k) {
          seen[k].panel = ShowPanel(host, int(k), before);
          before = seen[k].panel.bars;
          HWND combo = ProgramCombo(host);
          if (combo) seen[k].programs = ComboItems(combo);
        }
        HWND combo = ProgramCombo(host);
        EXPECT_TRUE(combo && ChooseComboItem(combo, program));
        auto texts = [&] {
          std::vector<std::string> now;
          for (HWND label : Descendants(host.pageControl, "Static")) now.push_back(TextOf(label));
          std::sort(now.begin(), now.end());
          return now;
        };
        EXPECT_TRUE(WaitUntil([&] {
          return ComboText(combo) == program && texts() != seen[1].panel.texts;
        }, kStepMs)) << "the panel did not follow the program";
        WaitSettled(host.form);
        SaveScreenshot(host.form, "vst3-panel-mverb");
      }
      EXPECT_TRUE(quillfold.BoxTexts().empty()) << quillfold.BoxTexts();
      EXPECT_TRUE(quillfold.ClickButton(main, "Process"));
      EXPECT_TRUE(quillfold.FinishDismissingAll(60000)) << quillfold.BoxTexts();
    }
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    return job.ReadBytes("OUT.WAV").value_or(Bytes{});
  };
  const Bytes stadium = run({"MVerb", "MVerb 3"}, true);
  const Bytes defaults = run({"MVerb 3"}, false);
  ASSERT_GT(seen[0].panel.bars.size(), 0u);
  EXPECT_EQ(seen[1].panel.bars.size(), seen[0].panel.bars.size());
  EXPECT_EQ(seen[1].panel.texts, seen[0].panel.texts);
  EXPECT_EQ(seen[0].programs, std::vector<std::string>{"001: Default"});
  const std::vector<std::string> programs = {"001: Halves", "002: Dark", "003: Cupboard",
                                             "004: Stadium", "005: Subtle"};
  EXPECT_EQ(seen[1].programs, programs);
  ASSERT_GT(defaults.size(), 44u);
  EXPECT_EQ(stadium.size(), defaults.size());
  EXPECT_FALSE(stadium == defaults) << "choosing the program changed nothing";
}

}  // namespace
}  // namespace qf::e2e
