// "QF Test Crash Save": passes audio through, and faults when the host saves its settings
// (IPersistStream::Save), a call outside Process.
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestServer.h"
#include "testplugins/dxi/DxiTestIds.h"

namespace qf::testplugins {
namespace {

class TCrashSaveFilter : public TTestFilter, public IPersistStream {
public:
  TCrashSaveFilter() : TTestFilter(CLSID_QfTestCrashSave, true) {}

  QF_COM_IUNKNOWN

  void Process(BYTE*, long, const WAVEFORMATEX&) override {}

  // Both TBaseFilter and IPersistStream have a GetClassID; this one override answers for both.
  STDMETHODIMP GetClassID(CLSID* clsid) override { return TBaseFilter::GetClassID(clsid); }
  // S_OK means changed, so a host that asks first still goes on to Save.
  STDMETHODIMP IsDirty() override { return S_OK; }
  STDMETHODIMP Load(IStream*) override { return S_OK; }
  STDMETHODIMP Save(IStream*, BOOL) override {
    // Volatile keeps the compiler from dropping the store, so the fault does happen at run time,
    // before anything is written to the stream.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return S_OK;
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    size->QuadPart = 4;
    return S_OK;
  }

protected:
  void* GetInterface(REFIID iid) override {
    // Other interfaces fall through to the base, which keeps the filter's own ones reachable.
    if (iid == IID_IPersistStream) return Iface<IPersistStream>(this);
    return TTestFilter::GetInterface(iid);
  }
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestCrashSave, "QF Test Crash Save", &CreateComObject<TCrashSaveFilter>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 1};

}  // namespace qf::testplugins
