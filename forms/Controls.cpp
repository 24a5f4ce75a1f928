/*
 * Ties each window to its object through a window property and turns messages into virtual calls.
 * A control first joins its parent's child list, then CreateWnd makes its window. Windows of our
 * own classes receive messages in ControlWndProc, which runs WndProc inside the application's
 * exception guard. For a notification, TWinControl::WndProc finds the child that sent it and
 * offers it to that child's Notify before the default handling. A parent does not own its
 * children: either may be destroyed first, and each destructor clears the link the other holds.
 */
#include "forms/Controls.h"

#include "forms/Application.h"
#include "forms/Form.h"

#include <algorithm>
#include <map>
#include <string>

namespace qf {

namespace {
const char kControlProp[] = "QfControl";
}

LRESULT CALLBACK ControlWndProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  TControl* self;
  // WM_NCCREATE carries the object passed to CreateWindowExA. The handle is stored now because
  // DefaultHandler needs it before CreateWindowExA returns. A message that comes earlier finds no
  // property and goes to DefWindowProcA.
  if (msg == WM_NCCREATE) {
    self = static_cast<TControl*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
    if (self) {
      SetPropA(window, kControlProp, self);
      self->handle_ = window;
    }
  } else {
    self = TControl::FromHandle(window);
  }
  if (!self) return DefWindowProcA(window, msg, wp, lp);
  TMessage m{msg, wp, lp, 0};
  // Stays false when the handler throws. The result would then be 0, which for WM_NCCREATE cancels
  // the creation, so that message gets its default treatment below; for WM_CLOSE, 0 simply leaves
  // the window open.
  bool ran = false;
  Application->Guarded([&] {
    self->WndProc(m);
    ran = true;
  });
  // A handler that threw has not given the message its default treatment.
  if (!ran && (msg == WM_NCCREATE || msg == WM_NCDESTROY || msg == WM_CLOSE))
    m.Result = msg == WM_CLOSE ? 0 : DefWindowProcA(window, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    RemovePropA(window, kControlProp);
    if (self->handle_ == window) self->handle_ = nullptr;
  }
  return m.Result;
}

const char* TControl::OwnClass(const char* name, UINT style) {
  static std::map<std::string, bool> registered;
  // Registered once for each name, so the style given in the first call holds for later ones.
  if (!registered[name]) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = ControlWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    RegisterClassExA(&wc);
    registered[name] = true;
  }
  return name;
}

TControl* TControl::FromHandle(HWND window) {
  if (!window) return nullptr;
  return static_cast<TControl*>(GetPropA(window, kControlProp));
}

TControl::TControl(TWinControl* parent) : parent_(parent) {
  Application->Initialize();
  if (parent_) {
    font_ = parent_->Font();
    // Until CreateWnd has run, the child is listed without a window; that is why loops over the
    // children test handle_.
    parent_->AddChild(this);
  }
}

TControl::~TControl() {
  // A window that went with its parent (or owner) may have left a stale handle behind, and
  // handles get reused: destroy only a window that is still this control's.
  if (handle_ && IsWindow(handle_) && FromHandle(handle_) == this) {
    HWND h = handle_;
    DestroyWindow(h);
    // If the window survived the call, it must lose its link, or its next message would reach a
    // freed object.
    if (IsWindow(h)) RemovePropA(h, kControlProp);
  }
  handle_ = nullptr;
  if (colorBrush_) DeleteObject(colorBrush_);
  if (parent_) parent_->RemoveChild(this);
}

void TControl::CreateWnd(const char* className, DWORD style, DWORD exStyle, int width,
                         int height) {
  HWND parentWindow = parent_ ? parent_->Handle() : nullptr;
  static int nextId = 1000;
  HWND h = CreateWindowExA(exStyle, className, "", style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                           0, 0, width, height, parentWindow,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)),
                           GetModuleHandleA(nullptr), this);
  // WS_CHILD needs a parent window, so a control without a parent ends here too.
  if (!h) throw Exception(std::string("Cannot create a window of class ") + className);
  // System classes have their own window procedure and never pass through ControlWndProc, so their
  // property is set here.
  if (!GetPropA(h, kControlProp)) SetPropA(h, kControlProp, this);
  handle_ = h;
  FontChanged();
  if (parent_) {
    parent_->PlaceInZOrder(this);
    parent_->ChildrenChanged();
  }
}

TForm* TControl::Form() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

