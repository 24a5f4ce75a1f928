// Faults inside dispatcher calls: effGetChunk writes through a null pointer; effVendorSpecific
// with kQueryFault faults in the way its value selects. Everything else answers normally.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

void Fault(VstIntPtr kind) {
  if (kind == 2) {
    volatile int zero = 0, num = 7;
    volatile int r = num / zero;
    (void)r;
  } else if (kind == 3) {
#if defined(__i386__) || defined(__x86_64__)
    __asm__ __volatile__("ud2");
#endif
  }
  volatile int* volatile p = nullptr;
  *p = 1;
}

class TFaulty : public TTestEffect {
 public:
  explicit TFaulty(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'F', 'a'), 1, 1, 1, 2, 2,
                           effFlagsCanReplacing | effFlagsProgramChunks, 0, 1, "Faulty"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effGetChunk) Fault(1);
    if (opcode == effVendorSpecific && index == kQueryFault) Fault(value);
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TFaulty(host))
