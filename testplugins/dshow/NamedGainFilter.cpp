// "QF Test Named Gain": in-place gain whose persisted state carries a name of any length.
#include <cmath>
#include <cstring>
#include <string>

#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

// Stream layout: the tag "QFNG", the name's length as a little-endian int32, the name's bytes,
// then the gain as a little-endian double.
constexpr char kStateTag[4] = {'Q', 'F', 'N', 'G'};
constexpr uint32_t kMaxName = 1 << 20;  // past the helper section's data area

class TNamedGainFilter : public TTestFilter, public IPersistStream, public IQfTestGain, public IQfTestName {
public:
  TNamedGainFilter() : TTestFilter(CLSID_QfTestNamedGain, true) {}

  QF_COM_IUNKNOWN

  void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) override {
    // One read per buffer keeps the gain constant within a block.
    const double g = gain_;
    if (wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
      auto* f = reinterpret_cast<float*>(data);
      for (long i = 0, n = bytes / 4; i < n; ++i) f[i] = static_cast<float>(f[i] * g);
    } else {
      auto* s = reinterpret_cast<short*>(data);
      for (long i = 0, n = bytes / 2; i < n; ++i) {
        // Rounded, then limited to the short range: -30000 at gain 1.5 gives -45000 and is stored
        // as -32768.
        double v = std::nearbyint(s[i] * g);
        s[i] = static_cast<short>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
      }
    }
  }

  // IPersist / IPersistStream
  STDMETHODIMP GetClassID(CLSID* clsid) override { return TBaseFilter::GetClassID(clsid); }
  // Always reports unsaved changes, so a host that asks before saving will save every time.
  STDMETHODIMP IsDirty() override { return S_OK; }
  // Reads header, name and gain in that order, checking the byte count of each read because a
  // short read can still succeed. A stream that ends after the name returns E_FAIL with the new
  // name in place and the old gain kept.
  STDMETHODIMP Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    BYTE head[8];
    ULONG got = 0;
    if (FAILED(stream->Read(head, sizeof head, &got)) || got != sizeof head ||
        memcmp(head, kStateTag, 4) != 0)
      return E_FAIL;
    uint32_t length;
    memcpy(&length, head + 4, 4);
    // The length is taken as unsigned, so a negative one is refused too: -1 reads as 4294967295.
    if (length > kMaxName) return E_FAIL;
    std::string name(length, '\0');
    // An empty name is valid and skips the read.
    if (length > 0 && (FAILED(stream->Read(name.data(), length, &got)) || got != length))
      return E_FAIL;
    // Taken before the rest is read, as plug-ins that load field by field do.
    name_ = name;
    double g;
    if (FAILED(stream->Read(&g, sizeof g, &got)) || got != sizeof g || !std::isfinite(g))
      return E_FAIL;
    gain_ = g;
    return S_OK;
  }
  // Collects the whole state first and writes it in one call, so one comparison of the count
  // detects a short write. With the name "unnamed" that is 4 + 4 + 7 + 8 = 23 bytes.
  STDMETHODIMP Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    std::string bytes(kStateTag, 4);
    const auto length = static_cast<uint32_t>(name_.size());
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes += name_;
    const double g = gain_;
    bytes.append(reinterpret_cast<const char*>(&g), 8);
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    // The 16 fixed bytes are tag, length and gain; the name's size varies, so the answer changes
    // after SetName or Load.
    size->QuadPart = 16 + name_.size();
    return S_OK;
  }

  // IQfTestGain
  STDMETHODIMP GetGain(double* gain) override {
    if (!gain) return E_POINTER;
    *gain = gain_;
    return S_OK;
  }
  STDMETHODIMP SetGain(double gain) override {
    // Load refuses the same values, so whatever is set here can be restored.
    if (!std::isfinite(gain)) return E_INVALIDARG;
    gain_ = gain;
    return S_OK;
  }

  // IQfTestName
  STDMETHODIMP GetName(char* name, LONG length) override {
    if (!name || length <= 0) return E_POINTER;
    // A name longer than the buffer is cut to length - 1 characters and ended with a zero.
    lstrcpynA(name, name_.c_str(), length);
    return S_OK;
  }
  STDMETHODIMP SetName(const char* name) override {
    // A name of exactly 4096 bytes is still accepted, and a refused one leaves the old name in
    // place.
    if (!name || strlen(name) > kMaxName) return E_INVALIDARG;
    name_ = name;
    return S_OK;
  }

protected:
  void* GetInterface(REFIID iid) override {
    if (iid == IID_IPersistStream) return Iface<IPersistStream>(this);
    if (iid == IID_IQfTestGain) return Iface<IQfTestGain>(this);
    if (iid == IID_IQfTestName) return Iface<IQfTestName>(this);
    return TTestFilter::GetInterface(iid);
  }

private:
  // Saved as it stands until SetName or Load replaces it.
  std::string name_ = "unnamed";
  volatile double gain_ = 1.0;
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestNamedGain, "QF Test Named Gain", &CreateComObject<TNamedGainFilter>, true},
};

}  // namespace

// The count must match kClasses.
const TTestServer gTestServer = {kClasses, 1};

}  // namespace qf::testplugins
