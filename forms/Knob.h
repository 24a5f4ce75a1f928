#pragma once
// Rotary knob: a dial that turns through 270 degrees from its Min end to its Max end. Min may
// lie above Max (a knob reading 18 at its left stop and -18 at its right). Dragging up or right,
// the arrow keys and the wheel turn it towards Max. Changing Position, by the user or by
// SetPosition, runs OnChange.

#include "forms/Controls.h"

namespace qf {

class TKnob : public TControl {
 public:
  explicit TKnob(TWinControl* parent);

  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetMin(int v);
  void SetMax(int v);
  int Position() const { return position_; }
  void SetPosition(int v);

  // The dial's colours: face and pointer.
  TColor FaceColor = clSilver;
  TColor PointerColor = clBlack;

  TNotifyEvent OnChange;

  // Where Position sits between the Min end (0) and the Max end (1).
  double Fraction() const;

 protected:
  void WndProc(TMessage& m) override;

 private:
  void Paint(HDC dc);
  // One step of the user's turn: towards Max for positive steps.
  void Turn(int steps);

  int min_ = 0, max_ = 100, position_ = 0;
  bool dragging_ = false;
  int dragStartY_ = 0, dragStartX_ = 0, dragStartPosition_ = 0;
};

}  // namespace qf
