// The time per 4096-frame stereo block of one DirectX slot with its filter in our process and
// the same slot with the filter in a helper, side by side in one run (our gain filter):
//   back to back: the next block follows at once, so both sides find the other by spinning;
//   after a pause: 20 ms between blocks, so the helper has gone to sleep and must be woken.
// Medians over repetitions; and a DirectX helper's start (process, graph, filter, connection).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/HelperSettings.h"
#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "engine/DxHelperProxy.h"
#include "engine/TransformGraph.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/support/BenchClock.h"
#include "tests/support/ComTestSupport.h"

using namespace qf;

namespace {

constexpr int kFrames = 4096;
constexpr int kReps = 21;

double NowUs() { return qf::test::NowSeconds() * 1e6; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Choose(const std::string& clsid, bool on) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kHelperSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return;
  const DWORD one = 1;
  if (on)
    RegSetValueExA(k, clsid.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  else
    RegDeleteValueA(k, clsid.c_str());
  RegCloseKey(k);
}

WAVEFORMATEX Stereo() {
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 44100;
  wf.wBitsPerSample = 32;
  wf.nBlockAlign = 8;
  wf.nAvgBytesPerSec = 44100 * 8;
  return wf;
}

// Median time of one block, in place as the group gives it: back to back (callsPerRep blocks
// a repetition), or each after a pause.
double BlockMicros(TTransGraph& slot, bool pause, int callsPerRep) {
  std::vector<float> block(2 * kFrames);
  for (size_t i = 0; i < block.size(); ++i) block[i] = float(std::sin(0.013 * double(i))) * 0.5f;
  auto one = [&] {
    int32_t bytes = kFrames * 8;
    slot.ProcessChunk(block.data(), block.data(), bytes);
  };
  for (int i = 0; i < 20; ++i) one();  // warm up
  std::vector<double> t;
  for (int r = 0; r < kReps; ++r) {
    if (pause) {
      Sleep(20);
      const double t0 = NowUs();
      one();
      t.push_back(NowUs() - t0);
    } else {
      const double t0 = NowUs();
      for (int i = 0; i < callsPerRep; ++i) one();
      t.push_back((NowUs() - t0) / callsPerRep);
    }
  }
  return Median(t);
}

void Compare(const char* label, REFCLSID clsid, int callsPerRep) {
  const std::string name = test::ClsidString(clsid);
  double here[2], there[2];
  for (int helped = 0; helped < 2; ++helped) {
    Choose(name, helped != 0);
    TTransGraph slot(name, label, Stereo(), false, -1, nullptr);
    if (!slot.HasPlugin() || (slot.DxHelper() != nullptr) != (helped != 0)) {
      std::printf("%s: did not open where asked\n", label);
      Choose(name, false);
      return;
    }
    slot.Start(0);
    double* into = helped ? there : here;
    into[0] = BlockMicros(slot, false, callsPerRep);
    into[1] = BlockMicros(slot, true, 1);
    slot.Stop();
  }
  Choose(name, false);
  std::printf("%-8s back to back: %9.1f us here, %9.1f us in a helper, %+8.1f us added\n", label,
              here[0], there[0], there[0] - here[0]);
  std::printf("%-8s after 20 ms:  %9.1f us here, %9.1f us in a helper, %+8.1f us added\n", label,
              here[1], there[1], there[1] - here[1]);
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  RegisterSimpleSourceClass();
  RegisterSimpleDestClass();
  if (test::CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer") != S_OK) {
    std::printf("the gain filter cannot be registered\n");
    return 1;
  }
  Compare("DX gain", testplugins::CLSID_QfTestGain, 200);
  // A DirectX helper's start: the process, the section, the graph, the filter and its pins.
  // The same opening in our process beside it.
  const std::string name = test::ClsidString(testplugins::CLSID_QfTestGain);
  double opens[2];
  for (int helped = 0; helped < 2; ++helped) {
    Choose(name, helped != 0);
    std::vector<double> starts;
    for (int r = 0; r < 9; ++r) {
      const double t0 = NowUs();
      auto slot = std::make_unique<TTransGraph>(name, "gain", Stereo(), false, -1, nullptr);
      starts.push_back(NowUs() - t0);
      if ((slot->DxHelper() != nullptr) != (helped != 0)) std::printf("did not open where asked\n");
    }
    opens[helped] = Median(starts) / 1000.0;
  }
  Choose(name, false);
  std::printf("DirectX slot opening (gain, to a connected graph): %.1f ms here, %.1f ms with its "
              "helper's start\n",
              opens[0], opens[1]);
  test::CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
  RevokeSimpleSourceClass();
  RevokeSimpleDestClass();
  CoUninitialize();
  return 0;
}
