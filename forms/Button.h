#pragma once
// Push button. A click (mouse, keyboard or a BM_CLICK sent or posted to it) runs OnClick; a
// button with a ModalResult also ends its form's ShowModal with that result. In a modal form,
// Enter clicks the Default button (or the focused button) and Esc the Cancel button.

#include "forms/Controls.h"

namespace qf {

class TButton : public TControl {
 public:
  explicit TButton(TWinControl* parent);

  int ModalResult = mrNone;
  TNotifyEvent OnClick;

  bool Default() const { return default_; }
  void SetDefault(bool on);  // also drawn as the default button
  bool Cancel = false;

  void Click();  // as if the user had clicked it

 protected:
  bool Notify(TMessage& m) override;

 private:
  bool default_ = false;
};

}  // namespace qf
