/*
 * Puts a filter's property pages behind a tab control in a pop-up window and keeps that window at
 * a fixed offset from its owner. Open makes the sites, creates the window and its tabs, starts the
 * follow timer and shows the first page. From then on Procedure drives it: a tab change leads to
 * ShowPage, a timer tick to FollowOwner. Tabs are inserted in the order of sites_, so one index
 * serves for the tab, the site and shown_. Close releases the sites before the window and leaves
 * the object ready for another Open.
 */
#include "helper/HelperPageFrame.h"

#include <commctrl.h>
#include <dshow.h>
#include <ocidl.h>

#include <algorithm>

#include "base/Fpu.h"
#include "base/Guard.h"
#include "engine/PropSite.h"

namespace qf::helper {

namespace {

constexpr char kFrameClass[] = "QuillfoldHelperPageFrame";
constexpr int kMostPages = 10;
constexpr int kTabsHeight = 24;
constexpr UINT_PTR kFollowTimer = 1;
constexpr UINT kFollowMs = 50;

// The filter's pages, each site made; empty when it lists none.
std::vector<TPropSite*> MakeSites(IBaseFilter* filter) {
  std::vector<TPropSite*> sites;
  if (!filter) return sites;
  const CAUUID pages = FilterPropertyPages(filter);
  // A null array ends the loop at once. The cap counts listed pages, not opened ones: of 12 listed
  // the first 10 are tried, and one that fails to open is not replaced by the eleventh.
  for (ULONG i = 0; pages.pElems && i < std::min<ULONG>(pages.cElems, kMostPages); ++i) {
    auto* site = new TPropSite(pages.pElems[i], filter);
    // Callers get only sites that have a page, and must call Free on each of them.
    if (site->Page())
      sites.push_back(site);
    else
      site->Free();
  }
  if (pages.pElems) CoTaskMemFree(pages.pElems);
  return sites;
}

}  // namespace

SIZE THelperPageFrame::PagesSize(IBaseFilter* filter) {
  SIZE most = {0, 0};
  for (TPropSite* site : MakeSites(filter)) {
    most.cx = std::max(most.cx, site->PageSize().cx);
    most.cy = std::max(most.cy, site->PageSize().cy);
    site->Free();
  }
  return most;
}

LRESULT CALLBACK THelperPageFrame::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // Null until Open stores the pointer after CreateWindowExA has returned, so messages sent during
  // creation fall through to DefWindowProcA.
  auto* self = reinterpret_cast<THelperPageFrame*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  ResetFpu();
  if (self && message == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == TCN_SELCHANGE) {
    self->ShowPage(int(SendMessageA(self->tabs_, TCM_GETCURSEL, 0, 0)));
    return 0;
  }
  if (self && message == WM_TIMER && w == kFollowTimer) {
    self->FollowOwner();
    return 0;
  }
  // The host closes the pages; the user's close box only hides them until then.
  if (message == WM_CLOSE) {
    // DefWindowProcA would destroy the window here, while window_, tabs_ and the active page still
    // refer to it.
    ShowWindow(window, SW_HIDE);
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

bool THelperPageFrame::Open(IBaseFilter* filter, const std::string& title, HWND owner,
                            const RECT& area) {
  Close();
  sites_ = MakeSites(filter);
  SIZE most = {0, 0};
  for (TPropSite* site : sites_) {
    most.cx = std::max(most.cx, site->PageSize().cx);
    most.cy = std::max(most.cy, site->PageSize().cy);
  }
  if (sites_.empty()) return false;

  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA c = {};
    c.lpfnWndProc = &Procedure;
    c.hInstance = GetModuleHandleA(nullptr);
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kFrameClass;
    return RegisterClassA(&c) != 0;
  }();
  if (!registered) return false;
  // The frame's client area covers the host's sheet area, at least as large as the pages.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  // With an area of 400 x 300 and a largest page of 500 x 290, the client area becomes 500 x 314:
  // the page's width, and its height plus the 24 of the tabs.
  RECT frame = {0, 0, std::max<LONG>(area.right - area.left, most.cx),
                std::max<LONG>(area.bottom - area.top, most.cy + kTabsHeight)};
  // The rectangle grows outwards from 0,0, so left and top turn negative; added to the area's
  // corner below, they put the client area there, not the caption.
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_TOOLWINDOW);
  window_ = CreateWindowExA(WS_EX_TOOLWINDOW, kFrameClass, title.c_str(), style,
                            area.left + frame.left, area.top + frame.top, frame.right - frame.left,
                            frame.bottom - frame.top, owner, nullptr, GetModuleHandleA(nullptr),
                            nullptr);
  if (!window_) {
    Close();
    return false;
  }
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  RECT client;
  GetClientRect(window_, &client);
  tabs_ = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                          client.right, kTabsHeight, window_, nullptr, GetModuleHandleA(nullptr),
                          nullptr);
  SendMessageA(tabs_, WM_SETFONT, WPARAM(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  for (size_t i = 0; i < sites_.size(); ++i) {
    std::string text = sites_[i]->Title();
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    SendMessageA(tabs_, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
  }
  owner_ = owner;
  RECT o = {};
  if (owner_ && GetWindowRect(owner_, &o)) {
    RECT f;
    GetWindowRect(window_, &f);
    // An owner at 100,100 and a frame at 140,180 give 40,80; when the owner moves to 300,100, the
    // next tick moves the frame to 340,180.
    offset_ = {f.left - o.left, f.top - o.top};
    SetTimer(window_, kFollowTimer, kFollowMs, nullptr);
  }
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  ShowPage(0);
  return true;
}

// The owner's moves, minimizing and hiding, which no message tells another process.
void THelperPageFrame::FollowOwner() {
  if (!owner_ || !IsWindow(owner_)) return;
  const bool ownerShown = IsWindowVisible(owner_) && !IsIconic(owner_);
  if (!ownerShown) {
    if (IsWindowVisible(window_)) ShowWindow(window_, SW_HIDE);
    return;
  }
  RECT o, f;
  GetWindowRect(owner_, &o);
  GetWindowRect(window_, &f);
  // Tested first, so that ticks with nothing moved cost no SetWindowPos.
  if (f.left != o.left + offset_.x || f.top != o.top + offset_.y)
    SetWindowPos(window_, nullptr, o.left + offset_.x, o.top + offset_.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void THelperPageFrame::ShowPage(int index) {
  // Also takes the -1 that TCM_GETCURSEL gives when no tab is selected.
  if (index < 0 || index >= int(sites_.size())) return;
  if (shown_ >= 0 && shown_ != index && sites_[size_t(shown_)]->Page()) {
    IPropertyPage* page = sites_[size_t(shown_)]->Page();
    // The guard's result is not looked at: the new page is activated even if the old one faults
    // while hiding.
    GuardedCall([&] { page->Show(SW_HIDE); });
    ResetFpu();
  }
  RECT client;
  GetClientRect(window_, &client);
  const RECT r = {0, kTabsHeight, client.right, client.bottom};
  sites_[size_t(index)]->ActivatePage(window_, r);
  shown_ = index;
}

void THelperPageFrame::ApplyPages() {
  for (auto it = sites_.rbegin(); it != sites_.rend(); ++it) (*it)->ApplyPage();
}

void THelperPageFrame::RefreshPages() {
  for (TPropSite* site : sites_) site->RefreshObjects();
}

void THelperPageFrame::Close() {
  for (TPropSite* site : sites_) {
    // Comes before DestroyWindow, since the pages were activated with window_ as their parent.
    site->DeactivatePage();
    site->Free();
  }
  sites_.clear();
  // If this stayed at 2 and the next filter had one page, ShowPage(0) would index past the end of
  // sites_.
  shown_ = -1;
  owner_ = nullptr;
  if (window_) DestroyWindow(window_);
  window_ = nullptr;
  tabs_ = nullptr;
}

}  // namespace qf::helper
