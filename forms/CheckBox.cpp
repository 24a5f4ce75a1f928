/*
 * Wraps the system BUTTON class in its non-automatic check and radio styles, so a click only
 * notifies and the control sets the mark itself, by way of Notify and SetChecked; with an
 * automatic style the window would already have toggled and the check box would toggle it back.
 */
#include "forms/CheckBox.h"

#include "forms/Modal.h"

namespace qf {

TCheckBox::TCheckBox(TWinControl* parent) : TControl(parent) {
  CreateWnd("BUTTON", BS_CHECKBOX | WS_TABSTOP, WS_EX_NOPARENTNOTIFY, 97, 17);
}

bool TCheckBox::Checked() const {
  return SendMessageA(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked) {
  if (checked == Checked()) return;
  SendMessageA(handle_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  if (OnClick) OnClick();
}

bool TCheckBox::Notify(TMessage& m) {
  if (m.Msg == WM_COMMAND && HIWORD(m.WParam) == BN_CLICKED) {
    if (TakesInput(handle_)) SetChecked(!Checked());
    return true;
  }
  return TControl::Notify(m);
}

TRadioButton::TRadioButton(TWinControl* parent) : TControl(parent) {
  CreateWnd("BUTTON", BS_RADIOBUTTON | WS_TABSTOP, WS_EX_NOPARENTNOTIFY, 113, 17);
}

bool TRadioButton::Checked() const {
  return SendMessageA(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TRadioButton::SetChecked(bool checked) {
  if (checked == Checked()) return;
  SendMessageA(handle_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  // A button being cleared stops here, so only the newly checked one runs OnClick, and clearing
  // the others below does not recurse through the group.
  if (!checked) return;
  if (parent_)
    for (TControl* c : parent_->Controls())
      if (auto* other = dynamic_cast<TRadioButton*>(c); other && other != this)
        other->SetChecked(false);
  if (OnClick) OnClick();
}

bool TRadioButton::Notify(TMessage& m) {
  if (m.Msg == WM_COMMAND && HIWORD(m.WParam) == BN_CLICKED) {
    if (TakesInput(handle_)) SetChecked(true);
    return true;
  }
  return TControl::Notify(m);
}

}  // namespace qf
