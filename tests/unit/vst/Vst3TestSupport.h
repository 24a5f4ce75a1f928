#pragma once
// Shared by the VST 3 tests: where the real bundles and their VST 2 builds lie.

#include <string>

namespace qf {

#ifdef QF_REAL_VST3_DIR
// The bundle folder of one of the five real plug-ins ("Kars" gives ...\Kars.vst3).
inline std::string RealVst3Bundle(const std::string& name) {
  return std::string(QF_REAL_VST3_DIR) + "\\" + name + ".vst3";
}
// Its VST 2 build for this machine.
inline std::string RealVst2Of(const std::string& name) {
  return std::string(QF_REAL_VST3_VST2_DIR) + "\\" + name + "-vst.dll";
}
#endif

}  // namespace qf
