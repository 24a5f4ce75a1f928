#pragma once
// The plug-in's own editor inside a helper, on a thread of its own: processing goes on while
// the editor's window procedure runs, and a window procedure that hangs costs the editor
// alone (a watchdog ends the editor's thread, which takes its windows with it).
//
// On Windows the editor is a child of the host's tab sheet. Under Wine a child window of
// another process takes input but never shows its drawing, so the editor lives in a pop-up
// window of ours, owned by the host's window and laid over the sheet's client area; it
// follows the sheet's place, visibility and the owner's enabled state. The pop-up belongs to
// a third thread that runs none of the plug-in's code, so it can still be taken off the
// screen when the editor's thread hangs (a window of an ended thread would stay drawn).

#include <windows.h>

#include <cstdint>
#include <functional>

#include "wire/HelperLimits.h"

namespace qf::helper {

enum class TEditorMode { Child, Overlay };

// Overlay under Wine (ntdll exports wine_get_version), child elsewhere.
TEditorMode EditorModeForPlatform();

class THelperEditor {
 public:
  // Asks the plug-in's host from the serving thread (the editor's callbacks during a call).
  using TAskHost = std::function<intptr_t(int32_t opcode, int32_t index, intptr_t value, float opt)>;
  // Runs one dispatcher call of the plug-in, with the window to hand it for effEditOpen.
  using TCall = std::function<intptr_t(void* window)>;

  THelperEditor(TEditorMode mode, TAskHost askHost);
  ~THelperEditor();
  THelperEditor(const THelperEditor&) = delete;
  THelperEditor& operator=(const THelperEditor&) = delete;

  static bool IsEditorOpcode(int32_t opcode);

  // Runs an editor opcode on the editor's thread and waits for it, serving its host
  // callbacks meanwhile. effEditIdle is handed over without a wait. hostWindow: the host's
  // container (effEditOpen). 0 without running anything once the editor is lost.
  intptr_t Run(int32_t opcode, void* hostWindow, TCall call, uint32_t timeoutMs);

  // The editor's thread hung or did not answer in time, and was ended.
  bool Lost() const { return lost_; }
  // After a loss, when the user shows the editor again: a fresh editor's thread, so the next
  // calls run again. False when it cannot start.
  bool Renew();
  TEditorMode Mode() const { return mode_; }

  // From the plug-in's host callback on the editor's thread: true with the host's answer
  // while a call of ours waits for it, false otherwise.
  bool Relay(int32_t opcode, int32_t index, intptr_t value, float opt, intptr_t& answer);
  // A size the editor asked for on its own (audioMasterSizeWindow from its window procedure),
  // held for the serving thread, which passes it on with the next editor call.
  void HoldSizeRequest(int32_t width, int32_t height);
  bool TakeSizeRequest(int32_t& width, int32_t& height);

  // How long the editor's thread may stop taking its messages before it counts as hung: as
  // long as the host gives a dispatcher call.
  static constexpr uint32_t kHangMs = kEditorHangMs;

 private:
  struct TWork;
  static DWORD WINAPI ThreadMain(void* self);
  static DWORD WINAPI WatchMain(void* self);
  static LRESULT CALLBACK CallWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK OverlayWindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
  static DWORD WINAPI FrameMain(void* self);
  static LRESULT CALLBACK FrameWindowProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam);
  bool EnsureThread();
  void Lose();
  // On the editor's thread.
  intptr_t Execute(int32_t opcode, void* hostWindow, const TCall& call);
  void FollowSheet();
  void ClipToSheet(const RECT& client);
  void KeepAbove(HWND owner);
  void NoteOwnerChanges(HWND owner);
  void RaiseOnScreen();

  TEditorMode mode_;
  TAskHost askHost_;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HANDLE watcher_ = nullptr;
  HANDLE quit_ = nullptr;        // ends the watcher
  HWND callWindow_ = nullptr;    // the editor thread's message window for our work
  HANDLE frame_ = nullptr;       // the overlay's thread
  HWND frameWindow_ = nullptr;   // its message window
  // The overlay's thread only:
  HWND overlay_ = nullptr;
  bool frozen_ = false;          // taken off the screen for good
  HWND sheet_ = nullptr;         // the host's container
  RECT placed_{};
  HRGN clip_ = nullptr;          // the region last given to the overlay
  bool shown_ = false;
  // What the owner looked like at the last tick, to see when Wine may have drawn it over us.
  RECT ownerPlaced_{};
  HWND foreground_ = nullptr;
  bool ownerEnabled_ = false;
  DWORD raiseDue_ = 0;
  int raisesLeft_ = 0;
  volatile LONG heartbeat_ = 0;  // bumped by the editor thread's timer
  volatile bool lost_ = false;
  volatile LONG losing_ = 0;
  volatile bool idlePending_ = false;
  // A host callback from the editor's thread waiting for the serving thread.
  HANDLE relayAsk_ = nullptr;
  HANDLE relayDone_ = nullptr;
  volatile bool waiting_ = false;  // the serving thread waits on a call and relays
  int32_t relayOpcode_ = 0, relayIndex_ = 0;
  intptr_t relayValue_ = 0, relayAnswer_ = 0;
  float relayOpt_ = 0;
  volatile LONG heldSize_ = -1;  // width << 16 | height, or -1
};

}  // namespace qf::helper
