/*
 * Runs functions under CallWithFaultHandler and checks the three ways out: a plain return gives
 * true, a C++ exception travels on to the caller, and a handler that answers AbandonCall makes the
 * call give false. On Windows, RaiseProbe raises a code of the tests' own and CountProbes counts
 * it in a TCounter, which shows which frames were asked. FaultChainHead is compared around a call
 * to show that the frame is gone from the thread's chain.
 */
#include "base/FaultFrame.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/Guard.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf {
namespace {

TEST(FaultFrame, PlainCallReturnsTrueAndLetsOurExceptionsThrough) {
  int calls = 0;
  EXPECT_TRUE(CallWithFaultHandler([](void* n) { ++*static_cast<int*>(n); }, &calls,
                                   [](const TFaultInfo&, void*) { return TFaultAction::AbandonCall; },
                                   nullptr));
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(CallWithFaultHandler([](void*) { throw std::runtime_error("io"); }, nullptr,
                                    [](const TFaultInfo&, void*) {
                                      return TFaultAction::ContinueSearch;
                                    },
                                    nullptr),
               std::runtime_error);
}

#ifdef _WIN32

constexpr uint32_t kProbeCode = 0xE0000001u;

struct TCounter {
  int probes = 0;
  // The default passes the fault on to the next frame out; a test that wants the call ended here
  // sets AbandonCall.
  TFaultAction action = TFaultAction::ContinueSearch;
};

TFaultAction CountProbes(const TFaultInfo& fault, void* p) {
  auto* c = static_cast<TCounter*>(p);
  // Any other code is passed on uncounted, so the counts stand for probes alone.
  if (fault.code != kProbeCode) return TFaultAction::ContinueSearch;
  ++c->probes;
  return c->action;
}

void RaiseProbe(void*) { RaiseException(kProbeCode, 0, 0, nullptr); }

// However the call ends, the thread's chain is as it was before.
TEST(FaultFrame, EveryWayOutRemovesTheFrame) {
  struct {
    const char* what;
    void (*fn)(void*);
    TFaultAction action;
    bool returns;
    bool throws;
  } cases[] = {
      {"return", [](void*) {}, TFaultAction::AbandonCall, true, false},
      {"C++ exception", [](void*) { throw std::runtime_error("io"); }, TFaultAction::ContinueSearch,
       false, true},
      {"abandoned by the handler", RaiseProbe, TFaultAction::AbandonCall, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* before = FaultChainHead();
    TCounter counter;
    counter.action = c.action;
    // When the function throws, the assignment to result never happens, so it keeps this false, as
    // the table expects.
    bool result = false, threw = false;
    try {
      result = CallWithFaultHandler(c.fn, nullptr, CountProbes, &counter);
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_EQ(result, c.returns);
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(FaultChainHead(), before);
  }
}

// A C++ exception (an I/O error of the run) leaves the frame; the next fault on the thread
// must go to the handlers that are still there, never to the dead frame's.
TEST(FaultFrame, FaultAfterAnExceptionLeftTheFrameReachesTheLiveHandlers) {
  TCounter dead, live;
  bool headKept = false;
  TGuardFault fault;
  // The live handler counts the probe and passes it on, so the guard around it is what ends the
  // call and records the code.
  const bool clean = GuardedCall(
      [&] {
        void* inside = FaultChainHead();
        try {
          CallWithFaultHandler([](void*) { throw std::runtime_error("io"); }, nullptr,
                               CountProbes, &dead);
        } catch (const std::runtime_error&) {
        }
        headKept = FaultChainHead() == inside;
        if (!headKept) return;  // walking a dead frame could hang
        CallWithFaultHandler(RaiseProbe, nullptr, CountProbes, &live);
      },
      &fault);
  // If the head was not kept, the lambda returned before raising the probe and the checks below
  // would mean nothing.
  ASSERT_TRUE(headKept);
  EXPECT_FALSE(clean);
  EXPECT_EQ(fault.code, kProbeCode);
  EXPECT_EQ(live.probes, 1);
  EXPECT_EQ(dead.probes, 0);
}

TEST(FaultFrame, InnerFrameThatPassesLeavesTheFaultToTheOuterOne) {
  TCounter outer, inner;
  outer.action = TFaultAction::AbandonCall;
  // The lambda must convert to a plain function pointer and so cannot capture; the inner counter
  // travels through the void pointer instead.
  struct TArgs {
    TCounter* inner;
  } args{&inner};
  const bool result = CallWithFaultHandler(
      [](void* a) {
        CallWithFaultHandler(RaiseProbe, nullptr, CountProbes, static_cast<TArgs*>(a)->inner);
      },
      &args, CountProbes, &outer);
  EXPECT_FALSE(result);
  EXPECT_EQ(inner.probes, 1);
  EXPECT_EQ(outer.probes, 1);
}

#endif

}  // namespace
}  // namespace qf
