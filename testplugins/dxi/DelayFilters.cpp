// Two DirectShow plug-ins with a long memory: "QF Test Delay", an effect, and "QF Test Synth
// Delay", a DXi instrument (it takes the host site and plays no notes). Both feed each
// channel back through a delay line that nothing but a new instance clears: stopping the
// graph leaves it as it is, as it does for many real plug-ins.
#include <vector>

#include "engine/DXI_Interfaces.h"
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestServer.h"
#include "testplugins/dxi/DxiTestIds.h"

namespace qf::testplugins {
namespace {

class TDelayLine {
public:
  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) {
    if (wf.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || wf.nChannels < 1 || wf.nChannels > 2) return;
    auto* f = reinterpret_cast<float*>(data);
    const long n = bytes / 4;
    for (long i = 0; i < n; ++i) {
      const int c = int(i % wf.nChannels);
      std::vector<float>& line = line_[c];
      const float y = f[i] + kTestDelayFeedback * line[pos_[c]];
      line[pos_[c]] = y;
      pos_[c] = (pos_[c] + 1) % kTestDelayFrames;
      f[i] = y;
    }
  }

private:
  std::vector<float> line_[2] = {std::vector<float>(kTestDelayFrames, 0.0f),
                                 std::vector<float>(kTestDelayFrames, 0.0f)};
  int pos_[2] = {0, 0};
};

class TDelayFilter : public TTestFilter {
public:
  TDelayFilter() : TTestFilter(CLSID_QfTestDelay, true) {}
  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) override {
    delay_.Process(data, bytes, wf);
  }

private:
  TDelayLine delay_;
};

class TDelaySynth : public TTestFilter, public IMfxSoftSynth {
public:
  TDelaySynth() : TTestFilter(CLSID_QfTestSynthDelay, true) {}

  QF_COM_IUNKNOWN

  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) override {
    delay_.Process(data, bytes, wf);
  }

  STDMETHODIMP Connect(IUnknown* hostSite) override { return hostSite ? S_OK : E_POINTER; }
  STDMETHODIMP Disconnect() override { return S_OK; }
  STDMETHODIMP OnStart(LONG) override { return S_OK; }
  STDMETHODIMP Method4(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OnStop(LONG) override { return S_OK; }
  STDMETHODIMP Method6(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OnInput(LONG_PTR, IMfxDataQueue*) override { return S_OK; }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IMfxSoftSynth) return Iface<IMfxSoftSynth>(this);
    return TTestFilter::GetInterface(iid);
  }

private:
  TDelayLine delay_;
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestDelay, "QF Test Delay", &CreateComObject<TDelayFilter>, true},
    {&CLSID_QfTestSynthDelay, "QF Test Synth Delay", &CreateComObject<TDelaySynth>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 2};

}  // namespace qf::testplugins
