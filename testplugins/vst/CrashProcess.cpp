// Opens and answers normally, then faults in processReplacing (and process).
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TCrashProcess : public TTestEffect {
 public:
  explicit TCrashProcess(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'C', 'p'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "CrashProcess"}) {}

 protected:
  void ProcessReplacing(float**, float**, VstInt32) override {
    // The pointer variable is itself volatile, so the compiler has to load it at run time and
    // cannot treat the write as a known null store, which it could otherwise drop as undefined
    // behaviour.
    volatile int* volatile p = nullptr;
    *p = 1;
  }
  void Process(float** in, float** out, VstInt32 frames) override { ProcessReplacing(in, out, frames); }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TCrashProcess(host))
