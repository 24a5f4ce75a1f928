// Stereo gain with parameter programs: output = input x (2 x Gain); Pan and Mix are stored only.
#include "testplugins/vst/TestPlugin.h"

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace qf::testvst {
namespace {

// Eight frames at a time, as a real plug-in's loop runs; each float product has the bits of
// the one-sample rule. Every vector is loaded before its store, so in == out works. Add:
// the accumulating process, which adds to what the output holds.
template <bool Add>
void Scale(const float* in, float* out, VstInt32 frames, float g) {
  VstInt32 i = 0;
#ifdef __SSE__
  const __m128 gv = _mm_set1_ps(g);
  for (; i + 8 <= frames; i += 8) {
    __m128 a = _mm_mul_ps(_mm_loadu_ps(in + i), gv), b = _mm_mul_ps(_mm_loadu_ps(in + i + 4), gv);
    if (Add) {
      a = _mm_add_ps(_mm_loadu_ps(out + i), a);
      b = _mm_add_ps(_mm_loadu_ps(out + i + 4), b);
    }
    _mm_storeu_ps(out + i, a);
    _mm_storeu_ps(out + i + 4, b);
  }
#endif
  for (; i < frames; ++i) out[i] = Add ? out[i] + in[i] * g : in[i] * g;
}

// Built once more with QF_GAIN_ACCUMULATING_ONLY: without processReplacing, as old plug-ins.
#ifdef QF_GAIN_ACCUMULATING_ONLY
constexpr VstInt32 kGainFlags = 0;
#else
constexpr VstInt32 kGainFlags = effFlagsCanReplacing;
#endif

class TGain : public TTestEffect {
 public:
  explicit TGain(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'G', 'n'), 3, 2, 3, 2, 2, kGainFlags, 0, 1, "Gain"}) {
    programs_[0].name = "Unity";
    programs_[1].name = "Half";
    programs_[1].values = {0.25f, 0.5f, 1.0f};
  }

 protected:
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    const float g = 2 * Param(0);
#ifdef QF_GAIN_REPLACING_ADDS
    for (int c = 0; c < 2; ++c) Scale<true>(in[c], out[c], frames, g);
#else
    for (int c = 0; c < 2; ++c) Scale<false>(in[c], out[c], frames, g);
#endif
  }
  void Process(float** in, float** out, VstInt32 frames) override {
    const float g = 2 * Param(0);
    for (int c = 0; c < 2; ++c) Scale<true>(in[c], out[c], frames, g);
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TGain(host))
