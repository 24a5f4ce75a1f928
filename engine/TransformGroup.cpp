/*
 * Runs one track's audio through a row of plug-in slots and keeps enough about every slot to close
 * and reopen it. SetFormat stores the stream format and opens the named plug-ins; Start then lets
 * ProcessBlock or ProcessSynthBlock pass audio through them. Calls that swap plug-ins stop the
 * group first and restart it from the stored start time and sample position. That position is also
 * the clock that decides when MIDI events waiting in the two rings reach the instrument. Most
 * calls return early while DirectShowState is not 1 or no input format is set.
 */
#include "engine/TransformGroup.h"

#include <algorithm>
#include <cmath>

#include "audio/SampleConversion.h"

namespace qf {

int DirectShowState = -1;

namespace {

std::string DefaultTextLookup(int id, const std::string& def) {
  char buf[256] = {};
  // LoadStringA returns 0 when there is no such string, which selects the default. Longer texts
  // are cut to 255 characters by the buffer.
  const int n = LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : def;
}

constexpr int32_t kSynthSubBlockFrames = 128;
// A frame is two 4-byte floats, so 128 frames are 1024 bytes.
constexpr int32_t kSynthSubBlockBytes = kSynthSubBlockFrames * 8;

int BytesPerSample(int32_t format) {
  switch (format) {
    case kSampleFormatInt16: return 2;
    case kSampleFormatInt24: return 3;
    default: return 4;
  }
}

// Note-ons with a velocity first, everything else after them.
bool IsSoundingNoteOn(int32_t message) {
  // The status is in the low byte and the velocity in the third. 0x00643C90 has velocity 100 and
  // passes; 0x00003C90 has velocity 0, which MIDI treats as a note-off, and does not.
  return (message & 0xF0) == 0x90 && ((message >> 16) & 0xFF) != 0;
}

}  // namespace

std::string (*EngineTextLookup)(int id, const std::string& def) = &DefaultTextLookup;

std::string NoneDisplayName() { return EngineTextLookup(15026, "None"); }

bool TEventRing::Post(int32_t time, int32_t message) {
  const int next = (WriteIndex + 1) % kEventRingSize;
  // One entry stays unused, because equal indices already mean an empty ring. The ring therefore
  // holds at most 1023 events.
  if (next == ReadIndex) return false;
  Events[WriteIndex] = TMfxEvent{time, message};
  // The index moves after the event is stored, so the reader is not pointed at an entry still to
  // be filled.
  WriteIndex = next;
  return true;
}

TTransGraphGroup::TTransGraphGroup(int32_t groupIndex, bool synthGroup, const TGroupHost* host)
    : host_(host), groupIndex_(groupIndex), synthGroup_(synthGroup) {
  for (auto& name : displayNames_) name = NoneDisplayName();
  if (synthGroup_) {
    ringA_ = std::make_unique<TEventRing>();
    ringB_ = std::make_unique<TEventRing>();
  }
}

TTransGraphGroup::~TTransGraphGroup() {
  Stop();
  for (auto& slot : slots_) slot.reset();
  for (auto& state : savedStates_) state.clear();
}

void TTransGraphGroup::GiveMessageLoopATurn() {
  if (host_ && host_->ProcessMessages) host_->ProcessMessages();
}

std::unique_ptr<TTransGraph> TTransGraphGroup::OpenSlot(int slot) {
  // An instrument is allowed in the first slot of a synth group and nowhere else.
  const bool instrumentAllowed = slot == 0 && synthGroup_;
  auto graph = std::make_unique<TTransGraph>(pluginNames_[slot], displayNames_[slot], slotFormat_,
                                             instrumentAllowed, pluginIds_[slot],
                                             host_ ? host_->VstHost : nullptr);
  if (graph->HasPlugin()) return graph;
  // The failed graph is destroyed before the message loop runs. The caller decides what to do with
  // the slot's remembered name and state.
  graph.reset();
  GiveMessageLoopATurn();
  return nullptr;
}

// Leaves savedStates_ and asRead_ alone; callers clear or fill these themselves, since an emptied
// slot may still have an entry to save.
void TTransGraphGroup::ClearSlot(int slot) {
  pluginNames_[slot].clear();
  displayNames_[slot] = NoneDisplayName();
  pluginIds_[slot] = -1;
  bypass_[slot] = false;
}

int TTransGraphGroup::CountActive() {
  activeCount_ = static_cast<int>(std::count_if(slots_.begin(), slots_.end(),
                                                [](const auto& s) { return s != nullptr; }));
  // ActiveCount returns this stored number, so code that fills or empties a slot has to recount
  // afterwards.
  return activeCount_;
}

void TTransGraphGroup::SetFormat(int32_t inputFormat, int32_t inputChannels, int32_t outputFormat,
                                 int32_t outputChannels, int32_t sampleRate) {
  if (DirectShowState != 1) return;
  const bool wasRunning = running_;
  // Must come before the new format is stored: Stop does nothing once inputFormat_ is 0, and the
  // plug-ins would be left started.
  Stop();
  inputFormat_ = inputFormat;
  inputChannels_ = inputChannels;
  outputFormat_ = outputFormat;
  outputChannels_ = outputChannels;
  sampleRate_ = sampleRate;
  msPerFrame_ = sampleRate > 0 ? 1000.0 / sampleRate : 0.0;
  // Closing captures the plug-in states, and OpenSlots below hands them to instances opened with
  // the new format.
  CloseSlots();
  // Format 0 leaves the slots closed and the group stopped, with names, bypass flags and states
  // kept for the next format.
  if (inputFormat_ == 0) return;
  slotFormat_ = {};
  slotFormat_.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  slotFormat_.nChannels = static_cast<WORD>(inputChannels_);
  slotFormat_.nSamplesPerSec = static_cast<DWORD>(sampleRate_);
  // Slots work on 32-bit floats whatever the input format. Stereo gives 8 bytes per frame, or
  // 352800 bytes per second at 44100 Hz.
  slotFormat_.nBlockAlign = static_cast<WORD>(4 * inputChannels_);
  slotFormat_.nAvgBytesPerSec = slotFormat_.nBlockAlign * slotFormat_.nSamplesPerSec;
  slotFormat_.wBitsPerSample = 32;
  slotFormat_.cbSize = 0;
  OpenSlots();
  if (wasRunning) Start(startTime_, true, samplePosition_);
}

void TTransGraphGroup::AssignSlot(const std::string& pluginName, const std::string& displayName,
                                  int32_t pluginId, int slot) {
  if (DirectShowState != 1 || slot < 0 || slot >= kGroupSlots) return;
  const bool wasRunning = running_;
  Stop();
  slots_[slot].reset();
  GiveMessageLoopATurn();
  pluginNames_[slot] = pluginName;
  displayNames_[slot] = pluginName.empty() ? NoneDisplayName() : displayName;
  pluginIds_[slot] = pluginId;
  bypass_[slot] = false;
  // The old state belongs to the previous plug-in and must not be given to the new one.
  savedStates_[slot].clear();
  asRead_[slot].reset();
  // A group without a format opens its slots when it gets one.
  if (!pluginName.empty() && inputFormat_ != 0) {
    slots_[slot] = OpenSlot(slot);
    if (slots_[slot])
      slots_[slot]->Bypass = bypass_[slot];
    else
      ClearSlot(slot);
  }
  // Restarting with resetEvents true discards events still waiting in a synth group's rings.
  if (wasRunning) Start(startTime_, true, samplePosition_);
  CountActive();
}

void TTransGraphGroup::SetSlotBypass(int slot, bool bypass) {
  if (slot < 0 || slot >= kGroupSlots) return;
  bypass_[slot] = bypass;
  // The flag is stored even for a closed slot and applied when the slot opens.
  if (slots_[slot]) slots_[slot]->Bypass = bypass;
}

bool TTransGraphGroup::GetSlotBypass(int slot) const {
  return slot >= 0 && slot < kGroupSlots && bypass_[slot];
}

void TTransGraphGroup::OpenSlots() {
  if (inputFormat_ == 0) return;
  Stop();
  for (int i = 0; i < kGroupSlots; ++i) {
    // Open slots are skipped, so a repeated call only fills the gaps.
    if (pluginNames_[i].empty() || slots_[i]) continue;
    slots_[i] = OpenSlot(i);
    if (slots_[i]) {
      slots_[i]->Bypass = bypass_[i];
      slots_[i]->SetState(&savedStates_[i]);
    } else {
      // The slot is emptied but asRead_ is kept, so an entry from the last record can still be
      // saved.
      ClearSlot(i);
      savedStates_[i].clear();
    }
  }
  CountActive();
}

void TTransGraphGroup::CloseSlots() {
  Stop();
  for (int i = 0; i < kGroupSlots; ++i) {
    if (!slots_[i]) continue;
    // The state has to be fetched while the instance exists. Name, identifier and bypass flag
    // stay, which is what lets OpenSlots bring the plug-in back.
    slots_[i]->GetState(savedStates_[i]);
    slots_[i].reset();
  }
  activeCount_ = 0;
}

void TTransGraphGroup::Start(int32_t startTime, bool resetEvents, int64_t samplePosition) {
  if (DirectShowState != 1 || inputFormat_ == 0) return;
  samplePosition_ = samplePosition;
  startTime_ = startTime;
  // On a running group, Start only moves the clock and start time; plug-ins and rings are not
  // touched.
  if (running_) return;
  if (synthGroup_) {
    if (resetEvents) {
      ringA_->ReadIndex = ringA_->WriteIndex = 0;
      ringB_->ReadIndex = ringB_->WriteIndex = 0;
    } else {
      FlushPendingEvents();
    }
  }
  for (auto& slot : slots_)
    if (slot) slot->Start(samplePosition);
  running_ = true;
}

void TTransGraphGroup::Stop() {
  // Does nothing on a stopped group, so callers can stop first without checking.
  if (DirectShowState != 1 || inputFormat_ == 0 || !running_) return;
  for (auto& slot : slots_)
    if (slot) slot->Stop();
  running_ = false;
}

bool TTransGraphGroup::RenewPlayedSlots(std::vector<std::string>& lost) {
  // Dereferencing is fine here because RenewSlots skips empty slots before it asks.
  return RenewSlots([this](int i) { return slots_[i]->HasProcessed(); }, lost);
}

bool TTransGraphGroup::RenewSlots(const std::function<bool(int slot)>& which,
                                  std::vector<std::string>& lost) {
  // With no format there is nothing to renew, which counts as success.
  if (DirectShowState != 1 || inputFormat_ == 0) return true;
  const bool wasRunning = running_;
  Stop();
  bool all = true;
  for (int i = 0; i < kGroupSlots; ++i) {
    TTransGraph* slot = slots_[i].get();
    if (!slot || !which(i)) continue;
    const std::string name = displayNames_[i];  // a slot that cannot open again is emptied
    if (!RenewSlot(i)) {
      lost.push_back(name);
      all = false;
    }
  }
  CountActive();
  if (wasRunning) Start(startTime_, true, samplePosition_);
  return all;
}

// False also covers a slot that was empty or out of range, not just a plug-in that failed to open.
bool TTransGraphGroup::ReopenSlot(int slot) {
  if (DirectShowState != 1 || inputFormat_ == 0 || slot < 0 || slot >= kGroupSlots ||
      !slots_[slot])
    return false;
  const bool wasRunning = running_;
  Stop();
  const bool reopened = RenewSlot(slot);
  CountActive();
  if (wasRunning) Start(startTime_, true, samplePosition_);
  return reopened;
}

// The slot must be occupied, as the pointer is used unchecked.
bool TTransGraphGroup::RenewSlot(int i) {
  TTransGraph* slot = slots_[i].get();
  if (slot->Renew()) {
    slot->Bypass = bypass_[i];
    return true;
  }
  // The slot is saved as it was, so the plug-in comes back when it opens again.
  TGroupSlotSettings entry;
  // VST plug-ins are recorded by a general kind and found again by display name; others are
  // recorded by their plug-in name.
  entry.Kind = !slot->IsVst() ? pluginNames_[i] : slot->IsInstrument() ? kGsKindVsti : kGsKindVst;
  entry.DisplayName = displayNames_[i];
  entry.Bypass = bypass_[i];
  entry.State = slot->WorkingState();
  // The entry above must be complete by now: this destroys the graph that slot points to, and
  // ClearSlot wipes the name and bypass flag.
  slots_[i].reset();
  GiveMessageLoopATurn();
  ClearSlot(i);
  savedStates_[i].clear();
  asRead_[i] = std::move(entry);
  return false;
}

HRESULT TTransGraphGroup::ProcessBlock(void* buffer, int32_t& byteCount) {
  if (DirectShowState != 1 || inputFormat_ == 0) return 0;
  if (!running_) {
    // The clock runs on while stopped and the buffer is left as it is. 4096 bytes of 16-bit stereo
    // advance it by 4096 / (2 * 2) = 1024 frames.
    samplePosition_ += byteCount / (inputChannels_ * BytesPerSample(inputFormat_));
    return 0;
  }
  // Conversion is in place, so the buffer needs room for the float form: 4096 bytes of 16-bit
  // samples become 8192.
  if (inputFormat_ == kSampleFormatInt16)
    Int16ToFloat(buffer, buffer, byteCount);
  else if (inputFormat_ == kSampleFormatInt24)
    Int24ToFloat(buffer, buffer, byteCount);
  AddDenormalGuard(buffer, byteCount);

  // The block fills the caller's buffer as far as this group knows, so a chunk's output
  // room is the rest of the block from the chunk on.
  HRESULT result = S_OK;
  // Both limits equal 4096 float frames: 32768 / 8 for stereo, 16384 / 4 for mono.
  const int32_t chunkLimit = inputChannels_ == 2 ? 32768 : 16384;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (int32_t at = 0; at < byteCount;) {
    int32_t chunk = std::min(chunkLimit, byteCount - at);
    for (auto& slot : slots_)
      if (slot) result = slot->ProcessChunk(bytes + at, bytes + at, chunk, byteCount - at);
    if (chunk <= 0) break;  // a slot that returns nothing must not stall the walk
    at += chunk;
  }

  if (outputChannels_ != inputChannels_) {
    if (outputChannels_ == 1)
      StereoToMonoFloat(buffer, buffer, byteCount);
    else
      MonoToStereo32(buffer, buffer, byteCount);
  }
  // Counts float frames in output channels, so it must stand after the channel conversion and
  // before the conversion to integers.
  samplePosition_ += byteCount / (outputChannels_ * 4);
  if (outputFormat_ == kSampleFormatInt16)
    FloatToInt16(buffer, buffer, byteCount);
  else if (outputFormat_ == kSampleFormatInt24)
    FloatToInt24(buffer, buffer, byteCount);
  return result;
}

HRESULT TTransGraphGroup::ProcessSynthBlock(void* buffer, int32_t& byteCount) {
  if (DirectShowState != 1 || inputFormat_ == 0) return 0;
  // Filled before any early return, so the caller does not get back old buffer contents.
  FillDenormalGuard(buffer, byteCount);
  TTransGraph* instrument = slots_[0].get();
  if (!instrument) return 0;
  if (!instrument->IsInstrument()) {
    // Nothing here can play the events, so they are dropped by moving the read index; the write
    // index stays the producer's.
    if (ringA_) ringA_->ReadIndex = ringA_->WriteIndex;
    if (ringB_) ringB_->ReadIndex = ringB_->WriteIndex;
    return 0;
  }
  HRESULT result = S_OK;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // From 512 frames up, the block is cut into 128-frame pieces so that events take effect near
  // their time. Shorter blocks get their events at once, before rendering.
  if (byteCount >= 4096) {
    for (int32_t at = 0; at < byteCount;) {
      int32_t chunk = std::min(kSynthSubBlockBytes, byteCount - at);
      // Taken before the slots run, because ProcessChunk may change chunk and the clock must
      // advance by the frames asked for.
      const int32_t frames = chunk / 8;
      // Events go in ahead of rendering, and also while the group is stopped.
      DeliverDueEventsSubBlock(instrument, frames);
      if (running_)
        for (auto& slot : slots_)
          if (slot) result = slot->ProcessChunk(bytes + at, bytes + at, chunk, byteCount - at);
      samplePosition_ += frames;
      if (chunk <= 0) break;
      at += chunk;
    }
  } else {
    DeliverDueEventsWholeBlock(instrument, byteCount / 8);
    if (running_)
      for (auto& slot : slots_)
        if (slot) result = slot->ProcessChunk(buffer, buffer, byteCount, byteCount);
    samplePosition_ += byteCount / 8;
  }
  if (MainLeftGain != 1.0 || MainRightGain != 1.0)
    GainStereoFloat(buffer, buffer, byteCount, MainLeftGain, MainRightGain);
  return result;
}

void TTransGraphGroup::DeliverDueEventsSubBlock(TTransGraph* instrument, int32_t frames) {
  const auto start = static_cast<int32_t>(std::trunc(samplePosition_ * msPerFrame_));
  // The next piece starts at this end, so no millisecond is skipped. At 44100 Hz the first 128
  // frames last 2.9 ms, giving end 2: times 0 and 1 are delivered, and time 2 waits for the next
  // piece.
  const auto end = static_cast<int32_t>(std::trunc((samplePosition_ + frames) * msPerFrame_));
  TEventRing* rings[2] = {ringA_.get(), ringB_.get()};
  for (;;) {
    TMfxEvent* candidate[2] = {nullptr, nullptr};
    for (int r = 0; r < 2; ++r) {
      TEventRing* ring = rings[r];
      if (ring->Empty()) continue;
      TMfxEvent& head = ring->Events[ring->ReadIndex];
      if (head.Time >= end) continue;
      // Late events are raised to the start, so overdue heads of both rings compare as equal.
      if (head.Time < start) head.Time = start;
      candidate[r] = &head;
    }
    if (!candidate[0] && !candidate[1]) break;
    // Ring B goes first only when its head is strictly earlier; a tie goes to ring A.
    const int take = !candidate[1] ? 0 : !candidate[0] ? 1 : candidate[1]->Time < candidate[0]->Time ? 1 : 0;
    TEventRing* ring = rings[take];
    // Copied before the read index moves, since the producer may then reuse the entry.
    const int32_t message = candidate[take]->Message;
    ring->ReadIndex = (ring->ReadIndex + 1) % kEventRingSize;
    instrument->AddInstrumentEvent(message);
  }
}

void TTransGraphGroup::DeliverDueEventsWholeBlock(TTransGraph* instrument, int32_t frames) {
  const auto end = static_cast<int32_t>(std::trunc((samplePosition_ + frames) * msPerFrame_));
  // Ring B is drained before ring A, without merging by time. Each loop stops at the first head
  // that is not yet due, even if earlier events stand behind it.
  for (TEventRing* ring : {ringB_.get(), ringA_.get()}) {
    while (!ring->Empty() && ring->Events[ring->ReadIndex].Time < end) {
      const int32_t message = ring->Events[ring->ReadIndex].Message;
      ring->ReadIndex = (ring->ReadIndex + 1) % kEventRingSize;
      instrument->AddInstrumentEvent(message);
    }
  }
}

void TTransGraphGroup::FlushPendingEvents() {
  if (!ringA_) return;
  TEventRing& ring = *ringA_;
  // Adding the ring size handles wrap-around: write index 3 and read index 1020 give (3 - 1020 +
  // 1024) % 1024 = 7 events.
  const int pending = (ring.WriteIndex - ring.ReadIndex + kEventRingSize) % kEventRingSize;
  auto at = [&](int k) -> TMfxEvent& { return ring.Events[(ring.ReadIndex + k) % kEventRingSize]; };
  // The original times are given up for 0 or 1. A note-off, note-on, note-off sequence gets 1, 0,
  // 1 and is sorted to note-on, note-off, note-off.
  for (int k = 0; k < pending; ++k) at(k).Time = IsSoundingNoteOn(at(k).Message) ? 0 : 1;
  if (pending < 2) return;
  // Stable: neighbours swap only while the later one is strictly earlier.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int k = 0; k + 1 < pending; ++k) {
      if (at(k + 1).Time < at(k).Time) {
        std::swap(at(k), at(k + 1));
        swapped = true;
      }
    }
  }
}

void TTransGraphGroup::UpdateMainGains() {
  // Trim is in decibels: 0 gives a factor of 1, and -20 gives 0.1.
  const double g = std::pow(10.0, Trim / 20.0);
  if (Pan == 0.0) {
    MainLeftGain = MainRightGain = g;
  } else if (Pan > 0.0) {
    // Pan lowers the opposite side and leaves the near side at full gain. With Pan 0.5 the left
    // gets half of g and the right all of it. Values beyond 1 or -1 would turn the factor
    // negative.
    MainLeftGain = g * (1.0 - Pan);
    MainRightGain = g;
  } else {
    MainLeftGain = g;
    MainRightGain = g * (1.0 + Pan);
  }
}

}  // namespace qf
