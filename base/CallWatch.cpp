#include "base/CallWatch.h"

#include <algorithm>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace qf {

namespace {

// An address of the calling thread's own: a thread id on every platform.
uint64_t ThisThread() {
  thread_local char tag;
  return uint64_t(reinterpret_cast<uintptr_t>(&tag));
}

}  // namespace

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

// Until a run names its thread, the first thread that calls is the one watched.
bool TCallWatch::OnRunThread() {
  const uint64_t self = ThisThread();
  uint64_t owner = thread_.load(std::memory_order_relaxed);
  if (owner == 0 && thread_.compare_exchange_strong(owner, self)) return true;
  return owner == self;
}

void TCallWatch::Enter(const std::string* who, TKind kind) {
  if (!OnRunThread() || depth_++ > 0) return;
  kind_ = kind;
  who_.store(who, std::memory_order_relaxed);
  limit_.store(kind == TKind::Block  ? blockLimit_
               : kind == TKind::Open ? kOpenLimitMicros
                                     : kDispatchLimitMicros,
               std::memory_order_relaxed);
  // Never 0, which means no call.
  started_.store(std::max<int64_t>(NowMicros(), 1), std::memory_order_release);
}

void TCallWatch::Leave() {
  if (!OnRunThread() || depth_ == 0 || --depth_ > 0) return;
  const int64_t start = started_.exchange(0, std::memory_order_acq_rel);
  if (start == kCondemned) {
    // The watchdog is ending the job and the program: the run must not go on meanwhile.
    started_.store(kCondemned);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (start != 0 && kind_ == TKind::Block) NoteBlock(NowMicros() - start);
  limit_.store(blockLimit_, std::memory_order_relaxed);
}

void TCallWatch::NoteBlock(int64_t micros) {
  times_.Record(micros);
  blockLimit_ = times_.HungLimitMicros();
}

int TCallWatch::Depth() { return OnRunThread() ? depth_ : 0; }

void TCallWatch::UnwindTo(int depth) {
  if (!OnRunThread() || depth_ <= depth) return;
  depth_ = depth + 1;
  Leave();
}

const std::string* TCallWatch::Overdue() const {
  const int64_t start = started_.load(std::memory_order_acquire);
  if (start <= 0 || NowMicros() - start <= LimitMicros()) return nullptr;
  return who_.load(std::memory_order_relaxed);
}

bool TCallWatch::Condemn() {
  int64_t start = started_.load(std::memory_order_acquire);
  if (start <= 0 || NowMicros() - start <= LimitMicros()) return false;
  return started_.compare_exchange_strong(start, kCondemned, std::memory_order_acq_rel);
}

const std::string* TCallWatch::InCall() const {
  if (started_.load(std::memory_order_acquire) == 0) return nullptr;
  return who_.load(std::memory_order_relaxed);
}

void TCallWatch::Reset() {
  thread_.store(ThisThread());
  started_.store(0);
  depth_ = 0;
  times_.Reset();
  blockLimit_ = kMinLimitMicros;
  limit_.store(kMinLimitMicros);
}

}  // namespace qf
