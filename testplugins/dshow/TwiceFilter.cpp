// "QF Test Twice": passes every sample on twice, unchanged; a plug-in that delivers more
// than it was given.
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

class TTwiceFilter : public TTestFilter {
public:
  TTwiceFilter() : TTestFilter(CLSID_QfTestTwice, true) {}
  void Process(BYTE*, long, const WAVEFORMATEX&) override {}
  int Deliveries() override { return 2; }
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestTwice, "QF Test Twice", &CreateComObject<TTwiceFilter>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 1};

}  // namespace qf::testplugins
