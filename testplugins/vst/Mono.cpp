// One input, one output: inverts the signal. Accumulating process only (no processReplacing flag).
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TMono : public TTestEffect {
 public:
  explicit TMono(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'M', 'o'), 1, 1, 0, 1, 1, effFlagsCanMono, 0, 1, "Mono"}) {}

 protected:
  // Text answers with the results the other way round, as plug-ins of a widely used framework
  // give them: the names count all the same, the vendor does not. Its label is longer than
  // any host takes.
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effGetProgramName) {
      CopyText(ptr, "Mono program", 25);
      return 1;
    }
    if (opcode == effGetParamLabel) {
      CopyText(ptr, std::string(300, 'L'), 301);
      return 1;
    }
    if (opcode == effGetVendorString) {
      CopyText(ptr, "Mono vendor");
      return 0;
    }
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
  void Process(float** in, float** out, VstInt32 frames) override {
    for (VstInt32 i = 0; i < frames; ++i) out[0][i] += -in[0][i];
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TMono(host))
