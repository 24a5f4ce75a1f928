#pragma once
// One opened plug-in in one slot of a transform group. A DirectX plug-in is a TDxPlugin (a
// private filter graph here or in a helper process); a VST plug-in runs in the window's VST
// host instance numbered after the slot. Both hide behind the same operations.
// Inside a slot the audio is interleaved 32-bit float with the slot format's channel count.
// Windows only.

#ifdef _WIN32

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <ocidl.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dshow/DS_Headers.h"
#include "engine/DXI_Interfaces.h"
#include "engine/DxPlugin.h"
#include "vst/VstAbi.h"

namespace qf {

class TVstHost;
class TVstPlugIn;
class TPageControl;
class TTabSheet;
class TVstEditorContainer;
class TLabel;

// A plug-in's persisted state: the N bytes of a state record (empty means none).
using TStateRecord = std::vector<uint8_t>;

// The largest chunk a group sends, in frames, and the most the dest filter writes.
constexpr int32_t kSlotChunkFrames = 4096;
constexpr int32_t kSlotOutputCapacity = 32768;
constexpr int kVstPreparedEvents = 1024;
constexpr int kVstEventPointers = 2048;
// The most MIDI events one VST process call takes; further ones are dropped.
constexpr int kVstEventsPerCall = 1023;

// Raised by a chunk of a slot that holds a plug-in but did not start, so that the run fails
// rather than hand on audio the plug-in never saw.
class ESlotNotStarted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds the first input and the first output pin of a filter while the graph is built.
class TFilterUtility {
public:
  explicit TFilterUtility(IBaseFilter* filter);
  ~TFilterUtility();
  TFilterUtility(const TFilterUtility&) = delete;
  TFilterUtility& operator=(const TFilterUtility&) = delete;

  IPin* InputPin() const { return inputPin_; }
  IPin* OutputPin() const { return outputPin_; }
  int Fetched() const { return static_cast<int>(fetched_); }

private:
  void EnumeratePins();

  IEnumPins* enumPins_ = nullptr;
  IPin* pins_[9] = {};
  IPin* inputPin_ = nullptr;   // borrowed from pins_
  IPin* outputPin_ = nullptr;  // borrowed from pins_
  ULONG fetched_ = 0;
  int inputIndex_ = -1;
  int outputIndex_ = -1;
};

// The VST events record handed to ProcessEvents: a count, a reserved word, the pointers.
struct TVstEventBlock {
  vst::VstInt32 numEvents = 0;
  vst::VstIntPtr reserved = 0;
  vst::VstEvent* events[kVstEventPointers] = {};
};

class TTransGraph {
public:
  // Opens the plug-in; afterwards HasPlugin() tells whether that worked. A VST instance
  // number of 1 or more selects the VST path in vstHost's instance of that number.
  TTransGraph(const std::string& pluginName, const std::string& displayName,
              const WAVEFORMATEX& slotFormat, bool instrumentAllowed, int32_t vstInstanceNumber,
              TVstHost* vstHost);
  ~TTransGraph();
  TTransGraph(const TTransGraph&) = delete;
  TTransGraph& operator=(const TTransGraph&) = delete;

  void Start(int64_t samplePosition);
  void Stop();
  // Puts a fresh instance of the same plug-in in place of this one and gives it this one's
  // state, so that nothing the plug-in kept of the audio it was given (a reverb's tail, a
  // delay line, an oscillator's phase) reaches what it is given next: a plug-in's own reset
  // need not clear those, and a plug-in that never goes quiet cannot be drained. The slot
  // object stays and is left stopped; an editor that was shown shows the new instance. False
  // when the plug-in could not be opened again: the slot then holds none, and WorkingState()
  // the state it had.
  // A DirectX plug-in whose state cannot be saved keeps its instance (and its settings) and
  // is given silence until a second of its output is silent, for a minute at most.
  bool Renew();
  // The plug-in has been given audio since it was opened or renewed.
  bool HasProcessed() const { return processed_; }
  // One chunk of at most 4096 frames; the group passes the same buffer in and out.
  // outputRoom is what is left of the caller's buffer from output on: a plug-in that
  // delivers more than it was given is cut there (and at kSlotOutputCapacity). A slot that
  // holds a plug-in but did not start raises (ESlotNotStarted, or its helper's stop).
  HRESULT ProcessChunk(void* input, void* output, int32_t& byteCount, int32_t outputRoom);
  // The same for an output buffer that holds just the chunk.
  HRESULT ProcessChunk(void* input, void* output, int32_t& byteCount) {
    return ProcessChunk(input, output, byteCount, byteCount);
  }

