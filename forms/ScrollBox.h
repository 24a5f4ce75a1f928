#pragma once
// Scroll box: a container whose children may reach beyond its client area; its own scroll
// bars appear when they do and move the children. With Align() alClient it fills its parent.

#include "forms/Controls.h"

namespace qf {

class TScrollBox : public TWinControl {
 public:
  explicit TScrollBox(TWinControl* parent);

  bool Border() const;
  void SetBorder(bool visible);  // a sunken client edge

  // How far the content is scrolled, in pixels.
  int HorzPosition() const { return scrollX_; }
  int VertPosition() const { return scrollY_; }
  void ScrollTo(int x, int y);
  // The content's extent (the children's right and bottom edges, unscrolled).
  int RangeWidth() const { return rangeX_; }
  int RangeHeight() const { return rangeY_; }

  int Increment = 8;  // pixels per arrow click or wheel line

 protected:
  void WndProc(TMessage& m) override;
  void ChildrenChanged() override;

 private:
  void UpdateRange();
  void Scroll(int bar, int code);

  int scrollX_ = 0, scrollY_ = 0;
  int rangeX_ = 0, rangeY_ = 0;
  bool updating_ = false;
};

}  // namespace qf
