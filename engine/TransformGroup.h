#pragma once
// The chain of four plug-in slots of one track. The group remembers each slot's plug-in,
// display name, bypass flag and saved state also while the slot is closed; converts each
// block to 32-bit float, runs it through slots 0 to 3 in order and converts it to the output
// format; renders an instrument in slot 0 for synth tracks; and keeps the track's mixing
// values. Windows only.

#ifdef _WIN32

#include <windows.h>
#include <mmreg.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/DXI_Interfaces.h"
#include "engine/GroupSettingsRecord.h"
#include "engine/TransformGraph.h"

namespace qf {

// -1 not yet tested, 0 DirectShow unavailable, 1 available. The plug-in window sets it once;
// the group does nothing unless it is 1.
extern int DirectShowState;

constexpr int kGroupSlots = 4;
constexpr int kEventRingSize = 1024;

// Slot entries of a group settings record, by slot; empty where there is none.
using TKeptSlots = std::array<std::optional<TGroupSlotSettings>, kGroupSlots>;

// What a group borrows from the plug-in window.
struct TGroupHost {
  TVstHost* VstHost = nullptr;
  // The DLL path of a VST (instrument false) or VSTi (true) catalogue entry by display name.
  std::function<bool(bool instrument, const std::string& displayName, std::string& path)>
      FindVstPath;
  // Gives the user-interface message loop one turn.
  std::function<void()> ProcessMessages;
};

// Pending MIDI events of a synth group. One producer writes, the group reads.
struct TEventRing {
  TMfxEvent Events[kEventRingSize] = {};
  int WriteIndex = 0;
  int ReadIndex = 0;

  bool Empty() const { return ReadIndex == WriteIndex; }
  // Appends an event; false when the ring is full.
  bool Post(int32_t time, int32_t message);
};

class TTransGraphGroup {
public:
  TTransGraphGroup(int32_t groupIndex, bool synthGroup, const TGroupHost* host = nullptr);
  ~TTransGraphGroup();
  TTransGraphGroup(const TTransGraphGroup&) = delete;
  TTransGraphGroup& operator=(const TTransGraphGroup&) = delete;

  void SetFormat(int32_t inputFormat, int32_t inputChannels, int32_t outputFormat,
                 int32_t outputChannels, int32_t sampleRate);
  // The user's choice for a slot: it replaces what the last record gave the slot.
  void AssignSlot(const std::string& pluginName, const std::string& displayName, int32_t pluginId,
                  int slot);
  // Empties a slot without it being the user's choice (the catalogue lacks its plug-in): the
  // entry the last record gave the slot is still what the group saves for it.
  void EmptySlot(int slot);
  void SetSlotBypass(int slot, bool bypass);
  bool GetSlotBypass(int slot) const;
  void OpenSlots();
  void CloseSlots();
  void Start(int32_t startTime, bool resetEvents, int64_t samplePosition);
  void Stop();
  // Every slot whose plug-in has been given audio gets a fresh instance with its state
  // (TTransGraph::Renew), so the next block meets the plug-ins as they were opened. A slot
  // whose plug-in cannot be opened again is emptied and its display name added to `lost`;
  // the result is then false, and the group still saves the slot's entry as it was.
  bool RenewPlayedSlots(std::vector<std::string>& lost);
  // The same for the slots that `which` picks, by slot number.
  bool RenewSlots(const std::function<bool(int slot)>& which, std::vector<std::string>& lost);
  // A slot whose plug-in stopped gets a fresh instance with the state it captured last. False
  // when the plug-in cannot be opened again: the slot is then emptied as RenewPlayedSlots
  // empties one, and the group still saves its entry.
  bool ReopenSlot(int slot);
  // One block of an effect chain, in place; byteCount is the block's size in and out.
  HRESULT ProcessBlock(void* buffer, int32_t& byteCount);
  // One block of a synth track: interleaved stereo float, rendered from slot 0.
  HRESULT ProcessSynthBlock(void* buffer, int32_t& byteCount);
  void FlushPendingEvents();
  int CountActive();

