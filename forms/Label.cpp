/*
 * Wraps the system STATIC control, refitting the window to its text whenever the caption, the font
 * or the automatic sizing setting changes, and turning its click notification into OnClick.
 */
#include "forms/Label.h"

namespace qf {

TLabel::TLabel(TWinControl* parent) : TControl(parent) {
  CreateWnd("STATIC", SS_LEFTNOWORDWRAP | SS_NOTIFY, WS_EX_NOPARENTNOTIFY, 65, 13);
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  // The alignments are values of one field, not separate flags, so the old one is cleared before
  // the new one is put in.
  LONG style = GetWindowLongA(handle_, GWL_STYLE) & ~LONG(SS_TYPEMASK);
  if (alignment == TAlignment::Left) style |= SS_LEFTNOWORDWRAP;
  if (alignment == TAlignment::Center) style |= SS_CENTER;
  if (alignment == TAlignment::Right) style |= SS_RIGHT;
  SetWindowLongA(handle_, GWL_STYLE, style);
  Invalidate();
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustSize();
}

void TLabel::SetCaption(const std::string& text) {
  TControl::SetCaption(text);
  AdjustSize();
}

void TLabel::FontChanged() {
  TControl::FontChanged();
  AdjustSize();
}

void TLabel::AdjustSize() {
  if (!autoSize_ || !handle_) return;
  HDC dc = GetDC(handle_);
  // A fresh device context holds the system font, so the label's own must be selected before
  // measuring.
  HGDIOBJ old = SelectObject(dc, Font().Handle());
  std::string text = Caption();
  RECT r{0, 0, 0, 0};
  // An empty caption is measured as a space, which keeps the label one line high.
  DrawTextA(dc, text.empty() ? " " : text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(handle_, dc);
  SetBounds(Left(), Top(), r.right, r.bottom);
}

bool TLabel::Notify(TMessage& m) {
  if (m.Msg == WM_COMMAND && HIWORD(m.WParam) == STN_CLICKED) {
    if (OnClick) OnClick();
    return true;
  }
  return TControl::Notify(m);
}

}  // namespace qf