TRect TControl::BoundsRect() const {
  RECT r{};
  GetWindowRect(handle_, &r);
  // Maps both corners from the screen to the parent's client area: with its origin at (100, 50),
  // the corners (110, 70) and (185, 95) become (10, 20) and (85, 45).
  if (parent_) MapWindowPoints(nullptr, parent_->Handle(), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (align_ == TAlign::Client && parent_) {
    // An aligned control keeps to its parent's client area whatever it is told.
    TRect c = parent_->ClientRect();
    left = c.Left;
    top = c.Top;
    width = c.Width();
    height = c.Height();
  }
  SetWindowPos(handle_, nullptr, left, top, std::max(0, width), std::max(0, height),
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (parent_) parent_->ChildrenChanged();
}

void TControl::SetAlign(TAlign align) {
  align_ = align;
  if (align_ != TAlign::None) SetBounds(Left(), Top(), Width(), Height());
}

bool TControl::TabStop() const { return (GetWindowLongA(handle_, GWL_STYLE) & WS_TABSTOP) != 0; }

void TControl::SetTabStop(bool stop) {
  LONG style = GetWindowLongA(handle_, GWL_STYLE);
  SetWindowLongA(handle_, GWL_STYLE, stop ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
}

TRect TControl::ClientRect() const {
  RECT r{};
  GetClientRect(handle_, &r);
  return {r.left, r.top, r.right, r.bottom};
}

std::string TControl::Caption() const {
  int n = GetWindowTextLengthA(handle_);
  std::string s(size_t(n) + 1, '\0');
  n = GetWindowTextA(handle_, s.data(), n + 1);
  // The reported length can exceed what is really copied, so the string is cut to the second
  // count.
  s.resize(size_t(std::max(0, n)));
  return s;
}

void TControl::SetCaption(const std::string& text) { SetWindowTextA(handle_, text.c_str()); }

void TControl::SetHint(const std::string& text) {
  hint_ = text;
  if (TForm* form = Form()) form->SetControlHint(this, text);
}

// Reads the control's own style bit, so a shown control on a hidden parent still counts as
// visible.
bool TControl::Visible() const { return (GetWindowLongA(handle_, GWL_STYLE) & WS_VISIBLE) != 0; }

void TControl::SetVisible(bool visible) { ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE); }

bool TControl::Enabled() const { return IsWindowEnabled(handle_) != FALSE; }

void TControl::SetEnabled(bool enabled) { EnableWindow(handle_, enabled); }

void TControl::SetFont(const TFont& font) {
  font_ = font;
  parentFont_ = false;
  FontChanged();
}

void TControl::SetParentFont(bool follow) {
  parentFont_ = follow;
  if (follow && parent_) {
    font_ = parent_->Font();
    FontChanged();
  }
}

void TControl::FontChanged() {
  if (handle_) SendMessageA(handle_, WM_SETFONT, WPARAM(font_.Handle()), TRUE);
}

void TControl::SetColor(TColor color) {
  color_ = color;
  if (colorBrush_) DeleteObject(colorBrush_);
  // Held as a member because Windows paints with the brush after CtlColor has returned it, and
  // does not free it.
  colorBrush_ = color == clDefault ? nullptr : CreateSolidBrush(ColorToRGB(color));
  Invalidate();
}

bool TControl::CtlColor(TMessage& m) {
  bool customText = font_.Color() != clWindowText;
  if (color_ == clDefault && !customText) return false;
  HDC dc = reinterpret_cast<HDC>(m.WParam);
  if (customText) SetTextColor(dc, ColorToRGB(font_.Color()));
  if (color_ != clDefault) {
    SetBkColor(dc, ColorToRGB(color_));
    m.Result = reinterpret_cast<LRESULT>(colorBrush_);
  } else {
    // Only the text colour is ours: keep the default background.
    TMessage def = m;
    // The request was sent to the parent, so the parent's window gets the default call. That call
    // may set its own text colour, hence the one set again after it.
    def.Result = DefWindowProcA(parent_ ? parent_->Handle() : handle_, m.Msg, m.WParam, m.LParam);
    SetTextColor(dc, ColorToRGB(font_.Color()));
    m.Result = def.Result;
  }
  return true;
}

void TControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}

void TControl::Repaint() {
  if (!handle_) return;
  RedrawWindow(handle_, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

void TControl::BringToFront() {
  SetWindowPos(handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TControl::SendToBack() {
  SetWindowPos(handle_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TControl::SetFocus() { ::SetFocus(handle_); }

bool TControl::Focused() const { return GetFocus() == handle_ && handle_; }

UINT TControl::PostedNotifyMessage() {
  static UINT msg = RegisterWindowMessageA("QuillfoldPostedNotify");
  return msg;
}

void TControl::PostNotify(WPARAM code) {
  HWND parent = GetParent(handle_);
  // The handle in LParam lets TWinControl::WndProc find this control again and call its Notify.
  if (parent) PostMessageA(parent, PostedNotifyMessage(), code, reinterpret_cast<LPARAM>(handle_));
}

bool TControl::Notify(TMessage& m) {
  if (m.Msg >= WM_CTLCOLORMSGBOX && m.Msg <= WM_CTLCOLORSTATIC) return CtlColor(m);
  return false;
}

void TControl::WndProc(TMessage& m) { DefaultHandler(m); }

void TControl::DefaultHandler(TMessage& m) {
  m.Result = DefWindowProcA(handle_, m.Msg, m.WParam, m.LParam);
}

// ---- TWinControl

TWinControl::~TWinControl() {
  // Children that outlive us (declared before their container) lose their parent here.
  for (TControl* c : children_) c->parent_ = nullptr;
}

void TWinControl::AddChild(TControl* child) { children_.push_back(child); }

void TWinControl::RemoveChild(TControl* child) {
  // This runs from the child's destructor, so the child must be off the list before
  // ChildrenChanged can look at it.
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
  ChildrenChanged();
}

// For a client-aligned child the zeros do not matter, since SetBounds replaces them with the
// parent's client rectangle.
void TWinControl::AlignControls() {
  for (TControl* c : children_)
    if (c->align_ != TAlign::None && c->handle_) c->SetBounds(0, 0, 0, 0);
}

void TWinControl::PlaceInZOrder(TControl* child) {
  // Windowed controls keep their creation order from the top; backgrounds lie beneath them all.
  if (child->IsBackground()) {
    // IsBackground is asked from CreateWnd, during construction, so an override counts only in the
    // class whose constructor calls CreateWnd or in its bases.
    child->SendToBack();
    return;
  }
  // Finds the last windowed, non-background sibling created before the child. With A, a paint box
  // and B in the list, B goes right after A; A itself goes to the top.
  HWND after = HWND_TOP;
  for (TControl* c : children_) {
    if (c == child) break;
    if (c->handle_ && !c->IsBackground()) after = c->handle_;
  }
  SetWindowPos(child->handle_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TControl* TWinControl::FindChild(const std::string& name) const {
  for (TControl* c : children_) {
    if (c->Name == name) return c;
    if (auto* w = dynamic_cast<TWinControl*>(c))
      if (TControl* found = w->FindChild(name)) return found;
  }
  return nullptr;
}

void TWinControl::SetFont(const TFont& font) {
  TControl::SetFont(font);
}

void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (TControl* c : children_) {
    if (c->parentFont_) {
      // Set directly, because SetFont would clear parentFont_ and end the following. A child
      // container passes the font on through its own FontChanged; one with its own font shields
      // what it holds.
      c->font_ = Font();
      c->FontChanged();
    }
  }
}

void TWinControl::ScaleBy(int m, int d) {
  // A zero divisor leaves everything as it is. MulDiv rounds to the nearest: at 120 / 96 a left of
  // 10 becomes 13 and a width of 75 becomes 94, so repeated scaling can drift.
  if (d == 0) return;
  for (TControl* c : children_) {
    TRect r = c->BoundsRect();
    c->SetBounds(MulDiv(r.Left, m, d), MulDiv(r.Top, m, d), MulDiv(r.Width(), m, d),
                 MulDiv(r.Height(), m, d));
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->ScaleBy(m, d);
  }
}

void TWinControl::WndProc(TMessage& m) {
  HWND from = nullptr;
  switch (m.Msg) {
    case WM_SIZE:
      AlignControls();
      break;
    case WM_COMMAND:
      // Null for menu and accelerator commands, which therefore go to the default handling.
      from = reinterpret_cast<HWND>(m.LParam);
      break;
    case WM_NOTIFY:
      from = reinterpret_cast<NMHDR*>(m.LParam)->hwndFrom;
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      from = reinterpret_cast<HWND>(m.LParam);
      break;
    case WM_DRAWITEM:
      from = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam)->hwndItem;
      break;
    default:
      if (m.Msg == PostedNotifyMessage()) from = reinterpret_cast<HWND>(m.LParam);
      break;
  }
  if (from && from != handle_) {
    TControl* c = FromHandle(from);
    // A combo box's list and edit parts are not ours; their combo box answers for them.
    if (!c) {
      HWND p = GetParent(from);
      if (p && p != handle_) c = FromHandle(p);
    }
    // When Notify returns true, m.Result is already the answer; otherwise the message falls
    // through to the default.
    if (c && c->Notify(m)) return;
  }
  TControl::WndProc(m);
}

}  // namespace qf
