#pragma once
// Single-line edit. Text is the caption; OnChange runs after every change, the user's or
// SetText's.

#include "forms/Controls.h"

#include <string>

namespace qf {

class TEdit : public TControl {
 public:
  explicit TEdit(TWinControl* parent);

  std::string Text() const { return Caption(); }
  void SetText(const std::string& text) { SetCaption(text); }
  bool ReadOnly() const;
  void SetReadOnly(bool readOnly);
  void SetMaxLength(int length);  // 0: no limit
  void SelectAll();

  TNotifyEvent OnChange;

 protected:
  bool Notify(TMessage& m) override;
};

}  // namespace qf
