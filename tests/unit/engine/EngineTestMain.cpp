// COM for the whole program, our two filters registered in-process, and the DirectShow test
// plug-ins registered in the prefix's registry for the run (and removed again after it).
#include <gtest/gtest.h>

#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "tests/unit/engine/EngineTestUtil.h"
#include "engine/TransformGroup.h"

namespace qf::test {

// Gives the engine tests their process-wide setup and the format and sample helpers they share. A
// static initializer hands the environment to GoogleTest, which calls SetUp before the first test
// and TearDown after the last. Both walk this one list, so a DLL added here is registered and
// unregistered alike.
const char* const kTestPluginDlls[] = {QF_DS_GAIN_DLL, QF_DS_STEREOONLY_DLL, QF_DS_NOPAGES_DLL,
                                       QF_DS_SILENT_DLL, QF_DS_TWICE_DLL, QF_DS_MANYPAGES_DLL,
                                       QF_DXI_SYNTH_DLL,
                                       QF_DS_CRASH_DLL, QF_DS_NAMEDGAIN_DLL, QF_DS_NOSTART_DLL};

namespace {

class TEngineEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // S_FALSE, from COM already initialized on this thread, passes too.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(S_OK, RegisterSimpleSourceClass());
    ASSERT_EQ(S_OK, RegisterSimpleDestClass());
    for (const char* dll : kTestPluginDlls)
      ASSERT_EQ(S_OK, CallServerExport(dll, "DllRegisterServer")) << dll;
    DirectShowState = 1;
  }
  void TearDown() override {
    // Results are ignored, so one failure doesn't leave the remaining DLLs registered.
    for (const char* dll : kTestPluginDlls) CallServerExport(dll, "DllUnregisterServer");
    RevokeSimpleSourceClass();
    RevokeSimpleDestClass();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
};

// GoogleTest owns and deletes the environment; this pointer must not be deleted.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TEngineEnvironment);

}  // namespace

WAVEFORMATEX FloatFormat(int channels, int rate) {
  // Zeroing leaves cbSize 0: no extra format bytes follow.
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  wf.nChannels = static_cast<WORD>(channels);
  wf.nSamplesPerSec = static_cast<DWORD>(rate);
  wf.nBlockAlign = static_cast<WORD>(4 * channels);
  // Needs nBlockAlign set first: stereo at 44100 gives 8 * 44100 = 352800.
  wf.nAvgBytesPerSec = wf.nBlockAlign * wf.nSamplesPerSec;
  wf.wBitsPerSample = 32;
  return wf;
}

std::vector<float> Ramp(size_t n, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>((i % 200) - 100) / 100.0f;
  return v;
}

}  // namespace qf::test
