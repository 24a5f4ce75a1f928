// Instrument that never goes quiet: a free-running sawtooth of 441 frames per cycle at
// parameter 0 x 0.5, on both outputs, whatever the events. Its phase runs on across a
// suspend and resume, so only a new instance starts it again from frame 0.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

constexpr int kCycle = 441;

class TDrone : public TTestEffect {
 public:
  explicit TDrone(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'D', 'r'), 1, 1, 1, 0, 2,
                           effFlagsCanReplacing | effFlagsIsSynth, 0, 2 /* kPlugCategSynth */,
                           "Drone"}) {}

 protected:
  void ProcessReplacing(float**, float** out, VstInt32 frames) override {
    const float level = 0.5f * Param(0);
    for (VstInt32 i = 0; i < frames; ++i) {
      const float v = level * (float(phase_) / float(kCycle) - 0.5f);
      out[0][i] = v;
      out[1][i] = v;
      phase_ = (phase_ + 1) % kCycle;
    }
  }

 private:
  int phase_ = 0;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TDrone(host))
