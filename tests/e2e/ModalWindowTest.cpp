// The windows of a run as they stand to each other: a file dialog or message box of the plug-in
// window holds off the whole program until it is answered, and a plug-in window that the user
// closed comes back through the main window's system menu.

#include <gtest/gtest.h>

#include "QfVstTestPlugins.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"

namespace qf::e2e {
namespace {

constexpr DWORD kStepMs = 15000;

bool Gone(HWND w) { return !IsWindow(w) || !IsWindowVisible(w); }

// Cancel in an open or save dialog.
bool CancelFileDialog(HWND dialog) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
  return WaitUntil([&] { return Gone(dialog); }, kStepMs);
}

class ModalWindows : public ::testing::Test {
 protected:
  void WriteJob(const std::string& output = "OUT.WAV") {
    job_.WriteBytes("IN.WAV", MakeWave(in_));
    job_.WriteText("INPUT.TXT",
                   Lines({"INPUT=1=" + job_.Path("IN.WAV"), "OUTPUT=1=" + job_.Path(output)}));
  }

  bool Start(TQuillfoldRun& run) {
    main_ = run.WaitMainWindowReady();
    return main_ && FindHostControls(run, host_);
  }

  // While `modal` is up: neither window of the program takes input, Process pressed in the
  // main window runs nothing, a request to close closes nothing, and the modal window answers and
  // lies above the main window.
  void ExpectProcessHeldOff(TQuillfoldRun& run, HWND modal, const std::string& shot) {
    ASSERT_NE(modal, nullptr);
    EXPECT_FALSE(IsWindowEnabled(main_));
    EXPECT_FALSE(IsWindowEnabled(host_.form));
    ASSERT_TRUE(run.ClickButton(main_, "Process"));
    // The close box is disabled with the window; another program can still ask it to close.
    PostMessageA(main_, WM_CLOSE, 0, 0);
    // A run hides the main window as it starts, and a run or a close writes OUTPUT.TXT.
    EXPECT_FALSE(WaitUntil([&] { return !IsWindowVisible(main_) || job_.Exists("OUTPUT.TXT"); }, 700))
        << "Process or a close acted under the dialog";
    DWORD_PTR ignored;
    EXPECT_NE(SendMessageTimeoutA(modal, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, &ignored), 0)
        << "the dialog does not answer";
    EXPECT_TRUE(IsWindowVisible(modal));
    EXPECT_TRUE(IsAbove(modal, main_)) << "the dialog lies under the main window";
    EXPECT_TRUE(run.Running());
    SaveScreenshot(GetDesktopWindow(), shot);
  }

  // Process, and the job ends as a success with its output.
  void ProcessSucceeds(TQuillfoldRun& run) {
    ASSERT_TRUE(run.ClickButton(main_, "Process"));
    ASSERT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    EXPECT_EQ(job_.ReadBytes("OUT.WAV").value_or(Bytes{}).size(),
              ExpectedOutput(in_, TWaveSpec{}, 0, 0).wave.size());
  }

