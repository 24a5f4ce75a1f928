// Fails inside its entry point, before any effect exists: an access violation, or with
// QF_TESTVST_ENTRY_THROWS a C++ exception that escapes as an MSVC-built plug-in's would.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

TTestEffect* FailToMake(audioMasterCallback) {
#ifdef QF_TESTVST_ENTRY_THROWS
  RaiseEscapingCppException();
#else
  volatile int* volatile p = nullptr;
  *p = 1;
  return nullptr;
#endif
}

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(qf::testvst::FailToMake(host))
