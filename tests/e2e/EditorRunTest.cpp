// The editors in the plug-in window as a user works them: a DirectX property page typed into,
// a VST generic panel's bar moved with the keys, a VST plug-in's own editor opened; then
// Process. What the user set must be what the outputs and the saved group carry.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "QfVstTestPlugins.h"
#include "engine/GroupSettingsRecord.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/ComTestSupport.h"
#include "tests/support/WindowShot.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

constexpr DWORD kStepMs = 15000;

int32_t ToInt16(float x) {
  if (x > 32767.0f / 32768.0f) return 32767;
  if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 32768.0));
  return -32768;
}

class EditorRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() { CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"); }

  void AddVst(TQuillfoldRun& run, HWND combo, const std::string& path) {
    ASSERT_TRUE(AddVstThroughDialog(run, combo, path, kStepMs)) << run.BoxTexts();
    ASSERT_TRUE(WaitUntil([&] { return ComboText(combo).rfind("< VST > ", 0) == 0; }, kStepMs));
  }
};

TEST_F(EditorRun, WhatTheUserSetsInTheEditorsIsWhatProcessAndTheSavedGroupCarry) {
  TJobFolder job;
  auto in = TestSignal(12000, 16, 5);
  job.WriteBytes("IN.WAV", MakeWave(in));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  {
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr);
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();

    // Slot 1: the DirectX gain's page; the user types 0.5 and never presses anything.
    ASSERT_TRUE(ChooseComboItem(host.slotCombo[0], "QF Test Gain"));
    HWND edit = WaitDescendant(host.pageControl, "Edit", kStepMs);
    ASSERT_NE(edit, nullptr);
    WaitSettled(host.form);
    EXPECT_EQ(TextOf(edit), "1");
    SendMessageA(edit, EM_SETSEL, 0, -1);
    for (char c : std::string("0.5")) SendMessageA(edit, WM_CHAR, WPARAM(c), 1);
    EXPECT_EQ(TextOf(edit), "0.5");
    test::SaveWindowShot(host.form, "e2e-directx-page");

    // Slot 2: the VST gain without an editor of its own; the gain bar to a quarter.
    AddVst(run, host.slotCombo[1], WindowsPath(QF_VST_PLUGIN_GAIN));
    ASSERT_TRUE(WaitUntil(
        [&] { return Descendants(host.pageControl, TRACKBAR_CLASSA).size() == 3; }, kStepMs));
    WaitSettled(host.form);
    // The gain is parameter 0: the bar of the top row's left column.
    HWND bar = nullptr;
    POINT best = {};
    for (HWND b : Descendants(host.pageControl, TRACKBAR_CLASSA)) {
      RECT r;
      GetWindowRect(b, &r);
      if (!bar || r.top < best.y || (r.top == best.y && r.left < best.x)) {
        bar = b;
        best = {r.left, r.top};
      }
    }
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 100);
    SendMessageA(bar, WM_KEYDOWN, VK_HOME, 0);
    for (int i = 0; i < 50; ++i) SendMessageA(bar, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 50);
    bool labelled = false;
    for (HWND label : Descendants(host.pageControl, "Static"))
      labelled = labelled || TextOf(label) == " Value: 0.25    <dB>";
    EXPECT_TRUE(labelled);
    test::SaveWindowShot(host.form, "e2e-vst-panel");

    // Slot 3: the VST plug-in with its own editor, then bypassed so it changes nothing.
    AddVst(run, host.slotCombo[2], WindowsPath(QF_VST_PLUGIN_EDITOR));
    auto editorShown = [&] {
      for (HWND w : Descendants(host.pageControl, "Static"))
        if (TextOf(w) == "Quillfold test editor") return true;
      return false;
    };
    EXPECT_TRUE(WaitUntil(editorShown, kStepMs));
    WaitSettled(host.form);
    test::SaveWindowShot(host.form, "e2e-vst-editor");
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();

    ASSERT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  }
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  // 0.5 from the page, then 2 x 0.25 from the bar: a quarter, exactly in float.
  std::vector<int32_t> expected;
  for (int32_t v : in) expected.push_back(ToInt16(float(v) / 32768.0f * 0.5f * 0.5f));
  const auto out = job.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  const Bytes want = ExpectedOutput(expected, TWaveSpec{}, 0, 0).wave;
  ASSERT_EQ(out->size(), want.size());
  for (size_t i = 44; i + 1 < want.size(); i += 2) {
    const int got = int16_t((*out)[i] | (*out)[i + 1] << 8), w = int16_t(want[i] | want[i + 1] << 8);
    ASSERT_EQ(got, w) << "frame " << (i - 44) / 2 << ", input " << in[(i - 44) / 2];
  }

  TGroupSettings saved;
  const auto last = job.ReadBytes("LastQuillfoldGroup.tgs");
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(DecodeGroupSettings(last->data(), last->size(), saved), TGroupSettingsResult::Ok);
  EXPECT_EQ(saved.Slots[0].Kind, ClsidString(testplugins::CLSID_QfTestGain));
  const auto& dx = saved.Slots[0].State;
  ASSERT_GE(dx.size(), 12u);
  double gain = 0;
  std::memcpy(&gain, dx.data() + 4, 8);
  EXPECT_EQ(gain, 0.5);
}

}  // namespace
}  // namespace qf::e2e
