#pragma once
// TModalScope: while a modal window of the program is up (a form's ShowModal, a file dialog, a
// message box), every other window of the thread is disabled, so nothing its caller still uses
// can be freed or changed by a click elsewhere, and no window of the program stays on top of
// it. Made before the modal window appears; its end enables the windows it disabled, puts the
// stay-on-top ones back on top and activates the window that was active before.

#include "forms/Types.h"

#include <vector>

namespace qf {

class TModalScope {
 public:
  // keep: a window that stays as it is (the modal form itself, made before the scope).
  explicit TModalScope(HWND keep = nullptr);
  ~TModalScope();
  TModalScope(const TModalScope&) = delete;
  TModalScope& operator=(const TModalScope&) = delete;

  // Ends the scope before the destructor does; the second call does nothing.
  void End();

  // The window that was active when the scope began, when it is still shown; else null.
  HWND PreviousActive() const;

 private:
  HWND keep_;
  HWND previous_;
  std::vector<HWND> disabled_;
  std::vector<HWND> lowered_;  // stay-on-top windows taken off the top meanwhile
  bool ended_ = false;
};

// Whether a control's window may act on input now: its top-level window is enabled, so no
// modal window of the program is up above it.
bool TakesInput(HWND control);

}  // namespace qf
