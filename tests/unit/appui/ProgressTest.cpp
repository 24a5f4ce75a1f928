#include "appui/Progress.h"

#include "forms/Forms.h"
#include "appui/Language.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace qf;

namespace {
template <class F>
bool PumpUntil(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Application->ProcessMessages();
    Sleep(1);
  }
  return true;
}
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
  EXPECT_EQ(form.ProgressBar1.Position(), 3);
  EXPECT_EQ(SendMessageA(form.ProgressBar1.Handle(), PBM_GETPOS, 0, 0), 3);

  // A click waits in the queue until a step lets messages run.
  PostMessageA(form.AbortButton.Handle(), BM_CLICK, 0, 0);
  form.StepProgress(false);
  EXPECT_FALSE(form.Aborted);
  ASSERT_TRUE(PumpUntil([&] {
    form.StepProgress(true);
    return form.Aborted;
  }));

  // A new start clears the flag and the counter, which all progress windows share.
  TProgressForm second;
  second.StartProgress("two");
  EXPECT_EQ(second.ProgressBar1.Position(), 0);
  form.StartProgress("again");
  EXPECT_FALSE(form.Aborted);
  second.StepProgress(false);
  form.StepProgress(false);
  EXPECT_EQ(form.ProgressBar1.Position(), 2);
  form.SetProgressText("three");
  EXPECT_EQ(form.ProgressFileLabel.Caption(), "three");
}
