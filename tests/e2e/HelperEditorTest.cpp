// A plug-in's own editor while the plug-in runs in a helper process, worked through the real
// Quillfold.exe as a user would: it shows what the same editor shows in-process, takes a click
// and a key (which the processed bytes then carry), follows the plug-in window and closes with
// the sheet; an editor whose window procedure hangs costs only the editor.

#include <windows.h>
#include <tlhelp32.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/EditorScreen.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/WindowShot.h"

namespace qf::e2e {
namespace {

constexpr DWORD kStepMs = 15000;

// The sheet's client area on the screen: where the overlay must lie.
RECT SheetClient(HWND pageControl) {
  RECT c{};
  for (HWND sheet : Descendants(pageControl, "QfTabSheet")) {
    GetClientRect(sheet, &c);
    MapWindowPoints(sheet, nullptr, reinterpret_cast<POINT*>(&c), 2);
  }
  return c;
}

bool OverSheet(HWND overlay, HWND pageControl) {
  const RECT o = ScreenRectOf(overlay), s = SheetClient(pageControl);
  return IsWindowVisible(overlay) && EqualRect(&o, &s);
}

int32_t ToInt16(float x) {
  if (x > 32767.0f / 32768.0f) return 32767;
  if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 32768.0));
  return -32768;
}

// The output a job gives with the editor's gain on the input.
Bytes Gained(const std::vector<int32_t>& in, float gain) {
  std::vector<int32_t> out;
  for (int32_t v : in) out.push_back(ToInt16(float(v) / 32768.0f * gain));
  return ExpectedOutput(out, TWaveSpec{}, 0, 0).wave;
}

class HelperEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of its own: choosing a helper for it changes nothing for other tests.
    plugin_ = job_.Path("qfvst_editor_helper.dll");
    ASSERT_TRUE(CopyFileA(WindowsPath(QF_VST_PLUGIN_EDITOR).c_str(), plugin_.c_str(), FALSE));
    job_.WriteBytes("IN.WAV", MakeWave(input_));
    job_.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job_.Path("IN.WAV"),
                                       "OUTPUT=1=" + job_.Path("OUT.WAV")}));
    job_.WriteText("VSTPluginList.ini", VstName(plugin_) + "=" + plugin_ + "\r\n");
    TGroupFile group;
    group.Slots[0] = {"VST", VstName(plugin_), false, {}};
    job_.WriteBytes(kLastGroup, WriteGroupFile(group));
    const std::string exe = QuillfoldExePath();
    const std::string helper = exe.substr(0, exe.find_last_of("\\/") + 1) + ThisHelperName();
    ASSERT_TRUE(CopyFileA(helper.c_str(), job_.Path(ThisHelperName()).c_str(), FALSE));
  }
  void TearDown() override { SetHelperChoice(plugin_, false); }

  // The pixels of the test editor as the in-process run shows them.
  std::vector<uint32_t> InProcessPicture(SIZE& size) {
    TQuillfoldRun run(job_);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    EXPECT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
    HWND editor = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (editor = TestEditorBelow(host.pageControl)) != nullptr; },
                          kStepMs));
    EXPECT_EQ(HelperPidOf(run.ProcessId()), 0u);
    WaitSettled(host.form);
    Sleep(300);
    const RECT r = ScreenRectOf(editor);
    size = {r.right - r.left, r.bottom - r.top};
    test::SaveWindowShot(host.form, "helper-editor-in-process");
    std::vector<uint32_t> px = ScreenPixels(r);
    run.CloseWindow(main);
    EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
    return px;
  }

  std::string plugin_;
  TJobFolder job_;
  std::vector<int32_t> input_ = Signal(20000);
};

