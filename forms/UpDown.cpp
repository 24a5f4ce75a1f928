#include "forms/UpDown.h"

#include <commctrl.h>

#include <algorithm>

namespace qf {

TUpDown::TUpDown(TWinControl* parent, TUDOrientation orientation)
    : TControl(parent), orientation_(orientation) {
  DWORD style = UDS_ARROWKEYS | (orientation == TUDOrientation::udHorizontal ? UDS_HORZ : 0);
  const bool horizontal = orientation == TUDOrientation::udHorizontal;
  CreateWnd(UPDOWN_CLASSA, style, WS_EX_NOPARENTNOTIFY, horizontal ? 32 : 16, horizontal ? 16 : 24);
  ApplyRange();
  SetPosition(0);
}

void TUpDown::ApplyRange() {
  SendMessageA(handle_, UDM_SETRANGE32, WPARAM(min_), LPARAM(max_));
}

void TUpDown::SetMin(int v) {
  min_ = v;
  ApplyRange();
}

void TUpDown::SetMax(int v) {
  max_ = v;
  ApplyRange();
}

int TUpDown::Position() const {
  BOOL failed = FALSE;
  return int(SendMessageA(handle_, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed)));
}

void TUpDown::SetPosition(int v) {
  const int lo = std::min(min_, max_), hi = std::max(min_, max_);
  SendMessageA(handle_, UDM_SETPOS32, 0, LPARAM(std::clamp(v, lo, hi)));
}

void TUpDown::SetWrap(bool wrap) {
  wrap_ = wrap;
  LONG style = GetWindowLongA(handle_, GWL_STYLE);
  SetWindowLongA(handle_, GWL_STYLE, wrap ? (style | UDS_WRAP) : (style & ~LONG(UDS_WRAP)));
}

bool TUpDown::Notify(TMessage& m) {
  if (m.Msg == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(m.LParam);
    if (hdr->code != UDN_DELTAPOS) return false;
    // Moving past an end without Wrap changes nothing, so no click is reported.
    auto* nm = reinterpret_cast<NMUPDOWN*>(m.LParam);
    const int lo = std::min(min_, max_), hi = std::max(min_, max_);
    const int target = nm->iPos + nm->iDelta;
    refused_ = !wrap_ && (target < lo || target > hi);
    if (refused_) {
      m.Result = 1;  // refuse the change
      return true;
    }
    lastDeltaUp_ = nm->iDelta > 0;
    m.Result = 0;
    return true;
  }
  if (m.Msg == WM_HSCROLL || m.Msg == WM_VSCROLL) {
    // Wine still reports a refused move.
    if (LOWORD(m.WParam) != SB_THUMBPOSITION || refused_) return true;
    // The arrow sends this before it takes the mouse and starts its repeat timer: a handler
    // that let the button's release run here would leave the arrow repeating on its own.
    PostNotify(lastDeltaUp_ ? 1 : 0);
    return true;
  }
  if (m.Msg == PostedNotifyMessage()) {
    if (OnClick) OnClick(m.WParam ? TUDBtnType::btNext : TUDBtnType::btPrev);
    return true;
  }
  return TControl::Notify(m);
}

}  // namespace qf
