// Two DirectShow plug-ins with a long memory: "QF Test Delay", an effect, and "QF Test Synth
// Delay", a DXi instrument (it takes the host site and plays no notes). Each channel goes
// through a line of echoes that nothing but a new instance or silence clears: stopping the
// graph leaves it as it is, as it does for many real plug-ins.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/DXI_Interfaces.h"
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestServer.h"
#include "testplugins/dxi/DxiTestIds.h"

namespace qf::testplugins {
namespace {

// Frames held per channel: 22050 x 6 = 132300, just enough for the longest echo.
constexpr int kLineFrames = kTestDelayFrames * kTestDelayTaps;

// An echo line per channel that stores the input, not the output. Nothing is fed back, so the tail
// ends after kLineFrames silent frames whatever the level is.
class TDelayLine {
public:
  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) {
    // Other formats pass unchanged and leave the stored lines and positions as they are.
    if (wf.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || wf.nChannels < 1 || wf.nChannels > 2) return;
    auto* f = reinterpret_cast<float*>(data);
    const long n = bytes / 4;
    for (long i = 0; i < n; ++i) {
      // Samples are interleaved, so in stereo i = 5 belongs to channel 1. This relies on each
      // buffer starting with channel 0.
      const int c = int(i % wf.nChannels);
      std::vector<float>& line = line_[c];
      const float x = f[i];
      float y = x;
      float gain = 1.0f;
      for (int k = 1; k <= kTestDelayTaps; ++k) {
        gain *= Level;
        // Adding kLineFrames keeps the dividend from going negative: at position 0, k = 1 reads
        // slot 110250. For k = 6 the slot is the current position itself, which still holds the
        // oldest input, so the new sample may be stored only after this loop. At level 0.5 the
        // third echo has gain 0.125.
        y += gain * line[size_t((pos_[c] + kLineFrames - k * kTestDelayFrames) % kLineFrames)];
      }
      line[size_t(pos_[c])] = x;
      pos_[c] = (pos_[c] + 1) % kLineFrames;
      f[i] = y;
    }
  }

  // Applied when echoes are read, so a change also affects input already in the line.
  float Level = 0.5f;

private:
  // Full size and zeroed from the start, so a new instance begins silent and Process allocates
  // nothing.
  std::vector<float> line_[2] = {std::vector<float>(kLineFrames, 0.0f),
                                 std::vector<float>(kLineFrames, 0.0f)};
  int pos_[2] = {0, 0};
};

class TDelayFilter : public TTestFilter, public IQfTestDelay {
public:
  TDelayFilter() : TTestFilter(CLSID_QfTestDelay, true) {}

  QF_COM_IUNKNOWN

  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) override {
    delay_.Process(data, bytes, wf);
  }
  STDMETHODIMP SetLevel(float level) override {
    // A NaN or infinite level would turn the output into NaN even over a silent line, as infinity
    // times zero is NaN.
    if (!std::isfinite(level)) return E_INVALIDARG;
    delay_.Level = level;
    return S_OK;
  }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IQfTestDelay) return Iface<IQfTestDelay>(this);
    return TTestFilter::GetInterface(iid);
  }

private:
  TDelayLine delay_;
};

class TDelaySynth : public TTestFilter, public IMfxSoftSynth, public IPersistStream {
public:
  TDelaySynth() : TTestFilter(CLSID_QfTestSynthDelay, true) {}

  QF_COM_IUNKNOWN

  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) override {
    delay_.Process(data, bytes, wf);
  }

  // Keeps no reference to the site, so Disconnect has nothing to release.
  STDMETHODIMP Connect(IUnknown* hostSite) override { return hostSite ? S_OK : E_POINTER; }
  STDMETHODIMP Disconnect() override { return S_OK; }
  STDMETHODIMP OnStart(LONG) override { return S_OK; }
  STDMETHODIMP Method4(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OnStop(LONG) override { return S_OK; }
  STDMETHODIMP Method6(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OnInput(LONG_PTR, IMfxDataQueue*) override { return S_OK; }

  STDMETHODIMP GetClassID(CLSID* clsid) override { return TBaseFilter::GetClassID(clsid); }
  STDMETHODIMP IsDirty() override { return S_OK; }
  STDMETHODIMP Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    // Read into a local first, so a failed, short or non-finite state leaves the current level
    // alone.
    float level = 0;
    ULONG got = 0;
    const HRESULT hr = stream->Read(&level, 4, &got);
    if (FAILED(hr)) return hr;
    // Read can report success with fewer bytes at the end of the stream, so the count is checked
    // as well.
    if (got != 4 || !std::isfinite(level)) return E_FAIL;
    delay_.Level = level;
    return S_OK;
  }
  STDMETHODIMP Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    ULONG written = 0;
    const HRESULT hr = stream->Write(&delay_.Level, 4, &written);
    // A write that succeeds but stores fewer than four bytes is reported as a full medium.
    return FAILED(hr) ? hr : written == 4 ? S_OK : STG_E_MEDIUMFULL;
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    size->QuadPart = 4;
    return S_OK;
  }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IMfxSoftSynth) return Iface<IMfxSoftSynth>(this);
    if (iid == IID_IPersistStream) return Iface<IPersistStream>(this);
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
