// VST 3 instances of the real bundles, processed beside their VST 2 builds.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/unit/vst/Vst3TestSupport.h"
#include "tests/unit/vst/VstTestSupport.h"
#include "vst/DVst3Instance.h"

namespace qf {
namespace {

#ifdef QF_REAL_VST3_DIR

TEST(Vst3Explore, Dump) {
  for (const char* name : {"3BandEQ", "3BandSplitter", "Kars", "MVerb", "PingPongPan"}) {
    TVst3Module module;
    module.Open(RealVst3Bundle(name));
    TVst3Instance inst(module);
    ASSERT_NO_THROW(inst.Open(0, 44100)) << inst.LastFault();
    std::printf("%s: separate %d in %d out %d tail %u\n", name, inst.SeparateController(), inst.NumInputs(),
                inst.NumOutputs(), inst.TailSamples());
    for (int32_t c : inst.OutputBusChannels()) std::printf("  out bus %d\n", c);
    for (int i = 0; i < inst.ParameterCount(); ++i) {
      const auto& p = inst.Parameter(i);
      std::printf("  %u %s [%s] steps %d def %.9g flags %x : %s plain0 %g plain1 %g\n", p.id, p.title.c_str(),
                  p.units.c_str(), p.stepCount, p.defaultNormalized, p.flags,
                  inst.ParamDisplay(p.id, p.defaultNormalized).c_str(), inst.NormalizedToPlain(p.id, 0),
                  inst.NormalizedToPlain(p.id, 1));
    }
    std::printf("  state %zu / %zu bytes\n", inst.ComponentState().size(), inst.ControllerState().size());
  }
}

#endif  // QF_REAL_VST3_DIR

}  // namespace
}  // namespace qf
