// "QF Test Synth": a DirectShow transform filter that is also a DXi instrument. It renders
// 0.25 per sounding note on top of its input and records every call the host makes; with
// QF_TEST_SYNTH_EVENTS naming a file, it also appends every event it is handed there, as
// (time, message) int32 pairs, so a test can read what it got in a helper process.
#include <cstdio>
#include <cstring>

#include "engine/DXI_Interfaces.h"
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestServer.h"
#include "testplugins/dxi/DxiTestIds.h"

namespace qf::testplugins {
namespace {

class TSynthFilter : public TTestFilter, public IMfxSoftSynth, public IQfTestSynthProbe {
public:
  TSynthFilter(REFCLSID clsid, bool acceptsHost) : TTestFilter(clsid, true), acceptsHost_(acceptsHost) {}

  QF_COM_IUNKNOWN

  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) override {
    ++probe_.Blocks;
    // Counted ahead of the format check, so blocks that are not float count too. 4096 bytes of
    // stereo float, 8 bytes a frame, add 512; a zero block align adds nothing instead of dividing
    // by zero.
    probe_.FramesReceived += wf.nBlockAlign ? bytes / wf.nBlockAlign : 0;
    if (wf.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) return;
    // One level for the whole block and all channels: two sounding notes add 0.5 to each sample.
    const float level = 0.25f * static_cast<float>(sounding_);
    auto* f = reinterpret_cast<float*>(data);
    for (long i = 0, n = bytes / 4; i < n; ++i) f[i] += level;
  }

  // IMfxSoftSynth
  STDMETHODIMP Connect(IUnknown* hostSite) override {
    ++probe_.Connects;
    if (!acceptsHost_ || !hostSite) return E_FAIL;
    IMfxTempoMap* tempo = nullptr;
    if (FAILED(hostSite->QueryInterface(IID_IMfxTempoMap, reinterpret_cast<void**>(&tempo))))
      return E_NOINTERFACE;
    probe_.HostTicksPerQuarter = tempo->GetTicksPerQuarterNote();
    tempo->Release();
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    ++probe_.Disconnects;
    return S_OK;
  }
  STDMETHODIMP OnStart(LONG timeMs) override {
    ++probe_.Starts;
    probe_.LastStartMs = timeMs;
    return S_OK;
  }
  STDMETHODIMP Method4(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OnStop(LONG timeMs) override {
    ++probe_.Stops;
    probe_.LastStopMs = timeMs;
    return S_OK;
  }
  STDMETHODIMP Method6(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OnInput(LONG_PTR, IMfxDataQueue* queue) override {
    ++probe_.InputCalls;
    LONG count = 0;
    if (!queue || FAILED(queue->GetCount(&count))) return E_POINTER;
    for (LONG i = 0; i < count; ++i) {
      TMfxEvent e;
      if (FAILED(queue->GetAt(i, &e))) return E_FAIL;
      if ((e.Message & 0xF0) == 0x90 && ((e.Message >> 16) & 0xFF) != 0) ++sounding_;
      else if ((e.Message & 0xF0) == 0x80 || (e.Message & 0xF0) == 0x90) --sounding_;
      char log[MAX_PATH];
      const DWORD named = GetEnvironmentVariableA("QF_TEST_SYNTH_EVENTS", log, MAX_PATH);
      if (named > 0 && named < MAX_PATH) {
        if (FILE* f = std::fopen(log, "ab")) {
          std::fwrite(&e, sizeof e, 1, f);
          std::fclose(f);
        }
      }
      const LONG n = probe_.EventCount;
      if (n < kProbeMaxEvents) {
        probe_.EventTime[n] = e.Time;
        probe_.EventMessage[n] = e.Message;
        probe_.EventBlock[n] = probe_.Blocks;
        probe_.EventCount = n + 1;
      }
    }
    return S_OK;
  }

  // IQfTestSynthProbe
  STDMETHODIMP GetProbe(TSynthProbe* probe) override {
    // The caller gets a copy of the whole record, which later calls do not change.
    if (!probe) return E_POINTER;
    *probe = probe_;
    return S_OK;
  }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IMfxSoftSynth) return Iface<IMfxSoftSynth>(this);
    if (iid == IID_IQfTestSynthProbe) return Iface<IQfTestSynthProbe>(this);
    return TTestFilter::GetInterface(iid);
  }

private:
  bool acceptsHost_;
  int sounding_ = 0;
  TSynthProbe probe_ = {};
};

// CreateComObject is given just a type, so each variant needs a class that supplies its own
// constructor arguments.
class TAcceptingSynth : public TSynthFilter {
public:
  TAcceptingSynth() : TSynthFilter(CLSID_QfTestSynth, true) {}
};

class TRefusingSynth : public TSynthFilter {
public:
  TRefusingSynth() : TSynthFilter(CLSID_QfTestSynthRefusing, false) {}
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestSynth, "QF Test Synth", &CreateComObject<TAcceptingSynth>, true},
    {&CLSID_QfTestSynthRefusing, "QF Test Synth Refusing", &CreateComObject<TRefusingSynth>, true},
};

}  // namespace

// The count must match kClasses; a class left outside it can be neither created nor registered.
const TTestServer gTestServer = {kClasses, 2};

}  // namespace qf::testplugins
