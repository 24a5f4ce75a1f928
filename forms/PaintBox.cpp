/*
 * Gives OnPaint a canvas that depends on how the drawing began. WM_PAINT and PaintTo each put
 * their canvas in current_ while the handler runs and then put the previous one back, so one can
 * run inside the other. Outside painting, Canvas() opens a device context on first use and keeps
 * it until the next WM_PAINT, WM_DESTROY or the destructor.
 */
#include "forms/PaintBox.h"

namespace qf {

TPaintBox::TPaintBox(TWinControl* parent) : TControl(parent) {
  CreateWnd(OwnClass("QfPaintBox", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW), 0, WS_EX_NOPARENTNOTIFY,
            105, 105);
}

TPaintBox::~TPaintBox() { ReleaseWindowCanvas(); }

void TPaintBox::ReleaseWindowCanvas() {
  if (windowCanvas_) {
    // Detach the canvas first, so that it does not hold a handle ReleaseDC has already given back.
    windowCanvas_->SetHandle(nullptr);
    windowCanvas_.reset();
  }
  if (windowDc_ && handle_) ReleaseDC(handle_, windowDc_);
  windowDc_ = nullptr;
}

TCanvas& TPaintBox::Canvas() {
  if (current_) return *current_;
  if (!windowCanvas_) {
    windowDc_ = GetDC(handle_);
    windowCanvas_ = std::make_unique<TCanvas>(windowDc_);
    windowCanvas_->Font = Font();
  }
  return *windowCanvas_;
}

void TPaintBox::PaintTo(TCanvas& canvas) {
  TCanvas* saved = current_;
  current_ = &canvas;
  canvas.Font = Font();
  try {
    if (OnPaint) OnPaint();
  } catch (...) {
    current_ = saved;
    throw;
  }
  current_ = saved;
}

void TPaintBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(handle_, &r);
      HBRUSH b = CreateSolidBrush(ColorToRGB(Color()));
      FillRect(reinterpret_cast<HDC>(m.WParam), &r, b);
      DeleteObject(b);
      m.Result = 1;
      return;
    }
    case WM_PAINT: {
      // Dropping the cached canvas here also means the next Canvas() call outside painting picks
      // up the current Font().
      ReleaseWindowCanvas();
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(handle_, &ps);
      paintCanvas_.SetHandle(dc);
      TCanvas* saved = current_;
      current_ = &paintCanvas_;
      paintCanvas_.Font = Font();
      // A destructor does the cleanup, so EndPaint and the restored current_ are reached even when
      // OnPaint throws.
      struct End {
        TPaintBox* box;
        TCanvas* saved;
        PAINTSTRUCT* ps;
        ~End() {
          box->current_ = saved;
          box->paintCanvas_.SetHandle(nullptr);
          EndPaint(box->handle_, ps);
        }
      } end{this, saved, &ps};
      if (OnPaint) OnPaint();
      return;
    }
    case WM_LBUTTONUP:
      if (OnClick) OnClick();
      break;
    case WM_DESTROY:
      ReleaseWindowCanvas();
      break;
    default:
      break;
  }
  TControl::WndProc(m);
}

}  // namespace qf
