/*
 * Wraps the system COMBOBOX window, which holds the items, the selection and the text; each query
 * is a message to it. The object itself keeps the style, the drop-down count and the handles of
 * the list and edit parts. Those parts are marked with the same window property as the combo, so
 * that their colour requests find this object. Notify turns the combo's WM_COMMAND codes into the
 * events.
 */
#include "forms/ComboBox.h"

#include "forms/Modal.h"

#include <algorithm>

namespace qf {

namespace {
// Must equal the property name in Controls.cpp, because TControl::FromHandle reads the marks set
// here.
const char kControlProp[] = "QfControl";
}

TComboBox::TComboBox(TWinControl* parent, TComboBoxStyle style) : TControl(parent), style_(style) {
  DWORD s = WS_TABSTOP | WS_VSCROLL |
            (style == TComboBoxStyle::DropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN | CBS_AUTOHSCROLL);
  CreateWnd("COMBOBOX", s, WS_EX_NOPARENTNOTIFY, 145, 200);
  MarkParts();
  SetBounds(0, 0, 145, 21);
}

TComboBox::~TComboBox() {
  // The base destructor destroys the combo only after this body, so the marks go first and no
  // message from a part can look up a half-destroyed object.
  if (list_ && IsWindow(list_)) RemovePropA(list_, kControlProp);
  if (edit_ && IsWindow(edit_)) RemovePropA(edit_, kControlProp);
}

void TComboBox::MarkParts() {
  // The list and edit windows send their colour requests on behalf of this control.
  COMBOBOXINFO info{};
  info.cbSize = sizeof(info);
  if (!GetComboBoxInfo(handle_, &info)) return;
  list_ = info.hwndList;
  // A part handle equal to the combo is no separate edit. Kept in edit_, it would make the
  // destructor strip the combo's own mark, and the base destructor would then not destroy the
  // window.
  edit_ = info.hwndItem != handle_ ? info.hwndItem : nullptr;
  if (list_) SetPropA(list_, kControlProp, this);
  if (edit_) SetPropA(edit_, kControlProp, this);
}

int TComboBox::ItemCount() const { return int(SendMessageA(handle_, CB_GETCOUNT, 0, 0)); }

std::string TComboBox::Item(int index) const {
  LRESULT n = SendMessageA(handle_, CB_GETLBTEXTLEN, WPARAM(index), 0);
  if (n == CB_ERR) return std::string();
  // One extra byte takes the terminating zero: for "Red" the length is 3, the buffer 4, and the
  // resize cuts it back to 3.
  std::string s(size_t(n) + 1, '\0');
  n = SendMessageA(handle_, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(s.data()));
  s.resize(n == CB_ERR ? 0 : size_t(n));
  return s;
}

int TComboBox::AddItem(const std::string& text) {
  return int(SendMessageA(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void TComboBox::InsertItem(int index, const std::string& text) {
  SendMessageA(handle_, CB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(text.c_str()));
}

void TComboBox::DeleteItem(int index) { SendMessageA(handle_, CB_DELETESTRING, WPARAM(index), 0); }

void TComboBox::ClearItems() { SendMessageA(handle_, CB_RESETCONTENT, 0, 0); }

int TComboBox::IndexOf(const std::string& text) const {
  for (int i = 0, n = ItemCount(); i < n; ++i)
    if (Item(i) == text) return i;
  return -1;
}

intptr_t TComboBox::ItemData(int index) const {
  // CB_ERR is -1, so a bad index gives the same answer as a stored value of -1.
  return intptr_t(SendMessageA(handle_, CB_GETITEMDATA, WPARAM(index), 0));
}

void TComboBox::SetItemData(int index, intptr_t data) {
  SendMessageA(handle_, CB_SETITEMDATA, WPARAM(index), LPARAM(data));
}

int TComboBox::ItemIndex() const { return int(SendMessageA(handle_, CB_GETCURSEL, 0, 0)); }

void TComboBox::SetItemIndex(int index) { SendMessageA(handle_, CB_SETCURSEL, WPARAM(index), 0); }

std::string TComboBox::Caption() const {
  // This style has no edit to read, so its text is that of the selected item, or empty when
  // ItemIndex is -1.
  if (style_ == TComboBoxStyle::DropDownList) {
    int i = ItemIndex();
    return i >= 0 ? Item(i) : std::string();
  }
  return TControl::Caption();
}

int TComboBox::ItemHeight() const {
  return int(SendMessageA(handle_, CB_GETITEMHEIGHT, 0, 0));
}

bool TComboBox::DroppedDown() const {
  return SendMessageA(handle_, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

TRect TComboBox::BoundsRect() const {
  // The window's rectangle is the closed combo; the list hangs below it.
  return TControl::BoundsRect();
}

void TComboBox::SetBounds(int left, int top, int width, int /*height*/) {
  // The closed height follows the font; the window height given to Windows sizes the list.
  int itemHeight = std::max(1, ItemHeight());
  RECT closed{};
  GetWindowRect(handle_, &closed);
  // Index -1 asks for the height of the closed part. With 15 for that, items of 13 and a count of
  // 8, the window height is 15 + 8 + 13 * 8 + 2 = 129.
  int editHeight = int(SendMessageA(handle_, CB_GETITEMHEIGHT, WPARAM(-1), 0)) + 8;
  SetWindowPos(handle_, nullptr, left, top, std::max(0, width),
               editHeight + itemHeight * std::max(1, dropDownCount_) + 2,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TComboBox::SetDropDownCount(int count) {
  dropDownCount_ = std::max(1, count);
  TRect r = BoundsRect();
  // Same place and width; SetBounds ignores the height passed and works out a new one from the
  // count.
  SetBounds(r.Left, r.Top, r.Width(), r.Height());
}

bool TComboBox::Notify(TMessage& m) {
  if (m.Msg == WM_COMMAND) {
    switch (HIWORD(m.WParam)) {
      case CBN_SELCHANGE:
      case CBN_EDITCHANGE:
        if (OnChange && TakesInput(handle_)) OnChange();
        return true;
      case CBN_DROPDOWN:
        if (OnDropDown) OnDropDown();
        return true;
      case CBN_CLOSEUP:
        if (OnCloseUp) OnCloseUp();
        return true;
      default:
        return false;
    }
  }
  return TControl::Notify(m);
}

}  // namespace qf
