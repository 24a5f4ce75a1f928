// Cost of one DirectShow slot per block (4096 stereo float frames, 32768 bytes), measured
// with QueryPerformanceCounter as medians of repetitions and given as ratios to copying the
// block once, measured in the same run:
//   (a) the whole round trip: App-Direct Source -> test gain filter -> App-Direct Dest;
//   (b) the platform allocator's GetBuffer plus the sample's Release alone;
//   (c) our own work: the source filling the sample with its converting copy and the dest
//       writing it out (stereo slot, and a mono slot against a stereo connection).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/support/BenchClock.h"

using namespace qf;

namespace {

constexpr int kBytes = 32768;
constexpr int kReps = 31;

double NowNs() { return qf::test::NowSeconds() * 1e9; }

// Median over repetitions of the mean time of one call, in nanoseconds.
double Median(int callsPerRep, const std::function<void()>& op) {
  for (int i = 0; i < callsPerRep; ++i) op();  // warm up
  std::vector<double> t;
  for (int r = 0; r < kReps; ++r) {
    double t0 = NowNs();
    for (int i = 0; i < callsPerRep; ++i) op();
    t.push_back((NowNs() - t0) / callsPerRep);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

WAVEFORMATEX FloatWave(WORD channels) {
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  wf.nChannels = channels;
  wf.nSamplesPerSec = 44100;
  wf.wBitsPerSample = 32;
  wf.nBlockAlign = static_cast<WORD>(4 * channels);
  wf.nAvgBytesPerSec = 44100 * wf.nBlockAlign;
  return wf;
}

template <class F>
F* Make(REFCLSID clsid, const WAVEFORMATEX& stream) {
  IBaseFilter* b = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&b))))
    return nullptr;
  F* f = F::FromUnknown(b);
  b->Release();
  f->InitFilter(nullptr, GUID_NULL);
  f->SetStreamFormat(&stream);
  return f;
}

void Free(TBaseFilter* f) {
  f->Release();
  f->Release();
}

IPin* PinOf(IBaseFilter* f, PIN_DIRECTION want) {
  IEnumPins* e = nullptr;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (!found && e->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    if (dir == want) found = pin;
    else pin->Release();
  }
  e->Release();
  return found;
}

HRESULT CallExport(const char* dll, const char* name) {
  HMODULE m = LoadLibraryA(dll);
  if (!m) return E_FAIL;
  auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
  HRESULT hr = fn ? fn() : E_FAIL;
  FreeLibrary(m);
  return hr;
}

