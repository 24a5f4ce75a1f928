#pragma once
// Up-down control (the common control's arrow pair), vertical or horizontal. Position stays in
// Min..Max, wrapping past the ends only when Wrap is set. OnClick runs after the user moved it,
// with the button pressed, once the control has finished handling the press; SetPosition does
// not run it.

#include "forms/Controls.h"

#include <functional>

namespace qf {

enum class TUDBtnType { btNext, btPrev };
enum class TUDOrientation { udVertical, udHorizontal };

class TUpDown : public TControl {
 public:
  explicit TUpDown(TWinControl* parent, TUDOrientation orientation = TUDOrientation::udVertical);

  TUDOrientation Orientation() const { return orientation_; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetMin(int v);
  void SetMax(int v);
  int Position() const;
  void SetPosition(int v);
  bool Wrap() const { return wrap_; }
  void SetWrap(bool wrap);

  std::function<void(TUDBtnType button)> OnClick;

 protected:
  bool Notify(TMessage& m) override;

 private:
  void ApplyRange();

  TUDOrientation orientation_;
  int min_ = 0, max_ = 100;
  bool wrap_ = false;
  bool lastDeltaUp_ = true;  // direction of the last accepted move
  bool refused_ = false;     // the last move went past an end
};

}  // namespace qf
