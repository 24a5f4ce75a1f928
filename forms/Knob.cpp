/*
 * Keeps an integer position between two ends that may lie in either order and draws it as a
 * pointer on a dial. Mouse, key and wheel messages reach WndProc and end in SetPosition, directly
 * for a drag and through Turn for the rest, so clamping, repainting and OnChange happen in one
 * place. Paint takes the pointer's angle from Fraction, which is measured from the Min end
 * whichever end is larger.
 */
#include "forms/Knob.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>

namespace qf {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Pixels of drag for the whole range.
constexpr int kDragSpan = 100;
}  // namespace

TKnob::TKnob(TWinControl* parent) : TControl(parent) {
  CreateWnd(OwnClass("QfKnob", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW), WS_TABSTOP,
            WS_EX_NOPARENTNOTIFY, 32, 32);
}

double TKnob::Fraction() const {
  if (max_ == min_) return 0.0;
  return double(position_ - min_) / double(max_ - min_);
}

// The position is clamped into the new range, which may run OnChange. Invalidate is still needed
// when the position stays the same, because the pointer's fraction has changed.
void TKnob::SetMin(int v) {
  min_ = v;
  SetPosition(position_);
  Invalidate();
}

void TKnob::SetMax(int v) {
  max_ = v;
  SetPosition(position_);
  Invalidate();
}

// std::clamp needs its lower bound first, hence the min and max of the two ends. The new value is
// stored before OnChange runs, so a handler reads it, and setting the same value again from there
// stops at the comparison.
void TKnob::SetPosition(int v) {
  v = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
  if (v == position_) return;
  position_ = v;
  Invalidate();
  if (OnChange) OnChange();
}

void TKnob::Turn(int steps) { SetPosition(position_ + (max_ >= min_ ? steps : -steps)); }

void TKnob::Paint(HDC dc) {
  RECT r;
  GetClientRect(handle_, &r);
  // The parent's background first, so the corners outside the dial match it.
  HBRUSH back = reinterpret_cast<HBRUSH>(GetClassLongPtrA(GetParent(handle_), GCLP_HBRBACKGROUND));
  // A class background may be a system colour index plus one instead of a brush; FillRect accepts
  // both.
  FillRect(dc, &r, back ? back : GetSysColorBrush(COLOR_BTNFACE));
  const int size = std::min(r.right, r.bottom) - 2;
  if (size <= 4) return;
  const int left = (r.right - size) / 2, top = (r.bottom - size) / 2;
  HPEN edge = CreatePen(PS_SOLID, 1, ColorToRGB(clBtnShadow));
  HBRUSH face = CreateSolidBrush(ColorToRGB(FaceColor));
  HGDIOBJ oldPen = SelectObject(dc, edge);
  HGDIOBJ oldBrush = SelectObject(dc, face);
  Ellipse(dc, left, top, left + size, top + size);
  // 0 at seven-thirty, 1 at four-thirty, clockwise through twelve.
  const double angle = (225.0 - 270.0 * Fraction()) * kPi / 180.0;
  // Halfway, the angle is 225 - 135 = 90 degrees, straight up. The sine is subtracted below
  // because y grows downwards on the screen.
  const double cx = left + size / 2.0, cy = top + size / 2.0, radius = size / 2.0 - 3;
  HPEN pointer = CreatePen(PS_SOLID, 2, ColorToRGB(PointerColor));
  SelectObject(dc, pointer);
  MoveToEx(dc, int(std::lround(cx)), int(std::lround(cy)), nullptr);
  LineTo(dc, int(std::lround(cx + radius * std::cos(angle))),
         int(std::lround(cy - radius * std::sin(angle))));
  if (GetFocus() == handle_) {
    RECT f{left - 1, top - 1, left + size + 1, top + size + 1};
    DrawFocusRect(dc, &f);
  }
  // GDI objects must be out of the device context before they are deleted; oldPen dates from
  // before both pens.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pointer);
  DeleteObject(edge);
  DeleteObject(face);
}

void TKnob::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(handle_, &ps);
      Paint(dc);
      EndPaint(handle_, &ps);
      m.Result = 0;
      return;
    }
    case WM_ERASEBKGND:
      // Paint fills the whole client area, so erasing first would only flicker.
      m.Result = 1;
      return;
    case WM_GETDLGCODE:
      // Without this, a dialog's keyboard navigation would take the arrow keys.
      m.Result = DLGC_WANTARROWS;
      return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Invalidate();
      break;
    case WM_LBUTTONDOWN:
      ::SetFocus(handle_);
      SetCapture(handle_);
      dragging_ = true;
      dragStartX_ = GET_X_LPARAM(m.LParam);
      dragStartY_ = GET_Y_LPARAM(m.LParam);
      dragStartPosition_ = position_;
      m.Result = 0;
      return;
    case WM_MOUSEMOVE:
      if (dragging_) {
        const int moved = (dragStartY_ - GET_Y_LPARAM(m.LParam)) + (GET_X_LPARAM(m.LParam) - dragStartX_);
        const int span = std::abs(max_ - min_);
        // Counted from where the drag began, so rounding does not build up. With ends 18 and -18
        // the span is 36: 25 pixels up give 9 steps, and a start at 18 becomes 9.
        const int steps = int(std::lround(double(moved) * span / kDragSpan));
        SetPosition(dragStartPosition_ + (max_ >= min_ ? steps : -steps));
      }
      m.Result = 0;
      return;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (dragging_) {
        // Cleared first, since ReleaseCapture sends WM_CAPTURECHANGED back here.
        dragging_ = false;
        if (m.Msg == WM_LBUTTONUP) ReleaseCapture();
      }
      m.Result = 0;
      return;
    case WM_KEYDOWN:
      switch (m.WParam) {
        case VK_UP:
        case VK_RIGHT:
          Turn(1);
          break;
        case VK_DOWN:
        case VK_LEFT:
          Turn(-1);
          break;
        case VK_PRIOR:
          // A tenth of the range, but at least one step: 3 for a span of 36, 1 for a span of 5.
          Turn(std::max(1, std::abs(max_ - min_) / 10));
          break;
        case VK_NEXT:
          Turn(-std::max(1, std::abs(max_ - min_) / 10));
          break;
        default:
          break;
      }
      m.Result = 0;
      return;
    case WM_MOUSEWHEEL:
      Turn(GET_WHEEL_DELTA_WPARAM(m.WParam) > 0 ? 1 : -1);
      m.Result = 0;
      return;
    default:
      break;
  }
  TControl::WndProc(m);
}

}  // namespace qf
