#pragma once
// List box. OnClick runs when the user changes the selection, OnDblClick on a double click.
// A multi-select box (chosen at construction) selects with Shift and Ctrl.

#include "forms/Controls.h"

#include <string>

namespace qf {

class TListBox : public TControl {
 public:
  explicit TListBox(TWinControl* parent, bool multiSelect = false, bool sorted = false);

  int ItemCount() const;
  std::string Item(int index) const;
  int AddItem(const std::string& text);
  void InsertItem(int index, const std::string& text);
  void DeleteItem(int index);
  void ClearItems();
  int IndexOf(const std::string& text) const;  // exact; -1 when absent
  intptr_t ItemData(int index) const;
  void SetItemData(int index, intptr_t data);

  int ItemIndex() const;  // the focused item of a multi-select box
  void SetItemIndex(int index);
  bool MultiSelect() const { return multiSelect_; }
  bool Selected(int index) const;
  void SetSelected(int index, bool selected);
  int SelCount() const;
  int TopIndex() const;
  void SetTopIndex(int index);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

 protected:
  bool Notify(TMessage& m) override;

 private:
  bool multiSelect_;
};

}  // namespace qf