// (c): the source's fill and the dest's write-out on one sample, no graph involved.
double OwnWork(const WAVEFORMATEX& slot, const WAVEFORMATEX& conn, IMediaSample* sample,
               const std::vector<BYTE>& in, std::vector<BYTE>& out) {
  TSimpleSourceFilt* src = Make<TSimpleSourceFilt>(CLSID_TSimpleSourceFilt, slot);
  TSimpleDestFilt* dest = Make<TSimpleDestFilt>(CLSID_TSimpleDestFilt, slot);
  AM_MEDIA_TYPE mt = {};
  CreateAudioMediaType(&conn, &mt, TRUE);
  src->OnSetMediaType(1, &mt);
  dest->OnSetMediaType(0, &mt);
  FreeMediaType(&mt);
  const int32_t bytes = static_cast<int32_t>(slot.nBlockAlign) * 4096;
  double ns = Median(2000, [&] {
    src->FillSample(sample, in.data(), bytes);
    dest->SetOutputBuffer(out.data(), kBytes);
    dest->OnReceive(sample);
    dest->TakeResult();
  });
  Free(src);
  Free(dest);
  return ns;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  RegisterSimpleSourceClass();
  RegisterSimpleDestClass();
  if (FAILED(CallExport(QF_DS_GAIN_DLL, "DllRegisterServer"))) {
    fprintf(stderr, "cannot register the gain filter\n");
    return 1;
  }

  std::vector<BYTE> in(kBytes), out(kBytes);
  for (int i = 0; i < kBytes / 4; ++i) {
    float f = static_cast<float>((i % 1000) - 500) / 1000.0f;
    memcpy(&in[static_cast<size_t>(i) * 4], &f, 4);
  }
  double copyNs = Median(20000, [&] {
    memcpy(out.data(), in.data(), kBytes);
    __asm__ __volatile__("" : : "r"(out.data()) : "memory");
  });

  // (a) the round trip through a real graph.
  const WAVEFORMATEX stereo = FloatWave(2), mono = FloatWave(1);
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IBaseFilter* gain = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  CoCreateInstance(qf::testplugins::CLSID_QfTestGain, nullptr, CLSCTX_INPROC_SERVER,
                   IID_IBaseFilter, reinterpret_cast<void**>(&gain));
  TSimpleSourceFilt* src = Make<TSimpleSourceFilt>(CLSID_TSimpleSourceFilt, stereo);
  TSimpleDestFilt* dest = Make<TSimpleDestFilt>(CLSID_TSimpleDestFilt, stereo);
  graph->AddFilter(src, L"App-Direct Source");
  graph->AddFilter(dest, L"App-Direct Dest");
  graph->AddFilter(gain, L"Plugin");
  IPin* gainIn = PinOf(gain, PINDIR_INPUT);
  IPin* gainOut = PinOf(gain, PINDIR_OUTPUT);
  AM_MEDIA_TYPE mt = {};
  CreateAudioMediaType(&stereo, &mt, TRUE);
  HRESULT hr1 = graph->ConnectDirect(src->GetPin(0), gainIn, &mt);
  HRESULT hr2 = graph->ConnectDirect(gainOut, dest->GetPin(0), &mt);
  FreeMediaType(&mt);
  if (FAILED(hr1) || FAILED(hr2) || FAILED(control->Run())) {
    fprintf(stderr, "graph failed: %08lx %08lx\n", hr1, hr2);
    return 1;
  }
  src->SetStartPosition(0);
  bool allArrived = true;
  double roundTripNs = Median(200, [&] {
    dest->SetOutputBuffer(out.data(), kBytes);
    src->DeliverBlock(in.data(), kBytes);
    allArrived = dest->TakeResult() && allArrived;
  });

  // (b) the platform allocator's pair alone, on the same committed allocator.
  IMemAllocator* alloc = static_cast<TBaseOutputPin*>(src->GetPin(0))->Allocator();
  double allocatorNs = Median(200, [&] {
    IMediaSample* s = nullptr;
    if (SUCCEEDED(alloc->GetBuffer(&s, nullptr, nullptr, 0))) s->Release();
  });

  // (c) our own work, on one sample held for the whole measurement.
  IMediaSample* sample = nullptr;
  alloc->GetBuffer(&sample, nullptr, nullptr, 0);
  double ownStereoNs = OwnWork(stereo, stereo, sample, in, out);
  double ownMonoNs = OwnWork(mono, stereo, sample, in, out);
  sample->Release();

  control->Stop();
  gainIn->Release();
  gainOut->Release();
  graph->RemoveFilter(gain);
  control->Release();
  graph->Release();
  gain->Release();
  Free(src);
  Free(dest);

  printf("block copy (32768 bytes)        median %10.0f ns   1.00 copies\n", copyNs);
  printf("(a) round trip, gain filter     median %10.0f ns %6.2f copies%s\n", roundTripNs,
         roundTripNs / copyNs, allArrived ? "" : "  (SOME BLOCKS LOST)");
  printf("(b) GetBuffer + Release         median %10.0f ns %6.2f copies\n", allocatorNs,
         allocatorNs / copyNs);
  printf("(c) own work, stereo slot       median %10.0f ns %6.2f copies\n", ownStereoNs,
         ownStereoNs / copyNs);
  printf("(c) own work, mono slot/stereo  median %10.0f ns %6.2f copies\n", ownMonoNs,
         ownMonoNs / copyNs);
  printf("(a) - (b)                       median %10.0f ns %6.2f copies\n",
         roundTripNs - allocatorNs, (roundTripNs - allocatorNs) / copyNs);

  CallExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
  RevokeSimpleSourceClass();
  RevokeSimpleDestClass();
  CoUninitialize();
  return 0;
}
