// Fails inside its entry point, before any effect exists: an access violation, with
// QF_TESTVST_ENTRY_THROWS a C++ exception that escapes as an MSVC-built plug-in's would, or
// with QF_TESTVST_ENTRY_HANGS an entry point that never returns.
#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

TTestEffect* FailToMake(audioMasterCallback) {
#if defined(QF_TESTVST_ENTRY_THROWS)
  RaiseEscapingCppException();
#elif defined(QF_TESTVST_ENTRY_HANGS)
  volatile bool forever = true;
  while (forever) {
  }
  return nullptr;
#else
  volatile int* volatile p = nullptr;
  *p = 1;
  return nullptr;
#endif
}

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(qf::testvst::FailToMake(host))
