// A plug-in in a helper process that stops while the plug-in window is up (its helper killed,
// or a fault on a parameter change): the slot shows so, the window answers, Process waits for
// a reopen, and the reopened slot processes with the settings the user had made.

#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/EditorScreen.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/e2e/HelperProcesses.h"

namespace qf::e2e {
namespace {

constexpr char kStoppedCaption[] = "Plugin Stopped";
constexpr char kStoppedMark[] = "(stopped)";

bool Answers(HWND window) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, &result) != 0;
}

// The window's client area on the screen.
RECT ClientOnScreen(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A window of the test's own, in one solid colour, laid over a rectangle of the screen.
class TCover {
 public:
  static constexpr COLORREF kColour = RGB(200, 30, 160);
  explicit TCover(const RECT& r) {
    static const ATOM cls = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.hbrBackground = CreateSolidBrush(kColour);
      wc.lpszClassName = "QfTestCover";
      return RegisterClassA(&wc);
    }();
    window_ = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, MAKEINTATOM(cls), "",
                              WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                              nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
  }
  ~TCover() { Remove(); }
  void Remove() {
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    Pump();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }

 private:
  HWND window_ = nullptr;
};

// One job folder with one VST effect in slot 1 (of the given state), the helper program beside
// the program, and the user at its windows.
class HelperStopped : public ::testing::Test {
 protected:
  void TearDown() override {
    run_.reset();
    for (const std::string& p : chosen_) SetHelperChoice(p, false);
  }

