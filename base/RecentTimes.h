#pragma once
// The last few times of a kind of call and their median, for limits that follow a plug-in's
// own pace (max(floor, n x median)) and spins that match it. The median is found when a time
// is recorded, so asking for it on a block's path costs nothing and allocates nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qf {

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
  void Reset() { count_ = next_ = 0, median_ = 0; }

 private:
  int64_t times_[kKept] = {};
  int count_ = 0;
  int next_ = 0;
  int64_t median_ = 0;
};

}  // namespace qf
