#include "forms/Form.h"

#include "forms/Application.h"
#include "forms/Button.h"
#include "forms/Modal.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace qf {

namespace {

// Commands of our system menu items: below the system's own, with the low four bits clear,
// which Windows keeps for itself.
constexpr UINT kFirstSystemMenuCommand = 0x0100;

constexpr UINT_PTR kRaiseTimer = 0x5146;

// Wine lays a window that is shown, sized, activated or clicked over all others on the X screen,
// stay-on-top ones too, although its own order of windows keeps them above: they are put back
// on top.
BOOL CALLBACK RaiseStayOnTop(HWND w, LPARAM changed) {
  if (w == reinterpret_cast<HWND>(changed) || !IsWindowVisible(w)) return TRUE;
  // One that a modal window has taken off the top stays below it.
  if (!(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST)) return TRUE;
  auto* form = dynamic_cast<TForm*>(TControl::FromHandle(w));
  if (form && form->FormStyle() == TFormStyle::StayOnTop)
    SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return TRUE;
}

UINT ReleaseMessage() {
  static UINT msg = RegisterWindowMessageA("QuillfoldFormRelease");
  return msg;
}

// Ends a paint even when a handler throws, so the window is not asked to paint again forever.
struct PaintScope {
  PaintScope(HWND w, TCanvas& c) : window(w), canvas(c) { canvas.SetHandle(BeginPaint(w, &ps)); }
  ~PaintScope() {
    canvas.SetHandle(nullptr);
    EndPaint(window, &ps);
  }
  HWND window;
  TCanvas& canvas;
  PAINTSTRUCT ps{};
};

}  // namespace

TForm::TForm(TForm* owner) : TWinControl(nullptr), owner_(owner) {
  const char* cls = OwnClass("QfForm");
  HWND h = CreateWindowExA(WS_EX_CONTROLPARENT, cls, "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                           CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, owner ? owner->Handle() : nullptr,
                           nullptr, GetModuleHandleA(nullptr), static_cast<TControl*>(this));
  if (!h) throw Exception("Cannot create a form window");
  handle_ = h;
  FontChanged();
}

TForm::~TForm() {
  // Without our window the tooltip it owned is gone too.
  if (tooltip_ && handle_ && IsWindow(tooltip_)) DestroyWindow(tooltip_);
  tooltip_ = nullptr;
  Application->FormFreed(this);
  if (Application->MainForm() == this) Application->SetMainForm(nullptr);
}

void TForm::DoCreate() {
  if (created_) return;
  created_ = true;
  if (OnCreate) Application->Guarded([&] { OnCreate(); });
}

void TForm::Free() {
  if (!destroyed_) {
    destroyed_ = true;
    if (OnDestroy) Application->Guarded([&] { OnDestroy(); });
  }
  // Windows go while the derived form is whole; members then find their handles gone.
  if (tooltip_ && handle_ && IsWindow(tooltip_)) DestroyWindow(tooltip_);
  tooltip_ = nullptr;
  if (handle_ && IsWindow(handle_) && FromHandle(handle_) == this) DestroyWindow(handle_);
  delete this;
}

