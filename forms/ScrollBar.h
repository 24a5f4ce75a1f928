#pragma once
// Scroll bar control. Position moves by SmallChange for the arrows and LargeChange for the
// track; OnChange runs whenever Position changes, by the user or by SetPosition.

#include "forms/Controls.h"

#include <functional>

namespace qf {

class TScrollBar : public TControl {
 public:
  explicit TScrollBar(TWinControl* parent, TScrollBarKind kind = TScrollBarKind::Horizontal);

  TScrollBarKind Kind() const { return kind_; }
  void SetKind(TScrollBarKind kind);  // remakes the window, keeping bounds and settings

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetMin(int v) { SetParams(position_, v, max_); }
  void SetMax(int v) { SetParams(position_, min_, v); }
  void SetPosition(int v) { SetParams(v, min_, max_); }
  void SetParams(int position, int min, int max);
  int PageSize() const { return pageSize_; }
  void SetPageSize(int v);
  int SmallChange = 1;
  int LargeChange = 1;

  TNotifyEvent OnChange;
  // Before the position moves: the scroll code (SB_LINELEFT...) and the new position, which
  // the handler may change.
  std::function<void(int code, int& position)> OnScroll;

 protected:
  bool Notify(TMessage& m) override;

 private:
  void Make();
  void Apply();
  int HighestPosition() const;

  TScrollBarKind kind_;
  int min_ = 0, max_ = 100, position_ = 0, pageSize_ = 0;
};

}  // namespace qf
