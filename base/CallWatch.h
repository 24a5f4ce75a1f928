#pragma once
// The plug-in call a run is waiting on, for the watchdog that ends a run whose plug-in never
// returns: the calling thread marks each call, another thread reads the marks. The limit
// follows the calls' recent times: max(2 s, 50 x their median).

#include <atomic>
#include <cstdint>
#include <string>

namespace qf {

class TCallWatch {
 public:
  static constexpr int64_t kMinLimitMicros = 2000000;

  // One watch for the run's plug-in calls.
  static TCallWatch& Run();

  // The calling thread, around one plug-in call; who names the plug-in (its DLL path, or its
  // class for a DirectX filter) and must live until Leave.
  void Enter(const std::string* who);
  void Leave();

  // Another thread: the call in progress for longer than the limit, or null.
  const std::string* Overdue() const;
  // The plug-in whose call is in progress, or null: a fault now is that plug-in's.
  const std::string* InCall() const;
  int64_t LimitMicros() const { return limit_.load(std::memory_order_relaxed); }
  void Reset();  // forgets the times of an earlier run

  static int64_t NowMicros();

 private:
  static constexpr int kTimed = 15;
  std::atomic<int64_t> started_{0};
  std::atomic<const std::string*> who_{nullptr};
  std::atomic<int64_t> limit_{kMinLimitMicros};
  int64_t times_[kTimed] = {};
  int count_ = 0;
  int next_ = 0;
};

// Marks one call for the run's watch while it lasts.
class TWatchedCall {
 public:
  explicit TWatchedCall(const std::string* who) { TCallWatch::Run().Enter(who); }
  ~TWatchedCall() { TCallWatch::Run().Leave(); }
  TWatchedCall(const TWatchedCall&) = delete;
  TWatchedCall& operator=(const TWatchedCall&) = delete;
};

}  // namespace qf
