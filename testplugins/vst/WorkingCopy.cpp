// Stereo gain that gives no program names by index, so a host that lists its programs must
// select each. Built as "workingcopy" (QF_WORKING_COPY) it edits a working copy of its program:
// selecting a program loads the program's stored values over the edits, as many plug-ins do;
// otherwise each program keeps its own edits. Output = input x (2 x Gain).
#include <cstdio>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

#ifdef QF_WORKING_COPY
constexpr bool kWorkingCopy = true;
#else
constexpr bool kWorkingCopy = false;
#endif

class TWorkingCopy : public TTestEffect {
 public:
  explicit TWorkingCopy(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'W', kWorkingCopy ? 'c' : 'k'), 1, 3, 2, 2, 2, effFlagsCanReplacing, 0, 1,
                           "Working Copy"}) {
    // Stored values off the grid of a 200-step bar.
    programs_[0] = {"Soft", {0.3333f, 0.1234f}};
    programs_[1] = {"Hard", {0.4321f, 0.7771f}};
    programs_[2] = {"Wide", {0.0987f, 0.0555f}};
    working_ = programs_[0].values;
  }

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    switch (opcode) {
      case effSetProgram:
        if (value >= 0 && value < static_cast<VstIntPtr>(programs_.size())) {
          if (!kWorkingCopy) programs_[program_].values = working_;
          program_ = static_cast<int>(value);
          working_ = programs_[program_].values;
        }
        return 0;
      case effGetProgramNameIndexed:
        return 0;
      case effGetParamDisplay: {
        if (index < 0 || index >= 2) return 0;
        char text[16];
        std::snprintf(text, sizeof text, "%.4f", working_[index]);
        CopyText(ptr, text, 9);
        return 0;
      }
      default:
        return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
    }
  }
  void SetParameter(VstInt32 index, float value) override {
    if (index < 0 || index >= 2) return;
    working_[index] = value;
    if (!kWorkingCopy) programs_[program_].values[index] = value;
  }
  float GetParameter(VstInt32 index) override { return index >= 0 && index < 2 ? working_[index] : 0; }
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    const float g = 2 * working_[0];
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] = in[c][i] * g;
  }

 private:
  std::vector<float> working_;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TWorkingCopy(host))
