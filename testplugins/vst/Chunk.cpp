// Keeps its programs as opaque chunks: the program chunk is "P:" plus the program's bytes,
// the bank chunk "B:" plus all programs' bytes separated by '|'.
#include <cstring>
#include <string>
#include <vector>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TChunk : public TTestEffect {
 public:
  explicit TChunk(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'C', 'h'), 7, 2, 1, 2, 2,
                           effFlagsCanReplacing | effFlagsProgramChunks, 0, 1, "Chunk"}),
        data_{"alpha", "beta"} {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    switch (opcode) {
      case effGetChunk: {
        if (index) {
          out_ = "P:" + data_[program_];
        } else {
          out_ = "B:" + data_[0] + "|" + data_[1];
        }
        *static_cast<void**>(ptr) = out_.data();
        return static_cast<VstIntPtr>(out_.size());
      }
      case effSetChunk: {
        std::string in(static_cast<const char*>(ptr), static_cast<size_t>(value));
        if (index && in.rfind("P:", 0) == 0) {
          data_[program_] = in.substr(2);
        } else if (!index && in.rfind("B:", 0) == 0) {
          size_t bar = in.find('|');
          data_[0] = in.substr(2, bar == std::string::npos ? std::string::npos : bar - 2);
          data_[1] = bar == std::string::npos ? "" : in.substr(bar + 1);
        }
        lastSetChunk_ = in;
        return 1;
      }
      case effGetEffectName:
        // The last chunk handed in, so tests can see exactly what arrived.
        CopyText(ptr, lastSetChunk_, 64);
        return 1;
      default:
        return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
    }
  }

 private:
  std::vector<std::string> data_;
  std::string out_;
  std::string lastSetChunk_;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TChunk(host))
