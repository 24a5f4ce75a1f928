// Opens and answers normally, then never returns from processReplacing (or process). Built
// with QF_HANG_IN_DRAIN it processes the first block after each resume and hangs in the next
// one: a file of one short block then hangs in the drain of its tail.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class THangProcess : public TTestEffect {
 public:
  explicit THangProcess(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'H', 'p'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "HangProcess"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effMainsChanged && value != 0) blocks_ = 0;
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
#ifdef QF_HANG_IN_DRAIN
    if (blocks_++ == 0) {
      TTestEffect::ProcessReplacing(in, out, frames);
      return;
    }
#else
    (void)in, (void)out, (void)frames;
#endif
    volatile bool forever = true;
    while (forever) {
    }
  }
  void Process(float** in, float** out, VstInt32 frames) override { ProcessReplacing(in, out, frames); }

 private:
  int blocks_ = 0;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::THangProcess(host))
