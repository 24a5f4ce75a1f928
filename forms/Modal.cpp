/*
 * Walks the thread's visible top-level windows, disabling them and taking topmost ones down, and
 * records each change so that End can reverse exactly those.
 */
#include "forms/Modal.h"

namespace qf {

namespace {

struct TScopeWindows {
  HWND keep;
  std::vector<HWND>* disabled;
  std::vector<HWND>* lowered;
};

BOOL CALLBACK HoldOff(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<TScopeWindows*>(lp);
  if (w == s->keep || !IsWindowVisible(w)) return TRUE;
  if (GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST) {
    // Tooltips float above everything by their nature; only real windows step down.
    char cls[32] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (lstrcmpiA(cls, "tooltips_class32") != 0) {
      SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      s->lowered->push_back(w);
    }
  }
  // A window already disabled is not recorded, so an inner scope ending leaves the outer scope's
  // windows disabled.
  if (IsWindowEnabled(w)) {
    EnableWindow(w, FALSE);
    s->disabled->push_back(w);
  }
  return TRUE;
}

}  // namespace

// The active window is read before the body runs, since disabling windows can change it.
TModalScope::TModalScope(HWND keep) : keep_(keep), previous_(GetActiveWindow()) {
  TScopeWindows s{keep, &disabled_, &lowered_};
  EnumThreadWindows(GetCurrentThreadId(), HoldOff, reinterpret_cast<LPARAM>(&s));
}

TModalScope::~TModalScope() { End(); }

void TModalScope::End() {
  if (ended_) return;
  ended_ = true;
  // Enabling comes before the activation below, because a disabled window should not be made
  // active. Windows destroyed in the meantime are passed over.
  for (HWND w : disabled_)
    if (IsWindow(w)) EnableWindow(w, TRUE);
  for (HWND w : lowered_)
    if (IsWindow(w))
      SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (HWND previous = PreviousActive()) SetActiveWindow(previous);
}

HWND TModalScope::PreviousActive() const {
  return previous_ && IsWindow(previous_) && IsWindowVisible(previous_) ? previous_ : nullptr;
}

// A null control gives false.
bool TakesInput(HWND control) {
  HWND root = control ? GetAncestor(control, GA_ROOT) : nullptr;
  return root && IsWindowEnabled(root);
}

}  // namespace qf
