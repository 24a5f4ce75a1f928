#pragma once
// Page control (comctl32's tab control) and its tab sheets. Each sheet is a container window
// with one tab; the active sheet fills the display area, the others are hidden. Choosing a
// tab runs OnChanging (which may refuse) and then OnChange.
//
// Sheets are made with new on a page control and belong to it: freeing a sheet removes its
// tab, and the page control frees the sheets still on it when it goes.

#include "forms/Controls.h"

#include <functional>
#include <vector>

namespace qf {

class TTabSheet;

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TWinControl* parent);
  ~TPageControl() override;

  int PageCount() const { return static_cast<int>(sheets_.size()); }
  TTabSheet* Pages(int index) const;
  TTabSheet* ActivePage() const { return active_; }
  void SetActivePage(TTabSheet* sheet);
  int ActivePageIndex() const;
  void SetActivePageIndex(int index);

  // The area the sheets fill, in the page control's client pixels.
  TRect DisplayRect() const;

  void SetBounds(int left, int top, int width, int height) override;

  TNotifyEvent OnChange;
  std::function<void(bool& allowChange)> OnChanging;

 protected:
  bool Notify(TMessage& m) override;

 private:
  friend class TTabSheet;
  void InsertSheet(TTabSheet* sheet);
  void RemoveSheet(TTabSheet* sheet);
  void AlignSheets();
  void ShowActive();

  std::vector<TTabSheet*> sheets_;
  TTabSheet* active_ = nullptr;
};

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TPageControl* pageControl);
  ~TTabSheet() override;

  TPageControl* PageControl() const { return pageControl_; }
  int PageIndex() const;
  void SetCaption(const std::string& text) override;  // also the tab's text

 private:
  friend class TPageControl;
  TPageControl* pageControl_;
};

}  // namespace qf
