// An effect with its own editor: a 320 x 200 child window in the host's container (Windows);
// elsewhere it answers the same without a window.
#include "testplugins/vst/TestPlugin.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf::testvst {
namespace {

class TEditor : public TTestEffect {
 public:
  explicit TEditor(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'E', 'd'), 1, 1, 1, 2, 2,
                           effFlagsCanReplacing | effFlagsHasEditor, 0, 1, "Editor"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    switch (opcode) {
      case effEditGetRect:
        rect_ = {0, 0, 200, 320};
        if (ptr) *static_cast<ERect**>(ptr) = &rect_;
        return 1;
      case effEditOpen:
#ifdef _WIN32
        window_ = CreateWindowExA(0, "STATIC", "Quillfold test editor", WS_CHILD | WS_VISIBLE, 0, 0,
                                  320, 200, static_cast<HWND>(ptr), nullptr, nullptr, nullptr);
        return window_ ? 1 : 0;
#else
        return 1;
#endif
      case effEditClose:
#ifdef _WIN32
        if (window_) DestroyWindow(window_);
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
#ifdef _WIN32
  HWND window_ = nullptr;
#endif
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TEditor(host))
