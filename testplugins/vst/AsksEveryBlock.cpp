// Inverts the signal and asks the host a question it does not know (opcode 60, the block's
// number as index) on every block, as some plug-ins do while they process.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

constexpr VstInt32 kUnknownRequest = 60;

class TAsksEveryBlock : public TTestEffect {
 public:
  explicit TAsksEveryBlock(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'A', 'k'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "Asks"}) {}

 protected:
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    CallHost(kUnknownRequest, blocks_++);
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] = -in[c][i];
  }

 private:
  VstInt32 blocks_ = 0;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TAsksEveryBlock(host))
