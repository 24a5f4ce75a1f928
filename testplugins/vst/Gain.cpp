// Stereo gain with parameter programs: output = input x (2 x Gain); Pan and Mix are stored only.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TGain : public TTestEffect {
 public:
  explicit TGain(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'G', 'n'), 3, 2, 3, 2, 2, effFlagsCanReplacing, 0, 1,
                           "Gain"}) {
    programs_[0].name = "Unity";
    programs_[1].name = "Half";
    programs_[1].values = {0.25f, 0.5f, 1.0f};
  }

 protected:
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    float g = 2 * Param(0);
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] = in[c][i] * g;
  }
  void Process(float** in, float** out, VstInt32 frames) override {
    float g = 2 * Param(0);
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] += in[c][i] * g;
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TGain(host))
