// "QF Test No Start": passes audio through, but reports a failure when it is paused (as it
// first is when its graph runs), so its graph never starts.
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

class TNoStartFilter : public TTestFilter {
public:
  TNoStartFilter() : TTestFilter(CLSID_QfTestNoStart, true) {}
  void Process(BYTE*, long, const WAVEFORMATEX&) override {}
  STDMETHODIMP Pause() override {
    TTestFilter::Pause();
    return E_FAIL;
  }
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestNoStart, "QF Test No Start", &CreateComObject<TNoStartFilter>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 1};

}  // namespace qf::testplugins