TEST_F(HelperEditor, DrawsLikeInProcessTakesAClickAndAKeyFollowsTheWindowAndCloses) {
  SIZE inSize{};
  const std::vector<uint32_t> reference = InProcessPicture(inSize);
  ASSERT_GT(DistinctPixels(reference), 2u) << "the in-process editor drew nothing";

  ASSERT_TRUE(SetHelperChoice(plugin_, true));
  TQuillfoldRun run(job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
  const DWORD helper = HelperPidOf(run.ProcessId());
  ASSERT_NE(helper, 0u) << "no helper ran";
  HWND editor = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (editor = TestEditorOfProcess(helper)) != nullptr; }, kStepMs));
  HWND overlay = GetAncestor(editor, GA_ROOT);
  WaitSettled(host.form);
  // Laid over the sheet, owned by the plug-in window, above it.
  ASSERT_TRUE(WaitUntil([&] { return OverSheet(overlay, host.pageControl); }, kStepMs));
  EXPECT_EQ(GetWindow(overlay, GW_OWNER), host.form);
  EXPECT_TRUE(IsAbove(overlay, host.form));
  EXPECT_FALSE(TestEditorBelow(host.pageControl)) << "no child of the sheet in this mode";
  Sleep(300);
  const RECT er = ScreenRectOf(editor);
  EXPECT_EQ(er.right - er.left, inSize.cx);
  EXPECT_EQ(er.bottom - er.top, inSize.cy);
  test::SaveWindowShot(host.form, "helper-editor-overlay");
  const std::vector<uint32_t> shown = ScreenPixels(er);
  ASSERT_EQ(shown.size(), reference.size());
  size_t differ = 0;
  long left = inSize.cx, right = -1, top = inSize.cy, bottom = -1;
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i] != reference[i]) {
      ++differ;
      const long x = long(i % inSize.cx), y = long(i / inSize.cx);
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  EXPECT_EQ(differ, 0u) << "the editor in the helper shows other pixels, within x " << left
                        << ".." << right << ", y " << top << ".." << bottom;

  // A click sets the gain's value to 0.25, then K makes it 0.375: only both give 0.75.
  ClickScreenAt(CentreOf(er));
  Sleep(200);
  PressKeyOnce('K');

  // The plug-in window moved: the overlay follows.
  const RECT before = ScreenRectOf(host.form), sheetBefore = SheetClient(host.pageControl);
  SetWindowPos(host.form, nullptr, before.left + 37, before.top + 23, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  const DWORD moved = GetTickCount();
  EXPECT_TRUE(WaitUntil([&] { return OverSheet(overlay, host.pageControl); }, kStepMs));
  std::printf("overlay followed the move after %lu ms\n",
              static_cast<unsigned long>(GetTickCount() - moved));
  const RECT sheetAfter = SheetClient(host.pageControl);
  EXPECT_EQ(sheetAfter.left, sheetBefore.left + 37);
  EXPECT_EQ(sheetAfter.top, sheetBefore.top + 23);
  EXPECT_TRUE(WaitUntil([&] { return ScreenPixels(ScreenRectOf(editor)) == reference; }, 3000))
      << "the moved editor does not show what it showed";
  test::SaveWindowShot(host.form, "helper-editor-moved");

  // Minimised and back: hidden with the window, shown again.
  ShowWindow(host.form, SW_MINIMIZE);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(overlay); }, kStepMs));
  ShowWindow(host.form, SW_RESTORE);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(overlay); }, kStepMs));

  // The sheet hidden, as a tab change hides it: the overlay hides with it.
  const std::vector<HWND> sheets = Descendants(host.pageControl, "QfTabSheet");
  ASSERT_EQ(sheets.size(), 1u);
  ShowWindow(sheets[0], SW_HIDE);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(overlay); }, kStepMs));
  ShowWindow(sheets[0], SW_SHOW);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(overlay); }, kStepMs));

  // The plug-in window activated again (the click made the editor's window active): the
  // editor stays above it.
  SetForegroundWindow(host.form);
  EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == host.form; }, kStepMs));
  EXPECT_TRUE(WaitUntil([&] { return IsAbove(overlay, host.form); }, kStepMs));

  // Below the always-on-top main window; a modal dialog of the program lies above it and
  // keeps it from taking input. The helper restacks its overlay after the activation, in its
  // own time, so the order is waited for.
  EXPECT_TRUE(WaitUntil([&] { return IsAbove(main, overlay); }, kStepMs));
  ASSERT_TRUE(run.ClickButton(host.form, "Options"));
  HWND dialog = WaitTopWindow(run, "DX/VST Options", kStepMs);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowEnabled(overlay); }, kStepMs));
  EXPECT_TRUE(IsAbove(dialog, overlay));
  test::SaveWindowShot(dialog, "helper-editor-under-dialog");
  ASSERT_TRUE(run.ClickButton(dialog, "Cancel"));
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog) && IsWindowEnabled(overlay); }, kStepMs));

  // Another slot to edit: the editor closes with its sheet, the plug-in stays; back again, a
  // new editor opens.
  Click(host.editRadio[1]);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(overlay); }, kStepMs));
  EXPECT_EQ(HelperPidOf(run.ProcessId()), helper);
  Click(host.editRadio[0]);
  EXPECT_TRUE(WaitUntil([&] { return TestEditorOfProcess(helper) != nullptr; }, kStepMs));
  EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();

  ASSERT_TRUE(run.ClickButton(main, "Process"));
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const auto out = job_.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == Gained(input_, 0.75f)) << "the click and the key did not both arrive";
}