  void WriteJob(TJobFolder& job, const std::string& plugin, const std::vector<uint8_t>& state) {
    const std::string helper =
        QuillfoldExePath().substr(0, QuillfoldExePath().find_last_of("\\/") + 1) + ThisHelperName();
    ASSERT_TRUE(CopyFileA(helper.c_str(), job.Path(ThisHelperName()).c_str(), FALSE)) << helper;
    job.WriteBytes("IN.WAV", MakeWave(Signal(30000)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    job.WriteText("VSTPluginList.ini", VstName(plugin) + "=" + plugin + "\r\n");
    TGroupFile group;
    group.Slots[0] = {"VST", VstName(plugin), false, state};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
  }

  void InHelper(const std::string& plugin) {
    ASSERT_TRUE(SetHelperChoice(plugin, true));
    chosen_.push_back(plugin);
  }

  // Started, with the plug-in window's controls and the generic panel's bars at hand.
  void Start(TJobFolder& job) {
    run_ = std::make_unique<TQuillfoldRun>(job);
    main_ = run_->WaitMainWindowReady();
    ASSERT_NE(main_, nullptr) << run_->BoxTexts();
    ASSERT_TRUE(FindHostControls(*run_, host_));
    // The whole panel: a bar moved while a slow helper's panel is still built can be set back
    // by the build to the value it shows.
    ASSERT_FALSE(ShownPanelBars(host_, {}, 10000).empty()) << "no generic panel";
  }

  // The message box that tells of the stop; it names the plug-in.
  void ExpectStoppedBox(const std::string& name) {
    HWND box = nullptr;
    const std::optional<TMessageBox> b = run_->WaitMessageBox(15000, &box);
    ASSERT_TRUE(b.has_value()) << "no message box";
    EXPECT_EQ(b->caption, kStoppedCaption) << b->text;
    EXPECT_NE(b->text.find("\"" + name + "\""), std::string::npos) << b->text;
    run_->DismissMessageBox(box);
  }

  // The slot and the sheet say that the plug-in stopped; the window answers.
  void ExpectShownStopped(const std::string& shot) {
    ASSERT_TRUE(WaitUntil([&] { return StartsWith(ComboText(host_.slotCombo[0]), kStoppedMark); },
                          5000))
        << ComboText(host_.slotCombo[0]);
    EXPECT_TRUE(Answers(host_.form));
    EXPECT_TRUE(Answers(main_));
    bool note = false;
    for (HWND s : Descendants(host_.pageControl, "Static"))
      note |= TextOf(s).find("stopped working") != std::string::npos;
    EXPECT_TRUE(note) << "the sheet does not say that the plug-in stopped";
    EXPECT_TRUE(TrackBars(host_.pageControl).empty()) << "the dead plug-in's panel is still up";
    WaitSettled(host_.form);
    SaveScreenshot(host_.form, shot);
  }

  // Process with the slot stopped: refused with the plug-in named; nothing is written.
  void ExpectProcessRefused(TJobFolder& job, const std::string& name) {
    ASSERT_TRUE(run_->ClickButton(main_, "Process"));
    HWND box = nullptr;
    const std::optional<TMessageBox> b = run_->WaitMessageBox(15000, &box);
    ASSERT_TRUE(b.has_value()) << "Process ran with a stopped plug-in";
    EXPECT_EQ(b->caption, kStoppedCaption);
    EXPECT_NE(b->text.find("\"" + name + "\""), std::string::npos) << b->text;
    run_->DismissMessageBox(box);
    EXPECT_TRUE(run_->Running());
    EXPECT_FALSE(job.Exists("OUT.WAV"));
    EXPECT_FALSE(job.Exists("OUTPUT.TXT"));
    EXPECT_TRUE(Answers(main_));
  }

  // The plug-in chosen again in its slot: a new helper, the mark gone, the panel back.
  void Reopen(const std::vector<DWORD>& before) {
    ChooseComboItem(host_.slotCombo[0], ComboIndex(host_.slotCombo[0]));
    ASSERT_TRUE(WaitUntil([&] { return !StartsWith(ComboText(host_.slotCombo[0]), kStoppedMark); },
                          10000));
    ASSERT_FALSE(ShownPanelBars(host_, {}, 10000).empty());
    const std::vector<DWORD> now = HelperPids(run_->ProcessId());
    ASSERT_EQ(now.size(), 1u);
    for (DWORD old : before) EXPECT_NE(now[0], old) << "the old helper still serves the slot";
  }

  // Process, and what it wrote and saved.
  struct TResult {
    std::optional<Bytes> wave;
    std::vector<uint8_t> savedState;
  };
  TResult ProcessAndClose(TJobFolder& job) {
    TResult r;
    EXPECT_TRUE(run_->ClickButton(main_, "Process"));
    EXPECT_TRUE(run_->FinishDismissingAll(60000)) << run_->BoxTexts();
    EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    r.wave = job.ReadBytes("OUT.WAV");
    if (auto bytes = job.ReadBytes(kLastGroup))
      if (auto saved = ReadGroupFile(*bytes)) r.savedState = saved->Slots[0].State;
    return r;
  }

  // The same job in our process with this state in its last group, processed untouched.
  std::optional<Bytes> InProcessReference(const std::string& plugin,
                                          const std::vector<uint8_t>& state) {
    SetHelperChoice(plugin, false);
    TJobFolder job;
    WriteJob(job, plugin, state);
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run.BoxTexts();
    if (main) {
      EXPECT_TRUE(run.ClickButton(main, "Process"));
    }
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_TRUE(HelperPids(run.ProcessId()).empty());
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    SetHelperChoice(plugin, true);
    return job.ReadBytes("OUT.WAV");
  }

  std::vector<std::string> chosen_;
  std::unique_ptr<TQuillfoldRun> run_;
  HWND main_ = nullptr;
  THostWindowControls host_;
};

// The user moves the gain off its default, then the helper is killed from outside.
TEST_F(HelperStopped, AKilledHelperShowsTheSlotStoppedAndTheReopenProcessesTheUsersSettings) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_GAIN);
  InHelper(plugin);
  TJobFolder job;
  WriteJob(job, plugin, {});
  Start(job);
  const std::vector<DWORD> helpers = HelperPids(run_->ProcessId());
  ASSERT_EQ(helpers.size(), 1u) << "the plug-in does not run in a helper";

