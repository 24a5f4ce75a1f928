// Lets a C++ exception escape effGetChunk and effGetVendorString, as an MSVC-built plug-in's
// throw would.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TThrows : public TTestEffect {
 public:
  explicit TThrows(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'T', 'h'), 1, 1, 1, 2, 2,
                           effFlagsCanReplacing | effFlagsProgramChunks, 0, 1, "Throws"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effGetChunk || opcode == effGetVendorString) RaiseEscapingCppException();
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TThrows(host))
