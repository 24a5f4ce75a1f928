#pragma once
// Static text. Automatic sizing is off unless set; captions show '&' as an accelerator prefix.

#include "forms/Controls.h"

namespace qf {

class TLabel : public TControl {
 public:
  explicit TLabel(TWinControl* parent);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);
  void SetCaption(const std::string& text) override;

  TNotifyEvent OnClick;

 protected:
  bool Notify(TMessage& m) override;
  void FontChanged() override;

 private:
  void AdjustSize();

  TAlignment alignment_ = TAlignment::Left;
  bool autoSize_ = false;
};

}  // namespace qf