  constexpr int kBar = 77;  // a gain of 0.385, off every round value
  MoveTrackBar(TrackBars(host_.pageControl)[0], kBar);
  Sleep(500);  // the window's idle turns see the change
  ASSERT_TRUE(KillProcess(helpers[0]));

  ExpectStoppedBox(VstName(plugin));
  ExpectShownStopped("helper_stopped_killed");
  ExpectProcessRefused(job, VstName(plugin));
  Reopen(helpers);
  const TResult r = ProcessAndClose(job);

  ASSERT_TRUE(r.wave.has_value());
  EXPECT_EQ(FxpParameter(r.savedState, 0), std::optional<float>(float(kBar) / 200.0f));
  EXPECT_FALSE(*r.wave == MakeWave(Signal(30000))) << "the gain did not reach the output";
  const std::optional<Bytes> reference = InProcessReference(plugin, r.savedState);
  ASSERT_TRUE(reference.has_value());
  EXPECT_TRUE(*reference == *r.wave) << "the reopened slot did not process the user's settings";
}

// A plug-in that faults, or never returns, when its second parameter is set high: the change
// that stopped it is lost, the one before it is what the reopen restores.
TEST_F(HelperStopped, AFaultOrHangOnAParameterChangeStopsTheSlotAndTheReopenHasTheSettingsBeforeIt) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_FAULTONSET);
  struct TCase {
    const char* what;
    int tripBar;
    const char* reason;
    DWORD atMostMs;  // from the change to the box
  };
  const TCase cases[] = {
      {"fault", 197, "it faulted", 5000},
      {"hang", 171, "did not answer", 12000},  // the 5 s limit of a call
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    InHelper(plugin);
    TJobFolder job;
    WriteJob(job, plugin, {});
    Start(job);
    const std::vector<DWORD> helpers = HelperPids(run_->ProcessId());
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_GE(TrackBars(host_.pageControl).size(), 2u);

    constexpr int kGainBar = 61, kTripBar = 23;  // 0.305 and 0.115: kept
    MoveTrackBar(TrackBars(host_.pageControl)[0], kGainBar);
    MoveTrackBar(TrackBars(host_.pageControl)[1], kTripBar);
    Sleep(500);
    const DWORD changed = GetTickCount();
    MoveTrackBar(TrackBars(host_.pageControl)[1], c.tripBar);
    // While the plug-in hangs, the window still answers what is sent to it.
    Sleep(300);
    EXPECT_TRUE(Answers(host_.form));

    HWND box = nullptr;
    const std::optional<TMessageBox> b = run_->WaitMessageBox(20000, &box);
    ASSERT_TRUE(b.has_value()) << "no message box";
    EXPECT_LT(GetTickCount() - changed, c.atMostMs);
    EXPECT_EQ(b->caption, kStoppedCaption);
    EXPECT_NE(b->text.find("\"" + VstName(plugin) + "\""), std::string::npos) << b->text;
    EXPECT_NE(b->text.find(c.reason), std::string::npos) << b->text;
    run_->DismissMessageBox(box);
    ExpectShownStopped(std::string("helper_stopped_on_set_") + c.what);
    EXPECT_TRUE(WaitUntil([&] { return HelperPids(run_->ProcessId()).empty(); }, 5000))
        << "the stopped helper lives on";
    Reopen(helpers);
    const TResult r = ProcessAndClose(job);
    run_.reset();

    ASSERT_TRUE(r.wave.has_value());
    EXPECT_EQ(FxpParameter(r.savedState, 0), std::optional<float>(float(kGainBar) / 200.0f));
    EXPECT_EQ(FxpParameter(r.savedState, 1), std::optional<float>(float(kTripBar) / 200.0f));
    const std::optional<Bytes> reference = InProcessReference(plugin, r.savedState);
    ASSERT_TRUE(reference.has_value());
    EXPECT_TRUE(*reference == *r.wave);
  }
}