void TForm::ApplyStyles() {
  LONG style = GetWindowLongA(handle_, GWL_STYLE);
  LONG ex = GetWindowLongA(handle_, GWL_EXSTYLE);
  style &= WS_VISIBLE | WS_CLIPCHILDREN | WS_HSCROLL | WS_VSCROLL | WS_DISABLED;
  ex &= ~(WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTEXTHELP);
  bool sysMenu = (borderIcons_ & biSystemMenu) != 0;
  switch (borderStyle_) {
    case TBorderStyle::None:
      style |= WS_POPUP;
      break;
    case TBorderStyle::Single:
      style |= WS_CAPTION | WS_BORDER;
      if (sysMenu) style |= WS_SYSMENU;
      if (sysMenu && (borderIcons_ & biMinimize)) style |= WS_MINIMIZEBOX;
      if (sysMenu && (borderIcons_ & biMaximize)) style |= WS_MAXIMIZEBOX;
      break;
    case TBorderStyle::Sizeable:
      style |= WS_CAPTION | WS_THICKFRAME;
      if (sysMenu) style |= WS_SYSMENU;
      if (sysMenu && (borderIcons_ & biMinimize)) style |= WS_MINIMIZEBOX;
      if (sysMenu && (borderIcons_ & biMaximize)) style |= WS_MAXIMIZEBOX;
      break;
    case TBorderStyle::Dialog:
      style |= WS_CAPTION | DS_MODALFRAME;
      ex |= WS_EX_DLGMODALFRAME;
      if (sysMenu) style |= WS_SYSMENU;
      if (sysMenu && (borderIcons_ & biHelp)) ex |= WS_EX_CONTEXTHELP;
      break;
    case TBorderStyle::ToolWindow:
      style |= WS_CAPTION;
      ex |= WS_EX_TOOLWINDOW;
      if (sysMenu) style |= WS_SYSMENU;
      break;
    case TBorderStyle::SizeToolWin:
      style |= WS_CAPTION | WS_THICKFRAME;
      ex |= WS_EX_TOOLWINDOW;
      if (sysMenu) style |= WS_SYSMENU;
      break;
  }
  // Changing the frame keeps the client size, which is what forms lay out against.
  int cw = ClientWidth(), ch = ClientHeight();
  SetWindowLongA(handle_, GWL_STYLE, style);
  SetWindowLongA(handle_, GWL_EXSTYLE, ex);
  SetWindowPos(handle_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  SetClientSize(cw, ch);
}

void TForm::SetBorderStyle(TBorderStyle style) {
  borderStyle_ = style;
  ApplyStyles();
}

void TForm::SetBorderIcons(unsigned icons) {
  borderIcons_ = icons;
  ApplyStyles();
}

void TForm::SetFormStyle(TFormStyle style) {
  formStyle_ = style;
  SetWindowPos(handle_, style == TFormStyle::StayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0,
               0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

int TForm::ClientWidth() const {
  RECT r{};
  GetClientRect(handle_, &r);
  return r.right;
}

int TForm::ClientHeight() const {
  RECT r{};
  GetClientRect(handle_, &r);
  return r.bottom;
}

void TForm::SetClientSize(int width, int height) {
  // The frame's size is what the window has beyond its client area now (caption, borders and
  // scroll bars), so it comes out right whatever the styles are.
  RECT w{}, c{};
  GetWindowRect(handle_, &w);
  GetClientRect(handle_, &c);
  int fw = (w.right - w.left) - c.right;
  int fh = (w.bottom - w.top) - c.bottom;
  SetWindowPos(handle_, nullptr, 0, 0, width + fw, height + fh,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A caption that wraps its menu or a minimum tracking size can still differ: correct once.
  GetClientRect(handle_, &c);
  if (c.right != width || c.bottom != height) {
    GetWindowRect(handle_, &w);
    SetWindowPos(handle_, nullptr, 0, 0, (w.right - w.left) + width - c.right,
                 (w.bottom - w.top) + height - c.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TForm::SetScrollBars(bool horizontal, bool vertical) {
  if (!horizontal && scrollX_) ScrollTo(0, scrollY_);
  if (!vertical && scrollY_) ScrollTo(scrollX_, 0);
  horizontalBar_ = horizontal;
  verticalBar_ = vertical;
  ShowScrollBar(handle_, SB_HORZ, horizontal);
  ShowScrollBar(handle_, SB_VERT, vertical);
  UpdateScrollRanges();
}

// The bars run over the controls' extent (backgrounds aside) and a margin of 8; hidden ones
// count, since a layout shows its controls after it has set the bars.
void TForm::UpdateScrollRanges() {
  int right = 0, bottom = 0;
  for (TControl* c : Controls()) {
    if (c->IsBackground()) continue;
    right = std::max(right, c->Left() + c->Width() + scrollX_ + 8);
    bottom = std::max(bottom, c->Top() + c->Height() + scrollY_ + 8);
  }
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  // A bar the range does not need stays shown, disabled: hiding it would resize the client
  // area and start the layout over.
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  if (horizontalBar_) {
    info.nMax = std::max(0, right - 1);
    info.nPage = UINT(ClientWidth());
    info.nPos = scrollX_;
    SetScrollInfo(handle_, SB_HORZ, &info, TRUE);
  }
  if (verticalBar_) {
    info.nMax = std::max(0, bottom - 1);
    info.nPage = UINT(ClientHeight());
    info.nPos = scrollY_;
    SetScrollInfo(handle_, SB_VERT, &info, TRUE);
  }
}

void TForm::ScrollTo(int x, int y) {
  x = std::max(0, x);
  y = std::max(0, y);
  if (x == scrollX_ && y == scrollY_) return;
  ScrollWindowEx(handle_, scrollX_ - x, scrollY_ - y, nullptr, nullptr, nullptr, nullptr,
                 SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  scrollX_ = x;
  scrollY_ = y;
  if (horizontalBar_) SetScrollPos(handle_, SB_HORZ, x, TRUE);
  if (verticalBar_) SetScrollPos(handle_, SB_VERT, y, TRUE);
}

void TForm::Scroll(int bar, int code) {
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  if (!GetScrollInfo(handle_, bar, &info)) return;
  int pos = info.nPos;
  const int page = std::max(1, int(info.nPage));
  switch (code) {
    case SB_LINEUP: pos -= 16; break;
    case SB_LINEDOWN: pos += 16; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = info.nTrackPos; break;
    case SB_TOP: pos = info.nMin; break;
    case SB_BOTTOM: pos = info.nMax; break;
    default: return;
  }
  pos = std::clamp(pos, 0, std::max(0, info.nMax - page + 1));
  if (bar == SB_HORZ) ScrollTo(pos, scrollY_);
  else ScrollTo(scrollX_, pos);
}

void TForm::ScaleBy(int m, int d) {
  if (d == 0) return;
  int cw = ClientWidth(), ch = ClientHeight();
  TWinControl::ScaleBy(m, d);
  SetClientSize(MulDiv(cw, m, d), MulDiv(ch, m, d));
}

void TForm::SetShowHint(bool show) {
  showHint_ = show;
  if (tooltip_) SendMessageA(tooltip_, TTM_ACTIVATE, show, 0);
}

void TForm::SetControlHint(TControl* control, const std::string& text) {
  if (!control->Handle()) return;
  if (!tooltip_) {
    tooltip_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, handle_, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (!tooltip_) return;
    SendMessageA(tooltip_, TTM_ACTIVATE, showHint_, 0);
  }
  TOOLINFOA ti{};
  ti.cbSize = TTTOOLINFOA_V2_SIZE;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = handle_;
  ti.uId = reinterpret_cast<UINT_PTR>(control->Handle());
  SendMessageA(tooltip_, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  if (text.empty()) return;
  ti.lpszText = const_cast<char*>(text.c_str());
  SendMessageA(tooltip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

void TForm::SetVisible(bool visible) {
  if (visible == Visible()) return;
  if (visible) {
    DoCreate();
    if (!shownOnce_) {
      shownOnce_ = true;
      if (position_ != TPosition::Designed) {
        RECT area{0, 0, Screen.Width(), Screen.Height()};
        if (position_ == TPosition::OwnerCenter && owner_) GetWindowRect(owner_->Handle(), &area);
        int w = Width(), h = Height();
        SetWindowPos(handle_, nullptr, area.left + (area.right - area.left - w) / 2,
                     area.top + (area.bottom - area.top - h) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
    if (OnShow) OnShow();
    ShowWindow(handle_, SW_SHOW);
    if (formStyle_ == TFormStyle::StayOnTop)
      SetWindowPos(handle_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else {
    if (OnHide) OnHide();
    ShowWindow(handle_, SW_HIDE);
  }
}

bool TForm::CloseQueryAndAction(TCloseAction& action) {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(canClose);
  if (!canClose) return false;
  action = TCloseAction::Hide;
  if (OnClose) OnClose(action);
  return true;
}

void TForm::Close() {
  if (modal_) {
    // The modal loop asks OnCloseQuery and OnClose.
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return;
  }
  TCloseAction action = TCloseAction::Hide;
  if (!CloseQueryAndAction(action) || action == TCloseAction::None) return;
  if (Application->MainForm() == this) {
    Application->Terminate();
  } else if (action == TCloseAction::Hide) {
    Hide();
  } else if (action == TCloseAction::Minimize) {
    ShowWindow(handle_, SW_MINIMIZE);
  } else {
    Hide();
    PostMessageA(handle_, ReleaseMessage(), 0, 0);
  }
}

int TForm::ShowModal() {
  if (modal_ || Visible()) throw Exception("Cannot make a visible window modal");
  DoCreate();
  TModalScope scope(handle_);
  modal_ = true;
  modalResult_ = mrNone;
  bool freeAfter = false;
  try {
    Show();
    while (true) {
      if (Application->Terminated()) {
        if (modalResult_ == mrNone) modalResult_ = mrCancel;
        break;
      }
      Application->HandleMessage();
      if (modalResult_ != mrNone) {
        TCloseAction action = TCloseAction::Hide;
        if (!CloseQueryAndAction(action) || action == TCloseAction::None) {
          modalResult_ = mrNone;
          continue;
        }
        freeAfter = action == TCloseAction::Free;
        break;
      }
    }
  } catch (...) {
    scope.End();
    modal_ = false;
    throw;
  }
  // The others come back before hiding, so activation returns to the window that had it.
  scope.End();
  Hide();
  modal_ = false;
  if (freeAfter) PostMessageA(handle_, ReleaseMessage(), 0, 0);
  return modalResult_;
}

namespace {
TButton* FindButton(const TWinControl& parent, bool wantDefault) {
  for (TControl* c : parent.Controls()) {
    if (auto* b = dynamic_cast<TButton*>(c)) {
      if (wantDefault ? b->Default() : b->Cancel) return b;
    } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
      if (TButton* found = FindButton(*w, wantDefault)) return found;
    }
  }
  return nullptr;
}
}  // namespace

bool TForm::DialogKey(WPARAM key, HWND target) {
  if (!modal_ || (key != VK_RETURN && key != VK_ESCAPE)) return false;
  HWND focus = target;
  // An open drop-down list takes its own Enter and Esc.
  for (HWND w = focus; w && w != handle_; w = GetParent(w)) {
    char cls[32] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (lstrcmpiA(cls, "ComboBox") == 0 && SendMessageA(w, CB_GETDROPPEDSTATE, 0, 0)) return false;
  }
  TButton* button = nullptr;
  if (key == VK_RETURN) {
    if (auto* focused = dynamic_cast<TButton*>(FromHandle(focus))) button = focused;
    else button = FindButton(*this, true);
  } else {
    button = FindButton(*this, false);
  }
  if (!button || !button->Visible() || !button->Enabled()) return false;
  button->Click();
  return true;
}

WNDPROC TForm::CurrentWindowProc() const {
  return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(handle_, GWLP_WNDPROC));
}

bool TForm::RestoreWindowProc(WNDPROC saved) {
  if (!saved || !handle_ || CurrentWindowProc() == saved) return false;
  SetWindowLongPtrA(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(saved));
  return true;
}

void TForm::AddSystemMenuItem(const std::string& caption, TNotifyEvent onClick) {
  HMENU menu = GetSystemMenu(handle_, FALSE);
  if (!menu) return;
  if (systemMenuItems_.empty()) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  const UINT command = kFirstSystemMenuCommand + UINT(systemMenuItems_.size()) * 0x10;
  AppendMenuA(menu, MF_STRING, command, caption.c_str());
  systemMenuItems_.push_back(std::move(onClick));
}

void TForm::RaiseStayOnTopSoon() {
  // A moment later: Wine raises the window on the screen after the messages of the change.
  if (formStyle_ != TFormStyle::StayOnTop && IsWindowVisible(handle_))
    SetTimer(handle_, kRaiseTimer, 50, nullptr);
}

void TForm::Activate() {
  if (GetActiveWindow() != handle_) SetActiveWindow(handle_);
}

TControl* TForm::ActiveControl() const {
  HWND focus = GetFocus();
  if (!focus || focus == handle_ || !IsChild(handle_, focus)) return nullptr;
  for (HWND w = focus; w && w != handle_; w = GetParent(w))
    if (TControl* c = FromHandle(w)) return c;
  return nullptr;
}

void TForm::SetActiveControl(TControl* control) {
  if (control && control->Handle())
    ::SetFocus(control->Handle());
  else if (GetActiveWindow() == handle_)
    ::SetFocus(handle_);
}

void TForm::WndProc(TMessage& m) {
  if (m.Msg == ReleaseMessage()) {
    Free();  // nothing of this object may be touched after this
    return;
  }
  switch (m.Msg) {
    case WM_CLOSE:
      // Held off by a modal window, whose caller may still use what closing would free.
      if (TakesInput(handle_)) Close();
      m.Result = 0;
      return;
    case WM_SYSCOMMAND: {
      const size_t item = ((m.WParam & 0xFFF0) - kFirstSystemMenuCommand) / 0x10;
      if ((m.WParam & 0xFFF0) >= kFirstSystemMenuCommand && item < systemMenuItems_.size()) {
        if (systemMenuItems_[item] && TakesInput(handle_)) systemMenuItems_[item]();
        m.Result = 0;
        return;
      }
      break;
    }
    case WM_PAINT:
      if (OnPaint) {
        PaintScope scope(handle_, canvas_);
        canvas_.Font = Font();
        OnPaint();
        return;
      }
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The form's own bars; a scroll bar control's notification has its window in LParam.
      if (m.LParam == 0) {
        Scroll(m.Msg == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(m.WParam));
        m.Result = 0;
        return;
      }
      break;
    case WM_WINDOWPOSCHANGED:
    case WM_ACTIVATE:
      RaiseStayOnTopSoon();
      break;
    case WM_TIMER:
      if (m.WParam == kRaiseTimer) {
        KillTimer(handle_, kRaiseTimer);
        EnumThreadWindows(GetCurrentThreadId(), RaiseStayOnTop, reinterpret_cast<LPARAM>(handle_));
        m.Result = 0;
        return;
      }
      break;
    case WM_SIZE:
      TWinControl::WndProc(m);
      if (horizontalBar_ || verticalBar_) UpdateScrollRanges();
      if (OnResize && m.WParam != SIZE_MINIMIZED) OnResize();
      return;
    default:
      break;
  }
  TWinControl::WndProc(m);
}

}  // namespace qf
