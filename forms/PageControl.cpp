/*
 * Keeps a list of sheets in step with the tabs of a system tab control: a sheet's index in the
 * list is its tab's index. Sheets enter through InsertSheet in their constructor and leave through
 * RemoveSheet in their destructor. Changes of page, from code or from a tab click, set the active
 * sheet and then call ShowActive, while AlignSheets fits the sheets to the display area.
 */
#include "forms/PageControl.h"

#include <commctrl.h>

#include <algorithm>

namespace qf {

TPageControl::TPageControl(TWinControl* parent) : TWinControl(parent) {
  CreateWnd(WC_TABCONTROLA, WS_TABSTOP | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, 289, 193);
}

TPageControl::~TPageControl() {
  while (!sheets_.empty()) delete sheets_.back();
}

TTabSheet* TPageControl::Pages(int index) const {
  return index >= 0 && index < PageCount() ? sheets_[size_t(index)] : nullptr;
}

int TPageControl::ActivePageIndex() const {
  auto it = std::find(sheets_.begin(), sheets_.end(), active_);
  return it == sheets_.end() ? -1 : int(it - sheets_.begin());
}

// Null selects no tab and hides all sheets; a sheet of another page control is ignored.
// TCM_SETCURSEL sends no change notifications, so OnChanging and OnChange do not run.
void TPageControl::SetActivePage(TTabSheet* sheet) {
  if (sheet && sheet->pageControl_ != this) return;
  active_ = sheet;
  SendMessageA(handle_, TCM_SETCURSEL, WPARAM(ActivePageIndex()), 0);
  ShowActive();
}

void TPageControl::SetActivePageIndex(int index) { SetActivePage(Pages(index)); }

TRect TPageControl::DisplayRect() const {
  RECT r;
  GetClientRect(handle_, &r);
  SendMessageA(handle_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  // Taking off the tabs and borders can turn a very small rectangle inside out; it is made empty
  // instead.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return {r.left, r.top, r.right, r.bottom};
}

void TPageControl::SetBounds(int left, int top, int width, int height) {
  TWinControl::SetBounds(left, top, width, height);
  AlignSheets();
}

void TPageControl::InsertSheet(TTabSheet* sheet) {
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>("");
  // The size before push_back is the new sheet's index, so tab and list stay matched. The tab has
  // no text until SetCaption.
  SendMessageA(handle_, TCM_INSERTITEMA, WPARAM(sheets_.size()), reinterpret_cast<LPARAM>(&item));
  sheets_.push_back(sheet);
  AlignSheets();
  if (!active_)
    SetActivePage(sheet);
  else
    ShowActive();
}

void TPageControl::RemoveSheet(TTabSheet* sheet) {
  auto it = std::find(sheets_.begin(), sheets_.end(), sheet);
  if (it == sheets_.end()) return;
  const int index = int(it - sheets_.begin());
  sheets_.erase(it);
  if (handle_) SendMessageA(handle_, TCM_DELETEITEM, WPARAM(index), 0);
  if (active_ == sheet) {
    // The neighbour takes its place, as a closed tab's does.
    active_ = nullptr;
    // The sheet is already off the list. Of three, removing index 1 activates the former third,
    // now at 1; removing index 2 gives min(2, 1) = 1. Removing the last one left gives -1, so no
    // page is active.
    SetActivePage(Pages(std::min(index, PageCount() - 1)));
  }
  // The tab strip may have lost a row.
  AlignSheets();
}

void TPageControl::AlignSheets() {
  TRect r = DisplayRect();
  for (TTabSheet* s : sheets_)
    if (s->Handle())
      SetWindowPos(s->Handle(), nullptr, r.Left, r.Top, r.Width(), r.Height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void TPageControl::ShowActive() {
  for (TTabSheet* s : sheets_)
    if (s != active_ && s->Handle()) ShowWindow(s->Handle(), SW_HIDE);
  if (active_ && active_->Handle()) {
    // Raised without taking the focus.
    SetWindowPos(active_->Handle(), HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
}

bool TPageControl::Notify(TMessage& m) {
  if (m.Msg != WM_NOTIFY) return TWinControl::Notify(m);
  const auto* hdr = reinterpret_cast<const NMHDR*>(m.LParam);
  if (hdr->code == UINT(TCN_SELCHANGING)) {
    bool allow = true;
    if (OnChanging) OnChanging(allow);
    // For TCN_SELCHANGING, TRUE keeps the current tab.
    m.Result = allow ? FALSE : TRUE;
    return true;
  }
  if (hdr->code == UINT(TCN_SELCHANGE)) {
    // The control has already switched, so its selection is the new page; active_ is set before
    // OnChange so a handler sees it.
    active_ = Pages(int(SendMessageA(handle_, TCM_GETCURSEL, 0, 0)));
    ShowActive();
    if (OnChange) OnChange();
    m.Result = 0;
    return true;
  }
  return TWinControl::Notify(m);
}

// ---- TTabSheet

TTabSheet::TTabSheet(TPageControl* pageControl) : TWinControl(pageControl), pageControl_(pageControl) {
  CreateWnd(OwnClass("QfTabSheet", CS_DBLCLKS), WS_CLIPCHILDREN,
            WS_EX_NOPARENTNOTIFY | WS_EX_CONTROLPARENT, 100, 100);
  ShowWindow(handle_, SW_HIDE);
  // Comes after CreateWnd, because InsertSheet positions and may show the sheet's window.
  pageControl_->InsertSheet(this);
}

TTabSheet::~TTabSheet() {
  if (pageControl_) pageControl_->RemoveSheet(this);
}

int TTabSheet::PageIndex() const {
  const auto& s = pageControl_->sheets_;
  auto it = std::find(s.begin(), s.end(), this);
  return it == s.end() ? -1 : int(it - s.begin());
}

void TTabSheet::SetCaption(const std::string& text) {
  TWinControl::SetCaption(text);
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>(text.c_str());
  // The tab control copies the text, so the pointer need only last for the call.
  SendMessageA(pageControl_->Handle(), TCM_SETITEMA, WPARAM(PageIndex()),
               reinterpret_cast<LPARAM>(&item));
  pageControl_->AlignSheets();
}

}  // namespace qf