// The plug-in hangs on a parameter change, outside a run: until the call's limit ends its
// helper, the window still paints. The moved bar's thumb is drawn at its new place (nothing
// but a paint draws it), and covered by another window and uncovered, the window shows again
// what it showed before; both long before the limit. Then the slot is shown stopped.
TEST_F(HelperStopped, AHungHelperLeavesTheWindowPaintingUntilTheSlotIsShownStopped) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_FAULTONSET);
  InHelper(plugin);
  TJobFolder job;
  WriteJob(job, plugin, {});
  Start(job);
  const std::vector<DWORD> helpers = HelperPids(run_->ProcessId());
  ASSERT_EQ(helpers.size(), 1u);
  ASSERT_GE(TrackBars(host_.pageControl).size(), 2u);
  WaitSettled(host_.form);
  const HWND gain = TrackBars(host_.pageControl)[0];
  const DWORD changed = GetTickCount();
  MoveTrackBar(TrackBars(host_.pageControl)[1], 171);  // never returns
  // The window's next idle turn hands the change to the plug-in: then it waits on the helper.
  Sleep(700);
  // A thumb set now is drawn only by the bar's next paint.
  const RECT gainArea = ScreenRectOf(gain);
  const std::vector<uint32_t> thumbBefore = ScreenPixels(gainArea);
  const DWORD moved = GetTickCount();
  SendMessageA(gain, TBM_SETPOS, TRUE, 180);
  ASSERT_TRUE(WaitUntil([&] { return ScreenPixels(gainArea) != thumbBefore; }, 3000))
      << "the moved thumb is not drawn while the plug-in hangs";
  const DWORD thumbDrawn = GetTickCount() - moved;
  Sleep(200);

  const RECT area = ClientOnScreen(host_.form);
  const std::vector<uint32_t> before = ScreenPixels(area);
  ASSERT_GT(DistinctPixels(before), 8u) << "the window shows nothing";
  {
    TCover cover(area);
    for (int i = 0; i < 20; ++i, Sleep(10)) TCover::Pump();
    ASSERT_EQ(DistinctPixels(ScreenPixels(area)), 1u) << "the cover did not cover the window";
    cover.Remove();
  }
  const DWORD uncovered = GetTickCount();
  bool drawn = false;
  std::vector<uint32_t> after;
  while (!drawn && GetTickCount() - uncovered < 3000) {
    Sleep(10);
    after = ScreenPixels(area);
    drawn = after == before;
  }
  const DWORD delay = GetTickCount() - uncovered;
  SaveScreenshot(host_.form, "helper_hung_uncovered");
  ASSERT_TRUE(drawn) << "not drawn again " << delay << " ms after it was uncovered ("
                     << DistinctPixels(after) << " colours)";
  // All of it while the helper still hangs, long before its limit ends it.
  EXPECT_EQ(HelperPids(run_->ProcessId()), helpers);
  EXPECT_LT(GetTickCount() - changed, 4500u);
  std::printf("thumb drawn %lu ms after it was set; repainted %lu ms after it was uncovered\n",
              static_cast<unsigned long>(thumbDrawn), static_cast<unsigned long>(delay));

  HWND box = nullptr;
  const std::optional<TMessageBox> b = run_->WaitMessageBox(20000, &box);
  ASSERT_TRUE(b.has_value()) << "no message box";
  EXPECT_LT(GetTickCount() - changed, 12000u);  // the 5 s limit of a call
  EXPECT_NE(b->text.find("did not answer"), std::string::npos) << b->text;
  run_->DismissMessageBox(box);
  ExpectShownStopped("helper_hung_stopped");
}