  const std::vector<int32_t> in_ = TestSignal(6000, 16, 3);
  TJobFolder job_;
  HWND main_ = nullptr;
  THostWindowControls host_;
};

TEST_F(ModalWindows, FileDialogsAndBoxesOfThePluginWindowHoldOffProcessUntilAnswered) {
  WriteJob();
  TQuillfoldRun run(job_);
  ASSERT_TRUE(Start(run)) << run.BoxTexts();
  HWND slot = host_.slotCombo[0];
  const auto items = ComboItems(slot);
  ASSERT_FALSE(items.empty());
  ASSERT_EQ(items.back(), "Add VST Plugin...");
  HWND meter = MeterBox(main_);
  ASSERT_NE(meter, nullptr);
  const std::string dark = std::string(26, 'U') + "|clip";

  {
    SCOPED_TRACE("Add VST Plugin...");
    ChooseComboItem(slot, int(items.size()) - 1);
    HWND dialog = WaitTopWindow(run, "Select a VST plugin", kStepMs);
    ExpectProcessHeldOff(run, dialog, "held-off-add-vst");
    ASSERT_TRUE(CancelFileDialog(dialog));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(main_) && IsWindowEnabled(host_.form); }, kStepMs));
  }
  {
    SCOPED_TRACE("the message box of a DLL that is no VST plug-in");
    ASSERT_TRUE(AddVstThroughDialog(run, slot, WindowsPath(QF_VST_PLUGIN_NOMAIN), kStepMs));
    HWND box = nullptr;
    auto shown = run.WaitMessageBox(kStepMs, &box);
    ASSERT_TRUE(shown.has_value());
    EXPECT_NE(shown->text.find("is not a valid VST plugin!"), std::string::npos) << shown->text;
    ExpectProcessHeldOff(run, box, "held-off-message-box");
    run.DismissMessageBox(box);
  }
  // A VST slot, for the preset and bank dialogs.
  ASSERT_TRUE(AddVstThroughDialog(run, slot, WindowsPath(QF_VST_PLUGIN_MONO), kStepMs));
  ASSERT_TRUE(WaitUntil([&] { return ComboText(slot).rfind("< VST > ", 0) == 0; }, kStepMs))
      << run.BoxTexts();
  WaitSettled(host_.form);

  const struct {
    const char* button;
    const char* dialog;
    const char* shot;
  } dialogs[] = {
      {"Load Group", "Load TransGroup Settings As...", "held-off-load-group"},
      {"Save Group", "Save TransGroup Settings As...", "held-off-save-group"},
      {"Load Preset", "Select a Preset", "held-off-load-preset"},
      {"Save Preset", "Save a VST Preset", "held-off-save-preset"},
      {"Load Bank", "Select a VST Bank", "held-off-load-bank"},
      {"Save Bank", "Save a VST Preset Bank", "held-off-save-bank"},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.button);
    ASSERT_TRUE(run.ClickButton(host_.form, d.button));
    HWND dialog = WaitTopWindow(run, d.dialog, kStepMs);
    ExpectProcessHeldOff(run, dialog, d.shot);
    ASSERT_TRUE(CancelFileDialog(dialog));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(main_) && IsWindowEnabled(host_.form); }, kStepMs));
    // Back on top of the plug-in window (with its editor now) with the meter in sight, once
    // the program has put its always-on-top windows back after the dialog.
    EXPECT_TRUE(WaitUntil([&] { return IsAbove(main_, host_.form); }, kStepMs));
    EXPECT_EQ(MeterSettles(meter, dark), dark);
  }
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  ProcessSucceeds(run);
}

// The close box hides the plug-in window; "Plug-ins" in the main window's system menu (opened
// with Alt+Space, then with a right click on the caption; chosen by its key P) shows it again,
// and the chain in it is still there.
TEST_F(ModalWindows, ClosedPluginWindowComesBackThroughTheMainWindowsSystemMenu) {
  WriteJob();
  TQuillfoldRun run(job_);
  ASSERT_TRUE(Start(run)) << run.BoxTexts();
  HWND slot = host_.slotCombo[0];
  ASSERT_TRUE(AddVstThroughDialog(run, slot, WindowsPath(QF_VST_PLUGIN_MONO), kStepMs));
  ASSERT_TRUE(WaitUntil([&] { return ComboText(slot).rfind("< VST > ", 0) == 0; }, kStepMs));
  const std::string chosen = ComboText(slot);
  HWND meter = MeterBox(main_);
  ASSERT_NE(meter, nullptr);
  const std::string dark = std::string(26, 'U') + "|clip";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    run.CloseWindow(host_.form);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(host_.form); }, kStepMs));
    if (round == 0) {
      PostMessageA(main_, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    } else {
      RECT frame;
      GetWindowRect(main_, &frame);
      // What a right click on the caption hands the window; real mouse input could reach
      // another test's window at the same place.
      PostMessageA(main_, WM_CONTEXTMENU, WPARAM(main_), MAKELPARAM(frame.left + 60, frame.top + 6));
    }
    HWND menu = nullptr;
    WaitUntil(
        [&] {
          for (HWND w : run.TopWindows())
            if (IsWindowVisible(w) && WindowClass(w) == "#32768") menu = w;
          return menu != nullptr;
        },
        kStepMs);
    ASSERT_EQ(WindowClass(menu), "#32768") << "no system menu";
    Sleep(300);  // the screen shows the menu a moment after it opened
    SaveScreenshot(GetDesktopWindow(), round == 0 ? "system-menu-by-keys" : "system-menu-by-right-click");
    PostMessageA(menu, WM_KEYDOWN, 'P', 1);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(host_.form) != FALSE; }, kStepMs));
    EXPECT_TRUE(WaitUntil([&] { return Gone(menu); }, kStepMs));
    EXPECT_EQ(ComboText(slot), chosen);
    EXPECT_TRUE(WaitUntil([&] { return IsAbove(main_, host_.form); }, kStepMs));
    // The plug-in window, back at 8, 105, lies under the meter: the screen must show the meter.
    WaitSettled(host_.form);
    EXPECT_EQ(MeterSettles(meter, dark), dark);
    if (round == 0) SaveScreenshot(GetDesktopWindow(), "plugin-window-back");
  }
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  ProcessSucceeds(run);
}

}  // namespace
}  // namespace qf::e2e
