#include "base/Guard.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf {

std::string TGuardFault::Describe() const {
  const char* name = nullptr;
  switch (code) {
    case 0xC0000005u: name = "access violation"; break;
    case 0xC0000094u: name = "integer divide by zero"; break;
    case 0xC000001Du: name = "illegal instruction"; break;
    case 0xC00000FDu: name = "stack overflow"; break;
    case 0xC0000096u: name = "privileged instruction"; break;
    case 0xC000008Eu: name = "floating-point divide by zero"; break;
    case 0xC0000090u: name = "floating-point invalid operation"; break;
    case kMsvcCppExceptionCode: name = "C++ exception"; break;
    case kEscapedCppExceptionCode: name = "C++ exception"; break;
    default: name = "exception"; break;
  }
  char text[160];
  if (code == kEscapedCppExceptionCode)
    std::snprintf(text, sizeof text, "%s", name);
  else
    std::snprintf(text, sizeof text, "%s (0x%08X) at 0x%llX", name, static_cast<unsigned>(code),
                  static_cast<unsigned long long>(address));
  std::string result = text;
  if (!what.empty()) result += ": " + what;
  return result;
}

#if defined(_WIN32)

namespace {

// One armed guard. On win32 its first two words are the SEH registration record.
struct TGuardRecord {
#if defined(__i386__)
  void* next;      // EXCEPTION_REGISTRATION_RECORD::Next
  void* handler;   // EXCEPTION_REGISTRATION_RECORD::Handler
  void* savedList; // head of the thread's SEH chain when the guard was armed
#else
  TGuardRecord* outer;
  void* savedList; // Wine keeps frames of its own in the TEB's list on x86_64 too
#endif
  void* jump[5];   // __builtin_setjmp buffer
  uint32_t code;
  uintptr_t address;
};

inline bool IsUnwinding(const EXCEPTION_RECORD* er) {
  return (er->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0;
}

#if defined(__i386__)

void* ReadSehHead() {
  void* head;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head) : : "memory");
  return head;
}

void WriteSehHead(void* head) {
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

extern "C" EXCEPTION_DISPOSITION __cdecl QfGuardHandler(EXCEPTION_RECORD* er, void* frame,
                                                        CONTEXT*, void*) {
  if (IsUnwinding(er)) return ExceptionContinueSearch;
  auto* rec = static_cast<TGuardRecord*>(frame);
  rec->code = er->ExceptionCode;
  rec->address = reinterpret_cast<uintptr_t>(er->ExceptionAddress);
  // Drop the plug-in's frames and the dispatcher's from the chain, or the next exception
  // on this thread walks dead stack.
  WriteSehHead(rec->savedList);
  __builtin_longjmp(rec->jump, 1);
}

#else  // x86_64

thread_local TGuardRecord* tCurrent = nullptr;

// NT_TIB::ExceptionList, the first word of the TEB (gs-based on x86_64).
void* ReadSehHead() {
  void* head;
  __asm__ __volatile__("movq %%gs:0, %0" : "=r"(head) : : "memory");
  return head;
}

void WriteSehHead(void* head) {
  __asm__ __volatile__("movq %0, %%gs:0" : : "r"(head) : "memory");
}

}  // namespace

extern "C" __attribute__((used)) EXCEPTION_DISPOSITION QfGuardHandler(EXCEPTION_RECORD* er, void*,
                                                                      CONTEXT*, void*) {
  if (IsUnwinding(er)) return ExceptionContinueSearch;
  TGuardRecord* rec = tCurrent;
  if (!rec) return ExceptionContinueSearch;
  rec->code = er->ExceptionCode;
  rec->address = reinterpret_cast<uintptr_t>(er->ExceptionAddress);
  // A raised exception can leave the dispatcher's frame in the TEB's list; the jump abandons it.
  WriteSehHead(rec->savedList);
  __builtin_longjmp(rec->jump, 1);
}

// The frame the unwinder finds between us and the foreign code: calls fn(context) with
// QfGuardHandler as its exception handler.
extern "C" void QfGuardTrampoline(void (*fn)(void*), void* context);
__asm__(
    "  .text\n"
    "  .globl QfGuardTrampoline\n"
    "  .def QfGuardTrampoline; .scl 2; .type 32; .endef\n"
    "  .seh_proc QfGuardTrampoline\n"
    "QfGuardTrampoline:\n"
    "  .seh_handler QfGuardHandler, @except\n"
    "  pushq %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  movq %rsp, %rbp\n"
    "  .seh_setframe %rbp, 0\n"
    "  subq $32, %rsp\n"
    "  .seh_stackalloc 32\n"
    "  .seh_endprologue\n"
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  call *%rax\n"
    "  nop\n"
    "  movq %rbp, %rsp\n"
    "  popq %rbp\n"
    "  ret\n"
    "  .seh_endproc\n");

namespace {
#endif

}  // namespace

bool GuardedInvoke(void (*fn)(void*), void* context, TGuardFault* fault) {
  TGuardRecord rec{};
  TGuardRecord* volatile armed = &rec;
#if defined(__i386__)
  rec.savedList = ReadSehHead();
  rec.next = rec.savedList;
  rec.handler = reinterpret_cast<void*>(&QfGuardHandler);
#else
  rec.outer = tCurrent;
  rec.savedList = ReadSehHead();
#endif
  if (__builtin_setjmp(rec.jump) == 0) {
#if defined(__i386__)
    WriteSehHead(&rec);
#else
    tCurrent = &rec;
#endif
    // Keep the compiler from moving the arming past the call.
    __asm__ __volatile__("" : : "r"(armed) : "memory");
#if defined(__i386__)
    fn(context);
#else
    QfGuardTrampoline(fn, context);
#endif
    __asm__ __volatile__("" : : : "memory");
#if defined(__i386__)
    WriteSehHead(rec.savedList);
#else
    tCurrent = rec.outer;
#endif
    return true;
  }
  // Back from the handler: the fault's frames are gone.
  TGuardRecord* r = armed;
#if !defined(__i386__)
  tCurrent = r->outer;
#endif
  if (fault) {
    fault->code = r->code;
    fault->address = r->address;
    fault->what.clear();
  }
  return false;
}

#else  // POSIX

bool GuardedInvoke(void (*fn)(void*), void* context, TGuardFault* fault) {
  try {
    fn(context);
    return true;
  } catch (...) {
    if (fault) {
      fault->code = kEscapedCppExceptionCode;
      fault->address = 0;
      fault->what.clear();
    }
    return false;
  }
}

#endif

}  // namespace qf
