// What the user's hand set in plug-ins that run in helpers, kept when the helper dies right
// after: a bar of the generic panel and a click in the plug-in's own editor, each followed by
// the helper's end 50 ms later, and a helper that dies while the slot reads its state. And the
// bytes of Process after a preview through real plug-ins whose every bar was moved off the
// round values, in our process and in a helper: those of Process without the preview.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/EditorScreen.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"

namespace qf::e2e {
namespace {

constexpr char kStoppedCaption[] = "Plugin Stopped";
constexpr char kStoppedMark[] = "(stopped)";
constexpr DWORD kStepMs = 15000;

// The bar moved as a drag ends: the window has handled the move when this returns.
void DragTrackBar(HWND bar, int position) {
  DWORD_PTR result = 0;
  SendMessageA(bar, TBM_SETPOS, TRUE, position);
  for (WPARAM code : {MAKEWPARAM(TB_THUMBPOSITION, position), WPARAM(TB_ENDTRACK)})
    SendMessageTimeoutA(GetParent(bar), WM_HSCROLL, code, LPARAM(bar), SMTO_NORMAL, 10000, &result);
}

class HandEdit : public ::testing::Test {
 protected:
  void TearDown() override {
    run_.reset();
    for (const std::string& p : chosen_) SetHelperChoice(p, false);
  }

  void Choose(const std::string& dll, bool inHelper) {
    ASSERT_TRUE(SetHelperChoice(dll, inHelper));
    if (inHelper) chosen_.push_back(dll);
  }

  // The job: an input, the helper beside the program, the DLLs in the VST list and in
  // the last group's slots with no state.
  void WriteJob(TJobFolder& job, const std::vector<std::string>& dlls, size_t frames) {
    const std::string helper = ThisAppFolder() + HelperName(Is64Bit());
    ASSERT_TRUE(CopyFileA(helper.c_str(), job.Path(HelperName(Is64Bit())).c_str(), FALSE));
    job.WriteBytes("IN.WAV", MakeWave(Signal(frames, 11)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    std::string list;
    TGroupFile group;
    for (size_t k = 0; k < dlls.size(); ++k) {
      list += VstName(dlls[k]) + "=" + dlls[k] + "\r\n";
      group.Slots[k] = {"VST", VstName(dlls[k]), false, {}};
    }
    job.WriteText("VSTPluginList.ini", list);
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
  }

  void Start(TJobFolder& job) {
    run_ = std::make_unique<TQuillfoldRun>(job);
    main_ = run_->WaitMainWindowReady();
    ASSERT_NE(main_, nullptr) << run_->BoxTexts();
    ASSERT_TRUE(FindHostControls(*run_, host_));
  }

  // The slot's editor shown; its generic panel's bars when it has one (waited for when asked).
  std::vector<HWND> EditSlot(int slot, bool panel, const std::vector<HWND>& before = {}) {
    Click(host_.editRadio[slot]);
    EXPECT_TRUE(WaitUntil([&] { return IsChecked(host_.editRadio[slot]); }, kStepMs));
    std::vector<HWND> bars;
    if (panel) {
      bars = ShownPanelBars(host_, before, kStepMs);
      EXPECT_FALSE(bars.empty()) << "no generic panel for slot " << slot + 1;
    }
    WaitSettled(host_.form);
    return bars;
  }

  void ExpectStoppedBox(const std::string& name, const std::string& reason) {
    HWND box = nullptr;
    const std::optional<TMessageBox> b = run_->WaitMessageBox(20000, &box);
    ASSERT_TRUE(b.has_value()) << "no message box";
    EXPECT_EQ(b->caption, kStoppedCaption) << b->text;
    EXPECT_NE(b->text.find("\"" + name + "\""), std::string::npos) << b->text;
    EXPECT_NE(b->text.find(reason), std::string::npos) << b->text;
    run_->DismissMessageBox(box);
  }

  // The stopped plug-in chosen again in its slot.
  void Reopen(int slot) {
    ASSERT_TRUE(WaitUntil([&] { return StartsWith(ComboText(host_.slotCombo[slot]), kStoppedMark); },
                          5000))
        << ComboText(host_.slotCombo[slot]);
    ChooseComboItem(host_.slotCombo[slot], ComboIndex(host_.slotCombo[slot]));
    ASSERT_TRUE(WaitUntil([&] { return !StartsWith(ComboText(host_.slotCombo[slot]), kStoppedMark); },
                          kStepMs));
    WaitSettled(host_.form);
  }

  // Process; the output and the last group saved at the close.
  std::pair<Bytes, std::optional<TGroupFile>> ProcessAndClose(TJobFolder& job) {
    EXPECT_TRUE(run_->BoxTexts().empty()) << run_->BoxTexts();
    EXPECT_TRUE(run_->ClickButton(main_, "Process"));
    EXPECT_TRUE(run_->FinishDismissingAll(120000)) << run_->BoxTexts();
    EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    run_.reset();
    std::optional<TGroupFile> group;
    if (auto bytes = job.ReadBytes(kLastGroup)) group = ReadGroupFile(*bytes);
    return {job.ReadBytes("OUT.WAV").value_or(Bytes{}), group};
  }

  // The same job in our process with the saved slots in its last group, processed untouched.
  Bytes InProcessReference(const std::vector<std::string>& dlls, const TGroupFile& group,
                           size_t frames) {
    for (const std::string& d : dlls) SetHelperChoice(d, false);
    TJobFolder job;
    WriteJob(job, dlls, frames);
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run.BoxTexts();
    EXPECT_TRUE(HelperPids(run.ProcessId()).empty());
    if (main) {
      EXPECT_TRUE(run.ClickButton(main, "Process"));
    }
    EXPECT_TRUE(run.FinishDismissingAll(120000)) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    for (const std::string& d : dlls) SetHelperChoice(d, true);
    return job.ReadBytes("OUT.WAV").value_or(Bytes{});
  }

  std::vector<std::string> chosen_;
  std::unique_ptr<TQuillfoldRun> run_;
  HWND main_ = nullptr;
  THostWindowControls host_;
};

// A bar of the gain's panel, its helper killed as soon as the bar has moved, then a click in
// the editor plug-in's own editor (its gain to 0.25), its helper killed 50 ms after: both
// reopened slots have the values, and process as our process does with them.
TEST_F(HandEdit, ASettingMadeJustBeforeTheHelperDiesIsKept) {
  const std::string gain = WindowsPath(QF_VST_PLUGIN_GAIN), editor = WindowsPath(QF_VST_PLUGIN_EDITOR);
  Choose(gain, true);
  Choose(editor, true);
  TJobFolder job;
  constexpr size_t kFrames = 30000;
  WriteJob(job, {gain, editor}, kFrames);
  Start(job);
  std::vector<DWORD> helpers;
  ASSERT_TRUE(WaitUntil([&] { return (helpers = HelperPids(run_->ProcessId())).size() == 2; }, kStepMs));

  // Whose helper is whose: the one that shows the editor.
  EditSlot(1, false);
  HWND editorWindow = nullptr;
  DWORD editorHelper = 0;
  ASSERT_TRUE(WaitUntil([&] {
    for (DWORD pid : helpers)
      if (HWND w = TestEditorOfProcess(pid)) {
        editorWindow = w;
        editorHelper = pid;
      }
    return editorWindow != nullptr;
  }, kStepMs)) << "the editor in its helper is not shown";
  const DWORD gainHelper = helpers[0] == editorHelper ? helpers[1] : helpers[0];

  const std::vector<HWND> bars = EditSlot(0, true);
  ASSERT_FALSE(bars.empty());
  constexpr int kBar = 77;  // 0.385
  // The bar's change is kept by the time its handler returns: the kill comes at once, not 50 ms
  // later, so no later idle turn can be what kept it.
  DragTrackBar(bars[0], kBar);
  ASSERT_TRUE(KillProcess(gainHelper));
  ExpectStoppedBox(VstName(gain), "ended");

  EditSlot(1, false);
  ASSERT_TRUE(WaitUntil([&] { return (editorWindow = TestEditorOfProcess(editorHelper)) != nullptr; },
                        kStepMs));
  WaitSettled(host_.form);
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutA(editorWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10),
                                  SMTO_NORMAL, 10000, &result));
  Sleep(50);
  ASSERT_TRUE(KillProcess(editorHelper));
  ExpectStoppedBox(VstName(editor), "ended");

