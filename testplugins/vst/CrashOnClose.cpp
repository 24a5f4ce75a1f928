// Passes audio through, then crashes while it is closed: a worker thread of its own faults, out
// of reach of any guard around the host's call, as a plug-in's background thread may.
#include <windows.h>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

DWORD WINAPI FaultingWorker(void*) {
  volatile int* volatile p = nullptr;
  *p = 1;
  return 0;
}

class TCrashOnClose : public TTestEffect {
 public:
  explicit TCrashOnClose(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'C', 'c'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "CrashOnClose"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode == effClose) {
      HANDLE worker = CreateThread(nullptr, 0, FaultingWorker, nullptr, 0, nullptr);
      if (worker) {
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
      }
    }
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TCrashOnClose(host))
