// Its AEffect carries the wrong magic word.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TBadMagic : public TTestEffect {
 public:
  explicit TBadMagic(audioMasterCallback host) : TTestEffect(host, {FourCC('Q', 'f', 'B', 'm')}) {
    effect_.magic = FourCC('X', 's', 't', 'P');
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TBadMagic(host))