  // The current state of the plug-in; empty when it gives none.
  void GetState(TStateRecord& record);
  // Keeps a copy of the record as the working state and hands it to the plug-in.
  void SetState(const TStateRecord* record);
  void CaptureState();  // a DirectX slot's active pages apply their edits first
  void ApplyState();
  // What the plug-in's Load answered to the last ApplyState (S_OK for a VST slot).
  HRESULT LastApplyResult() const { return lastApplyResult_; }

  // User presets of a DirectX plug-in: REG_BINARY values, one per name, under the current
  // user's "software\DirectShow\Presets\{class ID}" key. A VST slot has none.
  // SavePreset: S_FALSE when the plug-in gives no state (nothing is written).
  HRESULT SavePreset(const std::string& name);
  // S_OK when the preset reached the plug-in. A missing key or value gives
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); a value of another type or size than the
  // plug-in's state, or one the plug-in refuses, gives HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
  // with the plug-in left as it was.
  HRESULT LoadPreset(const std::string& name);
  // The key stays, also when it becomes empty.
  HRESULT DeletePreset(const std::string& name);
  std::string PresetKeyName() const;
  // The value names in the order the registry enumerates them; empty without a key.
  std::vector<std::string> RegistryPresetNames() const;
  // The plug-in's own presets (IStaticFilterPreset), by index.
  std::vector<std::string> BuiltInPresetNames();
  HRESULT SelectBuiltInPreset(int index);
  // An open property page shows the plug-in's settings again.
  void RefreshPages();

  // The editor in the window's page control: a DirectX plug-in's property pages, one tab
  // sheet each (at most 10), or a VST plug-in's own editor or generic panel on one sheet.
  // PrepareEditor works out EditorWidth and EditorHeight; HideEditor takes the sheets away
  // and leaves the plug-in's state as the user last applied it.
  void PrepareEditor(TPageControl* pageControl);
  void ShowEditor();
  void HideEditor();

  // An instrument's MIDI input for the next process call. DXi: queued with time 0 (the
  // queue refuses beyond 512); VST: the next prepared event, at most 1023 per call.
  void AddInstrumentEvent(int32_t message);

  // A VST plug-in in a helper process that has ended (a fault, a hang, or killed): the slot
  // keeps the state it captured last, which Renew gives a fresh instance. Check also polls the
  // helper process.
  bool PluginStopped() const;
  bool CheckPluginStopped();
  std::string StopReason() const;
  // For a plug-in in a helper: capture its state when its parameters moved since the last
  // capture (Keep...), or now (Note..., after a change the host made), so that what a reopen
  // restores is what the user last had.
  void KeepStateCurrent();
  void NoteStateChange();
  // A value changed by the user's hand (a bar, the plug-in's editor): captured now, or right
  // after the plug-in's call to the host that reported it, at the next KeepStateCurrent.
  void NoteHandEdit(bool inPluginCall);

  bool HasPlugin() const { return hasPlugin_; }
  bool IsInstrument() const { return isInstrument_; }
  bool IsVst() const { return vstInstanceNumber_ >= 1; }
  bool Ready() const { return ready_; }
  bool Running() const { return running_; }
  int32_t VstInstanceNumber() const { return vstInstanceNumber_; }
  const std::string& ClassIdString() const { return classIdString_; }
  const std::string& DisplayName() const { return displayName_; }
  const WAVEFORMATEX& SlotFormat() const { return slotFormat_; }
  const TStateRecord& WorkingState() const { return workingState_; }
  TVstPlugIn* VstInstance() const { return vstInstance_; }
  // A DirectX slot's plug-in; null for a VST slot or one that did not open.
  TDxPlugin* DxPlugin() const { return dx_.get(); }
  // The filter of a DirectX slot in our process; null for one in a helper.
  IBaseFilter* Plugin() const { return dx_ ? dx_->Filter() : nullptr; }
  // A DirectX slot whose filter runs in a helper process; null for one in ours.
  TDxHelperProxy* DxHelper() const { return dx_ ? dx_->Helper() : nullptr; }
  bool HasStaticPresets() const { return dx_ && dx_->HasStaticPresets(); }
  int32_t VstInputCount() const { return vstInputCount_; }
  int32_t VstOutputCount() const { return vstOutputCount_; }
  int PendingVstEvents() const { return vstEvents_.numEvents; }
  int PendingQueueEvents() const { return dx_ ? dx_->PendingEvents() : 0; }
  // The source filter's stream position (DirectX), in frames.
  int64_t SourcePosition() const;

