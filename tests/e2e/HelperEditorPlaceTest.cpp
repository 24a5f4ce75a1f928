// Where a plug-in's editor is drawn while the user works the plug-in window around it, with the
// real mouse: an editor in a helper stays drawn above its sheet through clicks into the window,
// a dialog, a minimise and a move, and the editor (here or in a helper) comes back with the
// window after its close box.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Milliseconds a wait for a window to appear, vanish or change state may take. Waits for the right
// pixels use 5000 instead, and waits for the focus 3000.
constexpr DWORD kStepMs = 15000;

// Clips to the 16-bit range and rounds halves to the even neighbour in the default rounding mode:
// sample 2 at gain 0.75 is 1.5 and gives 2, sample 6 is 4.5 and gives 4. The result is compared
// byte for byte with a processed file, so a change of rounding here fails the test.
int32_t ToInt16(float x) {
  if (x > 32767.0f / 32768.0f) return 32767;
  if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 32768.0));
  return -32768;
}

// The output a job gives with the editor's gain on the input.
Bytes Gained(const std::vector<int32_t>& in, float gain) {
  // Each sample is scaled to a float fraction, multiplied and brought back by ToInt16, so 1000 at
  // gain 0.75 becomes 750. The samples then go through ExpectedOutput, so the comparison covers
  // the whole wave file.
  std::vector<int32_t> out;
  for (int32_t v : in) out.push_back(ToInt16(float(v) / 32768.0f * gain));
  return ExpectedOutput(out, TWaveSpec{}, 0, 0).wave;
}

// The text of the editor's tab.
std::string SheetText(HWND pageControl) {
  // With no sheet the result is an empty string, so a comparison with the expected title fails
  // with a readable message instead of indexing an empty list.
  const std::vector<HWND> sheets = Descendants(pageControl, "QfTabSheet");
  return sheets.empty() ? std::string() : TextOf(sheets[0]);
}

// Where the differing pixels lie, for a failure message.
std::string Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, long width) {
  // The sizes must agree before the loop, which uses an index from a to read b.
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t differ = 0;
  // The bounds start inverted so that the first differing pixel sets all four. When nothing
  // differs they stay that way, and the text reads 0 pixels with a left edge beyond the right one.
  // That can appear in a failure message, because the picture is taken again after the wait has
  // given up.
  long left = width, right = -1, top = 1 << 30, bottom = -1;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      ++differ;
      // Pixels lie row by row: with a width of 200, index 450 is x 50, y 2. The width must
      // therefore be that of the pictures and not zero.
      const long x = long(i % size_t(width)), y = long(i / size_t(width));
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  return std::to_string(differ) + " pixels differ, within x " + std::to_string(left) + ".." +
         std::to_string(right) + ", y " + std::to_string(top) + ".." + std::to_string(bottom);
}

