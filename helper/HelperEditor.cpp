#include "helper/HelperEditor.h"

#include <algorithm>
#include <utility>

#include "vst/VstAbi.h"

namespace qf::helper {

namespace {

constexpr UINT kWorkMessage = WM_APP + 1;
constexpr UINT kOpenOverlay = WM_APP + 2;   // lParam: the host's sheet; answers the overlay
constexpr UINT kCloseOverlay = WM_APP + 3;
constexpr UINT kHideOverlay = WM_APP + 4;   // for good: the editor's thread is ending
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMs = 15;  // the heartbeat, and how soon the overlay follows the sheet
constexpr char kCallClass[] = "QuillfoldHelperEditorCalls";
constexpr char kFrameClass[] = "QuillfoldHelperEditorFrame";
constexpr char kOverlayClass[] = "QuillfoldHelperEditor";

}  // namespace

struct THelperEditor::TWork {
  int32_t opcode = 0;
  void* hostWindow = nullptr;
  TCall call;
  intptr_t result = 0;
  HANDLE done = nullptr;  // null: nobody waits, the editor's thread frees the work
};

TEditorMode EditorModeForPlatform() {
#ifdef QF_TEST_SEAMS
  // Lets a test see the child form under Wine too.
  char forced[16] = {};
  if (GetEnvironmentVariableA("QF_HELPER_EDITOR_MODE", forced, sizeof forced) &&
      lstrcmpiA(forced, "child") == 0)
    return TEditorMode::Child;
#endif
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") ? TEditorMode::Overlay
                                                            : TEditorMode::Child;
}

bool THelperEditor::IsEditorOpcode(int32_t opcode) {
  using namespace qf::vst;
  return opcode == effEditGetRect || opcode == effEditOpen || opcode == effEditClose ||
         opcode == effEditIdle;
}

THelperEditor::THelperEditor(TEditorMode mode, TAskHost askHost)
    : mode_(mode), askHost_(std::move(askHost)) {
  relayAsk_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  relayDone_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

THelperEditor::~THelperEditor() {
  if (quit_) SetEvent(quit_);
  if (watcher_) {
    WaitForSingleObject(watcher_, kThreadEndWaitMs);
    CloseHandle(watcher_);
  }
  if (thread_ && !lost_) {
    PostMessageA(callWindow_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(thread_, kThreadEndWaitMs) != WAIT_OBJECT_0) TerminateThread(thread_, 1);
  }
  if (frame_) {
    PostMessageA(frameWindow_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(frame_, kThreadEndWaitMs) != WAIT_OBJECT_0) TerminateThread(frame_, 1);
  }
  for (HANDLE h : {thread_, frame_, quit_, relayAsk_, relayDone_})
    if (h) CloseHandle(h);
}

bool THelperEditor::EnsureThread() {
  if (thread_) return !lost_;
  // Each thread makes its message window, then says so; start lives on this stack.
  auto begin = [this](LPTHREAD_START_ROUTINE main, DWORD* id) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::pair<THelperEditor*, HANDLE> start{this, ready};
    HANDLE t = CreateThread(nullptr, 0, main, &start, 0, id);
    if (t) {
      HANDLE both[2] = {ready, t};
      WaitForMultipleObjects(2, both, FALSE, INFINITE);
    }
    CloseHandle(ready);
    return t;
  };
  if (mode_ == TEditorMode::Overlay && !frame_) {
    frame_ = begin(FrameMain, nullptr);
    if (!frame_ || !frameWindow_) {
      lost_ = true;
      return false;
    }
  }
  thread_ = begin(ThreadMain, &threadId_);
  if (!thread_ || !callWindow_) {
    lost_ = true;
    return false;
  }
  quit_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  watcher_ = CreateThread(nullptr, 0, WatchMain, this, 0, nullptr);
  return true;
}

DWORD WINAPI THelperEditor::ThreadMain(void* arg) {
  auto* start = static_cast<std::pair<THelperEditor*, HANDLE>*>(arg);
  THelperEditor* self = start->first;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA calls{};
  calls.lpfnWndProc = CallWindowProc;
  calls.hInstance = instance;
  calls.lpszClassName = kCallClass;
  RegisterClassA(&calls);
  self->callWindow_ = CreateWindowExA(0, kCallClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
  if (self->callWindow_) {
    SetWindowLongPtrA(self->callWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    SetTimer(self->callWindow_, kTickTimer, kTickMs, nullptr);
  }
  SetEvent(start->second);
  if (!self->callWindow_) return 1;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

// Only the thread's own messages pass here: work from the serving thread and the tick.
LRESULT CALLBACK THelperEditor::CallWindowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  auto* self = reinterpret_cast<THelperEditor*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self && message == WM_TIMER && wParam == kTickTimer) {
    InterlockedIncrement(&self->heartbeat_);
    return 0;
  }
  if (self && message == kWorkMessage) {
    auto* work = reinterpret_cast<TWork*>(lParam);
    work->result = self->Execute(work->opcode, work->hostWindow, work->call);
    if (work->done) {
      SetEvent(work->done);
    } else {
      self->idlePending_ = false;
      delete work;
    }
    return 0;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI THelperEditor::FrameMain(void* arg) {
  auto* start = static_cast<std::pair<THelperEditor*, HANDLE>*>(arg);
  THelperEditor* self = start->first;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA frame{};
  frame.lpfnWndProc = FrameWindowProc;
  frame.hInstance = instance;
  frame.lpszClassName = kFrameClass;
  RegisterClassA(&frame);
  WNDCLASSA overlay{};
  overlay.lpfnWndProc = OverlayWindowProc;
  overlay.hInstance = instance;
  overlay.hCursor = LoadCursor(nullptr, IDC_ARROW);
  overlay.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  overlay.lpszClassName = kOverlayClass;
  RegisterClassA(&overlay);
  self->frameWindow_ = CreateWindowExA(0, kFrameClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       instance, nullptr);
  if (self->frameWindow_) {
    SetWindowLongPtrA(self->frameWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    SetTimer(self->frameWindow_, kTickTimer, kTickMs, nullptr);
  }
  SetEvent(start->second);
  if (!self->frameWindow_) return 1;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

LRESULT CALLBACK THelperEditor::FrameWindowProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  auto* self = reinterpret_cast<THelperEditor*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_TIMER:
      if (wParam == kTickTimer && !self->frozen_) self->FollowSheet();
      return 0;
    case kOpenOverlay: {
      self->frozen_ = false;  // a renewed editor's
      self->sheet_ = reinterpret_cast<HWND>(lParam);
      HWND owner = GetAncestor(self->sheet_, GA_ROOT);
      self->overlay_ = CreateWindowExA(WS_EX_TOOLWINDOW, kOverlayClass, "",
                                       WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0, owner, nullptr,
                                       GetModuleHandleA(nullptr), nullptr);
      self->shown_ = false;
      return reinterpret_cast<LRESULT>(self->overlay_);
    }
    case kCloseOverlay:
      if (self->overlay_) DestroyWindow(self->overlay_);
      self->overlay_ = nullptr;
      self->sheet_ = nullptr;
      if (self->clip_) DeleteObject(self->clip_);
      self->clip_ = nullptr;
      return 0;
    case kHideOverlay:
      self->frozen_ = true;
      if (self->overlay_) ShowWindow(self->overlay_, SW_HIDE);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK THelperEditor::OverlayWindowProc(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  // Keys go to the plug-in's window, as they would to a child of the host's sheet.
  if (message == WM_SETFOCUS) {
    if (HWND child = GetWindow(window, GW_CHILD)) SetFocus(child);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI THelperEditor::WatchMain(void* arg) {
  auto* self = static_cast<THelperEditor*>(arg);
  LONG seen = self->heartbeat_;
  DWORD still = 0;
  for (;;) {
    if (WaitForSingleObject(self->quit_, 250) == WAIT_OBJECT_0) return 0;
    const LONG now = self->heartbeat_;
    // A call that the serving thread waits for has its own time limit.
    if (now != seen || self->waiting_) {
      seen = now;
      still = 0;
      continue;
    }
    still += 250;
    if (still >= kHangMs) {
      self->Lose();
      return 0;
    }
  }
}

void THelperEditor::Lose() {
  if (InterlockedExchange(&losing_, 1)) return;
  lost_ = true;
  // Its windows end with the thread; the plug-in's editor is never called again.
  TerminateThread(thread_, 1);
  WaitForSingleObject(thread_, kThreadEndWaitMs);
  // Then the overlay, whose thread lives: hidden before, it would wait on the hung one.
  if (frameWindow_) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(frameWindow_, kHideOverlay, 0, 0, SMTO_NORMAL, kThreadEndWaitMs, &ignored);
    // Sent, not posted: a renewed editor's overlay, opened by a sent message, must not meet
    // a close still queued.
    SendMessageTimeoutA(frameWindow_, kCloseOverlay, 0, 0, SMTO_NORMAL, kThreadEndWaitMs, &ignored);
  }
}

bool THelperEditor::Renew() {
  if (!lost_ || !losing_) return !lost_;
  // The ended thread's handles go; the overlay's thread lives on and takes the new overlay.
  if (watcher_) {
    SetEvent(quit_);
    WaitForSingleObject(watcher_, kThreadEndWaitMs);
    CloseHandle(watcher_);
  }
  for (HANDLE* h : {&thread_, &quit_}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
  watcher_ = nullptr;
  callWindow_ = nullptr;
  threadId_ = 0;
  idlePending_ = false;
  waiting_ = false;
  lost_ = false;
  losing_ = 0;
  return EnsureThread();
}

intptr_t THelperEditor::Run(int32_t opcode, void* hostWindow, TCall call, uint32_t timeoutMs) {
  if (lost_ || !EnsureThread()) return 0;
  if (opcode == qf::vst::effEditIdle) {
    if (idlePending_) return 1;  // the last one has not run yet
    idlePending_ = true;
    auto* work = new TWork{opcode, hostWindow, std::move(call), 0, nullptr};
    if (!PostMessageA(callWindow_, kWorkMessage, 0, reinterpret_cast<LPARAM>(work))) {
      idlePending_ = false;
      delete work;
    }
    return 1;
  }
  TWork work{opcode, hostWindow, std::move(call), 0, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  if (!work.done) return 0;
  waiting_ = true;
  bool answered = false;
  if (PostMessageA(callWindow_, kWorkMessage, 0, reinterpret_cast<LPARAM>(&work))) {
    const DWORD start = GetTickCount();
    HANDLE events[2] = {work.done, relayAsk_};
    while (!lost_) {
      const DWORD spent = GetTickCount() - start;
      if (spent >= timeoutMs) break;
      const DWORD r = WaitForMultipleObjects(2, events, FALSE, std::min<DWORD>(timeoutMs - spent, 100));
      if (r == WAIT_OBJECT_0) {
        answered = true;
        break;
      }
      if (r == WAIT_OBJECT_0 + 1) {
        relayAnswer_ = askHost_ ? askHost_(relayOpcode_, relayIndex_, relayValue_, relayOpt_) : 0;
        SetEvent(relayDone_);
      }
    }
  }
  waiting_ = false;
  // Not in time: the thread is ended, so nothing touches the work or its call any more.
  if (!answered) Lose();
  CloseHandle(work.done);
  return answered ? work.result : 0;
}

bool THelperEditor::Relay(int32_t opcode, int32_t index, intptr_t value, float opt,
                          intptr_t& answer) {
  if (GetCurrentThreadId() != threadId_ || !waiting_) return false;
  relayOpcode_ = opcode;
  relayIndex_ = index;
  relayValue_ = value;
  relayOpt_ = opt;
  SetEvent(relayAsk_);
  WaitForSingleObject(relayDone_, INFINITE);
  answer = relayAnswer_;
  return true;
}

void THelperEditor::HoldSizeRequest(int32_t width, int32_t height) {
  InterlockedExchange(&heldSize_, LONG((width & 0x7FFF) << 16 | (height & 0xFFFF)));
}

bool THelperEditor::TakeSizeRequest(int32_t& width, int32_t& height) {
  const LONG held = InterlockedExchange(&heldSize_, -1);
  if (held < 0) return false;
  width = held >> 16;
  height = held & 0xFFFF;
  return true;
}

intptr_t THelperEditor::Execute(int32_t opcode, void* hostWindow, const TCall& call) {
  using namespace qf::vst;
  const bool overlay = mode_ == TEditorMode::Overlay && frameWindow_;
  if (opcode == effEditOpen) {
    void* window = hostWindow;
    if (overlay && hostWindow)
      window = reinterpret_cast<HWND>(
          SendMessageA(frameWindow_, kOpenOverlay, 0, reinterpret_cast<LPARAM>(hostWindow)));
    const intptr_t r = window ? call(window) : 0;
    if (r <= 0 && overlay) SendMessageA(frameWindow_, kCloseOverlay, 0, 0);
    return r;
  }
  const intptr_t r = call(nullptr);
  if (opcode == effEditClose && overlay) SendMessageA(frameWindow_, kCloseOverlay, 0, 0);
  return r;
}

// A child of the sheet would be clipped by its ancestors and by the windows above them (a
// panel overlapping the page control): the overlay's region leaves out the same parts.
void THelperEditor::ClipToSheet(const RECT& client) {
  HRGN visible = CreateRectRgnIndirect(&client);
  for (HWND w = sheet_; w && !(GetWindowLongA(w, GWL_STYLE) & WS_POPUP) && GetParent(w);
       w = GetParent(w)) {
    HWND parent = GetParent(w);
    RECT pc;
    GetClientRect(parent, &pc);
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&pc), 2);
    HRGN clip = CreateRectRgnIndirect(&pc);
    CombineRgn(visible, visible, clip, RGN_AND);
    for (HWND above = GetWindow(w, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
      if (!IsWindowVisible(above)) continue;
      RECT r;
      GetWindowRect(above, &r);
      SetRectRgn(clip, r.left, r.top, r.right, r.bottom);
      CombineRgn(visible, visible, clip, RGN_DIFF);
    }
    DeleteObject(clip);
  }
  OffsetRgn(visible, -client.left, -client.top);
  if (clip_ && EqualRgn(visible, clip_)) {
    DeleteObject(visible);
    return;
  }
  if (clip_) DeleteObject(clip_);
  clip_ = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(clip_, visible, nullptr, RGN_COPY);
  SetWindowRgn(overlay_, visible, TRUE);  // the window owns it from now on
}

// Wine keeps an owned window above its owner only when both are of one process: once the
// owner comes to the front, the overlay is put back just above it, and no higher.
void THelperEditor::KeepAbove(HWND owner) {
  HWND above = GetWindow(owner, GW_HWNDPREV);
  for (HWND w = above; w; w = GetWindow(w, GW_HWNDPREV))
    if (w == overlay_) return;
  HWND after = above && !(GetWindowLongA(above, GWL_EXSTYLE) & WS_EX_TOPMOST) ? above : HWND_TOP;
  SetWindowPos(overlay_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Wine draws a window that is activated, clicked, moved or restored over all others on the X
// screen, while its own order of windows still has the overlay above it: the screen then shows
// the empty sheet, and clicks there reach the sheet. Each such change of the owner puts the
// overlay back on top of the screen, a few times, since Wine may raise the owner a moment later.
void THelperEditor::NoteOwnerChanges(HWND owner) {
  constexpr int kRaises = 5;  // over about 1.5 s
  RECT r;
  GetWindowRect(owner, &r);
  const HWND foreground = GetForegroundWindow();
  const bool enabled = IsWindowEnabled(owner) != FALSE;
  bool changed = !EqualRect(&r, &ownerPlaced_) || foreground != foreground_ || enabled != ownerEnabled_;
  ownerPlaced_ = r;
  foreground_ = foreground;
  ownerEnabled_ = enabled;
  // A click into the owner: a button down (or pressed since the last look) over it.
  bool pressed = false;
  for (int button : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON})
    pressed = (GetAsyncKeyState(button) & 0x8001) != 0 || pressed;
  POINT cursor;
  if (pressed && GetCursorPos(&cursor)) {
    HWND under = WindowFromPoint(cursor);
    changed = changed || (under && GetAncestor(under, GA_ROOT) == owner);
  }
  const DWORD now = GetTickCount();
  if (changed) {
    raiseDue_ = now + 40;
    raisesLeft_ = kRaises;
  }
  // Not over a dialog or another program that has come to the front. Under Wine a click into
  // the overlay leaves the desktop in front.
  const bool front = foreground == owner || foreground == overlay_ || !foreground ||
                     foreground == GetDesktopWindow();
  if (raisesLeft_ > 0 && LONG(now - raiseDue_) >= 0) {
    // Spaced ever wider, for an owner that a loaded machine raises late.
    raiseDue_ = now + (100u << (kRaises - raisesLeft_));
    --raisesLeft_;
    if (front && enabled) RaiseOnScreen();
  }
}

// Wine restacks a window on the X screen only when it comes first in its own order: first
// among the stay-on-top windows for a moment, then back below them, where it was. Only while
// nothing but stay-on-top windows lies above it: one of the owner's drop-down lists or
// windows above it stays drawn there.
void THelperEditor::RaiseOnScreen() {
  constexpr UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
  for (HWND w = GetWindow(overlay_, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV))
    if (IsWindowVisible(w) && !(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST)) return;
  SetWindowPos(overlay_, HWND_TOPMOST, 0, 0, 0, 0, flags);
  SetWindowPos(overlay_, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
  // The stay-on-top windows that lie over it are drawn above it again.
  RECT mine;
  GetWindowRect(overlay_, &mine);
  for (HWND w = GetWindow(overlay_, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV)) {
    RECT r, both;
    if (!IsWindowVisible(w) || !(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST)) continue;
    GetWindowRect(w, &r);
    if (IntersectRect(&both, &r, &mine)) SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, flags);
  }
}

// The overlay takes the sheet's client area on the screen while the sheet shows (its tab
// chosen, its window neither hidden nor minimised), and is disabled with its owner (a modal
// dialog of the host's is up).
void THelperEditor::FollowSheet() {
  if (!overlay_) return;
  HWND root = sheet_ && IsWindow(sheet_) ? GetAncestor(sheet_, GA_ROOT) : nullptr;
  const bool show = root && IsWindowVisible(sheet_) && !IsIconic(root);
  if (show) {
    RECT c;
    GetClientRect(sheet_, &c);
    MapWindowPoints(sheet_, nullptr, reinterpret_cast<POINT*>(&c), 2);
    if (!shown_ || !EqualRect(&c, &placed_)) {
      const bool resized = c.right - c.left != placed_.right - placed_.left ||
                           c.bottom - c.top != placed_.bottom - placed_.top;
      SetWindowPos(overlay_, nullptr, c.left, c.top, c.right - c.left, c.bottom - c.top,
                   SWP_NOACTIVATE | SWP_NOZORDER | SWP_SHOWWINDOW);
      // Drawn afresh, as a resized sheet draws its children: an editor that grew inside it
      // would keep what it drew at its old size.
      if (resized && shown_)
        RedrawWindow(overlay_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      placed_ = c;
      shown_ = true;
    }
    ClipToSheet(c);
    KeepAbove(root);
    NoteOwnerChanges(root);
  } else if (shown_) {
    ShowWindow(overlay_, SW_HIDE);
    shown_ = false;
  }
  const bool enabled = root && IsWindowEnabled(root);
  if ((IsWindowEnabled(overlay_) != FALSE) != enabled) EnableWindow(overlay_, enabled);
}

}  // namespace qf::helper