// The other machine's build of the editor, through the other helper program: the same picture
// and the same input as this build's in-process.
TEST_F(HelperEditor, TheOtherMachinesEditorWorksThroughItsHelper) {
  const std::string otherApp = WindowsPath(QF_OTHER_BUILD_APP) + "\\";
  const std::string otherHelper =
      otherApp + (sizeof(void*) == 8 ? "QuillfoldHelper32.exe" : "QuillfoldHelper64.exe");
  const std::string otherDll = otherApp + "..\\testplugins\\vst\\qfvst_editor.dll";
  if (GetFileAttributesA(otherHelper.c_str()) == INVALID_FILE_ATTRIBUTES ||
      GetFileAttributesA(otherDll.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "the other build is not at " << otherApp;
  SIZE inSize{};
  const std::vector<uint32_t> reference = InProcessPicture(inSize);
  ASSERT_TRUE(CopyFileA(otherDll.c_str(), plugin_.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(otherHelper.c_str(),
                        job_.Path(otherHelper.substr(otherHelper.find_last_of('\\') + 1)).c_str(),
                        FALSE));
  TGroupFile group;  // the in-process run saved its own state, which this machine's reads alike
  group.Slots[0] = {"VST", VstName(plugin_), false, {}};
  job_.WriteBytes(kLastGroup, WriteGroupFile(group));
  TQuillfoldRun run(job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
  const DWORD helper = HelperPidOf(run.ProcessId(), OtherHelperName());
  ASSERT_NE(helper, 0u) << "no helper ran";
  HWND editor = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (editor = TestEditorOfProcess(helper)) != nullptr; }, kStepMs));
  HWND overlay = GetAncestor(editor, GA_ROOT);
  ASSERT_TRUE(WaitUntil([&] { return OverSheet(overlay, host.pageControl); }, kStepMs));
  WaitSettled(host.form);
  Sleep(300);
  EXPECT_TRUE(WaitUntil([&] { return ScreenPixels(ScreenRectOf(editor)) == reference; }, 3000));
  test::SaveWindowShot(host.form, "helper-editor-other-machine");
  ClickScreenAt(CentreOf(ScreenRectOf(editor)));
  Sleep(200);
  PressKeyOnce('K');
  Sleep(200);
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const auto out = job_.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == Gained(input_, 0.75f)) << "the click and the key did not both arrive";
}

// The form used where a window of another process can be a child of ours (Windows), forced
// here: the editor is a child of the sheet and takes the click and the key. Under Wine its
// drawing does not show; the picture is left for a person to look at.
TEST_F(HelperEditor, AsAChildOfTheSheetItTakesAClickAndAKey) {
  SIZE inSize{};
  const std::vector<uint32_t> reference = InProcessPicture(inSize);
  ASSERT_TRUE(SetHelperChoice(plugin_, true));
  SetEnvironmentVariableA("QF_HELPER_EDITOR_MODE", "child");
  TQuillfoldRun run(job_);
  SetEnvironmentVariableA("QF_HELPER_EDITOR_MODE", nullptr);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
  const DWORD helper = HelperPidOf(run.ProcessId());
  ASSERT_NE(helper, 0u);
  HWND editor = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (editor = TestEditorBelow(host.pageControl)) != nullptr; },
                        kStepMs));
  DWORD owner = 0;
  GetWindowThreadProcessId(editor, &owner);
  EXPECT_EQ(owner, helper);
  WaitSettled(host.form);
  Sleep(300);
  const RECT er = ScreenRectOf(editor);
  std::vector<uint32_t> shown = ScreenPixels(er);
  size_t same = 0;
  for (size_t i = 0; i < shown.size() && i < reference.size(); ++i) same += shown[i] == reference[i];
  std::printf("child editor: %zu of %zu pixels as in-process\n", same, shown.size());
  test::SaveWindowShot(host.form, "helper-editor-child");
  ClickScreenAt(CentreOf(er));
  Sleep(200);
  PressKeyOnce('K');
  Sleep(200);
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const auto out = job_.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == Gained(input_, 0.75f)) << "the click and the key did not both arrive";
}