// Gives each test a job folder with its own copy of the plug-in, an input wave, the job's text
// files and the helper program. The tests choose by SetHelperChoice, before they start a run,
// whether the plug-in goes into a helper.
class HelperEditorPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper choice is set for this path, so a copy in the job folder keeps it from touching
    // other tests that use the same plug-in.
    plugin_ = job_.Path("qfvst_editor_place.dll");
    ASSERT_TRUE(CopyFileA(WindowsPath(QF_VST_PLUGIN_EDITOR).c_str(), plugin_.c_str(), FALSE));
    job_.WriteBytes("IN.WAV", MakeWave(input_));
    job_.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job_.Path("IN.WAV"),
                                       "OUTPUT=1=" + job_.Path("OUT.WAV")}));
    // The name written here must be the one WriteGroup puts into slot 1; both come from VstName,
    // so they stay equal.
    job_.WriteText("VSTPluginList.ini", VstName(plugin_) + "=" + plugin_ + "\r\n");
    WriteGroup();
    const std::string exe = QuillfoldExePath();
    // The +1 keeps the separator at the end of the folder. For a path without one, npos + 1 wraps
    // to 0 and leaves just the helper's name.
    const std::string helper = exe.substr(0, exe.find_last_of("\\/") + 1) + ThisHelperName();
    ASSERT_TRUE(CopyFileA(helper.c_str(), job_.Path(ThisHelperName()).c_str(), FALSE));
  }
  // Runs even when an ASSERT ended the test early, so the choice for this path does not outlive
  // the test.
  void TearDown() override { SetHelperChoice(plugin_, false); }

  // The editor in slot 1, its state as a fresh instance has it.
  void WriteGroup() {
    // Closing the program saves the plug-in's state into the group, so a run that must start fresh
    // needs this written again first. The empty last field stands for no saved state.
    TGroupFile group;
    group.Slots[0] = {"VST", VstName(plugin_), false, {}};
    job_.WriteBytes(kLastGroup, WriteGroupFile(group));
  }

  // The test editor's pixels as the in-process run shows them.
  std::vector<uint32_t> InProcessPicture(SIZE& size) {
    // Call this before the helper choice is switched on: the picture is the reference for the
    // helper runs, and the check for a helper pid of 0 below guards that. The checks are EXPECTs
    // because an ASSERT cannot be used in a function that returns a value.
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
    // The picture is read from the screen at the editor's place, so it holds what a user sees
    // there, including a window that covers the editor.
    const RECT r = ScreenRectOf(editor);
    size = {r.right - r.left, r.bottom - r.top};
    std::vector<uint32_t> px = ScreenPixels(r);
    run.CloseWindow(main);
    EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
    // The close above saved the editor's state; writing the group again lets the caller's next run
    // start from the same state as this one.
    WriteGroup();
    return px;
  }

  std::string plugin_;
  TJobFolder job_;
  // Both the content of IN.WAV and the basis for Gained, so the expected output follows when the
  // signal changes.
  std::vector<int32_t> input_ = Signal(20000);
};

