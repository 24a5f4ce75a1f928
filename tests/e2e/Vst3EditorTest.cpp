// A VST 3 plug-in's own view in the real Quillfold.exe, in our process and in a helper: chosen in
// slot 1, it opens in the editor area at its size, follows its own request for another size,
// takes a click and a key that the processed bytes and the last group then carry, and lets go
// of every view it made when its slot changes and when the program ends. In a helper it shows
// what it shows in our process and follows the window.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "QfVst3TestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/EditorScreen.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/SettingsTag.h"
#include "tests/support/WindowShot.h"
#include "vst/DVst3Module.h"
#include "vst/Vst3Entry.h"

namespace qf::e2e {
namespace {

constexpr DWORD kStepMs = 15000;
constexpr char kViewText[] = "Qf Gain View";
constexpr char kSlotItem[] = "< VST > Qf Gain";

HWND ViewBelow(HWND window) {
  for (HWND w : Descendants(window, "Static"))
    if (TextOf(w) == kViewText) return w;
  return nullptr;
}

struct TViewSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindViewIn(HWND top, LPARAM arg) {
  auto* f = reinterpret_cast<TViewSearch*>(arg);
  DWORD owner = 0;
  GetWindowThreadProcessId(top, &owner);
  if (owner == f->pid && IsWindowVisible(top)) f->found = ViewBelow(top);
  return f->found ? FALSE : TRUE;
}

HWND ViewOfProcess(DWORD pid) {
  TViewSearch find{pid, nullptr};
  EnumWindows(FindViewIn, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

HWND Sheet(HWND pageControl) {
  const std::vector<HWND> sheets = Descendants(pageControl, "QfTabSheet");
  return sheets.size() == 1 ? sheets[0] : nullptr;
}

SIZE SizeOf(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }
bool Is(SIZE s, LONG cx, LONG cy) { return s.cx == cx && s.cy == cy; }

RECT SheetClientOnScreen(HWND pageControl) {
  RECT c{};
  if (HWND sheet = Sheet(pageControl)) {
    GetClientRect(sheet, &c);
    MapWindowPoints(sheet, nullptr, reinterpret_cast<POINT*>(&c), 2);
  }
  return c;
}

// How often the test module's views noted each step in the log file.
std::map<std::string, int> LogCounts(const std::string& path) {
  std::map<std::string, int> counts;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) ++counts[line];
  return counts;
}

// The component's gain that a VST 3 slot's state chunk holds, or -1.
double ComponentGain(const std::vector<uint8_t>& state) {
  static const char kMagic[] = "Q3St";
  const auto at = std::search(state.begin(), state.end(), kMagic, kMagic + 4);
  if (state.end() - at < 12 + 8) return -1;
  uint32_t componentBytes = 0;
  std::memcpy(&componentBytes, &*at + 4, 4);
  if (componentBytes != 8) return -1;
  double gain = 0;
  std::memcpy(&gain, &*at + 12, 8);
  return gain;
}

Bytes Gained(const std::vector<int32_t>& in, float gain) {
  std::vector<int32_t> out;
  for (int32_t v : in) out.push_back(ToInt16(float(v) / 32768.0f * gain));
  return ExpectedOutput(out, TWaveSpec{}, 0, 0).wave;
}

// What one run showed of the view: at first, and grown on its own request.
struct TSeen {
  std::vector<uint32_t> first, grown;
};

class Vst3Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of its own: choosing a helper for it changes nothing for other tests.
    module_ = job_.Path("QfGainView.vst3");
    ASSERT_TRUE(CopyFileA(WindowsPath(QF_VST3_TEST_MODULE).c_str(), module_.c_str(), FALSE));
    TVst3Module probe;
    probe.Open(module_);
    const int gain = probe.FindClass("Qf Gain");
    ASSERT_GE(gain, 0);
    entry_ = Vst3EntryValue(module_, probe.Classes().at(gain).cid);
    probe.Close();
    job_.WriteBytes("IN.WAV", MakeWave(input_));
    job_.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job_.Path("IN.WAV"),
                                       "OUTPUT=1=" + job_.Path("OUT.WAV")}));
    job_.WriteText("VSTPluginList.ini", "Qf Gain=" + entry_ + "\r\n");
    const std::string exe = QuillfoldExePath();
    const std::string helper = exe.substr(0, exe.find_last_of("\\/") + 1) + ThisHelperName();
    ASSERT_TRUE(CopyFileA(helper.c_str(), job_.Path(ThisHelperName()).c_str(), FALSE));
    SetEnvironmentVariableA("QF_VST3_TEST_LOG", log_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("QF_VST3_TEST_LOG", nullptr);
    SetHelperChoice(entry_, false);
  }

  // Slot 1 chosen in the combo, the view worked and Process pressed; in our process the view
  // is a child of the sheet, in a helper it lies in the helper's overlay above the sheet.
  TSeen Run(bool helped, const TSeen* reference) {
    TSeen seen;
    DeleteFileA(log_.c_str());
    DeleteFileA(job_.Path(kLastGroup).c_str());
    EXPECT_TRUE(SetHelperChoice(entry_, helped));
    TQuillfoldRun run(job_);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    if (!main || !FindHostControls(run, host)) {
      ADD_FAILURE() << "no plug-in window" << run.BoxTexts();
      return seen;
    }
    HWND view = nullptr;
    DWORD helper = 0;
    auto open = [&] {
      EXPECT_TRUE(ChooseComboItem(host.slotCombo[0], kSlotItem));
      EXPECT_TRUE(WaitUntil([&] {
        if (helped) helper = HelperPidOf(run.ProcessId());
        view = helped ? (helper ? ViewOfProcess(helper) : nullptr) : ViewBelow(host.pageControl);
        return view != nullptr;
      }, kStepMs)) << "no view" << run.BoxTexts();
      // The size the view asked for as it was attached: the view has it, the sheet holds it
      // (its height is the page control's for that size, a few pixels more, as for VST 2).
      EXPECT_TRUE(WaitUntil([&] {
        const SIZE sheet = SizeOf(SheetClientOnScreen(host.pageControl));
        return view && Is(SizeOf(ScreenRectOf(view)), 320, 240) && sheet.cx == 320 &&
               sheet.cy >= 240 && sheet.cy < 240 + 16;
      }, kStepMs)) << "view " << SizeOf(ScreenRectOf(view)).cx << " x " << SizeOf(ScreenRectOf(view)).cy
                   << ", sheet " << SizeOf(SheetClientOnScreen(host.pageControl)).cx << " x "
                   << SizeOf(SheetClientOnScreen(host.pageControl)).cy;
      WaitSettled(host.form);
      return view != nullptr;
    };
    // Laid where the sheet is: a child of it here, over its client area in a helper.
    auto placed = [&] {
      if (!view) return false;
      if (!helped) return GetParent(view) == Sheet(host.pageControl) && Sheet(host.pageControl);
      HWND overlay = GetAncestor(view, GA_ROOT);
      const RECT o = ScreenRectOf(overlay), s = SheetClientOnScreen(host.pageControl);
      return IsWindowVisible(overlay) && EqualRect(&o, &s) && GetWindow(overlay, GW_OWNER) == host.form;
    };
    if (!open()) return seen;
    EXPECT_TRUE(WaitUntil(placed, kStepMs));
    if (helped) {
      EXPECT_EQ(ViewBelow(host.pageControl), nullptr) << "no child of the sheet in a helper";
    }
    Sleep(300);
    const RECT first = ScreenRectOf(view);
    EXPECT_TRUE(WaitUntil([&] {
      seen.first = ScreenPixels(first);
      return reference ? seen.first == reference->first : DistinctPixels(seen.first) > 2;
    }, 5000)) << (reference ? "the view in the helper shows other pixels" : "the view drew nothing");
    test::SaveWindowShot(host.form, helped ? "vst3-view-helper" : "vst3-view");

    // Another plug-in in the slot: the view goes; chosen again, a fresh one comes.
    HWND gone = view;
    EXPECT_TRUE(ChooseComboItem(host.slotCombo[0], "None"));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(gone); }, kStepMs)) << "the view stayed";
    if (!open()) return seen;

    // A click gives 0.25, K then 0.375: only both give the gain 0.75.
    ClickScreenAt(CentreOf(ScreenRectOf(view)));
    EXPECT_TRUE(WaitUntil([&] { return FocusOnThreadOf(view) == view; }, kStepMs));
    PressKeyOnce('K');
    Sleep(200);

    // R: the view asks for 360 x 270; the sheet and the window follow.
    const SIZE before = ClientSize(host.form);
    PressKeyOnce('R');
    EXPECT_TRUE(WaitUntil([&] {
      return Is(SizeOf(ScreenRectOf(view)), 360, 270) &&
             Is(SizeOf(SheetClientOnScreen(host.pageControl)), 360, 270);
    }, kStepMs)) << "sheet " << SizeOf(SheetClientOnScreen(host.pageControl)).cx << " x "
                 << SizeOf(SheetClientOnScreen(host.pageControl)).cy;
    EXPECT_TRUE(WaitUntil([&] {
      const SIZE now = ClientSize(host.form);
      return now.cx > before.cx && now.cy > before.cy;
    }, kStepMs)) << "the window did not grow around the view";
    WaitSettled(host.form);
    EXPECT_TRUE(WaitUntil(placed, kStepMs)) << "the grown view is not where the sheet is";
    EXPECT_TRUE(WaitUntil([&] {
      seen.grown = ScreenPixels(ScreenRectOf(view));
      return reference ? seen.grown == reference->grown : DistinctPixels(seen.grown) > 2;
    }, 5000)) << "the grown view shows other pixels";
    test::SaveWindowShot(host.form, helped ? "vst3-view-grown-helper" : "vst3-view-grown");

    if (helped) {
      // The window moved: the overlay follows it and still shows the view.
      const RECT at = ScreenRectOf(host.form);
      SetWindowPos(host.form, nullptr, at.left + 37, at.top + 23, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      EXPECT_TRUE(WaitUntil(placed, kStepMs)) << "the overlay did not follow the window";
      EXPECT_TRUE(WaitUntil([&] { return ScreenPixels(ScreenRectOf(view)) == seen.grown; }, 3000));
      test::SaveWindowShot(host.form, "vst3-view-moved-helper");
    }
    // Another slot to edit: the view closes while the plug-in stays; back again, a new one.
    gone = view;
    Click(host.editRadio[1]);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(gone); }, kStepMs)) << "the view stayed";
    Click(host.editRadio[0]);
    EXPECT_TRUE(WaitUntil([&] {
      view = helped ? ViewOfProcess(helper) : ViewBelow(host.pageControl);
      return view && view != gone && placed();
    }, kStepMs)) << "no view again";
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();

    EXPECT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
    EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    const auto out = job_.ReadBytes("OUT.WAV");
    EXPECT_TRUE(out && *out == Gained(input_, 0.75f)) << "the click and the key did not both arrive";
    const auto last = ReadGroupFile(job_.ReadBytes(kLastGroup).value_or(Bytes{}));
    EXPECT_TRUE(last.has_value());
    if (last) {
      EXPECT_EQ(ComponentGain(last->Slots[0].State), 0.375);
    }

    // Every view made was let go, and each attached one was removed: the one the other
    // plug-in replaced, the one the other slot closed, the one the end of the program closed.
    const std::map<std::string, int> log = LogCounts(log_);
    auto count = [&](const char* what) { return log.count(what) ? log.at(what) : 0; };
    EXPECT_EQ(count("attached"), 3);
    EXPECT_EQ(count("removed"), count("attached"));
    EXPECT_EQ(count("released"), count("made"));
    EXPECT_GE(count("made"), 3);
    return seen;
  }

  TJobFolder job_;
  std::string module_, entry_;
  std::string log_ = job_.Path("views.log");
  std::vector<int32_t> input_ = Signal(20000);
};

