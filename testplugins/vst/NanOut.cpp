// Passes its input through but for NaN in a pattern chosen at build time (QF_NAN_PATTERN):
// 0 every sample of both channels, 1 every sample of the left channel only, 2 every other
// frame of both channels.
#include <limits>

#include "testplugins/vst/TestPlugin.h"

#ifndef QF_NAN_PATTERN
#define QF_NAN_PATTERN 0
#endif

namespace qf::testvst {
namespace {

class TNanOut : public TTestEffect {
 public:
  explicit TNanOut(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'N', char('0' + QF_NAN_PATTERN)), 1, 1, 0, 2, 2,
                           effFlagsCanReplacing, 0, 1, "NaN out"}) {}

 protected:
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int c = 0; c < 2; ++c) {
      for (VstInt32 i = 0; i < frames; ++i) {
        const bool hit = QF_NAN_PATTERN == 0 || (QF_NAN_PATTERN == 1 && c == 0) ||
                         (QF_NAN_PATTERN == 2 && (frame_ + i) % 2 == 1);
        out[c][i] = hit ? nan : in[c][i];
      }
    }
    frame_ += frames;
  }

 private:
  int64_t frame_ = 0;  // counts across blocks, so the pattern does not restart with a block
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TNanOut(host))
