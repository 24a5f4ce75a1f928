// "QF Test Crash": an audio effect that faults inside Receive, as a broken plug-in would.
#include "testplugins/dshow/TestFilter.h"
#include "testplugins/dshow/TestServer.h"
#include "testplugins/dxi/DxiTestIds.h"

namespace qf::testplugins {
namespace {

class TCrashFilter : public TTestFilter {
public:
  TCrashFilter() : TTestFilter(CLSID_QfTestCrash, true) {}
  void Process(BYTE*, long, const WAVEFORMATEX&) override {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestCrash, "QF Test Crash", &CreateComObject<TCrashFilter>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 1};

}  // namespace qf::testplugins
