#pragma once
// Track bar (msctls_trackbar32). OnChange runs whenever Position changes: moved by the user
// (mouse, keys) or set by the program.

#include "forms/Controls.h"

namespace qf {

enum class TTrackBarOrientation { Horizontal, Vertical };
enum class TTickStyle { None, Auto };

class TTrackBar : public TControl {
 public:
  explicit TTrackBar(TWinControl* parent,
                     TTrackBarOrientation orientation = TTrackBarOrientation::Horizontal);

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetMin(int v) { SetParams(position_, v, max_); }
  void SetMax(int v) { SetParams(position_, min_, v); }
  void SetPosition(int v) { SetParams(v, min_, max_); }
  // A maximum below the minimum becomes the minimum; the position is kept within the range.
  void SetParams(int position, int min, int max);

  int Frequency() const { return frequency_; }
  void SetFrequency(int ticks);
  TTickStyle TickStyle() const { return tickStyle_; }
  void SetTickStyle(TTickStyle style);
  int LineSize() const { return lineSize_; }
  void SetLineSize(int v);
  int PageSize() const { return pageSize_; }
  void SetPageSize(int v);
  int ThumbLength() const { return thumbLength_; }
  void SetThumbLength(int v);
  TTrackBarOrientation Orientation() const { return orientation_; }

  TNotifyEvent OnChange;

 protected:
  bool Notify(TMessage& m) override;

 private:
  void SetStyleBit(DWORD bit, bool on);

  TTrackBarOrientation orientation_;
  int min_ = 0, max_ = 10, position_ = 0;
  int frequency_ = 1, lineSize_ = 1, pageSize_ = 2, thumbLength_ = 20;
  TTickStyle tickStyle_ = TTickStyle::Auto;
};

}  // namespace qf