  // Replaces record with the group settings record of this group.
  void SaveSettings(std::vector<uint8_t>& record);
  // Applies a record of `size` bytes (the bytes actually read); false, and the group as it
  // was, when it is refused.
  bool LoadSettings(const uint8_t* record, size_t size, bool keepIndex);
  // The entries, as the last record gave them, of the slots that named a plug-in which is not
  // open now and which the user has not changed since.
  TKeptSlots KeptSlots() const;
  // Takes such entries over into slots that hold nothing, so that they are saved again.
  void KeepSlots(const TKeptSlots& kept);
  // The plug-ins the last LoadSettings named but could not open (their slots are empty), by
  // display name in slot order; the window tells the user of them.
  const std::vector<std::string>& UnopenedPlugins() const { return unopened_; }

  // Recomputes the main gains from trim and pan.
  void UpdateMainGains();

  // --- read by the window and by tests ---
  TTransGraph* Slot(int slot) const { return slots_[slot].get(); }
  const std::string& PluginName(int slot) const { return pluginNames_[slot]; }
  const std::string& DisplayName(int slot) const { return displayNames_[slot]; }
  int32_t PluginId(int slot) const { return pluginIds_[slot]; }
  const TStateRecord& SavedState(int slot) const { return savedStates_[slot]; }
  int32_t GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int32_t index) { groupIndex_ = index; }
  bool Running() const { return running_; }
  bool SynthGroup() const { return synthGroup_; }
  int32_t InputFormat() const { return inputFormat_; }
  int32_t InputChannels() const { return inputChannels_; }
  int32_t OutputFormat() const { return outputFormat_; }
  int32_t OutputChannels() const { return outputChannels_; }
  int32_t SampleRate() const { return sampleRate_; }
  int64_t SamplePosition() const { return samplePosition_; }
  int32_t StartTime() const { return startTime_; }
  int ActiveCount() const { return activeCount_; }
  const WAVEFORMATEX& SlotFormat() const { return slotFormat_; }
  // The two rings of a synth group (nullptr otherwise), for a producer.
  TEventRing* RingA() { return ringA_.get(); }
  TEventRing* RingB() { return ringB_.get(); }

  // Mixing values of a synth track; call UpdateMainGains after changing trim or pan.
  double Trim = 0.0;
  double Pan = 0.0;
  double MainLeftGain = 1.0;
  double MainRightGain = 1.0;
  double Aux1Level = 0.0;
  double Aux2Level = 0.0;

private:
  std::unique_ptr<TTransGraph> OpenSlot(int slot);
  // Renew of one slot (the group stopped); one that cannot open again is emptied, its entry kept.
  bool RenewSlot(int slot);
  void ClearSlot(int slot);
  void GiveMessageLoopATurn();
  void DeliverDueEventsSubBlock(TTransGraph* instrument, int32_t frames);
  void DeliverDueEventsWholeBlock(TTransGraph* instrument, int32_t frames);

  const TGroupHost* host_;
  std::array<std::unique_ptr<TTransGraph>, kGroupSlots> slots_;
  std::array<bool, kGroupSlots> bypass_ = {};
  std::array<std::string, kGroupSlots> pluginNames_;
  std::array<std::string, kGroupSlots> displayNames_;
  std::array<int32_t, kGroupSlots> pluginIds_ = {-1, -1, -1, -1};
  std::array<TStateRecord, kGroupSlots> savedStates_;
  // Each slot as the last record gave it, until the user changes the slot: a slot that could
  // not be opened this time is saved as it was read.
  TKeptSlots asRead_;
  int32_t groupIndex_;
  bool running_ = false;
  int32_t inputFormat_ = 0;
  int32_t inputChannels_ = 1;
  int32_t outputFormat_ = 0;
  int32_t outputChannels_ = 1;
  int32_t sampleRate_ = 44100;
  double msPerFrame_ = 1000.0 / 44100.0;
  WAVEFORMATEX slotFormat_ = {};
  int64_t samplePosition_ = 0;
  bool synthGroup_;
  int activeCount_ = 0;
  std::unique_ptr<TEventRing> ringA_;
  std::unique_ptr<TEventRing> ringB_;
  int32_t startTime_ = 0;
  std::vector<std::string> unopened_;
};

// Localised text by string ID with its English default; the window points it at the
// program's look-up.
extern std::string (*EngineTextLookup)(int id, const std::string& def);

// The display name of an empty slot (string 15026).
std::string NoneDisplayName();

}  // namespace qf

#endif  // _WIN32
