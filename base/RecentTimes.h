#pragma once
// The last few times of a kind of call and their median, for limits that follow a plug-in's
// own pace (max(floor, n x median)) and spins that match it. The median is found when a time
// is recorded, so asking for it on a block's path costs nothing and allocates nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qf {

// A plug-in call that has not returned after max(2 s, 50 x the median of its recent calls)
// counts as hung, in our process and in a helper alike: a slow plug-in keeps its pace, a hung
// one is found soon.
constexpr int64_t kMinHungMicros = 2000000;
constexpr int64_t kHungMedians = 50;
// Any other call: the plug-in's start (its entry point, its open) and its editor's open may
// take 10 s, anything else 5 s.
constexpr int64_t kOpenHungMicros = 10000000;
constexpr int64_t kCallHungMicros = 5000000;

class TRecentTimes {
 public:
  static constexpr int kKept = 15;

  void Record(int64_t micros) {
    times_[next_] = micros;
    next_ = (next_ + 1) % kKept;
    count_ = std::min(count_ + 1, kKept);
    int64_t sorted[kKept];
    std::copy(times_, times_ + count_, sorted);
    std::nth_element(sorted, sorted + count_ / 2, sorted + count_);
    median_ = sorted[count_ / 2];
  }
  int64_t MedianMicros() const { return median_; }  // 0 before the first
  int Count() const { return count_; }
  // max(floorMicros, medians x the median)
  int64_t LimitMicros(int64_t floorMicros, int64_t medians) const {
    return std::max(floorMicros, medians * median_);
  }
  int64_t HungLimitMicros() const { return LimitMicros(kMinHungMicros, kHungMedians); }
  void Reset() { count_ = next_ = 0, median_ = 0; }

 private:
  int64_t times_[kKept] = {};
  int count_ = 0;
  int next_ = 0;
  int64_t median_ = 0;
};

}  // namespace qf
