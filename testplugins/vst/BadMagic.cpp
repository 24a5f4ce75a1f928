// Its AEffect carries the wrong magic word.
#include <optional>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TBadMagic : public TTestEffect {
 public:
  explicit TBadMagic(audioMasterCallback host) : TTestEffect(host, {FourCC('Q', 'f', 'B', 'm')}) {
    effect_.magic = FourCC('X', 's', 't', 'P');
  }
};

// No host may call into it, so nobody would free it: it lives as long as the module.
TTestEffect* Make(audioMasterCallback host) {
  static std::optional<TBadMagic> effect;
  effect.emplace(host);
  return &*effect;
}

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(qf::testvst::Make(host))
