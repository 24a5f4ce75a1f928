// The run's block path through transform groups: 4096 frames of 16-bit mono per block, as
// the run hands them to track 1 (to float, the chain, to stereo). Medians of repetitions
// (QueryPerformanceCounter) for the empty chain, one DirectX slot, one VST slot and a full
// chain of four, given as realtime factors at 44100 Hz and as the overhead each slot adds per
// block, as a ratio to copying the block's 32768 bytes once. The standard allocator's
// GetBuffer plus the sample's Release (paid once per DirectX slot and block) is measured
// apart. The VST slot is also timed against the copy, the empty chain and the gain
// plug-in's own processReplacing in turn within each repetition, so that a change of clock
// or load reaches all four alike; its own share is what remains without the plug-in. A VST 3
// slot (our test module's gain class) is timed the same way in the same turns, its plug-in
// alone being the class's process called as the slot calls it.
// Run it by hand: cmake/wine-run <build>/tests/bench/engine/bench_engine_chain.exe
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QfVst3TestPlugins.h"
#include "QfVstTestPlugins.h"
#include "audio/SampleConversion.h"
#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "tests/support/ComTestSupport.h"
#include "engine/TransformGroup.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "vst/DVst3Module.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Entry.h"
#include "tests/support/BenchClock.h"

using namespace qf;
using qf::test::CallServerExport;
using qf::test::ClsidString;

namespace {

constexpr int kReps = 31;
constexpr int kFrames = 4096;
constexpr int kBlockBytes = 32768;

double NowNs() { return qf::test::NowSeconds() * 1e9; }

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

// Each op's time per call in every repetition, the ops taking turns within a repetition.
std::vector<std::vector<double>> InTurn(int callsPerRep, const std::vector<std::function<void()>>& ops) {
  for (const auto& op : ops)
    for (int i = 0; i < callsPerRep; ++i) op();
  std::vector<std::vector<double>> t(ops.size());
  for (int r = 0; r < kReps; ++r) {
    for (size_t k = 0; k < ops.size(); ++k) {
      const double t0 = NowNs();
      for (int i = 0; i < callsPerRep; ++i) ops[k]();
      t[k].push_back((NowNs() - t0) / callsPerRep);
    }
  }
  return t;
}

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TSlotSpec {
  std::string name;
  int32_t id;  // -1 DirectX, else the VST instance
};

// A started track-insert group with these slots, and a block of 16-bit input for it.
class TBenchChain {
 public:
  TBenchChain(TVstHost& vst, const std::vector<TSlotSpec>& slots)
      : group_(0, false, &host_), input_(kFrames), buffer_(kBlockBytes) {
    host_.VstHost = &vst;
    group_.SetFormat(kSampleFormatInt16, 1, kSampleFormatFloat, 2, 44100);
    for (size_t i = 0; i < slots.size(); ++i)
      group_.AssignSlot(slots[i].name, "bench", slots[i].id, static_cast<int>(i));
    group_.Start(0, true, 0);
    for (int i = 0; i < kFrames; ++i) input_[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
  }
  int Opened() { return group_.CountActive(); }
  void Block() {
    std::memcpy(buffer_.data(), input_.data(), kFrames * 2);
    int32_t bytes = kFrames * 2;
    group_.ProcessBlock(buffer_.data(), bytes);
  }

 private:
  TGroupHost host_;
  TTransGraphGroup group_;
  std::vector<int16_t> input_;
  std::vector<uint8_t> buffer_;
};

// Median time of one block through a track-insert group with these slots, in nanoseconds.
double BlockTime(TVstHost& vst, const std::vector<TSlotSpec>& slots, int* opened) {
  TBenchChain chain(vst, slots);
  *opened = chain.Opened();
  return Median(200, [&] { chain.Block(); });
}

// A gain plug-in's own processReplacing on two channels of a block, with buffers laid out
// as a slot lays out its own (outputs half a page past the inputs).
class TPluginAlone {
 public:
  TPluginAlone(TVstPlugIn& item, const std::string& dll)
      : item_(item), block_(4 * kStride + 512 + 16, 0.25f) {
    item_.SetDLLFileName(dll);
    item_.SetActive(true);
    float* base = block_.data();
    base += (16 - (reinterpret_cast<uintptr_t>(base) / sizeof(float)) % 16) % 16;
    in_[0] = base;
    in_[1] = base + kStride;
    out_[0] = base + 2 * kStride + 512;
    out_[1] = base + 3 * kStride + 512;
  }
  ~TPluginAlone() {
    item_.Close();
    item_.Unload();
    item_.SetDLLFileName("");
  }
  void Call() { item_.ProcessReplacing(in_, out_, kFrames); }

