#pragma once
// Shared by the engine tests: formats, class-ID strings and the test plug-ins' paths.

#include <windows.h>
#include <mmreg.h>

#include <string>
#include <vector>

#include "tests/support/ComTestSupport.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dxi/DxiTestIds.h"

namespace qf::test {

WAVEFORMATEX FloatFormat(int channels, int rate);
// A repeating ramp of n floats between -scale and +scale.
std::vector<float> Ramp(size_t n, float scale);

}  // namespace qf::test
