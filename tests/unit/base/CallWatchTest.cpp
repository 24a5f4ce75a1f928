// The run's watch over plug-in calls: which call is overdue, and a limit that follows the
// calls' own times.

#include "base/CallWatch.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qf
