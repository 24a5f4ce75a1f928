#include "base/Guard.h"

#include "base/CallWatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf {
namespace {

TEST(Guard, NormalReturnAndOwnCppExceptions) {
  int calls = 0;
  EXPECT_TRUE(GuardedCall([&] { ++calls; }));
  TGuardFault fault;
  // The count goes up before the throw, so a total of 2 proves that both functions ran.
  EXPECT_FALSE(GuardedCall([&] { ++calls; throw std::runtime_error("boom"); }, &fault));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fault.code, kEscapedCppExceptionCode);
  EXPECT_EQ(fault.what, "boom");
}

#ifdef _WIN32

// Each fault is caught, and repeatedly: the thread's handler chain survives the jump back.
TEST(Guard, CatchesStructuredFaultsAgainAndAgain) {
  struct {
    const char* name;
    uint32_t code;
    void (*fault)();
  } cases[] = {
      {"access violation", 0xC0000005u, [] { { volatile int* volatile p = nullptr; *p = 1; } }},
      {"divide by zero", 0xC0000094u,
       [] {
         // Being volatile, the operands must be read at run time, so the compiler cannot work out
         // the division beforehand.
         volatile int zero = 0, num = 7;
         volatile int r = num / zero;
         (void)r;
       }},
      {"illegal instruction", 0xC000001Du, [] { __asm__ __volatile__("ud2"); }},
      {"escaping MSVC exception", kMsvcCppExceptionCode,
       [] { RaiseException(kMsvcCppExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr); }},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      TGuardFault fault;
      EXPECT_FALSE(GuardedCall(c.fault, &fault)) << c.name;
      EXPECT_EQ(fault.code, c.code) << c.name;
    }
  }
}

TEST(Guard, LeavesHandledExceptionsAlone) {
  bool done = false;
  EXPECT_TRUE(GuardedCall([&] {
    // Windows may raise an exception inside this call and handle it there; a guard that took it
    // would cut the function short and done would stay false.
    OutputDebugStringA("guard test\n");
    done = true;
  }));
  EXPECT_TRUE(done);
}

TEST(Guard, InnerGuardCatchesAndOuterGoesOn) {
  // Both start as the opposite of what is expected, so a step that never ran fails the test.
  bool inner = true, after = false;
  TGuardFault fault;
  EXPECT_TRUE(GuardedCall([&] {
    inner = GuardedCall([] { { volatile int* volatile p = nullptr; *p = 2; } }, &fault);
    after = true;
  }));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(after);
  EXPECT_EQ(fault.code, 0xC0000005u);
  EXPECT_NE(fault.Describe().find("access violation"), std::string::npos);
}

// A fault jumps back past the ends of the watched calls inside the guard: the run's watch must
// not go on counting them as in progress, or the watchdog would end a run that is fine.
TEST(Guard, AFaultInsideWatchedCallsEndsThemForTheRunsWatch) {
  TCallWatch& watch = TCallWatch::Run();
  watch.Reset();
  const std::string outer = "outer.dll", inner = "inner.dll";
  watch.Enter(&outer, TCallWatch::TKind::Dispatch);
  EXPECT_FALSE(GuardedCall([&] {
    TWatchedCall call(&inner);
    volatile int* volatile p = nullptr;
    *p = 3;
  }));
  EXPECT_EQ(watch.InCall(), &outer) << "the call around the guard goes on";
  watch.Leave();
  EXPECT_EQ(watch.InCall(), nullptr);
  EXPECT_FALSE(GuardedCall([&] {
    TWatchedCall call(&inner);
    volatile int* volatile p = nullptr;
    *p = 4;
  }));
  EXPECT_EQ(watch.InCall(), nullptr);
}

// After the inner guard caught its fault, the outer one catches the next, and so on again.
TEST(Guard, OuterGuardCatchesAFaultAfterTheInnerOneCaughtItsOwn) {
  for (int round = 0; round < 3; ++round) {
    TGuardFault inner, outer;
    bool innerClean = true;
    const bool outerClean = GuardedCall(
        [&] {
          // The two faults have different codes, so a record written to the wrong guard would
          // show.
          innerClean = GuardedCall([] { RaiseException(0xE0000002u, 0, 0, nullptr); }, &inner);
          volatile int* volatile p = nullptr;
          *p = 3;
        },
        &outer);
    EXPECT_FALSE(innerClean);
    EXPECT_FALSE(outerClean);
    EXPECT_EQ(inner.code, 0xE0000002u);
    EXPECT_EQ(outer.code, 0xC0000005u);
  }
}

#endif

}  // namespace
}  // namespace qf
