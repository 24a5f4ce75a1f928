#include "base/FaultFrame.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf {

#if defined(_WIN32)

namespace {

// One frame. On win32 its first two words are the SEH registration record.
struct TFrameRecord {
#if defined(__i386__)
  void* next;     // EXCEPTION_REGISTRATION_RECORD::Next
  void* handler;  // EXCEPTION_REGISTRATION_RECORD::Handler
#endif
  void* savedList;  // head of the thread's chain outside the frame
  TFaultHandler faultHandler;
  void* handlerContext;
  void* jump[5];  // __builtin_setjmp buffer
};

#if defined(__i386__)
void* ReadSehHead() {
  void* head;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head) : : "memory");
  return head;
}

void WriteSehHead(void* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }
#else
// Wine keeps frames of its own in the TEB's list on x86_64 too.
void* ReadSehHead() {
  void* head;
  __asm__ __volatile__("movq %%gs:0, %0" : "=r"(head) : : "memory");
  return head;
}

void WriteSehHead(void* head) { __asm__ __volatile__("movq %0, %%gs:0" : : "r"(head) : "memory"); }
#endif

bool IsUnwinding(const EXCEPTION_RECORD* er) {
  return (er->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0;
}

[[noreturn]] void Abandon(TFrameRecord* rec) {
  // Drops the frames of the fault and of the dispatcher from the chain, with ours.
  WriteSehHead(rec->savedList);
  __builtin_longjmp(rec->jump, 1);
}

EXCEPTION_DISPOSITION Dispatch(EXCEPTION_RECORD* er, TFrameRecord* rec) {
  if (IsUnwinding(er)) return ExceptionContinueSearch;
  TFaultInfo info;
  info.code = er->ExceptionCode;
  info.flags = er->ExceptionFlags;
  info.address = reinterpret_cast<uintptr_t>(er->ExceptionAddress);
  if (rec->faultHandler(info, rec->handlerContext) == TFaultAction::AbandonCall) Abandon(rec);
  return ExceptionContinueSearch;
}

}  // namespace

#if defined(__i386__)

extern "C" EXCEPTION_DISPOSITION __cdecl QfFaultFrameHandler(EXCEPTION_RECORD* er, void* frame,
                                                             CONTEXT*, void*) {
  return Dispatch(er, static_cast<TFrameRecord*>(frame));
}

namespace {

// Our C++ exceptions unwind by tables that know nothing of the SEH chain: take the frame off
// before one leaves.
__attribute__((noinline)) void InvokeInFrame(void (*fn)(void*), void* context, TFrameRecord* rec) {
  try {
    fn(context);
  } catch (...) {
    WriteSehHead(rec->savedList);
    throw;
  }
}

}  // namespace

#else  // x86_64

// The trampoline keeps the frame record's address just below its frame pointer, which is the
// establisher frame the dispatcher hands over.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION QfFaultFrameHandler(EXCEPTION_RECORD* er,
                                                                           void* frame, CONTEXT*,
                                                                           void*) {
  TFrameRecord* rec = *reinterpret_cast<TFrameRecord**>(static_cast<char*>(frame) - 8);
  return Dispatch(er, rec);
}

// Calls fn(context) in a frame whose handler is QfFaultFrameHandler. The frame lives in the
// unwind tables, so any unwinding removes it.
extern "C" void QfFaultFrameTrampoline(void (*fn)(void*), void* context, TFrameRecord* rec);
__asm__(
    "  .text\n"
    "  .globl QfFaultFrameTrampoline\n"
    "  .def QfFaultFrameTrampoline; .scl 2; .type 32; .endef\n"
    "  .seh_proc QfFaultFrameTrampoline\n"
    "QfFaultFrameTrampoline:\n"
    "  .seh_handler QfFaultFrameHandler, @except\n"
    "  pushq %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  movq %rsp, %rbp\n"
    "  .seh_setframe %rbp, 0\n"
    "  subq $48, %rsp\n"
    "  .seh_stackalloc 48\n"
    "  .seh_endprologue\n"
    "  movq %r8, -8(%rbp)\n"
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  call *%rax\n"
    "  nop\n"
    "  movq %rbp, %rsp\n"
    "  popq %rbp\n"
    "  ret\n"
    "  .seh_endproc\n");

#endif

bool CallWithFaultHandler(void (*fn)(void*), void* context, TFaultHandler handler,
                          void* handlerContext) {
  TFrameRecord rec{};
  TFrameRecord* volatile armed = &rec;
  rec.savedList = ReadSehHead();
  rec.faultHandler = handler;
  rec.handlerContext = handlerContext;
#if defined(__i386__)
  rec.next = rec.savedList;
  rec.handler = reinterpret_cast<void*>(&QfFaultFrameHandler);
#endif
  if (__builtin_setjmp(rec.jump) == 0) {
#if defined(__i386__)
    WriteSehHead(&rec);
#endif
    // Keep the compiler from moving the arming past the call.
    __asm__ __volatile__("" : : "r"(armed) : "memory");
#if defined(__i386__)
    InvokeInFrame(fn, context, &rec);
    WriteSehHead(rec.savedList);
#else
    QfFaultFrameTrampoline(fn, context, &rec);
#endif
    __asm__ __volatile__("" : : : "memory");
    return true;
  }
  // Back from the handler, which took the frame off the chain.
  return false;
}

void* FaultChainHead() { return ReadSehHead(); }

#else  // POSIX

bool CallWithFaultHandler(void (*fn)(void*), void* context, TFaultHandler, void*) {
  fn(context);
  return true;
}

void* FaultChainHead() { return nullptr; }

#endif

}  // namespace qf
