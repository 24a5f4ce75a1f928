#pragma once
// Panel: a container with an outer bevel, a border, an inner bevel and a centred caption.
// Its children are placed in its own client pixels, the bevels included.

#include "forms/Controls.h"

namespace qf {

enum class TBevelCut { None, Lowered, Raised, Space };

class TPanel : public TWinControl {
 public:
  explicit TPanel(TWinControl* parent);

  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut cut);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut cut);
  int BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int width);
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int width);
  void SetCaption(const std::string& text) override;

  TNotifyEvent OnClick;

 protected:
  void WndProc(TMessage& m) override;

 private:
  void Paint(HDC dc);

  TBevelCut bevelInner_ = TBevelCut::None;
  TBevelCut bevelOuter_ = TBevelCut::Raised;
  int bevelWidth_ = 1;
  int borderWidth_ = 0;
};

}  // namespace qf
