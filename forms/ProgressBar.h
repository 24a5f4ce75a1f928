/*
 * Steps are built from reading and setting the position, so they obey the same limits as
 * SetPosition.
 */
#pragma once
// Progress bar (msctls_progress32).

#include "forms/Controls.h"

namespace qf {

class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TWinControl* parent);

  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetMin(int v);
  void SetMax(int v);
  int Position() const;
  void SetPosition(int v);
  int Step = 10;
  // PBM_STEPIT would start again from the minimum after passing the end; this stops at the
  // maximum.
  void StepIt() { SetPosition(Position() + Step); }
  void StepBy(int delta) { SetPosition(Position() + delta); }
  bool Smooth() const;
  void SetSmooth(bool smooth);

 private:
  int min_ = 0, max_ = 100;
};

}  // namespace qf