// A real plug-in without an editor of its own: its generic panel stays in our process and shows
// in a helper what it shows in-process, before and after a bar is moved.
TEST_F(HelperEditor, TheGenericPanelOfARealPluginShowsWhatItShowsInProcess) {
  const std::string mverb = WindowsPath(std::string(QF_THIRD_PARTY_ROOT) +
                                        (sizeof(void*) == 8 ? "/win64" : "/win32") +
                                        "/MVerb-vst.dll");
  job_.WriteText("VSTPluginList.ini", VstName(mverb) + "=" + mverb + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", VstName(mverb), false, {}};
  struct TPanel {
    std::vector<LRESULT> positions;
    std::vector<std::string> texts;
  };
  auto look = [&](bool helped) {
    TPanel p;
    job_.WriteBytes(kLastGroup, WriteGroupFile(group));  // the close saved the moved bar
    if (helped) SetHelperChoice(mverb, true);
    TQuillfoldRun run(job_);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    EXPECT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
    EXPECT_EQ(HelperPidOf(run.ProcessId()) != 0, helped);
    EXPECT_TRUE(WaitUntil([&] { return TrackBars(host.pageControl).size() > 2; }, kStepMs));
    WaitSettled(host.form);
    auto read = [&] {
      for (HWND bar : TrackBars(host.pageControl)) p.positions.push_back(SendMessageA(bar, TBM_GETPOS, 0, 0));
      for (HWND label : Descendants(host.pageControl, "Static")) p.texts.push_back(TextOf(label));
    };
    read();
    const std::vector<HWND> bars = TrackBars(host.pageControl);
    if (bars.size() > 1) MoveTrackBar(bars[1], 37);
    Sleep(200);
    read();
    test::SaveWindowShot(host.form, helped ? "helper-generic-panel" : "in-process-generic-panel");
    run.CloseWindow(main);
    EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
    SetHelperChoice(mverb, false);
    return p;
  };
  const TPanel here = look(false), there = look(true);
  EXPECT_GT(here.texts.size(), 4u);
  EXPECT_EQ(here.positions, there.positions);
  EXPECT_EQ(here.texts, there.texts);
}

TEST_F(HelperEditor, AnEditorThatHangsCostsOnlyTheEditor) {
  ASSERT_TRUE(SetHelperChoice(plugin_, true));
  TQuillfoldRun run(job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
  const DWORD helper = HelperPidOf(run.ProcessId());
  HWND editor = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (editor = TestEditorOfProcess(helper)) != nullptr; }, kStepMs));
  WaitSettled(host.form);
  Sleep(300);
  const RECT er = ScreenRectOf(editor);
  const std::vector<uint32_t> drawn = ScreenPixels(er);
  ClickScreenAt(CentreOf(er));
  Sleep(200);
  PressKeyOnce('H');  // its window procedure never returns
  const DWORD pressed = GetTickCount();
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(editor); }, kStepMs)) << "the hung editor stayed";
  const DWORD gone = GetTickCount() - pressed;
  std::printf("hung editor gone after %lu ms\n", static_cast<unsigned long>(gone));
  EXPECT_LT(gone, 7000u) << "a hang is 5 s without an answer";
  EXPECT_TRUE(WaitUntil([&] { return ScreenPixels(er) != drawn; }, kStepMs))
      << "what the hung editor drew stays on the screen";
  // The program answers all along, the sheet says what happened, the helper still runs.
  DWORD_PTR answer = 0;
  EXPECT_TRUE(SendMessageTimeoutA(host.form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer));
  bool noted = false;
  EXPECT_TRUE(WaitUntil([&] {
    for (HWND w : Descendants(host.pageControl, "Static"))
      noted = noted || TextOf(w).find("editor stopped answering") != std::string::npos;
    return noted;
  }, kStepMs));
  test::SaveWindowShot(host.form, "helper-editor-lost");
  EXPECT_EQ(HelperPidOf(run.ProcessId()), helper);

  // The plug-in goes on: the click's 0.25 reached it before the hang, so the gain is 0.5.
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const auto out = job_.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == Gained(input_, 0.5f));
}

}  // namespace
}  // namespace qf::e2e
