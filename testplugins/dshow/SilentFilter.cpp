// "QF Test Silent": takes every sample and delivers nothing downstream.
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

class TSilentFilter : public TTestFilter {
public:
  TSilentFilter() : TTestFilter(CLSID_QfTestSilent, true) {}
  void Process(BYTE*, long, const WAVEFORMATEX&) override {}
  int Deliveries() override { return 0; }
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestSilent, "QF Test Silent", &CreateComObject<TSilentFilter>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 1};

}  // namespace qf::testplugins
