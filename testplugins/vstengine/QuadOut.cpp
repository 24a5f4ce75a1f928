// Two inputs, four outputs with no speaker arrangement: outputs 0 and 2 carry the left input,
// 1 and 3 the right one.
#include <cstdio>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TQuadOut : public TTestEffect {
 public:
  explicit TQuadOut(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'Q', 'o'), 1, 1, 0, 2, 4, effFlagsCanReplacing, 0, 1,
                           "QuadOut"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effGetOutputProperties) {
      // A bad index or a null record gets 0, and nothing is written.
      if (index < 0 || index >= 4 || !ptr) return 0;
      auto* p = static_cast<VstPinProperties*>(ptr);
      std::snprintf(p->label, sizeof p->label, "Quad %d", index + 1);
      // Unlike a paired output, none carries the stereo flag, so the pins describe four separate
      // outputs.
      p->flags = kVstPinIsActive;
      p->arrangementType = 0;
      return 1;
    }
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    // c % 2 runs 0, 1, 0, 1. If outputs 0 and 1 share the buffers of inputs 0 and 1, the copy
    // leaves them unchanged, so outputs 2 and 3 still read the right samples.
    for (int c = 0; c < 4; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] = in[c % 2][i];
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TQuadOut(host))
