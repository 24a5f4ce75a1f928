// Processes its first block as a unity gain while it writes past the end of a block of its
// own heap, over the pointer that the next block follows: the second block faults.
#include <cstring>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

struct TState {
  char scratch[16];
  float* gainSource;  // what the overrun hits
};

class THeapCorrupt : public TTestEffect {
 public:
  explicit THeapCorrupt(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'H', 'c'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "HeapCorrupt"}) {
    state_ = new TState();
    state_->gainSource = &one_;
  }

 protected:
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    const float g = *state_->gainSource;
    for (int c = 0; c < 2; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] = in[c][i] * g;
    // The overrun: 16 bytes of 0xDD and then some, as a careless string copy makes them.
    volatile char* scratch = state_->scratch;
    for (size_t i = 0; i < sizeof(TState) + 16; ++i) scratch[i] = char(0xDD);
  }
  void Process(float** in, float** out, VstInt32 frames) override { ProcessReplacing(in, out, frames); }

 private:
  TState* state_;
  float one_ = 1.0f;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::THeapCorrupt(host))
