/*
 * Paints the panel from the outside in: background, outer bevel, border, inner bevel, caption. One
 * rectangle shrinks at each step, so a layer starts where the previous one ended. The setters only
 * store a value and invalidate; the drawing waits for WM_PAINT.
 */
#include "forms/Panel.h"

namespace qf {

TPanel::TPanel(TWinControl* parent) : TWinControl(parent) {
  CreateWnd(OwnClass("QfPanel", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW), WS_CLIPCHILDREN,
            WS_EX_NOPARENTNOTIFY | WS_EX_CONTROLPARENT, 185, 41);
}

void TPanel::SetBevelInner(TBevelCut cut) {
  bevelInner_ = cut;
  Invalidate();
}

void TPanel::SetBevelOuter(TBevelCut cut) {
  bevelOuter_ = cut;
  Invalidate();
}

void TPanel::SetBevelWidth(int width) {
  bevelWidth_ = width;
  Invalidate();
}

void TPanel::SetBorderWidth(int width) {
  borderWidth_ = width;
  Invalidate();
}

void TPanel::SetCaption(const std::string& text) {
  TControl::SetCaption(text);
  Invalidate();
}

// Draws width nested frames, each one pixel thick, and shrinks r for the caller. Space draws
// nothing but still takes up its room, while None leaves r as it is. A width of 2 on a 185 by 41
// panel turns r into 2, 2, 183, 39.
static void Bevel(HDC dc, RECT& r, TBevelCut cut, int width) {
  if (cut == TBevelCut::None) return;
  if (cut != TBevelCut::Space) {
    COLORREF topLeft = GetSysColor(cut == TBevelCut::Lowered ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    COLORREF bottomRight = GetSysColor(cut == TBevelCut::Lowered ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
    HBRUSH tl = CreateSolidBrush(topLeft);
    HBRUSH br = CreateSolidBrush(bottomRight);
    for (int i = 0; i < width; ++i) {
      RECT top{r.left + i, r.top + i, r.right - i, r.top + i + 1};
      RECT left{r.left + i, r.top + i, r.left + i + 1, r.bottom - i};
      RECT bottom{r.left + i, r.bottom - i - 1, r.right - i, r.bottom - i};
      RECT right{r.right - i - 1, r.top + i, r.right - i, r.bottom - i};
      FillRect(dc, &top, tl);
      FillRect(dc, &left, tl);
      // Bottom and right come last and so own the corner pixels they share with the top and left
      // edges.
      FillRect(dc, &bottom, br);
      FillRect(dc, &right, br);
    }
    DeleteObject(tl);
    DeleteObject(br);
  }
  InflateRect(&r, -width, -width);
}

void TPanel::Paint(HDC dc) {
  RECT r;
  GetClientRect(handle_, &r);
  HBRUSH back = CreateSolidBrush(ColorToRGB(Color()));
  FillRect(dc, &r, back);
  DeleteObject(back);
  Bevel(dc, r, bevelOuter_, bevelWidth_);
  // The border has no drawing of its own: the background filled above shows through.
  InflateRect(&r, -borderWidth_, -borderWidth_);
  Bevel(dc, r, bevelInner_, bevelWidth_);
  std::string text = Caption();
  if (!text.empty()) {
    HGDIOBJ old = SelectObject(dc, Font().Handle());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorToRGB(Font().Color()));
    DrawTextA(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // Put the old font back, so the DC does not keep the panel's font selected after painting.
    SelectObject(dc, old);
  }
}

void TPanel::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_ERASEBKGND:
      // Claim the erase without drawing: Paint fills the whole client area, and erasing first
      // would only add flicker.
      m.Result = 1;
      return;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(handle_, &ps);
      Paint(dc);
      EndPaint(handle_, &ps);
      return;
    }
    case WM_LBUTTONUP:
      if (OnClick) OnClick();
      break;
    default:
      break;
  }
  TWinControl::WndProc(m);
}

}  // namespace qf
