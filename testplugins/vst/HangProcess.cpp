// Opens and answers normally, then never returns from processReplacing (or process).
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class THangProcess : public TTestEffect {
 public:
  explicit THangProcess(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'H', 'p'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "HangProcess"}) {}

 protected:
  void ProcessReplacing(float**, float**, VstInt32) override {
    volatile bool forever = true;
    while (forever) {
    }
  }
  void Process(float** in, float** out, VstInt32 frames) override { ProcessReplacing(in, out, frames); }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::THangProcess(host))
