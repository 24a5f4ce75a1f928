// The run's watch over plug-in calls: which call is overdue, and a limit that follows the
// calls' own times.

#include "base/CallWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qf {
namespace {

TEST(CallWatch, LimitIsTwoSecondsOrFiftyTimesTheMedianCall) {
  TCallWatch watch;
  const std::string who = "slow.dll";
  EXPECT_EQ(watch.LimitMicros(), 2000000);
  // Four quick calls and three of 80 ms: the median is quick, the limit stays at 2 s.
  for (int i = 0; i < 4; ++i) {
    watch.Enter(&who);
    watch.Leave();
  }
  for (int i = 0; i < 3; ++i) {
    watch.Enter(&who);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    watch.Leave();
  }
  EXPECT_EQ(watch.LimitMicros(), 2000000);
  // Two more slow calls make the median one of them: 50 x 80 ms, on a clock of a few ms.
  for (int i = 0; i < 2; ++i) {
    watch.Enter(&who);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    watch.Leave();
  }
  EXPECT_GE(watch.LimitMicros(), 3000000);
  EXPECT_LT(watch.LimitMicros(), 10000000);
  watch.Reset();
  EXPECT_EQ(watch.LimitMicros(), 2000000);
}

TEST(CallWatch, OnlyACallInProgressPastTheLimitIsOverdue) {
  TCallWatch watch;
  const std::string who = "hang.dll";
  EXPECT_EQ(watch.Overdue(), nullptr);
  EXPECT_EQ(watch.InCall(), nullptr);
  watch.Enter(&who);
  EXPECT_EQ(watch.Overdue(), nullptr) << "a call just begun";
  EXPECT_EQ(watch.InCall(), &who) << "a fault now is this plug-in's";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(watch.Overdue(), &who);
  watch.Leave();
  EXPECT_EQ(watch.Overdue(), nullptr);
  EXPECT_EQ(watch.InCall(), nullptr);
}

// Any other call has the helpers' 5 s, a start 10 s; what a plug-in does inside a call is part of that call.
TEST(CallWatch, ACallOtherThanABlockHasFiveSecondsAndNestedCallsArePartOfTheOuterOne) {
  TCallWatch watch;
  const std::string resume = "resume.dll", inner = "inner.dll";
  watch.Enter(&resume, TCallWatch::TKind::Dispatch);
  EXPECT_EQ(watch.LimitMicros(), 5000000);
  watch.Enter(&inner);
  watch.Leave();
  EXPECT_EQ(watch.InCall(), &resume) << "the inner call's end is not the outer one's";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(watch.Overdue(), nullptr) << "past a block's limit, within a call's";
  watch.Leave();
  EXPECT_EQ(watch.InCall(), nullptr);
  EXPECT_EQ(watch.LimitMicros(), 2000000) << "no block time came from the calls";
  watch.Enter(&resume, TCallWatch::TKind::Open);
  EXPECT_EQ(watch.LimitMicros(), 10000000) << "a start has the helpers' 10 s";
  watch.Leave();
}

// Only the run's thread is watched: a call elsewhere neither counts nor ends the run's call.
TEST(CallWatch, CallsOfAnotherThreadAreNotCounted) {
  TCallWatch watch;
  watch.Reset();
  const std::string mine = "mine.dll", theirs = "theirs.dll";
  watch.Enter(&mine);
  std::thread([&] {
    watch.Enter(&theirs);
    watch.Leave();
  }).join();
  EXPECT_EQ(watch.InCall(), &mine);
  watch.Leave();
  EXPECT_EQ(watch.InCall(), nullptr);
}

// The watchdog takes an overdue call for its own only while the call lasts; a call so taken
// never returns to the run.
TEST(CallWatch, OnlyAnOverdueCallInProgressCanBeCondemnedAndItThenNeverReturns) {
  TCallWatch watch;
  watch.Reset();
  const std::string who = "hang.dll";
  EXPECT_FALSE(watch.Condemn());
  watch.Enter(&who);
  EXPECT_FALSE(watch.Condemn()) << "not yet overdue";
  watch.Leave();
  EXPECT_FALSE(watch.Condemn()) << "returned";

  std::atomic<bool> returned{false};
  std::thread run([&] {
    watch.Reset();
    watch.Enter(&who);
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    watch.Leave();
    returned = true;
  });
  while (watch.InCall() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto entered = std::chrono::steady_clock::now();
  bool condemned = false;
  while (!condemned && std::chrono::steady_clock::now() - entered < std::chrono::seconds(3))
    condemned = watch.Condemn() || (std::this_thread::sleep_for(std::chrono::milliseconds(1)), false);
  EXPECT_TRUE(condemned);
  EXPECT_FALSE(watch.Condemn()) << "taken once";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(returned.load()) << "the call returned to the run after the watchdog took it";
  run.detach();  // parked for good, as the program's end would take it
}

}  // namespace
}  // namespace qf
