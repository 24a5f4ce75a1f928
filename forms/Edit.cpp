/*
 * Wraps the system EDIT control: setters send it messages, and its change notification comes back
 * through Notify to OnChange.
 */
#include "forms/Edit.h"

namespace qf {

TEdit::TEdit(TWinControl* parent) : TControl(parent) {
  CreateWnd("EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY, 121, 21);
}

// Read from the window's style, so no separate flag can disagree with the control.
bool TEdit::ReadOnly() const { return (GetWindowLongA(handle_, GWL_STYLE) & ES_READONLY) != 0; }

void TEdit::SetReadOnly(bool readOnly) { SendMessageA(handle_, EM_SETREADONLY, readOnly, 0); }

void TEdit::SetMaxLength(int length) { SendMessageA(handle_, EM_SETLIMITTEXT, WPARAM(length), 0); }

void TEdit::SelectAll() { SendMessageA(handle_, EM_SETSEL, 0, -1); }

bool TEdit::Notify(TMessage& m) {
  if (m.Msg == WM_COMMAND && HIWORD(m.WParam) == EN_CHANGE) {
    if (OnChange) OnChange();
    return true;
  }
  return TControl::Notify(m);
}

}  // namespace qf
