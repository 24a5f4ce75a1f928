// Inside effGetVendorString it throws and catches a C++ exception of its own, raises
// 0xE06D7363 and handles it in its own frame handler (Windows), and calls OutputDebugString;
// then it answers normally: "Handled <n>", n being the handlers of its own that ran.
#include <cstdio>
#include <stdexcept>

#include "testplugins/vst/TestPlugin.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf::testvst {
namespace {

int gHandled = 0;

#ifdef _WIN32
// The x64 build names this handler only inside assembly text, which the compiler does not see as a
// use; the attribute keeps the function from being discarded.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION
#if defined(__i386__)
    __cdecl
#endif
    QfSelfCatchHandler(EXCEPTION_RECORD* er, void*, CONTEXT*, void*) {
  // Unwind passes are not new exceptions and must not be counted, and a noncontinuable one cannot
  // be resumed.
  if (er->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND | EXCEPTION_NONCONTINUABLE))
    return ExceptionContinueSearch;
  if (er->ExceptionCode != 0xE06D7363) return ExceptionContinueSearch;
  ++gHandled;
  // Resuming makes RaiseException return to RaiseOwn, so no frame is unwound and the callers
  // finish normally.
  return ExceptionContinueExecution;
}

void RaiseOwn(void*) {
  ULONG_PTR args[3] = {0x19930520, 0, 0};
  RaiseException(0xE06D7363, 0, 3, args);
}

#if defined(__i386__)
void CallWithOwnHandler(void (*fn)(void*)) {
  // Windows expects this layout, link first and handler second, for entries of the 32-bit handler
  // chain headed at fs:0. The record lives on this stack frame, so it must be unlinked before the
  // function returns.
  struct {
    void* next;
    void* handler;
  } reg;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(reg.next) : : "memory");
  reg.handler = reinterpret_cast<void*>(&QfSelfCatchHandler);
  void* head = &reg;
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
  fn(nullptr);
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(reg.next) : "memory");
}
#else
extern "C" void QfSelfCatchFrame(void (*fn)(void*));
// On x64 handlers are found through unwind tables instead of a chain, so the frame is declared in
// assembly with its handler attached. The function to call arrives in rcx. Pushing rbp realigns
// the stack to 16 bytes, and the 32 bytes below it are the shadow space the calling convention
// owes the callee.
__asm__(
    "  .text\n"
    "  .globl QfSelfCatchFrame\n"
    "  .def QfSelfCatchFrame; .scl 2; .type 32; .endef\n"
    "  .seh_proc QfSelfCatchFrame\n"
    "QfSelfCatchFrame:\n"
    "  .seh_handler QfSelfCatchHandler, @except\n"
    "  pushq %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  movq %rsp, %rbp\n"
    "  .seh_setframe %rbp, 0\n"
    "  subq $32, %rsp\n"
    "  .seh_stackalloc 32\n"
    "  .seh_endprologue\n"
    "  call *%rcx\n"
    "  nop\n"
    "  movq %rbp, %rsp\n"
    "  popq %rbp\n"
    "  ret\n"
    "  .seh_endproc\n");
void CallWithOwnHandler(void (*fn)(void*)) { QfSelfCatchFrame(fn); }
#endif
#endif

class TSelfCatch : public TTestEffect {
 public:
  explicit TSelfCatch(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'S', 'c'), 1, 1, 0, 2, 2, effFlagsCanReplacing, 0, 1,
                           "SelfCatch"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    if (opcode != effGetVendorString) return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
    // Starting from 0 keeps answers independent of earlier requests: the catch adds one and, on
    // Windows, the frame handler another, giving "Handled 2" there when both run and "Handled 1"
    // elsewhere.
    gHandled = 0;
    try {
      throw std::runtime_error("own");
    } catch (const std::exception&) {
      ++gHandled;
    }
#ifdef _WIN32
    CallWithOwnHandler(&RaiseOwn);
    OutputDebugStringA("Quillfold self-catching test plug-in\n");
#endif
    char text[32];
    std::snprintf(text, sizeof text, "Handled %d", gHandled);
    CopyText(ptr, text);
    return 1;
  }
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TSelfCatch(host))
