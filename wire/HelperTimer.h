#pragma once
// The host's timing of a helper's blocks: how long to spin on a block's answer before sleeping
// and how long to wait before the helper counts as hung, both from the recent blocks' median.
// Portable: the caller reads the clock.

#include <algorithm>
#include <cstdint>

#include "base/RecentTimes.h"
#include "wire/HelperLimits.h"

namespace qf::helper {

class TBlockTimer {
 public:
  // Before the block's call, at now: the spin for its answer. About as long as a block takes,
  // at least what a wake-up costs; after a pause longer than the helper's own spin it sleeps,
  // and its wake-up comes on top.
  uint32_t Begin(int64_t nowMicros) {
    start_ = nowMicros;
    const int64_t wake = nowMicros - lastEnd_ > kMaxIdleSpinMicros ? kWakeMicros : 0;
    return uint32_t(std::clamp<int64_t>(times_.MedianMicros() * 3 / 2 + wake,
                                        kMinBlockSpinMicros, kMaxBlockSpinMicros));
  }
  // The block's answer came at now.
  void End(int64_t nowMicros) {
    lastEnd_ = nowMicros;
    times_.Record(nowMicros - start_);
  }
  // max(2 s, 50 x the median block)
  uint32_t LimitMs() const {
    return uint32_t(times_.HungLimitMicros() / 1000);
  }
  int64_t MedianMicros() const { return times_.MedianMicros(); }

 private:
  TRecentTimes times_;
  int64_t start_ = 0;
  int64_t lastEnd_ = 0;
};

}  // namespace qf::helper
