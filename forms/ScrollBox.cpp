/*
 * Scrolls by moving the child windows themselves, so their bounds are always shifted by the
 * current offset. UpdateRange measures the children, sets up both bars and then lets ScrollTo pull
 * back an offset that has become too large. Bars, wheel and callers all go through ScrollTo, the
 * one place where the offset changes. Showing bars and moving children can call back into this
 * class, and updating_ keeps those calls from measuring a half-finished state.
 */
#include "forms/ScrollBox.h"

#include <algorithm>

namespace qf {

TScrollBox::TScrollBox(TWinControl* parent) : TWinControl(parent) {
  CreateWnd(OwnClass("QfScrollBox", CS_DBLCLKS), WS_CLIPCHILDREN,
            WS_EX_NOPARENTNOTIFY | WS_EX_CONTROLPARENT, 185, 41);
  UpdateRange();
}

bool TScrollBox::Border() const {
  return (GetWindowLongA(handle_, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
}

void TScrollBox::SetBorder(bool visible) {
  LONG ex = GetWindowLongA(handle_, GWL_EXSTYLE);
  SetWindowLongA(handle_, GWL_EXSTYLE, visible ? (ex | WS_EX_CLIENTEDGE) : (ex & ~WS_EX_CLIENTEDGE));
  // Windows recalculates the frame only on SWP_FRAMECHANGED; the client size that UpdateRange
  // reads next depends on it.
  SetWindowPos(handle_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  UpdateRange();
}

void TScrollBox::ChildrenChanged() {
  if (!updating_) UpdateRange();
}

void TScrollBox::UpdateRange() {
  if (!handle_ || updating_) return;
  updating_ = true;
  int right = 0, bottom = 0;
  for (TControl* c : Controls()) {
    // A client-aligned child takes its size from the box, so counting it would make the range
    // depend on the client area it is compared with.
    if (!c->Handle() || !c->Visible() || c->Align() != TAlign::None) continue;
    TRect r = c->BoundsRect();
    // Undo the scrolling: a right edge now at 250 with an offset of 50 counts as 300.
    right = std::max(right, r.Right + scrollX_);
    bottom = std::max(bottom, r.Bottom + scrollY_);
  }
  rangeX_ = right;
  rangeY_ = bottom;
  // Showing one bar narrows the client area and may call for the other: settle in two rounds.
  for (int round = 0; round < 2; ++round) {
    RECT c;
    GetClientRect(handle_, &c);
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // nMax is the last pixel, not the width. Content of 300 in a client width of 200 gives 0 to
    // 299 with a page of 200, so the thumb ends at 100, the same limit ScrollTo uses.
    si.nMax = right > c.right ? right - 1 : 0;
    si.nPage = right > c.right ? UINT(c.right) : 0;
    si.nPos = scrollX_;
    SetScrollInfo(handle_, SB_HORZ, &si, TRUE);
    ShowScrollBar(handle_, SB_HORZ, right > c.right);
    si.nMax = bottom > c.bottom ? bottom - 1 : 0;
    si.nPage = bottom > c.bottom ? UINT(c.bottom) : 0;
    si.nPos = scrollY_;
    SetScrollInfo(handle_, SB_VERT, &si, TRUE);
    ShowScrollBar(handle_, SB_VERT, bottom > c.bottom);
  }
  updating_ = false;
  // A grown client area may leave less to scroll than is scrolled now.
  RECT c;
  GetClientRect(handle_, &c);
  ScrollTo(std::min(scrollX_, std::max(0, right - int(c.right))),
           std::min(scrollY_, std::max(0, bottom - int(c.bottom))));
}

void TScrollBox::ScrollTo(int x, int y) {
  RECT c;
  GetClientRect(handle_, &c);
  x = std::clamp(x, 0, std::max(0, rangeX_ - int(c.right)));
  y = std::clamp(y, 0, std::max(0, rangeY_ - int(c.bottom)));
  // Old minus new, because content moves against the offset: going from 0 to 30 shifts the
  // children by -30.
  const int dx = scrollX_ - x, dy = scrollY_ - y;
  if (dx == 0 && dy == 0) return;
  scrollX_ = x;
  scrollY_ = y;
  // The offset is already new while the children are still being moved; a range measured now would
  // mix the two.
  updating_ = true;
  ScrollWindowEx(handle_, dx, dy, nullptr, nullptr, nullptr, nullptr,
                 SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  updating_ = false;
  SetScrollPos(handle_, SB_HORZ, scrollX_, TRUE);
  SetScrollPos(handle_, SB_VERT, scrollY_, TRUE);
}

void TScrollBox::Scroll(int bar, int code) {
  RECT c;
  GetClientRect(handle_, &c);
  const bool horz = bar == SB_HORZ;
  const int page = horz ? c.right : c.bottom;
  int pos = horz ? scrollX_ : scrollY_;
  switch (code) {
    case SB_LINEUP: pos -= Increment; break;
    case SB_LINEDOWN: pos += Increment; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_TOP: pos = 0; break;
    // Beyond the last valid offset; ScrollTo cuts it back to the range less the client size.
    case SB_BOTTOM: pos = horz ? rangeX_ : rangeY_; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      // Tracking: the content follows the thumb while it is dragged.
      SCROLLINFO si{};
      si.cbSize = sizeof(si);
      si.fMask = SIF_TRACKPOS;
      GetScrollInfo(handle_, bar, &si);
      pos = si.nTrackPos;
      break;
    }
    default: return;
  }
  if (horz)
    ScrollTo(pos, scrollY_);
  else
    ScrollTo(scrollX_, pos);
}

void TScrollBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (m.LParam == 0) {  // our own bars; those of children go to them
        Scroll(m.Msg == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(m.WParam));
        m.Result = 0;
        return;
      }
      break;
    case WM_MOUSEWHEEL: {
      // Turning the wheel away from the user gives a positive delta and scrolls up: 120 becomes -3
      // lines, or 24 pixels with an Increment of 8.
      const int lines = -GET_WHEEL_DELTA_WPARAM(m.WParam) / WHEEL_DELTA * 3;
      ScrollTo(scrollX_, scrollY_ + lines * Increment);
      m.Result = 0;
      return;
    }
    case WM_SIZE:
      // The base class goes first, so the range is measured after it has dealt with the new size.
      TWinControl::WndProc(m);
      UpdateRange();
      return;
    default:
      break;
  }
  TWinControl::WndProc(m);
}

}  // namespace qf
