#pragma once
// The one guard around calls into foreign code (plug-ins, their COM objects).
//
// It catches only what escapes the foreign code: structured exceptions (access violation,
// divide by zero, illegal instruction, ...) and C++ exceptions that leave a plug-in
// (MSVC raises them as 0xE06D7363). Whatever the plug-in raises and handles itself
// (its own throw and catch, OutputDebugString) never reaches the guard, because the guard is
// a frame on the stack (an SEH registration on win32, an unwind-table handler on win64) and
// the plug-in's own handlers sit nearer to the fault.
//
// On POSIX the call is plain; only C++ exceptions are caught.

#include <cstdint>
#include <exception>
#include <type_traits>
#include <string>
#include <utility>

namespace qf {

// The code of a C++ exception thrown by MSVC-built code.
constexpr uint32_t kMsvcCppExceptionCode = 0xE06D7363u;
// A C++ exception that reached the guard through the language's own unwinding.
constexpr uint32_t kEscapedCppExceptionCode = 0xE0514643u;

// What the guard caught, for a message.
struct TGuardFault {
  uint32_t code = 0;          // exception code, e.g. 0xC0000005 for an access violation
  uintptr_t address = 0;      // where it was raised
  std::string what;           // text of an escaping C++ exception of our own, if any

  std::string Describe() const;  // "access violation (0xC0000005) at 0x..."
};

// While it lives, a fault that a guard of this thread catches is noted against the plug-in
// named (NoteCrashedPlugin), for the helper offer at the next start.
class TGuardOwner {
 public:
  explicit TGuardOwner(const std::string* name);
  ~TGuardOwner();
  TGuardOwner(const TGuardOwner&) = delete;
  TGuardOwner& operator=(const TGuardOwner&) = delete;

 private:
  const std::string* previous_;
};

// Runs fn(context) under the guard. True when it returned normally; false when something
// escaped it, with the details in *fault when given. The floating-point state is left as the
// fault left it: callers reset it (ResetFpu) as the calling rules say.
bool GuardedInvoke(void (*fn)(void*), void* context, TGuardFault* fault = nullptr);

// Runs f() under the guard; C++ exceptions thrown by f on our side of the call are caught too.
template <class F>
bool GuardedCall(F&& f, TGuardFault* fault = nullptr) {
  struct TCall {
    std::remove_reference_t<F>* f;
    std::exception_ptr escaped;
  } call{&f, nullptr};
  auto thunk = [](void* p) {
    auto* c = static_cast<TCall*>(p);
    try {
      (*c->f)();
    } catch (...) {
      c->escaped = std::current_exception();
    }
  };
  if (!GuardedInvoke(thunk, &call, fault)) return false;
  if (call.escaped) {
    if (fault) {
      fault->code = kEscapedCppExceptionCode;
      fault->address = 0;
      try {
        std::rethrow_exception(call.escaped);
      } catch (const std::exception& e) {
        fault->what = e.what();
      } catch (...) {
        fault->what = "unknown exception";
      }
    }
    return false;
  }
  return true;
}

}  // namespace qf
