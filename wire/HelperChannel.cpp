#include "wire/HelperChannel.h"

#include "wire/HelperAnswer.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace qf::helper {

namespace {

// A plain load: a locked read would take the line from the writer on every turn of a spin.
int32_t ReadCount(const TDoorbell* bell) { return __atomic_load_n(&bell->count, __ATOMIC_ACQUIRE); }

volatile LONG* Field(int32_t& f) { return reinterpret_cast<volatile LONG*>(&f); }

// Paints what needs it and runs nothing else: a paint handler only draws (and its children's
// WM_CTLCOLOR and WM_DRAWITEM come as sent messages, served anyway), while input and timers
// would start the user's next action inside the waiting one. A window that never validates
// is painted a few times per wake, not forever.
void ServePaint() {
  if ((HIWORD(GetQueueStatus(QS_PAINT)) & QS_PAINT) == 0) return;
  MSG msg;
  for (int i = 0; i < 32 && PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
    DispatchMessageA(&msg);
}

}  // namespace

void CopyForPeer(float* to, const float* from, size_t count) {
  size_t i = 0;
  // Streaming stores need 16-byte alignment; the section's channels have it.
  if ((reinterpret_cast<uintptr_t>(to) & 15) == 0) {
    for (; i + 4 <= count; i += 4) _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
    _mm_sfence();
  }
  std::memcpy(to + i, from + i, (count - i) * sizeof(float));
}

int64_t NowMicros() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return int64_t(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return int64_t(c.QuadPart) / frequency * 1000000 +
         (int64_t(c.QuadPart) % frequency) * 1000000 / frequency;
}

THelperChannel::THelperChannel(THelperSection* section, bool hostSide, HANDLE incomingEvent,
                               HANDLE outgoingEvent, HANDLE peerProcess)
    : section_(section),
      incoming_(hostSide ? &section->toHost : &section->toHelper),
      outgoing_(hostSide ? &section->toHelper : &section->toHost),
      incomingEvent_(incomingEvent),
      outgoingEvent_(outgoingEvent),
      peer_(peerProcess) {}

void THelperChannel::Post() {
  // The increment is a full barrier: the message is visible before the count, and the
  // sleeping flag is read after it (the receiver sets the flag, then reads the count again).
  InterlockedIncrement(Field(outgoing_->count));
  if (InterlockedCompareExchange(Field(outgoing_->sleeping), 0, 0) != 0) SetEvent(outgoingEvent_);
}

TWaitResult THelperChannel::Wait(const TWaitRules& rules) {
  const int64_t start = NowMicros();
  auto arrived = [&] {
    const int32_t now = ReadCount(incoming_);
    if (now == seen_) return false;
    seen_ = now;
    return true;
  };
  while (NowMicros() - start < int64_t(rules.spinMicros)) {
    if (arrived()) return TWaitResult::Arrived;
    YieldProcessor();
  }
  const int64_t deadline =
      rules.timeoutMs == INFINITE ? INT64_MAX : start + int64_t(rules.timeoutMs) * 1000;
  HANDLE handles[2] = {incomingEvent_, peer_};
  for (;;) {
    InterlockedExchange(Field(incoming_->sleeping), 1);
    if (arrived()) {
      InterlockedExchange(Field(incoming_->sleeping), 0);
      return TWaitResult::Arrived;
    }
    const int64_t now = NowMicros();
    if (now >= deadline) {
      InterlockedExchange(Field(incoming_->sleeping), 0);
      return TWaitResult::TimedOut;
    }
    DWORD slice = DWORD(std::min<int64_t>((deadline - now + 999) / 1000, 100));
    if (!rules.cancelled && rules.timeoutMs == INFINITE) slice = INFINITE;
    const DWORD r = rules.wakeMask ? MsgWaitForMultipleObjects(2, handles, FALSE, slice,
                                                               rules.wakeMask)
                                   : WaitForMultipleObjects(2, handles, FALSE, slice);
    InterlockedExchange(Field(incoming_->sleeping), 0);
    if (arrived()) return TWaitResult::Arrived;
    if (r == WAIT_OBJECT_0 + 1) return TWaitResult::PeerGone;
    if (r == WAIT_OBJECT_0 + 2) {
      MSG msg;
      if (rules.wakeMask == QS_ALLINPUT) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageA(&msg);
        }
      } else {
        // Serves the messages sent to our windows and removes nothing from the queue.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      }
    }
    // Asked after every slice too: a window uncovered before the wait began wakes nobody.
    if ((rules.wakeMask & QS_PAINT) && rules.wakeMask != QS_ALLINPUT) ServePaint();
    if (r == WAIT_FAILED) Sleep(1);
    if (rules.cancelled && rules.cancelled()) return TWaitResult::Cancelled;
  }
}

TWaitResult THelperChannel::Call(const TWaitRules& rules, const std::function<void()>& serve) {
  // The message area holds the waiting call's; another call now would overwrite it.
  if (waiting_) return TWaitResult::Busy;
  struct TWaitingFlag {
    bool& flag;
    explicit TWaitingFlag(bool& f) : flag(f) { flag = true; }
    ~TWaitingFlag() { flag = false; }
  } waiting(waiting_);
  Message().kind = kMsgCall;
  Post();
  // The limit and Cancel hold for the whole call: a plug-in that keeps calling its host is
  // stopped as one that never answers.
  const int64_t start = NowMicros();
  const int64_t deadline =
      rules.timeoutMs == INFINITE ? INT64_MAX : start + int64_t(rules.timeoutMs) * 1000;
  int64_t lastAsked = start;
  TWaitRules left = rules;
  for (uint32_t served = 0;; ++served) {
    const TWaitResult r = Wait(left);
    if (r != TWaitResult::Arrived) return r;
    if (Message().kind == kMsgReturn) return r;
    if (served >= kMaxNestedCalls) return TWaitResult::Flooded;
    // The other side waits on us while we serve it: our calls from inside are its nested ones.
    waiting_ = false;
    serve();
    waiting_ = true;
    Message().kind = kMsgReturn;
    Post();
    const int64_t now = NowMicros();
    if (rules.cancelled && now - lastAsked >= 100000) {
      lastAsked = now;
      if (rules.cancelled()) return TWaitResult::Cancelled;
    }
    if (deadline != INT64_MAX) {
      if (now >= deadline) return TWaitResult::TimedOut;
      left.timeoutMs = uint32_t((deadline - now + 999) / 1000);
    }
  }
}

}  // namespace qf::helper
