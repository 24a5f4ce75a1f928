/*
 * Passes list operations to the system LISTBOX as messages, so the items, their data and the
 * selection live in the window and not in this class. The one thing remembered here is whether the
 * box is multi-select, because Windows uses different messages for the two kinds. User actions
 * come back through Notify, which runs the events.
 */
#include "forms/ListBox.h"

#include "forms/Modal.h"

namespace qf {

TListBox::TListBox(TWinControl* parent, bool multiSelect, bool sorted)
    : TControl(parent), multiSelect_(multiSelect) {
  DWORD style = WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
  if (multiSelect) style |= LBS_EXTENDEDSEL;
  if (sorted) style |= LBS_SORT;
  CreateWnd("LISTBOX", style, WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY, 121, 97);
}

int TListBox::ItemCount() const { return int(SendMessageA(handle_, LB_GETCOUNT, 0, 0)); }

std::string TListBox::Item(int index) const {
  LRESULT n = SendMessageA(handle_, LB_GETTEXTLEN, WPARAM(index), 0);
  if (n == LB_ERR) return std::string();
  // The reported length leaves out the terminator that LB_GETTEXT writes, and may exceed the real
  // length; the resize below trims to what was copied.
  std::string s(size_t(n) + 1, '\0');
  n = SendMessageA(handle_, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(s.data()));
  s.resize(n == LB_ERR ? 0 : size_t(n));
  return s;
}

// Returns where the item landed, which in a sorted box need not be the end.
int TListBox::AddItem(const std::string& text) {
  return int(SendMessageA(handle_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

// LB_INSERTSTRING does not sort, even in a sorted box; index -1 appends.
void TListBox::InsertItem(int index, const std::string& text) {
  SendMessageA(handle_, LB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(text.c_str()));
}

void TListBox::DeleteItem(int index) { SendMessageA(handle_, LB_DELETESTRING, WPARAM(index), 0); }

void TListBox::ClearItems() { SendMessageA(handle_, LB_RESETCONTENT, 0, 0); }

// Compares copies of the items one by one, so case matters, unlike in the list box's own search.
int TListBox::IndexOf(const std::string& text) const {
  for (int i = 0, n = ItemCount(); i < n; ++i)
    if (Item(i) == text) return i;
  return -1;
}

intptr_t TListBox::ItemData(int index) const {
  return intptr_t(SendMessageA(handle_, LB_GETITEMDATA, WPARAM(index), 0));
}

void TListBox::SetItemData(int index, intptr_t data) {
  SendMessageA(handle_, LB_SETITEMDATA, WPARAM(index), LPARAM(data));
}

int TListBox::ItemIndex() const {
  if (multiSelect_) {
    int caret = int(SendMessageA(handle_, LB_GETCARETINDEX, 0, 0));
    // An empty box can report caret 0, which is no item: 0 < 0 fails and gives -1.
    return caret < ItemCount() ? caret : -1;
  }
  return int(SendMessageA(handle_, LB_GETCURSEL, 0, 0));
}

// In a multi-select box this moves the focus and leaves the selection alone. Neither message sends
// LBN_SELCHANGE, so OnClick does not run.
void TListBox::SetItemIndex(int index) {
  if (multiSelect_)
    SendMessageA(handle_, LB_SETCARETINDEX, WPARAM(index), FALSE);
  else
    SendMessageA(handle_, LB_SETCURSEL, WPARAM(index), 0);
}

bool TListBox::Selected(int index) const {
  // LB_ERR is negative, so a bad index counts as not selected.
  return SendMessageA(handle_, LB_GETSEL, WPARAM(index), 0) > 0;
}

void TListBox::SetSelected(int index, bool selected) {
  if (multiSelect_)
    SendMessageA(handle_, LB_SETSEL, selected, LPARAM(index));
  else if (selected)
    SetItemIndex(index);
  else if (ItemIndex() == index)
    SetItemIndex(-1);
}

int TListBox::SelCount() const {
  // LB_GETSELCOUNT fails on a single-select box.
  if (!multiSelect_) return ItemIndex() >= 0 ? 1 : 0;
  return int(SendMessageA(handle_, LB_GETSELCOUNT, 0, 0));
}

int TListBox::TopIndex() const { return int(SendMessageA(handle_, LB_GETTOPINDEX, 0, 0)); }

void TListBox::SetTopIndex(int index) { SendMessageA(handle_, LB_SETTOPINDEX, WPARAM(index), 0); }

bool TListBox::Notify(TMessage& m) {
  if (m.Msg == WM_COMMAND) {
    switch (HIWORD(m.WParam)) {
      case LBN_SELCHANGE:
        if (OnClick) OnClick();
        return true;
      case LBN_DBLCLK:
        // An OnClick handler may have opened a modal window in the meantime; then the double click
        // is swallowed.
        if (OnDblClick && TakesInput(handle_)) OnDblClick();
        return true;
      default:
        return false;
    }
  }
  return TControl::Notify(m);
}

}  // namespace qf