  bool Bypass = false;
  // The window may give the VST instance its idle calls; cleared while the editor changes.
  bool IdleAllowed = false;
  // The VST editor is shown and may get editor idle calls.
  bool EditorIdleAllowed = false;
  // The window has told the user that this slot's plug-in stopped.
  bool StopNoticed = false;

  TPageControl* PageControl = nullptr;  // the window's, borrowed
  TTabSheet* EditorSheet = nullptr;     // a VST slot's or a stopped note's, owned while shown
  int32_t EditorWidth = 0;
  int32_t EditorHeight = 0;

private:
  void OpenPlugin();
  void ClosePlugin();
  bool EditorShown() const;
  void PlayUntilQuiet();
  void OpenDirectX(const std::string& pluginName, bool instrumentAllowed);
  void OpenVst(const std::string& pluginName, bool instrumentAllowed);
  TVstPlugIn* VstItem() const;
  void StartVst();
  void LayOutVstBuffers(int inputs, int outputs);
  void FreeDirectX();
  void FreeVst();
  HRESULT ProcessVst(void* input, void* output, int32_t& byteCount);
  void CaptureVstState();
  void CaptureDirectXState();
  void ApplyVstState();
  HRESULT ApplyDirectXState();  // the result of the plug-in's Load
  void PrepareDirectXEditor();
  void PrepareVstEditor();
  void ShowDirectXEditor();
  void ShowVstEditor();
  void HideDirectXEditor();
  void HideVstEditor();
  void ShowStoppedNote();

  // What the slot was opened with, for Renew.
  std::string openedName_;
  std::string openedDisplayName_;
  bool instrumentAllowed_ = false;
  int32_t openedInstanceNumber_;
  bool processed_ = false;

  std::unique_ptr<TDxPlugin> dx_;
  std::string classIdString_;
  std::string displayName_;
  WAVEFORMATEX slotFormat_ = {};
  TStateRecord workingState_;
  bool running_ = false;
  int32_t vstInstanceNumber_;
  TVstHost* vstHost_;
  TVstPlugIn* vstInstance_ = nullptr;
  // VST channel buffers, all in one block, and what the process call is given.
  std::vector<float> vstBufferBlock_;
  std::vector<float*> vstInputPointers_;
  std::vector<float*> vstOutputPointers_;
  int32_t vstInputCount_ = 0;
  int32_t vstOutputCount_ = 0;
  std::vector<vst::VstPinProperties> outputPinProperties_;
  bool inputMixDown_ = false;
  bool inputDuplicate_ = false;
  bool outputMixDown_ = false;
  bool outputDuplicate_ = false;
  bool canReplacing_ = false;
  TVstEventBlock vstEvents_;
  std::vector<vst::VstMidiEvent> vstMidiEvents_;
  bool hasPlugin_ = false;
  bool isInstrument_ = false;
  bool ready_ = false;
  TVstEditorContainer* editorContainer_ = nullptr;  // over EditorSheet
  HRESULT lastApplyResult_ = S_OK;
  TLabel* stoppedLabel_ = nullptr;  // on EditorSheet in place of a stopped plug-in's editor
  std::vector<float> capturedParams_;  // a helper's mirrored parameters at the last capture
  bool keptOnce_ = false;
  DWORD lastKeptTick_ = 0;
  bool valuesStill_ = true;       // the mirror equalled the capture at the last look
  bool handEditPending_ = false;  // reported inside a call of the plug-in's, not yet captured
};

}  // namespace qf

#endif  // _WIN32