TEST_F(Vst3Editor, TheViewOpensGrowsTakesInputAndClosesInOurProcessAndInAHelper) {
  const TSeen here = Run(false, nullptr);
  ASSERT_FALSE(here.first.empty());
  ASSERT_FALSE(here.grown.empty());
  Run(true, &here);
}

// An edit in the view and the window closed before any Process: the last group keeps it, so
// the next run starts where the user left the plug-in.
TEST_F(Vst3Editor, AnEditInTheViewIsKeptWhenTheWindowClosesUnprocessed) {
  for (const bool helped : {false, true}) {
    SCOPED_TRACE(helped ? "in a helper" : "in our process");
    ASSERT_TRUE(SetHelperChoice(entry_, helped));
    DeleteFileA(log_.c_str());
    TGroupFile group;
    group.Slots[0] = {"VST", "Qf Gain", false, {}};
    job_.WriteBytes(kLastGroup, WriteGroupFile(group));
    {
      TQuillfoldRun run(job_);
      HWND main = run.WaitMainWindowReady();
      ASSERT_NE(main, nullptr) << run.BoxTexts();
      THostWindowControls host;
      ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
      HWND view = nullptr;
      ASSERT_TRUE(WaitUntil([&] {
        const DWORD helper = helped ? HelperPidOf(run.ProcessId()) : 0;
        view = helped ? (helper ? ViewOfProcess(helper) : nullptr) : ViewBelow(host.pageControl);
        return view != nullptr;
      }, kStepMs));
      WaitSettled(host.form);
      Sleep(300);
      ClickScreenAt(CentreOf(ScreenRectOf(view)));
      EXPECT_TRUE(WaitUntil([&] { return FocusOnThreadOf(view) == view; }, kStepMs));
      run.CloseWindow(main);
      EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
      EXPECT_EQ(run.ExitCode(), 0u);
    }
    const auto last = ReadGroupFile(job_.ReadBytes(kLastGroup).value_or(Bytes{}));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(ComponentGain(last->Slots[0].State), 0.25);
    const std::map<std::string, int> log = LogCounts(log_);
    EXPECT_EQ(log, (std::map<std::string, int>{{"attached", 1}, {"removed", 1}, {"made", 2}, {"released", 2}}))
        << "the probe's view and the shown one, each let go";
  }
}

}  // namespace
}  // namespace qf::e2e