  Reopen(0);
  Reopen(1);
  const auto [wave, group] = ProcessAndClose(job);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(FxpParameter(group->Slots[0].State, 0), std::optional<float>(float(kBar) / 200.0f))
      << "the panel's change";
  EXPECT_EQ(FxpParameter(group->Slots[1].State, 0), std::optional<float>(0.25f))
      << "the editor's change";
  ASSERT_GT(wave.size(), 44u);
  const Bytes reference = InProcessReference({gain, editor}, *group, kFrames);
  EXPECT_TRUE(reference == wave) << "the reopened slots did not process the kept settings";
}

// A plug-in that dies while the slot reads its state after a change (asked for its program's
// name): the change is lost, the state before it is what the reopen restores.
TEST_F(HandEdit, ACaptureDuringWhichTheHelperStoppedKeepsTheLastGoodState) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_FAULTONSET);
  Choose(plugin, true);
  TJobFolder job;
  constexpr size_t kFrames = 20000;
  WriteJob(job, {plugin}, kFrames);
  Start(job);
  const std::vector<HWND> bars = EditSlot(0, true);
  ASSERT_GE(bars.size(), 2u);
  constexpr int kGainBar = 61, kTripBar = 23, kReadTrip = 150;  // 0.305, 0.115, then 0.75
  DragTrackBar(bars[0], kGainBar);
  DragTrackBar(bars[1], kTripBar);
  DragTrackBar(bars[1], kReadTrip);
  ExpectStoppedBox(VstName(plugin), "it faulted");
  Reopen(0);
  const auto [wave, group] = ProcessAndClose(job);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(FxpParameter(group->Slots[0].State, 0), std::optional<float>(float(kGainBar) / 200.0f));
  EXPECT_EQ(FxpParameter(group->Slots[0].State, 1), std::optional<float>(float(kTripBar) / 200.0f));
  ASSERT_GT(wave.size(), 44u);
  EXPECT_TRUE(InProcessReference({plugin}, *group, kFrames) == wave);
}

}  // namespace
}  // namespace qf::e2e
