// Never returns from effOpen, as a plug-in that waits for a lock it already holds; built with
// QF_OPEN_FAULTS it faults there instead.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class THangOpen : public TTestEffect {
 public:
  explicit THangOpen(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'H', 'o'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "HangOpen"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effOpen) {
#ifdef QF_OPEN_FAULTS
      volatile int* volatile p = nullptr;
      *p = 1;
#endif
      volatile bool forever = true;
      while (forever) {
      }
    }
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::THangOpen(host))
