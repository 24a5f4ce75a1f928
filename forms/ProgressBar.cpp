/*
 * Wraps the Windows progress control. The range is kept in fields and sent whole when either end
 * changes, while the position and the smooth style live in the control and are read back from it.
 */
#include "forms/ProgressBar.h"

#include <commctrl.h>

namespace qf {

TProgressBar::TProgressBar(TWinControl* parent) : TControl(parent) {
  CreateWnd(PROGRESS_CLASSA, 0, WS_EX_NOPARENTNOTIFY, 150, 16);
  SendMessageA(handle_, PBM_SETRANGE32, min_, max_);
}

void TProgressBar::SetMin(int v) {
  min_ = v;
  SendMessageA(handle_, PBM_SETRANGE32, min_, max_);
}

void TProgressBar::SetMax(int v) {
  max_ = v;
  SendMessageA(handle_, PBM_SETRANGE32, min_, max_);
}

int TProgressBar::Position() const { return int(SendMessageA(handle_, PBM_GETPOS, 0, 0)); }

// The control limits the value to its range: with 0 to 100, stepping by 10 from 95 stops at 100.
void TProgressBar::SetPosition(int v) { SendMessageA(handle_, PBM_SETPOS, WPARAM(v), 0); }

bool TProgressBar::Smooth() const { return (GetWindowLongA(handle_, GWL_STYLE) & PBS_SMOOTH) != 0; }

void TProgressBar::SetSmooth(bool smooth) {
  LONG style = GetWindowLongA(handle_, GWL_STYLE);
  SetWindowLongA(handle_, GWL_STYLE, smooth ? (style | PBS_SMOOTH) : (style & ~PBS_SMOOTH));
  Invalidate();
}

}  // namespace qf
