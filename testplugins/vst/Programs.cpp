// Pass-through effect with QF_PROGRAM_COUNT programs of one parameter, for program lists.
#include "testplugins/vst/TestPlugin.h"

#ifndef QF_PROGRAM_COUNT
#define QF_PROGRAM_COUNT 120
#endif

namespace qf::testvst {
namespace {

class TPrograms : public TTestEffect {
 public:
  // The last two characters of the code are the thousands and hundreds digits of the program
  // count, so differently sized builds can be told apart: 120 gives '0' and '1'. Counts within the
  // same hundred share a code, and the digits hold only up to 9999.
  explicit TPrograms(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'p', char('0' + QF_PROGRAM_COUNT / 1000),
                                  char('0' + QF_PROGRAM_COUNT % 1000 / 100)),
                           1, QF_PROGRAM_COUNT, 1, 2, 2, effFlagsCanReplacing, 0, 1, "Programs"}) {}

 protected:
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] = in[c][i];
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TPrograms(host))
