#pragma once
// Push button. A click (mouse, keyboard or a BM_CLICK sent or posted to it) runs OnClick; a
// button with a ModalResult also ends its form's ShowModal with that result.

#include "forms/Controls.h"

namespace qf {

class TButton : public TControl {
 public:
  explicit TButton(TWinControl* parent);

  int ModalResult = mrNone;
  TNotifyEvent OnClick;

  void Click();  // as if the user had clicked it

 protected:
  bool Notify(TMessage& m) override;
};

}  // namespace qf
