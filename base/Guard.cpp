/*
 * Runs a call into foreign code so that whatever escapes it comes back as false with a
 * description. On Windows a handler frame abandons the call, then the thread's call watch is
 * unwound and the crash noted against the current owner. On POSIX a catch-all does the work, with
 * neither of those steps.
 */
#include "base/Guard.h"

#include <cstdio>

#include "base/CallWatch.h"
#include "base/FaultFrame.h"
#include "base/HelperSettings.h"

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
  // This code comes with address 0, so the name stands alone; 0xC0000094 raised at 0x401000 gives
  // "integer divide by zero (0xC0000094) at 0x401000".
  if (code == kEscapedCppExceptionCode)
    std::snprintf(text, sizeof text, "%s", name);
  else
    std::snprintf(text, sizeof text, "%s (0x%08X) at 0x%llX", name, static_cast<unsigned>(code),
                  static_cast<unsigned long long>(address));
  std::string result = text;
  if (!what.empty()) result += ": " + what;
  return result;
}

namespace {

thread_local const std::string* guardOwner = nullptr;

}  // namespace

// Owners nest like a stack, so they must end in reverse order on their own thread; the string must
// outlive the owner, as only its pointer is kept.
TGuardOwner::TGuardOwner(const std::string* name) : previous_(guardOwner) { guardOwner = name; }
TGuardOwner::~TGuardOwner() { guardOwner = previous_; }

#if defined(_WIN32)

namespace {

// Whatever escapes the foreign code ends the call; the fault is kept for the message.
TFaultAction AbandonOnAnyFault(const TFaultInfo& info, void* caught) {
  *static_cast<TFaultInfo*>(caught) = info;
  return TFaultAction::AbandonCall;
}

}  // namespace

bool GuardedInvoke(void (*fn)(void*), void* context, TGuardFault* fault) {
  TFaultInfo caught;
  // The guard may itself run inside a watched call: with depth 1 here and 3 at the fault, only the
  // two inner calls are ended.
  const int watchDepth = TCallWatch::Run().Depth();
  if (CallWithFaultHandler(fn, context, AbandonOnAnyFault, &caught)) return true;
  // The jump back skipped the ends of the watched calls inside.
  TCallWatch::Run().UnwindTo(watchDepth);
  if (guardOwner) NoteCrashedPlugin(*guardOwner);
  if (fault) {
    fault->code = caught.code;
    fault->address = caught.address;
    fault->what.clear();
  }
  return false;
}

#else  // POSIX

// GuardedCall's thunk catches what its f throws, so this catch serves functions passed in
// directly.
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
