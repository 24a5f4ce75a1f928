#include "appui/Progress.h"

#include "forms/Forms.h"
#include "appui/Language.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace qf;

namespace {
// Past the longest spacing of the bar's moves (200 ms, when moving it is slow).
void WaitForTheNextMove() { Sleep(250); }
}  // namespace

TEST(ProgressTest, LayoutAndTexts) {
  TProgressForm form;
  EXPECT_EQ(form.Caption(), "Progress");  // string 15070 of the program's table
  EXPECT_EQ(form.AbortButton.Caption(), "Cancel");
  EXPECT_EQ(form.ClientWidth(), 392);
  EXPECT_EQ(form.ClientHeight(), 98);
  EXPECT_FALSE(GetWindowLongA(form.Handle(), GWL_STYLE) & WS_SYSMENU);
  EXPECT_EQ(form.ProgressBar1.Max(), 100);
  EXPECT_FALSE(form.BkGndPaintBox.Enabled());
  form.StartProgress("Processing C:\\a.wav");
  // Centred on the screen.
  EXPECT_NEAR(form.Left() + form.Width() / 2, Screen.Width() / 2, 1);
  EXPECT_EQ(form.ProgressFileLabel.Caption(), "Processing C:\\a.wav");
  EXPECT_TRUE(form.Visible());
  form.FinishProgress();
  EXPECT_FALSE(form.Visible());
}

TEST(ProgressTest, StepsMoveTheBarAndCancelIsSeenWhilePumping) {
  TProgressForm form;
  form.StartProgress("one");
  for (int i = 0; i < 3; ++i) form.StepProgress(false);
  EXPECT_EQ(TProgressForm::StepCounter, 3);
  // The bar follows the counter once a frame of the display has passed.
  WaitForTheNextMove();
  form.StepProgress(false);
  EXPECT_EQ(form.ProgressBar1.Position(), 4);
  EXPECT_EQ(SendMessageA(form.ProgressBar1.Handle(), PBM_GETPOS, 0, 0), 4);

  // A click waits in the queue until a step lets messages run, and the next such step sees
  // it, whether or not the bar moves.
  PostMessageA(form.AbortButton.Handle(), BM_CLICK, 0, 0);
  form.StepProgress(false);
  EXPECT_FALSE(form.Aborted);
  form.StepProgress(true);
  EXPECT_TRUE(form.Aborted);

  // A new start clears the flag and the counter, which all progress windows share.
  TProgressForm second;
  second.StartProgress("two");
  EXPECT_EQ(second.ProgressBar1.Position(), 0);
  form.StartProgress("again");
  EXPECT_FALSE(form.Aborted);
  second.StepProgress(false);
  WaitForTheNextMove();
  form.StepProgress(false);
  EXPECT_EQ(form.ProgressBar1.Position(), 2);
  form.SetProgressText("three");
  EXPECT_EQ(form.ProgressFileLabel.Caption(), "three");
}

namespace {
int barPaints = 0;
WNDPROC barProc = nullptr;
LRESULT CALLBACK CountingBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) ++barPaints;
  return CallWindowProcA(barProc, hwnd, msg, wp, lp);
}
}  // namespace

TEST(ProgressTest, TheBarPaintsAtMostOncePerFrameOfTheDisplay) {
  TProgressForm form;
  form.StartProgress("many steps");
  Application->ProcessMessages();
  HWND bar = form.ProgressBar1.Handle();
  barPaints = 0;
  barProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingBarProc)));
  HDC dc = GetDC(nullptr);
  const int hz = GetDeviceCaps(dc, VREFRESH);
  ReleaseDC(nullptr, dc);
  const DWORD frame = hz > 1 ? std::max(1, 1000 / hz) : 16;

  const DWORD start = GetTickCount();
  for (int i = 0; i < 2000; ++i) form.StepProgress(true);
  const DWORD elapsed = GetTickCount() - start;
  SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(barProc));

  EXPECT_LE(barPaints, int(elapsed / frame) + 2) << elapsed << " ms";
  // What the bar shows is never ahead of the counter, and it catches up at the next frame.
  EXPECT_LE(form.ProgressBar1.Position(), TProgressForm::StepCounter);
  WaitForTheNextMove();
  form.StepProgress(true);
  EXPECT_EQ(form.ProgressBar1.Position(), std::min(TProgressForm::StepCounter, 100));
  form.FinishProgress();
}

// A job of many short files starts a file several times a frame: the window still up shows
// the new text and the empty bar at the next move of the bar, and Cancel still counts.
TEST(ProgressTest, AFileStartedJustAfterAnotherIsShownAtTheNextMove) {
  TProgressForm form;
  form.StartProgress("first");
  for (int i = 0; i < 50; ++i) form.StepProgress(false);
  WaitForTheNextMove();
  form.StepProgress(false);
  ASSERT_EQ(form.ProgressBar1.Position(), 51);
  form.StartProgress("second");
  EXPECT_EQ(TProgressForm::StepCounter, 0);
  EXPECT_EQ(form.ProgressFileLabel.Caption(), "first");
  PostMessageA(form.AbortButton.Handle(), BM_CLICK, 0, 0);
  form.StepProgress(true);
  EXPECT_TRUE(form.Aborted);
  WaitForTheNextMove();
  form.StepProgress(false);
  EXPECT_EQ(form.ProgressFileLabel.Caption(), "second");
  EXPECT_EQ(form.ProgressBar1.Position(), 2);
  // A window shown a while ago shows a new file at once.
  WaitForTheNextMove();
  form.StartProgress("third");
  EXPECT_EQ(form.ProgressFileLabel.Caption(), "third");
  EXPECT_EQ(form.ProgressBar1.Position(), 0);
  form.FinishProgress();
}