TEST_F(HelperEditorPlace, StaysDrawnAboveItsSheetThroughClicksADialogARestoreAndAMove) {
  SIZE size{};
  const std::vector<uint32_t> reference = InProcessPicture(size);
  // An empty or plain area would match another empty one, and all later comparisons would pass
  // without an editor on the screen.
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
  WaitSettled(host.form);
  // The rectangle is asked for on each call, so the check follows the editor when the window
  // moves. Comparing the vectors also compares their sizes, so an editor of another size does not
  // pass.
  auto drawn = [&] { return ScreenPixels(ScreenRectOf(editor)) == reference; };
  ASSERT_TRUE(WaitUntil(drawn, 5000)) << Difference(ScreenPixels(ScreenRectOf(editor)), reference, size.cx);
  EXPECT_EQ(SheetText(host.pageControl), "Helper: " + VstName(plugin_)) << "the tab does not say where it runs";

  HWND label = nullptr;
  // A static text is a spot in the plug-in window that can be clicked without pressing one of its
  // buttons.
  for (HWND w : Descendants(host.panel, "Static"))
    if (TextOf(w) == "Edit") label = w;
  ASSERT_NE(label, nullptr);
  // A point in the middle of the title bar's height, 60 pixels in from the left: with a frame of 4
  // and a caption of 22 it lies 15 below the top edge. It is worked out anew on each call because
  // the window may have moved.
  auto caption = [&] {
    const RECT f = ScreenRectOf(host.form);
    return POINT{f.left + 60, f.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
  };

  // An ASSERT inside act leaves only act, not the test: the loop still goes on to its own checks
  // for that step.
  struct TStep {
    const char* name;
    std::function<void()> act;
  };
  // Each step has to take the focus away from the editor, because the loop checks that before its
  // click. The click at the end of one step puts the focus back for the next.
  const TStep steps[] = {
      {"label", [&] { ClickScreenAt(CentreOf(ScreenRectOf(label))); }},
      {"caption", [&] { ClickScreenAt(caption()); }},
      {"options-cancel",
       [&] {
         ASSERT_TRUE(run.ClickButton(host.form, "Options"));
         HWND dialog = WaitTopWindow(run, "DX/VST Options", kStepMs);
         ASSERT_NE(dialog, nullptr);
         HWND cancel = nullptr;
         for (HWND b : Descendants(dialog, "Button"))
           if (TextOf(b) == "Cancel") cancel = b;
         ASSERT_NE(cancel, nullptr);
         WaitSettled(dialog);
         Sleep(300);
         ClickScreenAt(CentreOf(ScreenRectOf(cancel)));
         ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, kStepMs));
       }},
      {"minimise-restore",
       [&] {
         // Posted, so the test does not wait inside the other process; the waits that follow tell
         // when the window has really been minimised and restored.
         PostMessageA(host.form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
         ASSERT_TRUE(WaitUntil([&] { return IsIconic(host.form) != FALSE; }, kStepMs));
         Sleep(300);
         PostMessageA(host.form, WM_SYSCOMMAND, SC_RESTORE, 0);
         ASSERT_TRUE(WaitUntil([&] { return !IsIconic(host.form); }, kStepMs));
       }},
      {"move",
       [&] {
         const RECT before = ScreenRectOf(host.form);
         const POINT from = caption();
         // Moves by 41 and 27 pixels with the mouse. The wait after it only looks for a changed
         // left edge, so the exact distance is not tested.
         DragScreen(from, {from.x + 41, from.y + 27});
         ASSERT_TRUE(WaitUntil([&] { return ScreenRectOf(host.form).left != before.left; }, kStepMs))
             << "the drag did not move the window";
       }},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    WaitSettled(host.form);
    EXPECT_TRUE(WaitUntil(drawn, 5000))
        << "after the " << step.name << ": "
        << Difference(ScreenPixels(ScreenRectOf(editor)), reference, size.cx)
        << (GetForegroundWindow() == host.form ? "" : "; the plug-in window is not in front");
    test::SaveWindowShot(host.form, std::string("helper-editor-place-") + step.name);
    // A click into it reaches the plug-in's window, which takes the focus on it.
    EXPECT_NE(FocusOnThreadOf(editor), editor) << "the editor had the focus before the click";
    // Besides testing the input, this leaves the focus in the editor, which is the starting point
    // the next step needs.
    ClickScreenAt(CentreOf(ScreenRectOf(editor)));
    EXPECT_TRUE(WaitUntil([&] { return FocusOnThreadOf(editor) == editor; }, 3000))
        << "the click after the " << step.name << " did not reach the editor";
  }
  run.CloseWindow(main);
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

// The close box, then "Plug-ins" in the main window's system menu: the tab and the editor (in our
// process and in a helper) come back as they were, pixels compared.
TEST_F(HelperEditorPlace, TheWayBackThroughTheSystemMenuBringsTheEditorBack) {
  for (const bool helped : {false, true}) {
    SCOPED_TRACE(helped ? "in a helper" : "in our process");
    ASSERT_TRUE(SetHelperChoice(plugin_, helped));
    // The first pass saved its state on closing, so the group is reset to give both passes the
    // same start.
    WriteGroup();
    TQuillfoldRun run(job_);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
    const DWORD helper = HelperPidOf(run.ProcessId());
    // Holds both ways: a helper must run when one was chosen, and none may run otherwise.
    ASSERT_EQ(helper != 0, helped);
    // Looked up anew each time, since the editor's window after the way back need not be the old
    // one. The helper's pid is the one from the start, so an editor that came back in another
    // helper process would not be found.
    auto editor = [&] {
      return helped ? TestEditorOfProcess(helper) : TestEditorBelow(host.pageControl);
    };
    ASSERT_TRUE(WaitUntil([&] { return editor() != nullptr; }, kStepMs));
    WaitSettled(host.form);
    Sleep(300);
    // Taken of the whole tab control rather than the editor alone, so the later comparison also
    // notices a lost tab or a sheet laid out differently.
    const RECT form = ScreenRectOf(host.form), page = ScreenRectOf(host.pageControl);
    const std::vector<uint32_t> before = ScreenPixels(page);
    EXPECT_EQ(SheetText(host.pageControl), (helped ? "Helper: " : "") + VstName(plugin_));
    test::SaveWindowShot(host.form, helped ? "way-back-helper-before" : "way-back-before");

    run.CloseWindow(host.form);
    // The close box hides this window. The same handle must become visible again further down, so
    // a newly created window in its place would not satisfy the test.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(host.form); }, kStepMs));
    // SC_KEYMENU with a space opens the system menu as Alt+Space does. It is posted because the
    // menu runs its own message loop, and a sent message would not return until the menu had
    // closed.
    PostMessageA(main, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    HWND menu = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          // "#32768" is the window class Windows gives to menus.
          for (HWND w : run.TopWindows())
            if (IsWindowVisible(w) && WindowClass(w) == "#32768") menu = w;
          return menu != nullptr;
        },
        kStepMs))
        << "no system menu";
    Sleep(300);
    // The menu's loop turns the key into the letter P, which picks the entry with that access key.
    // The 1 is a repeat count of one.
    PostMessageA(menu, WM_KEYDOWN, 'P', 1);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(host.form) != FALSE; }, kStepMs));

    HWND back = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (back = editor()) != nullptr; }, kStepMs))
        << "no editor after the way back";
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(host.pageControl) && IsWindowEnabled(host.pageControl); },
                          kStepMs))
        << "the tab stays hidden or disabled";
    WaitSettled(host.form);
    const RECT formBack = ScreenRectOf(host.form), pageBack = ScreenRectOf(host.pageControl);
    // Position and size must both match before the pixels can: the picture is taken at the tab's
    // new place and compared with the one from the old.
    EXPECT_TRUE(EqualRect(&form, &formBack) && EqualRect(&page, &pageBack))
        << "the window or its tab lies elsewhere: tab " << pageBack.right - pageBack.left << " x "
        << pageBack.bottom - pageBack.top << ", was " << page.right - page.left << " x "
        << page.bottom - page.top;
    EXPECT_TRUE(WaitUntil([&] { return ScreenPixels(ScreenRectOf(host.pageControl)) == before; }, 5000))
        << Difference(ScreenPixels(ScreenRectOf(host.pageControl)), before, page.right - page.left);
    test::SaveWindowShot(host.form, helped ? "way-back-helper-after" : "way-back-after");
    run.CloseWindow(main);
    EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
  }
}

