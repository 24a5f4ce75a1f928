// What the start of Process pays to give each played plug-in of track 1 a fresh instance with
// its settings, or to play quiet one that cannot save them (TTransGraphGroup::RenewPlayedSlots):
// medians of repetitions, each after one block has gone through the chain, for single slots of
// every kind and a full chain of four; and the same call when nothing was played (no preview),
// which renews nothing.
// Run it by hand: cmake/wine-run <build>/tests/bench/engine/bench_engine_renew.exe
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "audio/SampleConversion.h"
#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "engine/TransformGroup.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dxi/DxiTestIds.h"
#include "tests/support/ComTestSupport.h"
#include "vst/DVstHost.h"
#include "tests/support/BenchClock.h"

using namespace qf;
using qf::test::CallServerExport;
using qf::test::ClsidString;

namespace {

constexpr int kReps = 21;
constexpr int kFrames = 4096;

double NowMs() { return qf::test::NowSeconds() * 1e3; }

struct TSlotSpec {
  std::string name;
  int32_t id;  // -1 DirectX, else the VST instance
};

// Median milliseconds of RenewPlayedSlots on a chain of these slots, after one block (played)
// or after none.
double RenewTime(TVstHost& vst, const std::vector<TSlotSpec>& slots, bool played, int* opened) {
  TGroupHost host;
  host.VstHost = &vst;
  TTransGraphGroup group(0, false, &host);
  group.SetFormat(kSampleFormatInt16, 1, kSampleFormatFloat, 2, 44100);
  for (size_t i = 0; i < slots.size(); ++i)
    group.AssignSlot(slots[i].name, "bench", slots[i].id, static_cast<int>(i));
  *opened = group.CountActive();
  std::vector<uint8_t> buffer(32768);
  std::vector<double> t;
  for (int r = 0; r <= kReps; ++r) {
    if (played) {
      group.Start(0, true, 0);
      for (int i = 0; i < kFrames; ++i) reinterpret_cast<int16_t*>(buffer.data())[i] = int16_t(i * 7);
      int32_t bytes = kFrames * 2;
      group.ProcessBlock(buffer.data(), bytes);
      group.Stop();
    }
    std::vector<std::string> lost;
    const double t0 = NowMs();
    if (!group.RenewPlayedSlots(lost)) std::printf("  a slot did not open again\n");
    if (r > 0) t.push_back(NowMs() - t0);  // the first warms the DLLs up
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  RegisterSimpleSourceClass();
  RegisterSimpleDestClass();
  const char* dlls[] = {QF_DS_GAIN_DLL, QF_DXI_DELAY_DLL};
  for (const char* d : dlls)
    if (FAILED(CallServerExport(d, "DllRegisterServer"))) std::printf("cannot register %s\n", d);
  DirectShowState = 1;
  TVstHost vst;
  for (int i = 0; i < 10; ++i) vst.VstPlugIns().Add().SetDisplayName("None");

  const std::string dxGain = ClsidString(testplugins::CLSID_QfTestGain);
  const std::string dxDelay = ClsidString(testplugins::CLSID_QfTestDelay);
#ifdef QF_REAL_VST_DIR
  const std::string reverb = QF_REAL_VST_DIR "/MVerb-vst.dll";
#else
  const std::string reverb;
#endif
  struct {
    const char* what;
    std::vector<TSlotSpec> slots;
  } chains[] = {
      {"DirectX gain (state through IPersistStream)", {{dxGain, -1}}},
      {"DirectX delay (no saved state: played quiet, 3 s tail)", {{dxDelay, -1}}},
      {"VST gain (state as a program)", {{QF_VST_PLUGIN_GAIN, 1}}},
      {"VST echo", {{QF_VST_PLUGIN_ECHO, 1}}},
      {"MVerb", {{reverb, 1}}},
      {"chain of four: DirectX gain, DirectX delay, VST echo, MVerb",
       {{dxGain, -1}, {dxDelay, -1}, {QF_VST_PLUGIN_ECHO, 3}, {reverb, 4}}},
  };
  std::printf("Renewing the played slots at the start of Process, median of %d, ms\n", kReps);
  for (const auto& c : chains) {
    int opened = 0;
    const double played = RenewTime(vst, c.slots, true, &opened);
    if (opened != int(c.slots.size())) {
      std::printf("%-62s  not available (%d of %zu slots opened)\n", c.what, opened, c.slots.size());
      continue;
    }
    const double idle = RenewTime(vst, c.slots, false, &opened);
    std::printf("%-62s  after a preview %8.3f   without one %8.4f\n", c.what, played, idle);
  }
  for (const char* d : dlls) CallServerExport(d, "DllUnregisterServer");
  return 0;
}
