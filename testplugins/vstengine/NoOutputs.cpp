// Two inputs and no outputs, like an analyser: a host must pass its audio through.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TNoOutputs : public TTestEffect {
 public:
  explicit TNoOutputs(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'N', 'o'), 1, 1, 0, 2, 0, effFlagsCanReplacing, 0, 1,
                           "NoOutputs"}) {}

 protected:
  void ProcessReplacing(float**, float**, VstInt32) override { ++calls_; }

 private:
  int calls_ = 0;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TNoOutputs(host))
