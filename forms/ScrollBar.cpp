/*
 * Keeps range, page and position in fields and copies them to a Windows scroll bar. User scrolling
 * arrives in Notify, which turns the scroll code into a position, shows it to OnScroll and hands
 * it to SetPosition. Program and user moves thus both end in SetParams, which clamps, stores,
 * updates the window and then runs OnChange.
 */
#include "forms/ScrollBar.h"

#include <algorithm>

namespace qf {

TScrollBar::TScrollBar(TWinControl* parent, TScrollBarKind kind) : TControl(parent), kind_(kind) {
  Make();
}

void TScrollBar::Make() {
  bool horizontal = kind_ == TScrollBarKind::Horizontal;
  CreateWnd("SCROLLBAR", horizontal ? SBS_HORZ : SBS_VERT, WS_EX_NOPARENTNOTIFY,
            horizontal ? 121 : 17, horizontal ? 17 : 121);
  Apply();
}

void TScrollBar::SetKind(TScrollBarKind kind) {
  if (kind == kind_) return;
  TRect r = BoundsRect();
  bool visible = Visible(), enabled = Enabled();
  std::string hint = Hint();
  HWND old = handle_;
  // Cleared before the window goes, so code that runs during DestroyWindow does not find the dying
  // window in handle_.
  handle_ = nullptr;
  DestroyWindow(old);
  kind_ = kind;
  Make();
  // Make used the default size and state, so the saved ones are put back. Width and height are not
  // swapped: a bar of 121 by 17 keeps that shape.
  SetBounds(r.Left, r.Top, r.Width(), r.Height());
  SetVisible(visible);
  SetEnabled(enabled);
  if (!hint.empty()) SetHint(hint);
}

// Windows stops the thumb where the last page begins: 0 to 100 with a page of 10 ends at 91. A
// page longer than the range leaves only min_.
int TScrollBar::HighestPosition() const {
  return pageSize_ > 0 ? std::max(min_, max_ - pageSize_ + 1) : max_;
}

void TScrollBar::Apply() {
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_RANGE | SIF_POS | SIF_PAGE;
  si.nMin = min_;
  si.nMax = max_;
  si.nPage = UINT(pageSize_);
  si.nPos = position_;
  SetScrollInfo(handle_, SB_CTL, &si, TRUE);
}

void TScrollBar::SetParams(int position, int min, int max) {
  if (max < min) max = min;
  const bool sameRange = min == min_ && max == max_;
  min_ = min;
  max_ = max;
  position = std::clamp(position, min_, HighestPosition());
  bool changed = position != position_;
  position_ = position;
  // Every SetScrollInfo redraws the bar, even one that changes nothing; a bar that follows
  // playback is set far more often than it moves.
  if (changed || !sameRange) Apply();
  // Runs last, when fields and window already agree, so the handler can read Position() or set it
  // again.
  if (changed && OnChange) OnChange();
}

void TScrollBar::SetPageSize(int v) {
  pageSize_ = std::max(0, v);
  SetParams(position_, min_, max_);
  // SetParams skips the window when position and range stay the same, so the new page has to be
  // sent here.
  Apply();
}

bool TScrollBar::Notify(TMessage& m) {
  if (m.Msg != WM_HSCROLL && m.Msg != WM_VSCROLL) return TControl::Notify(m);
  int code = LOWORD(m.WParam);
  int pos = position_;
  switch (code) {
    case SB_LINELEFT: pos -= SmallChange; break;
    case SB_LINERIGHT: pos += SmallChange; break;
    case SB_PAGELEFT: pos -= LargeChange; break;
    case SB_PAGERIGHT: pos += LargeChange; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO si{};
      si.cbSize = sizeof(si);
      // The message itself carries only 16 bits of the thumb position; SIF_TRACKPOS gives all 32.
      si.fMask = SIF_TRACKPOS;
      GetScrollInfo(handle_, SB_CTL, &si);
      pos = si.nTrackPos;
      break;
    }
    case SB_LEFT: pos = min_; break;
    case SB_RIGHT: pos = max_; break;
    default: break;
  }
  // SB_RIGHT asks for max_, which this lowers to the last page. A value changed by OnScroll is
  // clamped again in SetParams.
  pos = std::clamp(pos, min_, HighestPosition());
  if (OnScroll) OnScroll(code, pos);
  SetPosition(pos);
  m.Result = 0;
  return true;
}

}  // namespace qf