// An editor whose window procedure hung was ended; choosing another slot to edit and this one
// again opens a fresh editor, drawn as in-process, that takes a click and a key.
TEST_F(HelperEditorPlace, AnEditorLostToAHangComesBackWhenItsSlotIsShownAgain) {
  SIZE size{};
  const std::vector<uint32_t> reference = InProcessPicture(size);
  ASSERT_TRUE(SetHelperChoice(plugin_, true));
  TQuillfoldRun run(job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
  const DWORD helper = HelperPidOf(run.ProcessId());
  ASSERT_NE(helper, 0u);
  HWND editor = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (editor = TestEditorOfProcess(helper)) != nullptr; }, kStepMs));
  WaitSettled(host.form);
  ASSERT_TRUE(WaitUntil([&] { return ScreenPixels(ScreenRectOf(editor)) == reference; }, 5000));
  // The click gives the editor the keyboard focus; without it the H would go to another window and
  // nothing would hang.
  ClickScreenAt(CentreOf(ScreenRectOf(editor)));
  Sleep(200);
  PressKeyOnce('H');  // its window procedure never returns
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(editor); }, kStepMs)) << "the hung editor stayed";
  EXPECT_TRUE(WaitUntil([&] {
    for (HWND w : Descendants(host.pageControl, "Static"))
      if (TextOf(w).find("editor stopped answering") != std::string::npos) return true;
    return false;
  }, kStepMs)) << "the sheet does not say why it is empty";

  // The two passes build on each other: the first brings the editor back, and the second hangs
  // that fresh one again. The first letter of the text tells them apart.
  for (const char* how : {"another slot and back", "the window closed and shown"}) {
    SCOPED_TRACE(how);
    if (how[0] == 'a') {
      Click(host.editRadio[1]);
      // The second slot must really be chosen before the first is clicked again, or the change
      // that closes and reopens the sheet might not take place.
      ASSERT_TRUE(WaitUntil([&] { return IsChecked(host.editRadio[1]); }, kStepMs));
      Click(host.editRadio[0]);
    } else {
      // Hung once more, then the close box and "Plug-ins".
      PressKeyOnce('H');
      // The H reached the fresh editor because the click at the end of the first pass left the
      // focus there.
      ASSERT_TRUE(WaitUntil([&] { return !IsWindow(editor); }, kStepMs)) << "the hung editor stayed";
      run.CloseWindow(host.form);
      ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(host.form); }, kStepMs));
      PostMessageA(main, WM_SYSCOMMAND, SC_KEYMENU, ' ');
      HWND menu = nullptr;
      ASSERT_TRUE(WaitUntil([&] {
        for (HWND w : run.TopWindows())
          if (IsWindowVisible(w) && WindowClass(w) == "#32768") menu = w;
        return menu != nullptr;
      }, kStepMs));
      Sleep(300);
      PostMessageA(menu, WM_KEYDOWN, 'P', 1);
    }
    // Searches the helper from the start of the test, so the fresh editor has to open in the
    // process that survived the hang.
    ASSERT_TRUE(WaitUntil([&] { return (editor = TestEditorOfProcess(helper)) != nullptr; }, kStepMs))
        << "no fresh editor";
    WaitSettled(host.form);
    EXPECT_TRUE(WaitUntil([&] { return ScreenPixels(ScreenRectOf(editor)) == reference; }, 5000))
        << Difference(ScreenPixels(ScreenRectOf(editor)), reference, size.cx);
    for (HWND w : Descendants(host.pageControl, "Static"))
      EXPECT_EQ(TextOf(w).find("editor stopped answering"), std::string::npos) << "the note stayed";
    test::SaveWindowShot(host.form, std::string("helper-editor-renewed-") + (how[0] == 'a' ? "slot" : "window"));
    ClickScreenAt(CentreOf(ScreenRectOf(editor)));
    EXPECT_TRUE(WaitUntil([&] { return FocusOnThreadOf(editor) == editor; }, 3000))
        << "the click did not reach the fresh editor";
  }
  // Neither hang may have cost the helper process itself: the plug-in still runs where it did at
  // the start.
  EXPECT_EQ(HelperPidOf(run.ProcessId()), helper);
  // The fresh editor's click (0.25) and key (times 1.5) reach the plug-in: a gain of 0.75.
  PressKeyOnce('K');
  Sleep(300);
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const auto out = job_.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  // The gain is twice the editor's value: the click sets 0.25 and the key makes it 0.375, hence
  // 0.75. With the click alone it would be 0.5, so a sample of 1000 would come out as 500 instead
  // of 750.
  EXPECT_TRUE(*out == Gained(input_, 0.75f)) << "the fresh editor's click and key did not both arrive";
}