 private:
  static constexpr size_t kStride = kFrames + 16;
  TVstPlugIn& item_;
  std::vector<float> block_;
  float* in_[2];
  float* out_[2];
};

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
  auto copyOp = [&] {
    std::memcpy(b.data(), a.data(), kBlockBytes);
    a[0] = b[1];
  };
  const double copy = Median(2000, copyOp);
  const double alloc = AllocatorPair();
  const double blockSeconds = static_cast<double>(kFrames) / 44100.0;
  std::printf("copy of 32768 bytes: %.0f ns; allocator GetBuffer+Release: %.0f ns (%.1f copies)\n",
              copy, alloc, alloc / copy);

  std::string vst3Gain;
  {
    TVst3Module module;
    module.Open(QF_VST3_TEST_MODULE);
    for (const TVst3ClassInfo& c : module.Classes())
      if (c.name == "Qf Gain") vst3Gain = Vst3EntryValue(QF_VST3_TEST_MODULE, c.cid);
  }
  {
    TBenchChain empty(vst, {});
    TBenchChain slot(vst, {{QF_VST_PLUGIN_GAIN, 1}});
    TPluginAlone plugin(vst.VstPlugIns()[9], QF_VST_PLUGIN_GAIN);
    TBenchChain slot3(vst, {{vst3Gain, 4}});
    TPluginAlone plugin3(vst.VstPlugIns()[8], vst3Gain);
    const auto t = InTurn(200, {copyOp, [&] { empty.Block(); }, [&] { slot.Block(); },
                                [&] { plugin.Call(); }, [&] { slot3.Block(); },
                                [&] { plugin3.Call(); }});
    std::vector<double> above, own, alone, above3, own3, alone3;
    for (int r = 0; r < kReps; ++r) {
      above.push_back((t[2][r] - t[1][r]) / t[0][r]);
      alone.push_back(t[3][r] / t[0][r]);
      own.push_back((t[2][r] - t[1][r] - t[3][r]) / t[0][r]);
      above3.push_back((t[4][r] - t[1][r]) / t[0][r]);
      alone3.push_back(t[5][r] / t[0][r]);
      own3.push_back((t[4][r] - t[1][r] - t[5][r]) / t[0][r]);
    }
    std::printf("in turn: copy %.0f ns, empty chain %.0f ns, one VST slot (gain) %.0f ns (opened %d/1), "
                "the plug-in's own processReplacing of 2 x %d frames %.0f ns\n",
                MedianOf(t[0]), MedianOf(t[1]), MedianOf(t[2]), slot.Opened(), kFrames,
                MedianOf(t[3]));
    std::printf("  one VST slot (gain) above the empty chain: %.1f copies; the plug-in alone %.1f "
                "copies; the slot's own share %.1f copies\n",
                MedianOf(above), MedianOf(alone), MedianOf(own));
    std::printf("in turn: one VST 3 slot (Qf Gain) %.0f ns (opened %d/1), the class's own process "
                "of 2 x %d frames %.0f ns\n",
                MedianOf(t[4]), slot3.Opened(), kFrames, MedianOf(t[5]));
    std::printf("  one VST 3 slot (Qf Gain) above the empty chain: %.1f copies; the plug-in alone "
                "%.1f copies; the slot's own share %.1f copies\n",
                MedianOf(above3), MedianOf(alone3), MedianOf(own3));
  }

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
