#pragma once
// The plug-in call a run is waiting on, for the watchdog that ends a run whose plug-in never
// returns: the calling thread marks each call, another thread reads the marks. The limits are
// the helpers' own: a block max(2 s, 50 x the median block), the plug-in's start (its entry
// point, its open) and its editor's open 10 s, any other call 5 s.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/RecentTimes.h"

namespace qf {

class TCallWatch {
 public:
  static constexpr int64_t kMinLimitMicros = kMinHungMicros;
  static constexpr int64_t kDispatchLimitMicros = kCallHungMicros;
  static constexpr int64_t kOpenLimitMicros = kOpenHungMicros;

  enum class TKind { Block, Dispatch, Open };

  // One watch for the run's plug-in calls.
  static TCallWatch& Run();

  // The calling thread, around one plug-in call; who names the plug-in (its DLL path, or its
  // class for a DirectX filter) and must live until Leave. A call made inside another is
  // part of it; calls from other threads than the run's are not counted.
  void Enter(const std::string* who, TKind kind = TKind::Block);
  void Leave();

  // The calling thread: how deep in watched calls it is, and the calls above depth ended at
  // once, for a guard whose jump back from a fault skipped their ends.
  int Depth();
  void UnwindTo(int depth);

  // Another thread: the call in progress for longer than its limit, or null.
  const std::string* Overdue() const;
  // Another thread: takes the overdue call for its own. From then on the call, should it
  // still return, never returns to the run, so nothing the run does can race the clean-up.
  // False when the call returned first.
  bool Condemn();
  // The plug-in whose call is in progress, or null: a fault now is that plug-in's.
  const std::string* InCall() const;
  int64_t LimitMicros() const { return limit_.load(std::memory_order_relaxed); }
  // Forgets the times of an earlier run; the calling thread's calls are the ones watched.
  void Reset();

  static int64_t NowMicros();

 private:
  static constexpr int64_t kCondemned = -1;
  bool OnRunThread();
  void NoteBlock(int64_t micros);
  std::atomic<int64_t> started_{0};
  std::atomic<const std::string*> who_{nullptr};
  std::atomic<int64_t> limit_{kMinLimitMicros};
  std::atomic<uint64_t> thread_{0};
  int64_t blockLimit_ = kMinLimitMicros;
  TKind kind_ = TKind::Block;
  int depth_ = 0;
  TRecentTimes times_;
};

// Marks one call for the run's watch while it lasts.
class TWatchedCall {
 public:
  explicit TWatchedCall(const std::string* who,
                        TCallWatch::TKind kind = TCallWatch::TKind::Block) {
    TCallWatch::Run().Enter(who, kind);
  }
  ~TWatchedCall() { TCallWatch::Run().Leave(); }
  TWatchedCall(const TWatchedCall&) = delete;
  TWatchedCall& operator=(const TWatchedCall&) = delete;
};

}  // namespace qf
