#pragma once
// Check box and radio button. Changing Checked, by the user or by SetChecked, runs OnClick (so
// a form that sets its own controls guards its handlers with a flag). Radio buttons on the same
// parent form one group: checking one clears the others.

#include "forms/Controls.h"

namespace qf {

class TCheckBox : public TControl {
 public:
  explicit TCheckBox(TWinControl* parent);

  bool Checked() const;
  void SetChecked(bool checked);

  TNotifyEvent OnClick;

 protected:
  bool Notify(TMessage& m) override;
};

class TRadioButton : public TControl {
 public:
  explicit TRadioButton(TWinControl* parent);

  bool Checked() const;
  void SetChecked(bool checked);

  TNotifyEvent OnClick;

 protected:
  bool Notify(TMessage& m) override;
};

}  // namespace qf