// The DLL is gone when the user reopens: the slot empties with the usual message, and the
// last group keeps the slot's entry with the state it had, for when the plug-in is back.
TEST_F(HelperStopped, AReopenThatCannotOpenThePluginKeepsItsEntryAndStateForTheSavedGroup) {
  TJobFolder job;
  const std::string plugin = job.Path("GoneGain.dll");
  ASSERT_TRUE(CopyFileA(WindowsPath(QF_VST_PLUGIN_GAIN).c_str(), plugin.c_str(), FALSE));
  InHelper(plugin);
  WriteJob(job, plugin, {});
  Start(job);
  const std::vector<DWORD> helpers = HelperPids(run_->ProcessId());
  ASSERT_EQ(helpers.size(), 1u);
  constexpr int kBar = 83;
  MoveTrackBar(TrackBars(host_.pageControl)[0], kBar);
  Sleep(500);
  ASSERT_TRUE(KillProcess(helpers[0]));
  ExpectStoppedBox("GoneGain");
  ASSERT_TRUE(DeleteFileA(plugin.c_str())) << "the stopped plug-in's DLL is still held";

  ChooseComboItem(host_.slotCombo[0], ComboIndex(host_.slotCombo[0]));
  HWND box = nullptr;
  const std::optional<TMessageBox> b = run_->WaitMessageBox(15000, &box);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->caption, "Plugin Not Supported");
  EXPECT_NE(b->text.find("\"GoneGain\""), std::string::npos) << b->text;
  run_->DismissMessageBox(box);
  EXPECT_TRUE(WaitUntil([&] { return ComboText(host_.slotCombo[0]) == "None"; }, 5000))
      << ComboText(host_.slotCombo[0]);
  EXPECT_TRUE(Answers(host_.form));

  EXPECT_TRUE(run_->ClickButton(main_, "Cancel"));
  EXPECT_TRUE(run_->FinishDismissingAll(30000)) << run_->BoxTexts();
  const std::optional<Bytes> group = job.ReadBytes(kLastGroup);
  ASSERT_TRUE(group.has_value());
  const auto saved = ReadGroupFile(*group);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->Slots[0].DisplayName, "GoneGain");
  EXPECT_EQ(FxpParameter(saved->Slots[0].State, 0), std::optional<float>(float(kBar) / 200.0f));
}

// Preview through a slot whose helper dies: the preview ends, the program lives on and the
// job can still be cancelled as usual.
TEST_F(HelperStopped, PreviewThroughAHelperThatDiesEndsThePreview) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_GAIN);
  InHelper(plugin);
  TJobFolder job;
  WriteJob(job, plugin, {});
  Start(job);
  const std::vector<DWORD> helpers = HelperPids(run_->ProcessId());
  ASSERT_EQ(helpers.size(), 1u);

  ASSERT_TRUE(run_->ClickButton(main_, "Preview"));
  ASSERT_TRUE(WaitUntil([&] { return FindChild(main_, "Pause") != nullptr; }, 10000))
      << "the preview did not start";
  Sleep(300);
  ASSERT_TRUE(KillProcess(helpers[0]));
  ExpectStoppedBox(VstName(plugin));
  EXPECT_TRUE(WaitUntil([&] { return FindChild(main_, "Preview") != nullptr; }, 10000))
      << "the preview goes on";
  ExpectShownStopped("helper_stopped_in_preview");
  EXPECT_TRUE(run_->Running());

  EXPECT_TRUE(run_->ClickButton(main_, "Cancel"));
  EXPECT_TRUE(run_->FinishDismissingAll(30000)) << run_->BoxTexts();
  EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
  EXPECT_EQ(run_->ExitCode(), 0u);
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  // The slot's entry is saved with the state it had, for the next start.
  const std::optional<Bytes> group = job.ReadBytes(kLastGroup);
  ASSERT_TRUE(group.has_value());
  const auto saved = ReadGroupFile(*group);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->Slots[0].DisplayName, VstName(plugin));
  EXPECT_FALSE(saved->Slots[0].State.empty());
}

}  // namespace
}  // namespace qf::e2e
