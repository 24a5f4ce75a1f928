// "QF Test Crash": an audio effect that faults inside Receive, as a broken plug-in would;
// "QF Test Hang": one that never returns from it.
#include <windows.h>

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

class THangFilter : public TTestFilter {
public:
  THangFilter() : TTestFilter(CLSID_QfTestHang, true) {}
  void Process(BYTE*, long, const WAVEFORMATEX&) override {
    for (;;) Sleep(50);
  }
};

const TTestClass kClasses[] = {
    {&CLSID_QfTestCrash, "QF Test Crash", &CreateComObject<TCrashFilter>, true},
    {&CLSID_QfTestHang, "QF Test Hang", &CreateComObject<THangFilter>, true},
};

}  // namespace

const TTestServer gTestServer = {kClasses, 2};

}  // namespace qf::testplugins
