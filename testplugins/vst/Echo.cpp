// Decaying echo: out = in + 0.5 x out delayed by 100 frames, per channel; a tail to drain.
#include <vector>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

constexpr int kDelay = 100;

class TEcho : public TTestEffect {
 public:
  explicit TEcho(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'E', 'c'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "Echo"}),
        line_(2, std::vector<float>(kDelay, 0.0f)) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    // Each trip round the line halves the signal, so 24 trips, 2400 frames, leave 0.5^24, about
    // 6e-8.
    if (opcode == effGetTailSize) return kDelay * 24;  // below -140 dB by then
    // Resuming silences the old echoes. pos_ may stay where it is, since any position in a zeroed
    // line is equivalent.
    if (opcode == effMainsChanged && value)
      for (auto& l : line_) l.assign(kDelay, 0.0f);
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    for (int c = 0; c < 2; ++c) {
      // Both channels must start the block at the same position, so each walks a local copy and
      // only the last one stores it back.
      int pos = pos_;
      for (VstInt32 i = 0; i < frames; ++i) {
        float y = in[c][i] + 0.5f * line_[c][pos];
        // Storing the output rather than the input makes the echo repeat: an impulse of 1 at frame
        // 0 returns as 0.5 at frame 100 and 0.25 at frame 200.
        line_[c][pos] = y;
        out[c][i] = y;
        pos = (pos + 1) % kDelay;
      }
      if (c == 1) pos_ = pos;
    }
  }

 private:
  std::vector<std::vector<float>> line_;
  int pos_ = 0;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TEcho(host))
