// Breaks the rules a host may not count on a plug-in keeping, one way at a time, chosen by the
// environment (QF_UNRULY, read at its entry; a helper inherits the host's environment):
//   outputs-after-open  2 in and 2 out at its open, 4 outputs reported from its resume on
//   channels64          32 in, 32 out: as many as a helper carries
//   channels65          33 in, 32 out: one more
//   many-params         300000 parameters, more than the whole section holds; parameter i
//                       below 2000 at i / 2000 until set
//   calls-forever       a block calls its host and never returns
//   calls-slowly        the same, a call every millisecond
//   slow-block          300 ms a block, 3 s for the sixth
//   hang-set            setParameter never returns
//   chunk               its chunk is what was last set (initially 65537 bytes of a pattern)
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

std::string Mode() {
  char text[64] = {};
  const DWORD n = GetEnvironmentVariableA("QF_UNRULY", text, sizeof text);
  return n && n < sizeof text ? std::string(text) : std::string();
}

TTestConfig ConfigFor(const std::string& mode) {
  TTestConfig c{FourCC('Q', 'f', 'U', 'r'), 1, 1, 0, 2, 2,
                effFlagsCanReplacing | effFlagsProgramChunks, 0, 1, "Unruly"};
  if (mode == "channels64") c.numInputs = c.numOutputs = 32;
  if (mode == "channels65") c.numInputs = 33, c.numOutputs = 32;
  if (mode == "many-params") c.numParams = 300000;
  return c;
}

class TUnruly : public TTestEffect {
 public:
  explicit TUnruly(audioMasterCallback host, const std::string& mode)
      : TTestEffect(host, ConfigFor(mode)), mode_(mode), values_(2000) {
    for (size_t i = 0; i < values_.size(); ++i) values_[i] = float(i) / 2000.0f;
    chunk_.resize(65537);
    for (size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = char(i * 7 + i / 251);
  }

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effMainsChanged && value && mode_ == "outputs-after-open") effect_.numOutputs = 4;
    if (opcode == effGetChunk) {
      *static_cast<void**>(ptr) = chunk_.data();
      return VstIntPtr(chunk_.size());
    }
    if (opcode == effSetChunk) {
      chunk_.assign(static_cast<const char*>(ptr), static_cast<const char*>(ptr) + value);
      return 1;
    }
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
  void ProcessReplacing(float** in, float** out, VstInt32 frames) override {
    if (mode_ == "calls-forever")
      for (;;) CallHost(999);
    if (mode_ == "calls-slowly")
      for (;;) {
        CallHost(999);
        Sleep(1);
      }
    if (mode_ == "slow-block") Sleep(++blocks_ == 6 ? 3000 : 300);
    const int outs = mode_ == "outputs-after-open" ? 2 : effect_.numOutputs;
    for (int j = 0; j < outs; ++j)
      for (VstInt32 i = 0; i < frames; ++i) out[j][i] = in[j % effect_.numInputs][i] * 0.5f;
  }
  void Process(float** in, float** out, VstInt32 frames) override { ProcessReplacing(in, out, frames); }
  void SetParameter(VstInt32 index, float value) override {
    if (mode_ == "hang-set") {
      volatile bool forever = true;
      while (forever) {
      }
    }
    if (index >= 0 && index < VstInt32(values_.size())) values_[size_t(index)] = value;
  }
  float GetParameter(VstInt32 index) override {
    return index >= 0 && index < VstInt32(values_.size()) ? values_[size_t(index)] : 0.0f;
  }

 private:
  std::string mode_;
  std::vector<float> values_;
  std::vector<char> chunk_;
  int blocks_ = 0;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TUnruly(host, qf::testvst::Mode()))
