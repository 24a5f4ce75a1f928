#include "forms/Button.h"

#include "forms/Form.h"
#include "forms/Modal.h"

namespace qf {

TButton::TButton(TWinControl* parent) : TControl(parent) {
  CreateWnd("BUTTON", BS_PUSHBUTTON | WS_TABSTOP, WS_EX_NOPARENTNOTIFY, 75, 25);
}

void TButton::Click() {
  if (ModalResult != mrNone)
    if (TForm* form = Form()) form->SetModalResult(ModalResult);
  if (OnClick) OnClick();
}

void TButton::SetDefault(bool on) {
  default_ = on;
  SendMessageA(handle_, BM_SETSTYLE, on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

bool TButton::Notify(TMessage& m) {
  if (m.Msg == WM_COMMAND && HIWORD(m.WParam) == BN_CLICKED) {
    // A click that reaches a window held off by a modal one (posted to it) is not the user's.
    if (TakesInput(handle_)) Click();
    return true;
  }
  return TControl::Notify(m);
}

}  // namespace qf
