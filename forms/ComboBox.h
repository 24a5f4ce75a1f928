#pragma once
// Combo box: a drop-down list (csDropDownList, the default) or an edit with a list. OnChange
// runs when the user picks an item or edits the text; SetItemIndex does not run it. Height is
// the closed height; DropDownCount items show when it opens. Color and Font().Color() reach
// the list and the edit part too.

#include "forms/Controls.h"

#include <string>

namespace qf {

enum class TComboBoxStyle { DropDown, DropDownList };

class TComboBox : public TControl {
 public:
  explicit TComboBox(TWinControl* parent, TComboBoxStyle style = TComboBoxStyle::DropDownList);
  ~TComboBox() override;

  int ItemCount() const;
  std::string Item(int index) const;
  int AddItem(const std::string& text);
  void InsertItem(int index, const std::string& text);
  void DeleteItem(int index);
  void ClearItems();
  int IndexOf(const std::string& text) const;  // exact, case-sensitive; -1 when absent
  intptr_t ItemData(int index) const;
  void SetItemData(int index, intptr_t data);

  int ItemIndex() const;
  void SetItemIndex(int index);  // -1 selects nothing
  std::string Text() const { return Caption(); }
  void SetText(const std::string& text) { SetCaption(text); }
  std::string Caption() const override;

  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int count);
  int ItemHeight() const;
  bool DroppedDown() const;

  TRect BoundsRect() const override;
  void SetBounds(int left, int top, int width, int height) override;

  TNotifyEvent OnChange;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;

 protected:
  bool Notify(TMessage& m) override;

 private:
  void MarkParts();

  TComboBoxStyle style_;
  int dropDownCount_ = 8;
  HWND list_ = nullptr, edit_ = nullptr;
};

}  // namespace qf
