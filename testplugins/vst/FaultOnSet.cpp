// A stereo gain (output = input x 2 x Gain) that faults when its second parameter, "Trip", is
// set above 0.9 and never returns when it is set above 0.8: a plug-in that dies or hangs on a
// parameter change, with a state worth restoring. With Trip above 0.7 it takes the value and
// faults when next asked for its program's name: one that dies while its state is read.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TFaultOnSet : public TTestEffect {
 public:
  explicit TFaultOnSet(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'F', 's'), 1, 1, 2, 2, 2, effFlagsCanReplacing, 0, 1,
                           "FaultOnSet"}) {
    programs_[0].values = {0.5f, 0.0f};
  }

 protected:
  void SetParameter(VstInt32 index, float value) override {
    if (index == 1 && value > 0.9f) {
      volatile int* volatile p = nullptr;
      *p = 1;
    }
    if (index == 1 && value > 0.8f)
      for (volatile bool forever = true; forever;) {
      }
    TTestEffect::SetParameter(index, value);
  }
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effGetProgramName && Param(1) > 0.7f) {
      volatile int* volatile p = nullptr;
      *p = 1;
    }
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    const float g = 2 * Param(0);
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] = in[c][i] * g;
  }
  void Process(float** in, float** out, VstInt32 frames) override {
    const float g = 2 * Param(0);
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] += in[c][i] * g;
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TFaultOnSet(host))
