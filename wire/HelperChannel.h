#pragma once
// One side's end of the shared section: posting a message to the other process and waiting
// for its next one. A wait spins on the doorbell's count for a capped time (the other side is
// often nearly done), then sleeps on an auto-reset event that the sender sets only when the
// receiver said it sleeps. Every wait also watches the other process, and the host's serves
// the messages other processes send to its windows, which would otherwise deadlock, and
// repaints them, so a helper that hangs does not leave a blank window until it is ended.

#include <windows.h>

#include <cstdint>
#include <functional>

#include "wire/HelperSection.h"

namespace qf::helper {

// Flooded: the other side called back more often inside one call than any plug-in would.
// Busy: a call was made while this side waited on the other (from a window's handler that
// ran meanwhile); it was not sent, and the waiting call goes on.
enum class TWaitResult { Arrived, PeerGone, TimedOut, Cancelled, Flooded, Busy };

// How a side waits for the other's next message.
struct TWaitRules {
  uint32_t spinMicros = 0;      // at most this long on the count before sleeping
  uint32_t timeoutMs = INFINITE;
  // While asleep: 0 wakes for the event and the peer only; QS_SENDMESSAGE also serves sent
  // messages; with QS_PAINT as well it dispatches paint messages too and leaves input and
  // timers queued; QS_ALLINPUT dispatches everything (the helper's idle loop, for its editor).
  DWORD wakeMask = 0;
  std::function<bool()> cancelled;  // asked every 100 ms of sleep; true ends the wait
};

class THelperChannel {
 public:
  // The section's doorbells start at 0: a message posted before the other side maps the
  // section is not missed.
  THelperChannel(THelperSection* section, bool hostSide, HANDLE incomingEvent,
                 HANDLE outgoingEvent, HANDLE peerProcess);

  THelperSection* Section() const { return section_; }
  TMessage& Message() const { return section_->message; }

  // Rings the other side's doorbell: the message area holds what it should read.
  void Post();
  // Waits until the other side has posted its next message.
  TWaitResult Wait(const TWaitRules& rules);

  // Posts the message area as a call and waits for its return, serving every call of the
  // other side that nests inside (serve answers it in the message area; the channel posts).
  // The timeout and Cancel count from the call's start, served calls included. A call made
  // while this side waits on the other answers Busy at once.
  TWaitResult Call(const TWaitRules& rules, const std::function<void()>& serve);
  // This side waits on the other inside a call (not while it serves one of the other's).
  bool Waiting() const { return waiting_; }

 private:
  THelperSection* section_;
  TDoorbell* incoming_;
  TDoorbell* outgoing_;
  HANDLE incomingEvent_;
  HANDLE outgoingEvent_;
  HANDLE peer_;
  int32_t seen_ = 0;  // the incoming count last read
  bool waiting_ = false;
};

// Microseconds on the performance counter.
int64_t NowMicros();

// Copies samples into the section for the other side to read, past this core's cache. An
// ordinary store to a line the other core has read must first take that core's copy away,
// which between cores that share no cache costs more than the block's own work; a streaming
// store does not wait for it. The other side reads the samples after the next Post.
void CopyForPeer(float* to, const float* from, size_t count);

}  // namespace qf::helper
