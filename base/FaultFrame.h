#pragma once
// A call with an exception handler of its own: the one place that sets up and removes a
// structured-exception frame (an SEH registration on win32, an unwind-table handler on win64).
//
// The frame is gone however the call ends: a return, a C++ exception passing through it, or
// the handler abandoning the call. So the thread's handler chain never points into a dead
// stack frame afterwards.
//
// On POSIX the call is plain and the handler is never asked.

#include <cstdint>

namespace qf {

struct TFaultInfo {
  uint32_t code = 0;      // exception code, e.g. 0xC0000005
  uint32_t flags = 0;     // EXCEPTION_NONCONTINUABLE and friends
  uintptr_t address = 0;  // where it was raised
};

enum class TFaultAction {
  ContinueSearch,  // not ours: the next handler out is asked
  AbandonCall,     // unwind to the frame: the call returns false
};

// Asked in the search phase for each exception that reaches the frame, never while unwinding.
// It may also end the process itself.
using TFaultHandler = TFaultAction (*)(const TFaultInfo& fault, void* handlerContext);

// Runs fn(context) with handler on a frame around it. True when fn returned; false when the
// handler abandoned the call. C++ exceptions of our own pass through to the caller.
bool CallWithFaultHandler(void (*fn)(void*), void* context, TFaultHandler handler,
                          void* handlerContext);

// The head of the thread's structured-exception chain (NT_TIB ExceptionList); null on POSIX.
void* FaultChainHead();

}  // namespace qf
