#pragma once
// Paint box: a window whose OnPaint draws through Canvas(). It lies beneath its windowed
// siblings, so a paint box covering a form's client area is that form's background.
//
// Canvas() is the window's paint canvas while OnPaint runs from WM_PAINT, the target canvas
// during PaintTo, and otherwise a canvas on the window's device context. PaintTo draws the
// paint box onto any canvas (a bitmap's, say) with the paint box's own size.

#include "forms/Controls.h"

#include <memory>

namespace qf {

class TPaintBox : public TControl {
 public:
  explicit TPaintBox(TWinControl* parent);
  ~TPaintBox() override;

  TCanvas& Canvas();
  void PaintTo(TCanvas& canvas);

  TNotifyEvent OnPaint;
  TNotifyEvent OnClick;

 protected:
  void WndProc(TMessage& m) override;
  bool IsBackground() const override { return true; }

 private:
  void ReleaseWindowCanvas();

  TCanvas* current_ = nullptr;
  TCanvas paintCanvas_;
  std::unique_ptr<TCanvas> windowCanvas_;  // outside painting; on GetDC
  HDC windowDc_ = nullptr;
};

}  // namespace qf
