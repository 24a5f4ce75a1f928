// A shell plug-in (uniqueID 0) that names two sub-plug-ins, then answers 0.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TShell : public TTestEffect {
 public:
  explicit TShell(audioMasterCallback host)
      : TTestEffect(host, {0, 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 10 /* kPlugCategShell */,
                           "Shell"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    // The base would answer 0 to this opcode, so the list is served here and other opcodes go on
    // to it.
    if (opcode == effShellGetNextPlugin) {
      static const char* const names[] = {"Shell A", "Shell B"};
      static const VstInt32 ids[] = {FourCC('S', 'h', 'l', 'A'), FourCC('S', 'h', 'l', 'B')};
      // next_ is not rewound, so one object lists its names once: the third call and those after
      // it get 0 and leave ptr untouched.
      if (next_ >= 2) return 0;
      CopyText(ptr, names[next_], 64);
      return ids[next_++];
    }
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }

 private:
  int next_ = 0;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TShell(host))