// The editor makes itself 400 x 260 on a key and asks the host for the room (audioMasterSizeWindow
// from its window procedure, inside no call of the host's): its sheet and the window grow
// around it, in our process and in a helper alike.
TEST_F(HelperEditorPlace, AResizeThePluginAsksForOnItsOwnReachesTheEditorArea) {
  struct TGrown {
    SIZE editor{}, sheet{}, window{};
    RECT page{};  // in the window's client area
    std::vector<uint32_t> pixels;
  };
  // Entry 0 is the in-process run and entry 1 the helper run; the first serves as the reference
  // for the second.
  std::vector<TGrown> grown;
  for (const bool helped : {false, true}) {
    SCOPED_TRACE(helped ? "in a helper" : "in our process");
    ASSERT_TRUE(SetHelperChoice(plugin_, helped));
    WriteGroup();
    TQuillfoldRun run(job_);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
    const DWORD helper = HelperPidOf(run.ProcessId());
    ASSERT_EQ(helper != 0, helped);
    HWND editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      return (editor = helped ? TestEditorOfProcess(helper) : TestEditorBelow(host.pageControl)) != nullptr;
    }, kStepMs));
    WaitSettled(host.form);
    // Must be read before the key is pressed, since the growth of the window is measured against
    // it.
    const SIZE before = ClientSize(host.form);
    ClickScreenAt(CentreOf(ScreenRectOf(editor)));
    ASSERT_TRUE(WaitUntil([&] { return FocusOnThreadOf(editor) == editor; }, 3000));
    PressKeyOnce('R');
    std::vector<HWND> sheets;
    // Also refreshes sheets, which the failure message below reads. Without a sheet the size is 0
    // x 0, so the wait goes on.
    auto sheetSize = [&] {
      sheets = Descendants(host.pageControl, "QfTabSheet");
      return sheets.empty() ? SIZE{} : ClientSize(sheets[0]);
    };
    EXPECT_TRUE(WaitUntil([&] {
      const SIZE s = sheetSize();
      return s.cx == 400 && s.cy == 260;
    }, kStepMs)) << "the sheet is " << sheetSize().cx << " x " << sheetSize().cy;
    EXPECT_TRUE(WaitUntil([&] { return ClientSize(host.form).cx > before.cx && ClientSize(host.form).cy > before.cy; },
                          kStepMs))
        << "the window did not grow around the editor";
    WaitSettled(host.form);
    Sleep(300);
    TGrown g;
    const RECT e = ScreenRectOf(editor);
    g.editor = {e.right - e.left, e.bottom - e.top};
    g.sheet = sheetSize();
    g.window = ClientSize(host.form);
    GetWindowRect(host.pageControl, &g.page);
    // Maps the rectangle's two corners from the screen to the window's client area, so that the
    // two runs can be compared even if their windows open at different places.
    MapWindowPoints(nullptr, host.form, reinterpret_cast<POINT*>(&g.page), 2);
    EXPECT_EQ(g.editor.cx, 400);
    EXPECT_EQ(g.editor.cy, 260);
    // The whole editor shows: the overlay (or the sheet) covers it.
    EXPECT_TRUE(WaitUntil([&] {
      // Stored inside the wait, so the picture kept for the next pass is the very one that met the
      // condition. The first pass has no reference yet and only asks for more than two distinct
      // pixel values.
      g.pixels = ScreenPixels(ScreenRectOf(editor));
      return !grown.empty() ? g.pixels == grown[0].pixels : DistinctPixels(g.pixels) > 2;
    }, 5000)) << (grown.empty() ? std::string("nothing drawn")
                                : Difference(g.pixels, grown[0].pixels, g.editor.cx))
              << [&] {
                   // Called only when the check fails. In a helper run the editor's root is the
                   // overlay; in our process it is the plug-in window itself, so both foreground
                   // values then speak of the same window.
                   HWND top = GetAncestor(editor, GA_ROOT);
                   const RECT o = ScreenRectOf(top), sc = ScreenRectOf(sheets.empty() ? nullptr : sheets[0]);
                   return "; overlay " + std::to_string(o.left) + "," + std::to_string(o.top) + " " +
                          std::to_string(o.right - o.left) + "x" + std::to_string(o.bottom - o.top) +
                          " visible " + std::to_string(IsWindowVisible(top)) + " sheet " +
                          std::to_string(sc.left) + "," + std::to_string(sc.top) + " fg overlay " +
                          std::to_string(GetForegroundWindow() == top) + " fg form " +
                          std::to_string(GetForegroundWindow() == host.form) + " fg " +
                          WindowClass(GetForegroundWindow()) + " " + TextOf(GetForegroundWindow()) +
                          " main " + std::to_string(GetForegroundWindow() == main);
                 }();
    test::SaveWindowShot(host.form, helped ? "editor-grown-helper" : "editor-grown");
    grown.push_back(g);
    run.CloseWindow(main);
    EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
  }
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(grown.size(), 2u);
  EXPECT_EQ(grown[1].sheet.cx, grown[0].sheet.cx);
  EXPECT_EQ(grown[1].sheet.cy, grown[0].sheet.cy);
  EXPECT_EQ(grown[1].window.cx, grown[0].window.cx);
  EXPECT_EQ(grown[1].window.cy, grown[0].window.cy);
  EXPECT_TRUE(EqualRect(&grown[1].page, &grown[0].page));
}

}  // namespace
}  // namespace qf::e2e
