// Our gain filter in a helper process whose helper ends while the plug-in window is up: the
// slot shows so and Process waits for a reopen; a helper that ends at the moment of the press,
// before the window could see it, fails the job rather than let the input through, as does a
// filter whose graph does not start, in its helper or in our own process.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testplugins/dshow/TestPluginIds.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/ComTestSupport.h"
#include "tests/e2e/HelperProcesses.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

constexpr char kName[] = "QF Test Gain";
constexpr char kStoppedCaption[] = "Plugin Stopped";
constexpr char kStoppedMark[] = "(stopped)";
constexpr double kGain = 0.3711;

Bytes GainOutput(double gain) {
  std::vector<float> y;
  for (int32_t v : Signal(30000)) y.push_back(float(double(float(v) / 32768.0f) * gain));
  return FromFloats(y).wave;
}

class DxHelperStopped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_NOSTART_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() {
    CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
    CallServerExport(QF_DS_NOSTART_DLL, "DllUnregisterServer");
  }
  void SetUp() override {
    ASSERT_TRUE(SetHelperChoice(ClsidString(testplugins::CLSID_QfTestGain), true));
  }
  void TearDown() override {
    run_.reset();
    SetHelperChoice(ClsidString(testplugins::CLSID_QfTestGain), false);
    SetHelperChoice(ClsidString(testplugins::CLSID_QfTestNoStart), false);
  }

  // The gain filter (or another) in slot 1, the helper beside the program, the window up;
  // without inHelper, the filter runs in our own process.
  void Start(TJobFolder& job, REFCLSID clsid = testplugins::CLSID_QfTestGain,
             const std::string& name = kName, bool inHelper = true) {
    const std::string exe = QuillfoldExePath();
    const std::string from = exe.substr(0, exe.find_last_of("\\/") + 1);
    const std::string dx = ThisHelperName().substr(0, ThisHelperName().size() - 4) + "Dx.dll";
    for (const std::string& f : {ThisHelperName(), dx})
      ASSERT_TRUE(CopyFileA((from + f).c_str(), job.Path(f).c_str(), FALSE)) << from + f;
    job.WriteBytes("IN.WAV", MakeWave(Signal(30000)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    TGroupFile group;
    group.Slots[0] = {ClsidString(clsid), name, false, DxGainState(kGain)};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    run_ = std::make_unique<TQuillfoldRun>(job);
    main_ = run_->WaitMainWindowReady();
    ASSERT_NE(main_, nullptr) << run_->BoxTexts();
    ASSERT_TRUE(FindHostControls(*run_, host_));
    ASSERT_EQ(ComboText(host_.slotCombo[0]), name);
    if (!inHelper) {
      EXPECT_TRUE(HelperPids(run_->ProcessId()).empty());
      return;
    }
    ASSERT_TRUE(WaitUntil([&] { return HelperPids(run_->ProcessId()).size() == 1; }, 10000))
        << "the filter does not run in a helper";
    helper_ = HelperPids(run_->ProcessId())[0];
  }

  // The next message box: its caption, and whether its text names the filter.
  void ExpectBox(const std::string& caption) {
    HWND box = nullptr;
    const std::optional<TMessageBox> b = run_->WaitMessageBox(15000, &box);
    ASSERT_TRUE(b.has_value()) << "no message box";
    EXPECT_EQ(b->caption, caption) << b->text;
    EXPECT_NE(b->text.find(kName), std::string::npos) << b->text;
    run_->DismissMessageBox(box);
  }

  std::unique_ptr<TQuillfoldRun> run_;
  HWND main_ = nullptr;
  THostWindowControls host_;
  DWORD helper_ = 0;
};

// Ended while the window is up: told, marked, its sheet says so, Process is held back; chosen
// again, the filter processes with the gain it had.
TEST_F(DxHelperStopped, AnEndedHelperShowsTheSlotStoppedAndHoldsProcessBackUntilTheReopen) {
  TJobFolder job;
  Start(job);
  ASSERT_TRUE(KillProcess(helper_));

  ExpectBox(kStoppedCaption);
  ASSERT_TRUE(WaitUntil([&] { return StartsWith(ComboText(host_.slotCombo[0]), kStoppedMark); },
                        5000))
      << ComboText(host_.slotCombo[0]);
  bool note = false;
  for (HWND s : Descendants(host_.pageControl, "Static"))
    note |= TextOf(s).find("stopped working") != std::string::npos;
  EXPECT_TRUE(note) << "the sheet does not say that the plug-in stopped";

  ASSERT_TRUE(run_->ClickButton(main_, "Process"));
  ExpectBox(kStoppedCaption);
  EXPECT_TRUE(run_->Running());
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  EXPECT_FALSE(job.Exists("OUTPUT.TXT"));

  ChooseComboItem(host_.slotCombo[0], ComboIndex(host_.slotCombo[0]));
  ASSERT_TRUE(WaitUntil([&] { return !StartsWith(ComboText(host_.slotCombo[0]), kStoppedMark); },
                        10000));
  const std::vector<DWORD> now = HelperPids(run_->ProcessId());
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], helper_);
  ASSERT_TRUE(run_->ClickButton(main_, "Process"));
  EXPECT_TRUE(run_->FinishDismissingAll(60000)) << run_->BoxTexts();
  EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const std::optional<Bytes> wave = job.ReadBytes("OUT.WAV");
  ASSERT_TRUE(wave.has_value());
  EXPECT_TRUE(*wave == GainOutput(kGain)) << "the reopened slot lost its gain";
}

