#pragma once
// The small modeless progress window: which file is being processed, a bar from 0 to 100 and
// a Cancel button. Its users poll Aborted after each StepProgress.

#include "forms/Button.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/PaintBox.h"
#include "forms/ProgressBar.h"

#include <string>

namespace qf {

class TProgressForm : public TForm {
 public:
  explicit TProgressForm(TForm* owner = nullptr);

  // Shows the window, clears Aborted, the bar and the step counter, and shows text. A window
  // still up from a file shown just now shows the text and the empty bar at the next step
  // that moves the bar.
  void StartProgress(const std::string& text);
  void SetProgressText(const std::string& text);
  // One step of the bar, shown at most once per frame of the display, and less often when
  // showing it is slow; with processMessages, pending messages run (a click on Cancel) at
  // every step.
  void StepProgress(bool processMessages);
  void FinishProgress();  // hides the window; the caller frees it

  bool Aborted = false;

  TPaintBox BkGndPaintBox;
  TLabel ProgressFileLabel;
  TButton AbortButton;
  TProgressBar ProgressBar1;

  void FormCreate();
  void FormResize();
  void BkGndPaintBoxPaint();
  void AbortButtonClick();

  // Shared by every progress window.
  static int StepCounter;

 private:
  int shownPosition_ = 0;
  // However slow a move of the bar, it still moves five times a second.
  static constexpr unsigned long kSlowestPaintInterval = 200;
  unsigned long lastPaint_ = 0;  // tick count of the bar's last move
  unsigned long paintInterval_ = 16;  // milliseconds from one move of the bar to the next
  unsigned long lastQueueCheck_ = 0;
  std::string pendingText_;  // for the label at the next move of the bar
  bool textPending_ = false;

  void NotePaintCost(double milliseconds);
};

}  // namespace qf
