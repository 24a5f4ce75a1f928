// Opens and answers normally, but never returns from a resume that follows a suspend, as a
// file's start asks for; the resume right after the open returns. Built with QF_HANG_IN_CANDO
// it hangs instead when asked whether it receives time info, as a file's start also asks.
#include <cstring>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class THangResume : public TTestEffect {
 public:
  explicit THangResume(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'H', 'r'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "HangResume"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
#ifdef QF_HANG_IN_CANDO
    const bool hang = opcode == effCanDo && ptr &&
                      std::strcmp(static_cast<const char*>(ptr), "receiveVstTimeInfo") == 0;
#else
    const bool hang = opcode == effMainsChanged && value != 0 && suspended_;
#endif
    if (hang) {
      volatile bool forever = true;
      while (forever) {
      }
    }
    if (opcode == effMainsChanged) suspended_ = value == 0;
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }

 private:
  bool suspended_ = false;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::THangResume(host))