// Alive to the window's check when Process is pressed, ended while the run starts its slot: the
// job fails and leaves no outputs, never the input passed through as a success.
TEST_F(DxHelperStopped, AHelperEndedAtThePressFailsTheJob) {
  TJobFolder job;
  Start(job);
  ASSERT_TRUE(FreezeProcess(helper_));
  ASSERT_TRUE(run_->ClickButton(main_, "Process"));
  // The run has passed its check of the slots once it hides the plug-in window; hiding may
  // itself wait on the frozen helper's pages, so the wait is capped.
  WaitUntil([&] { return !IsWindowVisible(host_.form); }, 3000);
  ASSERT_TRUE(KillProcess(helper_));
  EXPECT_TRUE(run_->FinishDismissingAll(60000)) << run_->BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure) << run_->BoxTexts();
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  EXPECT_FALSE(job.Exists("OUT.ovu"));
  bool named = false;
  for (const TMessageBox& b : run_->Boxes())
    named |= b.caption != kStoppedCaption && b.text.find(kName) != std::string::npos;
  EXPECT_TRUE(named) << "no failure named the filter:\n" << run_->BoxTexts();
}

// A filter in a helper that refuses to run: its slot never starts, and the job fails rather
// than write the input as the filter's output.
TEST_F(DxHelperStopped, AFilterWhoseGraphDoesNotStartInItsHelperFailsTheJob) {
  constexpr char kNoStart[] = "QF Test No Start";
  ASSERT_TRUE(SetHelperChoice(ClsidString(testplugins::CLSID_QfTestNoStart), true));
  TJobFolder job;
  Start(job, testplugins::CLSID_QfTestNoStart, kNoStart);
  ASSERT_TRUE(run_->ClickButton(main_, "Process"));
  EXPECT_TRUE(run_->FinishDismissingAll(60000)) << run_->BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure) << run_->BoxTexts();
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  EXPECT_FALSE(job.Exists("OUT.ovu"));
  bool named = false;
  for (const TMessageBox& b : run_->Boxes())
    named |= b.text.find(std::string("did not start: ") + kNoStart) != std::string::npos;
  EXPECT_TRUE(named) << run_->BoxTexts();
}

// The same filter in our own process: the job fails, and the program still ends in time once
// the box is dismissed, the graph that never ran taken apart as it closes.
TEST_F(DxHelperStopped, AFilterWhoseGraphDoesNotStartInOurProcessFailsTheJobAndExits) {
  constexpr char kNoStart[] = "QF Test No Start";
  TJobFolder job;
  Start(job, testplugins::CLSID_QfTestNoStart, kNoStart, false);
  ASSERT_TRUE(run_->ClickButton(main_, "Process"));
  EXPECT_TRUE(run_->FinishDismissingAll(60000)) << "no exit after:\n" << run_->BoxTexts();
  EXPECT_FALSE(run_->Running());
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure) << run_->BoxTexts();
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  EXPECT_FALSE(job.Exists("OUT.ovu"));
  bool named = false;
  for (const TMessageBox& b : run_->Boxes())
    named |= b.text.find(std::string("did not start: ") + kNoStart) != std::string::npos;
  EXPECT_TRUE(named) << run_->BoxTexts();
  EXPECT_EQ(run_->ExitCode(), 0u);
}

// Preview through the filter whose helper dies, and again with the slot stopped: the first
// preview ends, the second is refused, the program lives on, and the job can still be
// cancelled as usual.
TEST_F(DxHelperStopped, PreviewThroughAnEndedHelperEndsThePreview) {
  TJobFolder job;
  Start(job);
  ASSERT_TRUE(run_->ClickButton(main_, "Preview"));
  ASSERT_TRUE(WaitUntil([&] { return FindChild(main_, "Pause") != nullptr; }, 10000))
      << "the preview did not start";
  Sleep(300);
  ASSERT_TRUE(KillProcess(helper_));
  ExpectBox(kStoppedCaption);
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main_, "Preview") != nullptr; }, 10000))
      << "the preview goes on";
  ASSERT_TRUE(WaitUntil([&] { return StartsWith(ComboText(host_.slotCombo[0]), kStoppedMark); },
                        5000));
  // A preview through the stopped slot is refused with the reason.
  ASSERT_TRUE(run_->ClickButton(main_, "Preview"));
  ExpectBox(kStoppedCaption);
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main_, "Preview") != nullptr; }, 10000))
      << "a preview through the stopped slot goes on";
  Sleep(500);
  EXPECT_TRUE(run_->Running()) << run_->BoxTexts();

  EXPECT_TRUE(run_->ClickButton(main_, "Cancel"));
  EXPECT_TRUE(run_->FinishDismissingAll(30000)) << run_->BoxTexts();
  EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
  EXPECT_EQ(run_->ExitCode(), 0u);
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
}

}  // namespace
}  // namespace qf::e2e
