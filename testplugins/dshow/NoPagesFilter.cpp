// "QF Test No Pages": passes audio through and answers no ISpecifyPropertyPages.
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dshow/TestServer.h"

namespace qf::testplugins {
namespace {

class TNoPagesFilter : public TTestFilter {
public:
  TNoPagesFilter() : TTestFilter(CLSID_QfTestNoPages, false) {}
  void Process(BYTE*, long, const WAVEFORMATEX&) override {}
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestNoPages, "QF Test No Pages", &CreateComObject<TNoPagesFilter>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 1};

}  // namespace qf::testplugins
