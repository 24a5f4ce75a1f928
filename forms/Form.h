#pragma once
// TForm: a top-level window and the controls declared in it.
//
// A form class derives from TForm, declares its controls as members and lays them out in its
// constructor. OnCreate runs once through DoCreate (Application->CreateForm calls it; a form
// made with new calls it itself or gets it at its first Show). Free() runs OnDestroy while the
// members still exist and then deletes the form; plain delete skips OnDestroy.
//
// A form that must see a raw window message (a device's callback message, say) overrides
// WndProc, handles that message and passes the rest to TForm::WndProc.

#include "forms/Controls.h"

#include <functional>
#include <string>
#include <vector>

namespace qf {

enum class TBorderStyle { None, Single, Sizeable, Dialog, ToolWindow, SizeToolWin };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
enum class TFormStyle { Normal, StayOnTop };
enum class TPosition { Designed, ScreenCenter, OwnerCenter };
enum class TCloseAction { None, Hide, Free, Minimize };

class TForm : public TWinControl {
 public:
  // owner: the Win32 owner window (stays below this one), or none.
  explicit TForm(TForm* owner = nullptr);
  ~TForm() override;

  void DoCreate();  // runs OnCreate the first time only
  void Free();      // OnDestroy, then delete this

  TForm* Owner() const { return owner_; }

  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  unsigned BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(unsigned icons);
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle style);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }  // applied at the first Show

  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);
  void SetClientWidth(int width) { SetClientSize(width, ClientHeight()); }
  void SetClientHeight(int height) { SetClientSize(ClientWidth(), height); }

  // Scroll bars of the client area (the window's own, WS_HSCROLL/WS_VSCROLL). A shown bar
  // scrolls the controls over the extent they take up; layout code scrolls back to 0, 0
  // (ScrollTo) before it places controls, since bounds are those of the scrolled client area.
  void SetScrollBars(bool horizontal, bool vertical);
  void ScrollTo(int x, int y);
  TPoint ScrollPosition() const { return {scrollX_, scrollY_}; }
  bool AutoScroll = false;  // recorded for the form's own layout code

  // Whether the form scales itself when its font changes; false means its code does.
  bool Scaled = true;
  void ScaleBy(int m, int d) override;

  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool show);

  void SetVisible(bool visible) override;  // OnShow before showing, OnHide before hiding
  void Close();                            // OnClose decides what happens
  int ShowModal();                         // returns ModalResult
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int result) { modalResult_ = result; }
  bool IsModal() const { return modal_; }

  bool Active() const { return GetActiveWindow() == handle_; }
  void Activate();

  TControl* ActiveControl() const;
  void SetActiveControl(TControl* control);  // nullptr clears the focus

  // Enter or Esc pressed in a modal form, in the window that has the keyboard (target): clicks
  // that window when it is a button, else the default or cancel button. True when a button
  // took the key.
  bool DialogKey(WPARAM key, HWND target = GetFocus());

  // The window procedure of the form's window as it is now, and putting a saved one back (a
  // plug-in editor may subclass the window it is given and not undo it).
  WNDPROC CurrentWindowProc() const;
  // True when it had to be put back.
  bool RestoreWindowProc(WNDPROC saved);

  // Puts the program's stay-on-top windows back above this one shortly (see Form.cpp).
  void RaiseStayOnTopSoon();

  // An item at the end of the window's system menu (its caption's menu, Alt+Space); an "&"
  // marks the item's key.
  void AddSystemMenuItem(const std::string& caption, TNotifyEvent onClick);

  // The canvas of the form's client area while OnPaint runs.
  TCanvas& Canvas() { return canvas_; }

  TNotifyEvent OnCreate, OnShow, OnHide, OnPaint, OnResize, OnDestroy;
  std::function<void(TCloseAction& action)> OnClose;
  std::function<void(bool& canClose)> OnCloseQuery;

  // One tooltip window per form; controls register their hints here.
  void SetControlHint(TControl* control, const std::string& text);
  HWND HintWindow() const { return tooltip_; }

 protected:
  void WndProc(TMessage& m) override;

 private:
  void ApplyStyles();
  bool CloseQueryAndAction(TCloseAction& action);
  void UpdateScrollRanges();
  void Scroll(int bar, int code);

  TForm* owner_ = nullptr;
  TBorderStyle borderStyle_ = TBorderStyle::Sizeable;
  unsigned borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  TFormStyle formStyle_ = TFormStyle::Normal;
  TPosition position_ = TPosition::Designed;
  bool created_ = false;
  bool destroyed_ = false;
  bool shownOnce_ = false;
  bool showHint_ = false;
  bool modal_ = false;
  int modalResult_ = mrNone;
  int scrollX_ = 0, scrollY_ = 0;
  bool horizontalBar_ = false, verticalBar_ = false;
  HWND tooltip_ = nullptr;
  TCanvas canvas_;
  std::vector<TNotifyEvent> systemMenuItems_;
};

}  // namespace qf
