// An effect with its own editor: a child window of the size it reports (320 x 200 at first) in
// the host's container. It can be told to change its size, which it asks of the host with
// audioMasterSizeWindow, and to fault in its next editor call (built with QF_EDITOR_FAULTS_ON
// set to an opcode, it faults in its first such call unasked). Elsewhere than Windows it
// answers the same without a window.
// Its one parameter is a gain of twice its value (0.5 at first: the input unchanged). A click
// in the editor sets it to 0.25, the key K multiplies it by 1.5; the key H hangs the window
// procedure; the key R makes the editor 400 x 260 and asks the host for the room on its own.
#include "testplugins/vst/TestPlugin.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf::testvst {
namespace {

[[maybe_unused]] void AccessViolation() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

#ifdef _WIN32
// The editor's window procedure: counts what reaches the plug-in's code, then hands on to the
// static control's own.
LRESULT CALLBACK EditorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct TEditorWindowState {
  WNDPROC original = nullptr;
  long messages = 0;
  void (*input)(void* owner, float value) = nullptr;
  void (*grow)(void* owner) = nullptr;
  void* owner = nullptr;
} editorWindow;

LRESULT CALLBACK EditorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ++editorWindow.messages;
  if (message == WM_LBUTTONDOWN) {
    SetFocus(window);
    if (editorWindow.input) editorWindow.input(editorWindow.owner, 0.25f);
  } else if (message == WM_KEYDOWN && wParam == 'K') {
    if (editorWindow.input) editorWindow.input(editorWindow.owner, -1.5f);
  } else if (message == WM_KEYDOWN && wParam == 'R') {
    if (editorWindow.grow) editorWindow.grow(editorWindow.owner);
  } else if (message == WM_KEYDOWN && wParam == 'H') {
    for (;;) Sleep(50);
  }
  return CallWindowProcA(editorWindow.original, window, message, wParam, lParam);
}
#endif

class TEditor : public TTestEffect {
 public:
  explicit TEditor(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'E', 'd'), 1, 1, 1, 2, 2,
                           effFlagsCanReplacing | effFlagsHasEditor, 0, 1, "Editor"}) {}

  // The editor's new size, width in the high 16 bits; the host's answer.
  VstIntPtr Resize(VstIntPtr value) {
    width_ = static_cast<short>((value >> 16) & 0xFFFF);
    height_ = static_cast<short>(value & 0xFFFF);
#ifdef _WIN32
    if (window_) SetWindowPos(window_, nullptr, 0, 0, width_, height_, SWP_NOZORDER | SWP_NOMOVE);
#endif
    return CallHost(audioMasterSizeWindow, width_, height_);
  }

  // A value, or a negative factor for the present one.
  void FromEditor(float value) {
    if (value < 0) value = Param(0) * -value;
    SetParameter(0, value);
    CallHost(audioMasterAutomate, 0, 0, nullptr, value);
  }

 protected:
  void ProcessReplacing(float** inputs, float** outputs, VstInt32 frames) override {
    const float gain = 2.0f * Param(0);
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * gain;
  }

  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (faultOn_ != 0 && opcode == faultOn_) {
      faultOn_ = 0;
      AccessViolation();
    }
#ifdef _WIN32
    if (hangOn_ != 0 && opcode == hangOn_)
      for (;;) Sleep(50);
#endif
    switch (opcode) {
      case effVendorSpecific:
        if (index == kQueryEditorFault) {
          faultOn_ = static_cast<VstInt32>(value);
          return 1;
        }
        if (index == kQueryEditorHang) {
          hangOn_ = static_cast<VstInt32>(value);
          return 1;
        }
#ifdef _WIN32
        if (index == kQueryEditorMessages) return editorWindow.messages;
#endif
        if (index == kQueryEditorOwnProcAtClose) return ownProcAtClose_;
        if (index == kQueryEditorResize) return Resize(value);
        return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
      case effEditGetRect:
        rect_ = {0, 0, height_, width_};
        if (ptr) *static_cast<ERect**>(ptr) = &rect_;
        return 1;
      case effEditOpen:
#ifdef _WIN32
        if (window_) return 0;
        window_ = CreateWindowExA(WS_EX_CLIENTEDGE, "STATIC", "Quillfold test editor",
                                  WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY, 0, 0, width_,
                                  height_, static_cast<HWND>(ptr), nullptr, nullptr, nullptr);
        if (window_) {
          editorWindow.original = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
              window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditorWindowProc)));
          editorWindow.owner = this;
          editorWindow.input = [](void* owner, float v) { static_cast<TEditor*>(owner)->FromEditor(v); };
          editorWindow.grow = [](void* owner) { static_cast<TEditor*>(owner)->Resize((400 << 16) | 260); };
        }
        return window_ ? 1 : 0;
#else
        return 1;
#endif
      case effEditClose:
#ifdef _WIN32
        if (window_ && IsWindow(window_)) {
          ownProcAtClose_ = GetWindowLongPtrA(window_, GWLP_WNDPROC) ==
                                    reinterpret_cast<LONG_PTR>(&EditorWindowProc)
                                ? 1
                                : 0;
          DestroyWindow(window_);
        }
        window_ = nullptr;
#endif
        return 0;
      case effEditIdle:
        return 1;
      default:
        return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
    }
  }

 private:
  ERect rect_{};
  short width_ = 320, height_ = 200;
#ifdef QF_EDITOR_FAULTS_ON
  VstInt32 faultOn_ = QF_EDITOR_FAULTS_ON;
#else
  VstInt32 faultOn_ = 0;
#endif
  VstInt32 hangOn_ = 0;
  VstIntPtr ownProcAtClose_ = -1;
#ifdef _WIN32
  HWND window_ = nullptr;
#endif
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TEditor(host))
