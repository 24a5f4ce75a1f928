#include "appui/Progress.h"

#include <windows.h>

#include <algorithm>

#include "forms/Application.h"
#include "appui/ColorFade.h"
#include "appui/Language.h"

namespace qf {

int TProgressForm::StepCounter = 0;

namespace {

// The display's frame time in milliseconds; 60 Hz when it does not say.
unsigned long FrameMilliseconds() {
  static const unsigned long ms = [] {
    HDC dc = GetDC(nullptr);
    const int hz = dc ? GetDeviceCaps(dc, VREFRESH) : 0;
    if (dc) ReleaseDC(nullptr, dc);
    return static_cast<unsigned long>(hz > 1 ? std::max(1, 1000 / hz) : 16);
  }();
  return ms;
}

}  // namespace

TProgressForm::TProgressForm(TForm* owner)
    : TForm(owner),
      BkGndPaintBox(this),
      ProgressFileLabel(this),
      AbortButton(this),
      ProgressBar1(this) {
  SetBorderStyle(TBorderStyle::Single);
  SetBorderIcons(0);
  SetPosition(TPosition::ScreenCenter);
  Scaled = false;
  TFont font = Font();
  font.SetName("MS Sans Serif");
  font.SetHeight(-13);
  SetFont(font);
  SetCaption("Progress");
  SetClientSize(392, 98);

  BkGndPaintBox.Name = "BkGndPaintBox";
  BkGndPaintBox.SetBounds(0, 0, 392, 98);
  BkGndPaintBox.SetEnabled(false);
  BkGndPaintBox.OnPaint = [this] { BkGndPaintBoxPaint(); };

  ProgressFileLabel.Name = "ProgressFileLabel";
  ProgressFileLabel.SetBounds(8, 8, 377, 17);
  ProgressFileLabel.SetCaption("Processing Filename");

  AbortButton.Name = "AbortButton";
  AbortButton.SetBounds(152, 64, 89, 21);
  AbortButton.SetCaption("Cancel");
  AbortButton.OnClick = [this] { AbortButtonClick(); };

  ProgressBar1.Name = "ProgressBar1";
  ProgressBar1.SetBounds(8, 32, 377, 20);
  ProgressBar1.SetMin(0);
  ProgressBar1.SetMax(100);
  ProgressBar1.SetSmooth(true);
  ProgressBar1.Step = 1;

  OnCreate = [this] { FormCreate(); };
  OnResize = [this] { FormResize(); };
  DoCreate();
}

void TProgressForm::FormCreate() {
  ApplyLanguageFont(*this);
  SetCaption(LoadStrDef(15070, "Progress"));
  AbortButton.SetCaption(LoadStrDef(15057, "Cancel"));
}

void TProgressForm::FormResize() {
  // The background follows all four sides of the window.
  BkGndPaintBox.SetBounds(0, 0, ClientWidth(), ClientHeight());
}

void TProgressForm::BkGndPaintBoxPaint() { PaintDarkeningBackground(&BkGndPaintBox); }

void TProgressForm::AbortButtonClick() { Aborted = true; }

namespace {

double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return 1000.0 * double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

void TProgressForm::StartProgress(const std::string& text) {
  const bool shown = Visible();
  Aborted = false;
  StepCounter = 0;
  // Still up from a file that was shown just now: the new text and the empty bar wait for the
  // next move of the bar, or a job of many short files would pay a paint for every file.
  if (shown && GetTickCount() - lastPaint_ < paintInterval_) {
    pendingText_ = text;
    textPending_ = true;
    shownPosition_ = -1;
    return;
  }
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  Show();
  ProgressBar1.SetPosition(0);
  shownPosition_ = 0;
  textPending_ = false;
  ProgressFileLabel.SetCaption(text);
  // Still up from the file before, only the text and the bar change; both paint their own
  // background, so this looks the same as a paint of the whole window, at a fraction of it.
  if (shown) {
    ProgressFileLabel.Repaint();
    ProgressBar1.Repaint();
    NotePaintCost(MillisecondsSince(start));
  } else {
    Repaint();
  }
  lastPaint_ = GetTickCount();
}

void TProgressForm::SetProgressText(const std::string& text) {
  textPending_ = false;
  if (text == ProgressFileLabel.Caption()) return;
  ProgressFileLabel.SetCaption(text);
  ProgressFileLabel.Repaint();
}

void TProgressForm::NotePaintCost(double milliseconds) {
  // Under Wine a move of the bar costs milliseconds: moves are then spaced so that they take
  // at most a twentieth of the run.
  paintInterval_ = std::clamp<unsigned long>(static_cast<unsigned long>(20.0 * milliseconds),
                                             FrameMilliseconds(), kSlowestPaintInterval);
}

void TProgressForm::StepProgress(bool processMessages) {
  ++StepCounter;
  // A short file takes its hundred steps within a frame or two, so the bar moves at most once
  // a frame of the display, and less often when moving it is slow.
  const unsigned long now = GetTickCount();
  if (StepCounter != shownPosition_ && now - lastPaint_ >= paintInterval_) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    if (textPending_) {
      textPending_ = false;
      ProgressFileLabel.SetCaption(pendingText_);
      ProgressFileLabel.Repaint();
    }
    ProgressBar1.SetPosition(StepCounter);
    shownPosition_ = StepCounter;
    lastPaint_ = now;
    if (processMessages) Application->ProcessMessages();
    NotePaintCost(MillisecondsSince(start));
    return;
  }
  // Between frames only what waits in the queue runs, looked for once a millisecond, so a
  // click on Cancel still counts at once.
  if (!processMessages || now == lastQueueCheck_) return;
  lastQueueCheck_ = now;
  if (GetQueueStatus(QS_ALLINPUT) != 0) Application->ProcessMessages();
}

void TProgressForm::FinishProgress() { Hide(); }

}  // namespace qf
