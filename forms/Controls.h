#pragma once
// TControl wraps one child window; TWinControl is a control that holds others (forms, panels).
//
// A control is created with its parent and makes its window at once, so a form declares its
// controls as members in layout order (a container before what it holds) and sets them up in
// its constructor. Bounds are client pixels of the parent at 96 dpi; nothing is rescaled.
// Notifications that Windows sends to the parent (WM_COMMAND, WM_NOTIFY, scrolling, colour
// requests) are handed back to the control they concern through Notify, so each control kind
// turns its own notifications into events and no form knows message numbers.
//
// Adding a control: derive from TControl, call CreateWnd with the window class and styles in
// the constructor, override Notify for the notifications that become events.

#include "forms/Graphics.h"
#include "forms/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qf {

class TForm;
class TWinControl;

class TControl {
 public:
  explicit TControl(TWinControl* parent);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  HWND Handle() const { return handle_; }
  TWinControl* Parent() const { return parent_; }
  TForm* Form() const;  // the form this control lives on (itself for a form)

  // The control whose window this is, when it is one of ours.
  static TControl* FromHandle(HWND window);

  // Position and size: in the parent's client pixels; for a form, on the screen.
  int Left() const { return BoundsRect().Left; }
  int Top() const { return BoundsRect().Top; }
  int Width() const { return BoundsRect().Width(); }
  int Height() const { return BoundsRect().Height(); }
  virtual TRect BoundsRect() const;
  virtual void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  TRect ClientRect() const;

  virtual std::string Caption() const;
  virtual void SetCaption(const std::string& text);

  // Shown as a tooltip while the form's ShowHint is on.
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& text);

  bool Visible() const;
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const;
  virtual void SetEnabled(bool enabled);

  // A control follows its parent's font until it is given one of its own.
  const TFont& Font() const { return font_; }
  virtual void SetFont(const TFont& font);
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool follow);

  // Background colour; clDefault leaves the drawing to Windows.
  TColor Color() const { return color_; }
  virtual void SetColor(TColor color);

  void Invalidate();
  void Repaint();  // invalidate and paint now
  void Update();   // paint what is invalid now
  void BringToFront();
  void SendToBack();
  void SetFocus();
  bool Focused() const;

  // Whether Tab stops at this control (WS_TABSTOP).
  bool TabStop() const;
  void SetTabStop(bool stop);

  // alClient: the control fills its parent's client area and follows it.
  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  intptr_t Tag = 0;
  std::string Name;

 protected:
  // Makes the control's window; own window classes get their messages through WndProc.
  void CreateWnd(const char* className, DWORD style, DWORD exStyle, int width, int height);

  // A notification from this control's window, received by its parent. Return true when handled
  // (set m.Result).
  virtual bool Notify(TMessage& m);

  // Hands Notify a message of PostedNotifyMessage (WParam = code) once the parent's queue gets
  // to it: for events whose handlers let messages run, which must not happen while the
  // control's window is still in the middle of its own handling.
  void PostNotify(WPARAM code);
  static UINT PostedNotifyMessage();

  // Messages of windows of our own classes (forms, panels, paint boxes). Default: DefWindowProc.
  virtual void WndProc(TMessage& m);
  void DefaultHandler(TMessage& m);

  // Colour request (WM_CTLCOLOR*) for this control: sets the DC's colours and answers a brush.
  bool CtlColor(TMessage& m);

  // The font changed (own or parent's): tell the window.
  virtual void FontChanged();

  // True for controls that paint the parent's background (paint boxes): kept below the others.
  virtual bool IsBackground() const { return false; }

  // Registers one of our window classes (once) and returns its name.
  static const char* OwnClass(const char* name, UINT style = CS_DBLCLKS);

  HWND handle_ = nullptr;
  TWinControl* parent_ = nullptr;

 private:
  friend class TWinControl;
  friend class TForm;
  friend LRESULT CALLBACK ControlWndProc(HWND, UINT, WPARAM, LPARAM);

  std::string hint_;
  TFont font_;
  bool parentFont_ = true;
  TColor color_ = clDefault;
  HBRUSH colorBrush_ = nullptr;
  TAlign align_ = TAlign::None;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TWinControl* parent) : TControl(parent) {}
  ~TWinControl() override;

  const std::vector<TControl*>& Controls() const { return children_; }
  // Finds a control by Name among this one's children and theirs.
  TControl* FindChild(const std::string& name) const;

  void SetFont(const TFont& font) override;

  // Multiplies every child's position and size by m / d (and theirs, recursively).
  virtual void ScaleBy(int m, int d);

  // Places the children aligned to the client area.
  void AlignControls();

 protected:
  void WndProc(TMessage& m) override;
  void FontChanged() override;
  // A child came, went or moved.
  virtual void ChildrenChanged() {}

 private:
  friend class TControl;
  void AddChild(TControl* child);
  void RemoveChild(TControl* child);
  void PlaceInZOrder(TControl* child);

  std::vector<TControl*> children_;
};

}  // namespace qf
