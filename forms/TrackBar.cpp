/*
 * Keeps a copy of the track bar's settings in fields and sends each change to the Windows control.
 * The program moves the thumb through SetParams, the user through scroll messages that reach
 * Notify. Both compare with position_ and store the new value before calling OnChange, so the
 * handler runs only for a real change and sees the new position.
 */
#include "forms/TrackBar.h"

#include <commctrl.h>

#include <algorithm>

namespace qf {

TTrackBar::TTrackBar(TWinControl* parent, TTrackBarOrientation orientation)
    : TControl(parent), orientation_(orientation) {
  const bool horizontal = orientation == TTrackBarOrientation::Horizontal;
  // TBS_FIXEDLENGTH is what makes the control obey TBM_SETTHUMBLENGTH below.
  CreateWnd(TRACKBAR_CLASSA,
            WS_TABSTOP | TBS_AUTOTICKS | TBS_FIXEDLENGTH | (horizontal ? TBS_HORZ : TBS_VERT),
            WS_EX_NOPARENTNOTIFY, horizontal ? 150 : 45, horizontal ? 45 : 150);
  SendMessageA(handle_, TBM_SETRANGEMIN, FALSE, min_);
  SendMessageA(handle_, TBM_SETRANGEMAX, FALSE, max_);
  SendMessageA(handle_, TBM_SETPOS, TRUE, position_);
  SendMessageA(handle_, TBM_SETTICFREQ, WPARAM(frequency_), 0);
  SendMessageA(handle_, TBM_SETLINESIZE, 0, lineSize_);
  SendMessageA(handle_, TBM_SETPAGESIZE, 0, pageSize_);
  SendMessageA(handle_, TBM_SETTHUMBLENGTH, WPARAM(thumbLength_), 0);
}

void TTrackBar::SetParams(int position, int min, int max) {
  if (max < min) max = min;
  position = std::clamp(position, min, max);
  // Compared after clamping, so a range change alone can run OnChange: at position 8, a new
  // maximum of 5 moves it to 5.
  const bool changed = position != position_;
  min_ = min;
  max_ = max;
  position_ = position;
  // The range first, or the control would clamp the position to the old one.
  SendMessageA(handle_, TBM_SETRANGEMIN, FALSE, min_);
  // FALSE holds back the redraw until TBM_SETPOS asks for it, so range and position appear
  // together.
  SendMessageA(handle_, TBM_SETRANGEMAX, FALSE, max_);
  SendMessageA(handle_, TBM_SETPOS, TRUE, position_);
  if (tickStyle_ == TTickStyle::Auto) SendMessageA(handle_, TBM_SETTICFREQ, WPARAM(frequency_), 0);
  if (changed && OnChange) OnChange();
}

void TTrackBar::SetFrequency(int ticks) {
  // Zero and negative values become 1, a tick at every position.
  frequency_ = std::max(1, ticks);
  SendMessageA(handle_, TBM_SETTICFREQ, WPARAM(frequency_), 0);
}

// Changes one style bit of the live window and leaves the others alone; Invalidate makes the
// change visible.
void TTrackBar::SetStyleBit(DWORD bit, bool on) {
  LONG style = GetWindowLongA(handle_, GWL_STYLE);
  SetWindowLongA(handle_, GWL_STYLE, on ? (style | LONG(bit)) : (style & ~LONG(bit)));
  Invalidate();
}

void TTrackBar::SetTickStyle(TTickStyle style) {
  tickStyle_ = style;
  // The two calls leave exactly one of the bits set, so None and Auto exclude each other.
  SetStyleBit(TBS_NOTICKS, style == TTickStyle::None);
  SetStyleBit(TBS_AUTOTICKS, style == TTickStyle::Auto);
  if (style == TTickStyle::Auto) SendMessageA(handle_, TBM_SETTICFREQ, WPARAM(frequency_), 0);
}

void TTrackBar::SetLineSize(int v) {
  lineSize_ = v;
  SendMessageA(handle_, TBM_SETLINESIZE, 0, v);
}

void TTrackBar::SetPageSize(int v) {
  pageSize_ = v;
  SendMessageA(handle_, TBM_SETPAGESIZE, 0, v);
}

void TTrackBar::SetThumbLength(int v) {
  thumbLength_ = v;
  SendMessageA(handle_, TBM_SETTHUMBLENGTH, WPARAM(v), 0);
}

bool TTrackBar::Notify(TMessage& m) {
  if (m.Msg != WM_HSCROLL && m.Msg != WM_VSCROLL) return TControl::Notify(m);
  // Asked of the control, because only the thumb codes carry a position in the message, while
  // arrows and keys do not.
  const int pos = int(SendMessageA(handle_, TBM_GETPOS, 0, 0));
  // Several messages can report the same position, such as the end of a drag after its last move.
  if (pos != position_) {
    position_ = pos;
    if (OnChange) OnChange();
  }
  m.Result = 0;
  return true;
}

}  // namespace qf
