// The run's block path through transform groups: 4096 frames of 16-bit mono per block, as
// the run hands them to track 1 (to float, the chain, to stereo). Medians of repetitions
// (QueryPerformanceCounter) for the empty chain, one DirectX slot, one VST slot and a full
// chain of four, given as realtime factors at 44100 Hz and as the overhead each slot adds per
// block, as a ratio to copying the block's 32768 bytes once. The standard allocator's
// GetBuffer plus the sample's Release (paid once per DirectX slot and block) is measured
// apart. Run it by hand: cmake/wine-run <build>/tests/bench/engine/bench_engine_chain.exe
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "audio/SampleConversion.h"
#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "tests/support/ComTestSupport.h"
#include "engine/TransformGroup.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "vst/DVstHost.h"

using namespace qf;
using qf::test::CallServerExport;
using qf::test::ClsidString;

namespace {

constexpr int kReps = 31;
constexpr int kFrames = 4096;
constexpr int kBlockBytes = 32768;

double NowNs() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1e9 / static_cast<double>(freq.QuadPart);
}

double Median(int callsPerRep, const std::function<void()>& op) {
  for (int i = 0; i < callsPerRep; ++i) op();
  std::vector<double> t;
  for (int r = 0; r < kReps; ++r) {
    const double t0 = NowNs();
    for (int i = 0; i < callsPerRep; ++i) op();
    t.push_back((NowNs() - t0) / callsPerRep);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

struct TSlotSpec {
  std::string name;
  int32_t id;  // -1 DirectX, else the VST instance
};

// Median time of one block through a track-insert group with these slots, in nanoseconds.
double BlockTime(TVstHost& vst, const std::vector<TSlotSpec>& slots, int* opened) {
  TGroupHost host;
  host.VstHost = &vst;
  TTransGraphGroup group(0, false, &host);
  group.SetFormat(kSampleFormatInt16, 1, kSampleFormatFloat, 2, 44100);
  for (size_t i = 0; i < slots.size(); ++i)
    group.AssignSlot(slots[i].name, "bench", slots[i].id, static_cast<int>(i));
  *opened = group.CountActive();
  group.Start(0, true, 0);
  std::vector<int16_t> input(kFrames);
  for (int i = 0; i < kFrames; ++i) input[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
  std::vector<uint8_t> buffer(kBlockBytes);
  return Median(200, [&] {
    std::memcpy(buffer.data(), input.data(), kFrames * 2);
    int32_t bytes = kFrames * 2;
    group.ProcessBlock(buffer.data(), bytes);
  });
}

// Median time of the gain plug-in's own processReplacing on two channels of a block, with
// buffers laid out as a slot lays out its own (outputs half a page past the inputs).
double PluginAlone(TVstPlugIn& item) {
  item.SetDLLFileName(QF_VST_PLUGIN_GAIN);
  item.SetActive(true);
  constexpr size_t kStride = kFrames + 16;
  std::vector<float> block(4 * kStride + 512 + 16, 0.25f);
  float* base = block.data();
  base += (16 - (reinterpret_cast<uintptr_t>(base) / sizeof(float)) % 16) % 16;
  float* in[2] = {base, base + kStride};
  float* out[2] = {base + 2 * kStride + 512, base + 3 * kStride + 512};
  const double t = Median(200, [&] { item.ProcessReplacing(in, out, kFrames); });
  item.Close();
  item.Unload();
  item.SetDLLFileName("");
  return t;
}

double AllocatorPair() {
  IMemAllocator* alloc = nullptr;
  if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IMemAllocator, reinterpret_cast<void**>(&alloc))))
    return -1;
  ALLOCATOR_PROPERTIES want = {1, kBlockBytes, 1, 0}, got = {};
  alloc->SetProperties(&want, &got);
  alloc->Commit();
  const double t = Median(200, [&] {
    IMediaSample* s = nullptr;
    if (SUCCEEDED(alloc->GetBuffer(&s, nullptr, nullptr, 0))) s->Release();
  });
  alloc->Decommit();
  alloc->Release();
  return t;
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  RegisterSimpleSourceClass();
  RegisterSimpleDestClass();
  const char* dlls[] = {QF_DS_GAIN_DLL};
  for (const char* d : dlls)
    if (FAILED(CallServerExport(d, "DllRegisterServer"))) std::printf("cannot register %s\n", d);
  DirectShowState = 1;
  TVstHost vst;
  for (int i = 0; i < 10; ++i) vst.VstPlugIns().Add().SetDisplayName("None");

  const std::string dxGain = ClsidString(testplugins::CLSID_QfTestGain);
  std::vector<uint8_t> a(kBlockBytes, 1), b(kBlockBytes);
  const double copy = Median(2000, [&] {
    std::memcpy(b.data(), a.data(), kBlockBytes);
    a[0] = b[1];
  });
  const double alloc = AllocatorPair();
  const double plugin = PluginAlone(vst.VstPlugIns()[9]);

  struct TCase {
    const char* what;
    std::vector<TSlotSpec> slots;
    int dxSlots;
  } cases[] = {
      {"empty chain", {}, 0},
      {"one DirectX slot (gain)", {{dxGain, -1}}, 1},
      {"one VST slot (gain)", {{QF_VST_PLUGIN_GAIN, 1}}, 0},
      {"four slots (DX gain, VST gain, VST echo, DX gain)",
       {{dxGain, -1}, {QF_VST_PLUGIN_GAIN, 2}, {QF_VST_PLUGIN_ECHO, 3}, {dxGain, -1}}, 2},
  };
  const double blockSeconds = static_cast<double>(kFrames) / 44100.0;
  std::printf("copy of 32768 bytes: %.0f ns; allocator GetBuffer+Release: %.0f ns (%.1f copies)\n",
              copy, alloc, alloc / copy);
  std::printf("the VST gain plug-in's own processReplacing of 2 x %d frames: %.0f ns (%.1f copies)\n",
              kFrames, plugin, plugin / copy);
  double empty = 0;
  for (const auto& c : cases) {
    int opened = 0;
    const double t = BlockTime(vst, c.slots, &opened);
    if (c.slots.empty()) empty = t;
    const int n = static_cast<int>(c.slots.size());
    std::printf("%-50s opened %d/%d  %8.0f ns/block  realtime x%.0f", c.what, opened, n, t,
                blockSeconds * 1e9 / t);
    if (n > 0) {
      const double perSlot = (t - empty) / n;
      const double ownPerSlot = (t - empty - c.dxSlots * alloc) / n;
      std::printf("  per slot %.1f copies, without the allocator %.1f copies", perSlot / copy,
                  ownPerSlot / copy);
    } else {
      std::printf("  (%.1f copies)", t / copy);
    }
    std::printf("\n");
  }
  for (const char* d : dlls) CallServerExport(d, "DllUnregisterServer");
  RevokeSimpleSourceClass();
  RevokeSimpleDestClass();
  CoUninitialize();
  return 0;
}
