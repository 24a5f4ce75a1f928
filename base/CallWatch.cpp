#include "base/CallWatch.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace qf {

TCallWatch& TCallWatch::Run() {
  static TCallWatch watch;
  return watch;
}

// A coarse clock (a few ms) is enough for limits of seconds, and costs a fraction of the
// performance counter, which every in-process block pays twice.
int64_t TCallWatch::NowMicros() {
#ifdef _WIN32
  return int64_t(GetTickCount64()) * 1000;
#else
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
#endif
}

void TCallWatch::Enter(const std::string* who) {
  who_.store(who, std::memory_order_relaxed);
  // Never 0, which means no call.
  started_.store(std::max<int64_t>(NowMicros(), 1), std::memory_order_release);
}

void TCallWatch::Leave() {
  const int64_t start = started_.exchange(0, std::memory_order_acq_rel);
  if (start == 0) return;
  times_[next_] = NowMicros() - start;
  next_ = (next_ + 1) % kTimed;
  count_ = std::min(count_ + 1, kTimed);
  int64_t sorted[kTimed];
  std::copy(times_, times_ + count_, sorted);
  std::nth_element(sorted, sorted + count_ / 2, sorted + count_);
  limit_.store(std::max(kMinLimitMicros, 50 * sorted[count_ / 2]), std::memory_order_relaxed);
}

const std::string* TCallWatch::Overdue() const {
  const int64_t start = started_.load(std::memory_order_acquire);
  if (start == 0 || NowMicros() - start <= LimitMicros()) return nullptr;
  return who_.load(std::memory_order_relaxed);
}

const std::string* TCallWatch::InCall() const {
  if (started_.load(std::memory_order_acquire) == 0) return nullptr;
  return who_.load(std::memory_order_relaxed);
}

void TCallWatch::Reset() {
  started_.store(0);
  count_ = next_ = 0;
  limit_.store(kMinLimitMicros);
}

}  // namespace qf
