#pragma once
// The VST 2 host: process-wide host settings and the time record (TVstHost, TVstTimeInfo),
// the collection of plug-in instances (TVstPlugIns) and the instances (TVstPlugIn, with their
// programs and banks). Errors are raised as EVstError with fixed English texts.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/Module.h"
#include "base/Streams.h"
#include "vst/DVstHostUi.h"
#include "vst/VstAbi.h"

namespace qf {

#ifdef _WIN32
class TTrackBar;
#endif

class EVstError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A set of an enumeration's members, bit n for ordinal n.
template <class E>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> members) {
    for (E m : members) Include(m);
  }
  static constexpr TEnumSet FromBits(uint32_t bits) {
    TEnumSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr bool Contains(E m) const { return (bits_ >> static_cast<int>(m)) & 1u; }
  constexpr void Include(E m) { bits_ |= 1u << static_cast<int>(m); }
  constexpr void Exclude(E m) { bits_ &= ~(1u << static_cast<int>(m)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  friend constexpr bool operator==(TEnumSet a, TEnumSet b) { return a.bits_ == b.bits_; }

 private:
  uint32_t bits_ = 0;
};

enum class TEffOption {
  eoHasEditor, eoHasClip, eoHasVu, eoCanMono, eoCanReplacing, eoProgramChunks,
  eoIsSynth, eoNoSoundInStop, eoExtIsAsync, eoExtHasBuffer
};
using TEffOptions = TEnumSet<TEffOption>;

enum class TPlugCategory {
  kpcUnknown, kpcEffect, kpcSynth, kpcAnalysis, kpcMastering, kpcSpacializer, kpcRoomFx,
  kpcSurroundFx, kpcRestoration, kpcOfflineProcess, kpcShell, kpcGenerator
};
enum class TReplaceOrAccumulate { roa0NotSupported, roa1Replace, roa2Accumulate };
enum class TCurrentProcessLevel {
  cpl0NotSupported, cpl1User, cpl2Realtime, cpl3Prefetch, cpl4Offline
};
enum class TAutomationState { as0NotSupported, as1Off, as2Read, as3Write, as4ReadWrite };

enum class THostCanDo {
  hcdSendVstEvents, hcdSendVstMidiEvent, hcdSendVstTimeInfo, hcdReceiveVstEvents,
  hcdReceiveVstMidiEvent, hcdReceiveVstTimeInfo, hcdReportConnectionChanges,
  hcdAcceptIOChanges, hcdSizeWindow, hcdAsyncProcessing, hcdOffline, hcdSupplyIdle,
  hcdSupportShell, hcdOpenFileSelector, hcdCloseFileSelector, hcdEditFile, hcdShellCategory,
  hcdStartStopProcess
};
using THostCanDos = TEnumSet<THostCanDo>;

enum class TVstLanguage { kvlEnglish, kvlGerman, kvlFrench, kvlItalian, kvlSpanish, kvlJapanese };

enum class TVstTimeInfoFlag {
  vtiTransportChanged, vtiTransportPlaying, vtiTransportCycleActive, vtiTransportRecording,
  vtiAutomationWriting, vtiAutomationReading, vtiNanosValid, vtiPpqPosValid, vtiTempoValid,
  vtiBarsValid, vtiCyclePosValid, vtiTimeSigValid, vtiSmpteValid, vtiClockValid
};
using TVstTimeInfoFlags = TEnumSet<TVstTimeInfoFlag>;
// The record's flag bits for a set, and back (members 0..3 are bits 0..3, 4..13 bits 6..15).
int32_t TimeInfoFlagBits(TVstTimeInfoFlags flags);
TVstTimeInfoFlags TimeInfoFlagsFromBits(int32_t bits);

// The process-wide values every host and instance share.
int32_t ProcessBlockSize();
float ProcessSampleRate();
float ProcessTempo();
int32_t ProcessVstVersion();
THostCanDos ProcessCanDos();

// The time and transport record whose address plug-ins receive.
class TVstTimeInfo {
 public:
  TVstTimeInfo();

  double SamplePos() const { return r_.samplePos; }
  double SampleRate() const { return r_.sampleRate; }
  double NanoSeconds() const { return r_.nanoSeconds; }
  double PpqPos() const { return r_.ppqPos; }
  double Tempo() const { return r_.tempo; }
  double BarStartPos() const { return r_.barStartPos; }
  double CycleStartPos() const { return r_.cycleStartPos; }
  double CycleEndPos() const { return r_.cycleEndPos; }
  int32_t TimeSigNumerator() const { return r_.timeSigNumerator; }
  int32_t TimeSigDenominator() const { return r_.timeSigDenominator; }
  int32_t SmpteOffset() const { return r_.smpteOffset; }
  int32_t SmpteFrameRate() const { return r_.smpteFrameRate; }
  int32_t SamplesToNextClock() const { return r_.samplesToNextClock; }
  TVstTimeInfoFlags Flags() const { return TimeInfoFlagsFromBits(r_.flags); }

  void SetSamplePos(double v) { Store(r_.samplePos, v); }
  void SetSampleRate(double v);  // also the process-wide sample rate
  void SetNanoSeconds(double v) { Store(r_.nanoSeconds, v); }
  void SetPpqPos(double v) { Store(r_.ppqPos, v); }
  void SetTempo(double v) { Store(r_.tempo, v); }
  void SetBarStartPos(double v) { Store(r_.barStartPos, v); }
  void SetCycleStartPos(double v) { Store(r_.cycleStartPos, v); }
  void SetCycleEndPos(double v) { Store(r_.cycleEndPos, v); }
  void SetTimeSigNumerator(int32_t v) { Store(r_.timeSigNumerator, v); }
  void SetTimeSigDenominator(int32_t v) { Store(r_.timeSigDenominator, v); }
  void SetSmpteOffset(int32_t v) { Store(r_.smpteOffset, v); }
  void SetSmpteFrameRate(int32_t v) { Store(r_.smpteFrameRate, v); }
  void SetSamplesToNextClock(int32_t v) { Store(r_.samplesToNextClock, v); }
  void SetFlags(TVstTimeInfoFlags v) { Store(r_.flags, TimeInfoFlagBits(v)); }

  void Assign(const TVstTimeInfo& source) { r_ = source.r_; }
  vst::VstTimeInfo* Record() { return &r_; }
  const vst::VstTimeInfo& Record() const { return r_; }

  std::function<void()> OnChange;  // called when a property changes its value

 private:
  friend class TVstHost;
  template <class T>
  void Store(T& field, T value) {
    if (field == value) return;
    field = value;
    if (OnChange) OnChange();
  }
  vst::VstTimeInfo r_{};
};

class TVstPlugIns;
class TVstHost;
class TVstHelperProxy;
class TVst3Effect;

// One VST 2 plug-in loaded from its DLL.
class TVstPlugIn {
 public:
  explicit TVstPlugIn(TVstPlugIns* owner);
  virtual ~TVstPlugIn();
  TVstPlugIn(const TVstPlugIn&) = delete;
  TVstPlugIn& operator=(const TVstPlugIn&) = delete;
  // Copies the display name, the three answer settings, the hooks, the DLL file name and
  // activation state, and the source's program chunk.
  void Assign(TVstPlugIn& source);

  // ---- loading and activation
  const std::string& DLLFileName() const { return dllFileName_; }
  void SetDLLFileName(const std::string& path) { dllFileName_ = path; }
  bool LoadFromFile(const std::string& path);
  bool Active() const { return active_; }
  void SetActive(bool active);  // true: Open (raises EVstError); false: Close
  void Open();
  void Close();
  void Unload();

  // ---- what activation found
  const std::string& DisplayName() const { return displayName_; }
  void SetDisplayName(const std::string& name) { displayName_ = name; }
  bool EditVisible() const { return editVisible_; }
  bool NeedsIdle() const { return needsIdle_; }
  int32_t numInputs() const { return numInputs_; }
  int32_t numOutputs() const { return numOutputs_; }
  int32_t numPrograms() const { return numPrograms_; }
  int32_t numParams() const { return numParams_; }
  int32_t Version() const { return version_; }
  int32_t InitialDelay() const { return initialDelay_; }
  const std::string& uID() const { return uID_; }
  int32_t PluginVstVersion() const { return pluginVstVersion_; }
  TPlugCategory PlugCategory() const { return plugCategory_; }
  TEffOptions EffectOptions() const { return effectOptions_; }
  vst::AEffect* Effect() const { return effect_; }
  bool ModuleLoaded() const { return module_ != nullptr || helper_ != nullptr || vst3_ != nullptr; }
  // The helper process the plug-in runs in, or null when it runs in ours.
  TVstHelperProxy* Helper() const { return helper_; }

  TReplaceOrAccumulate ReplaceOrAccumulate = TReplaceOrAccumulate::roa0NotSupported;
  TCurrentProcessLevel CurrentProcessLevel = TCurrentProcessLevel::cpl0NotSupported;
  TAutomationState AutomationState = TAutomationState::as0NotSupported;

  // ---- the editor container (a tab sheet of the plug-in window)
  IVstEditorContainer* EditorContainer() const { return container_; }
  void SetEditorContainer(IVstEditorContainer* container, bool owns = false);

  // ---- dispatcher
  vst::VstIntPtr VstDispatch(int32_t opcode, int32_t index = 0, vst::VstIntPtr value = 0,
                             void* ptr = nullptr, double opt = 0);
  void SetProgramNr(int32_t program);
  int32_t ProgramNr();
  void SetProgramName(const std::string& name);
  std::string ProgramName();
  std::string GetParamLabel(int32_t index);
  std::string GetParamDisplay(int32_t index);
  std::string GetParamName(int32_t index);
  void SetSampleRate(double rate);
  void SetBlockSize(int32_t frames);
  void MainsChanged(bool on);
  vst::ERect EditGetRect();  // top, left, bottom, right
  struct TRect {
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  TRect GetEditRect();       // the same as left, top, right, bottom
  void EditOpen(void* window);
  void EditClose();
  vst::VstIntPtr EditIdle();  // a fault here costs the plug-in its editor
  // In a helper: its editor hung and was ended there; the plug-in goes on without one.
  bool EditorLost() const;
  // Closes the plug-in's own editor or removes the generic panel; frees an owned container.
  void CloseEdit();
#ifdef _WIN32
  // Opens the plug-in's own editor in the container (raises "Editor is already open!" when
  // it is), or builds the generic parameter panel there.
  void ShowEdit(IVstEditorContainer* container);
  // The generic panel's bar moved: the parameter follows it.
  void ParamBarChange(TTrackBar& bar);
  // The bar follows the parameter.
  void UpdateParamBar(TTrackBar& bar);
#endif
  vst::VstIntPtr Identify();
  int32_t GetChunk(void** data, bool isProgram);
  vst::VstIntPtr SetChunk(const void* data, int32_t size, bool isProgram);
  vst::VstIntPtr ProcessEvents(vst::VstEvents* events);
  vst::VstIntPtr GetProgramNameIndexed(int32_t category, int32_t index, char* buffer);
  vst::VstPinProperties GetOutputProperties(int32_t index);
  vst::VstIntPtr GetPlugCategory();
  void SetBypass(bool on);
  std::string VendorString();
  std::string ProductString();
  vst::VstIntPtr VendorVersion();
  vst::VstIntPtr CanDo(const std::string& text);
  vst::VstIntPtr Idle();
  vst::VstIntPtr GetVstVersion();
  vst::VstIntPtr ShellGetNextPlugin(std::string& name);
  vst::VstIntPtr BeginLoadBank(vst::VstPatchChunkInfo* info);
  vst::VstIntPtr BeginLoadProgram(vst::VstPatchChunkInfo* info);

  // ---- direct calls: no guard, no FPU reset, no check of Active
  virtual void Process(float** inputs, float** outputs, int32_t frames);
  virtual void ProcessReplacing(float** inputs, float** outputs, int32_t frames);
  virtual void SetParameter(int32_t index, float value);
  virtual float GetParameter(int32_t index);

  // ---- programs and banks
  void SaveProgramToStream(TStream& stream);
  // The current program's record as the host gave it its values: the chunk of a chunk
  // plug-in; else the name and, for each parameter, the value last set or reported through
  // the plug-in's automation while the plug-in still shows what it showed then, its own value
  // otherwise. A fresh instance given these lands where this one is, which a value read back
  // need not. Reads only: the program is not selected again, the panel not refreshed.
  void SaveSettingsToStream(TStream& stream);
  void LoadProgramFromStream(TStream& stream);
  void SaveBankToStream(TStream& stream);
  void LoadBankFromStream(TStream& stream);
  void SaveProgramFile(const std::string& path);
  void LoadProgramFile(const std::string& path);
  void SaveBankFile(const std::string& path);
  void LoadBankFile(const std::string& path);

  // ---- hooks (the system sets none; the host callback calls them when set)
  std::function<void(TVstPlugIn&)> OnAfterLoad, OnShowEdit, OnCloseEdit;
  std::function<void(TVstPlugIn&, vst::VstEvents*)> OnProcessEvents;
  std::function<void(TVstPlugIn&, int32_t index, float value)> OnAudioMasterAutomate;
  std::function<void(TVstPlugIn&)> OnAudioMasterIdle, OnAudioMasterNeedIdle,
      OnAudioMasterWantMidi, OnAudioMasterIOChanged, OnAudioMasterOfflineStart,
      OnAudioMasterOfflineGetCurrentPass, OnAudioMasterOfflineGetCurrentMetaPass,
      OnAudioMasterUpdateDisplay;
  std::function<void(TVstPlugIn&, void*)> OnAudioMasterOfflineRead, OnAudioMasterOfflineWrite;
  std::function<void(TVstPlugIn&, float)> OnAudioMasterSetOutputSampleRate;
  std::function<void(TVstPlugIn&, int32_t parameter)> OnAudioMasterBeginEdit,
      OnAudioMasterEndEdit;
  std::function<bool(TVstPlugIn&, int32_t pin, bool isInput)> OnAudioMasterPinConnected;
  std::function<void(TVstPlugIn&, int32_t opcode, int32_t index, vst::VstIntPtr value, void* ptr,
                     float opt)>
      OnVendorSpecific;
  // A value changed by the user's hand: a bar of the generic panel, or the plug-in's own
  // editor through audioMasterAutomate or audioMasterEndEdit (then inPluginCall, since the
  // plug-in is still inside one of its calls to the host).
  std::function<void(TVstPlugIn&, bool inPluginCall)> OnHandEdit;

  // The text of the last fault the guard caught in a dispatcher call ("" if none).
  const std::string& LastFault() const { return lastFault_; }

 private:
  friend class TVstHost;
  bool LoadPlugModule(const std::string& path);
  void RunOpenSequence();
  std::string DispatchText(int32_t opcode, int32_t index, bool needsNonZero);
  void BuildProgram(int32_t program, std::vector<uint8_t>& out, bool selectQuietly = false);
  void RefreshPanelOnce();  // after a walk through the programs that selected them quietly
  struct TPanelRefreshAtEnd {
    TVstPlugIn* vst;
    ~TPanelRefreshAtEnd();
  };
  void ReadParamProgram(TStream& stream, const uint8_t* header, bool inBank);
  void SetNeedsIdle() { needsIdle_ = true; }
  // What parameter index was given (value) and what the plug-in then showed for it (shown).
  void NoteGivenValue(int32_t index, float value, float shown);
  void ForgetGivenValues() { given_.clear(); }
  bool HasOwnEditor() const { return effectOptions_.Contains(TEffOption::eoHasEditor); }
  // The plug-in's editor faulted: no further message reaches its windows, and unless closing
  // was what faulted it is asked to close, so that it may open again.
  void DropFaultedEditor(bool askToClose);
  // A guard caught a fault in one of the plug-in's calls in our process.
  void NoteFault();
#ifdef _WIN32
  void FreeGenericPanel();
  void RefreshGenericPanel();
  void ShowParamValue(int n);  // the value label of parameter n, as the plug-in shows it
  int ParamSteps(int n);       // the steps a stepped parameter answers of itself, else 0
#endif

  TVstPlugIns* owner_;
  TModuleHandle module_ = nullptr;
  TVstHelperProxy* helper_ = nullptr;  // owned; stands in for the module
  TVst3Effect* vst3_ = nullptr;        // owned; a VST 3 class standing in for the module
  std::string displayName_ = "TVstPlugIn";
  vst::VstEntryProc entry_ = nullptr;
  void* editorParent_ = nullptr;
  bool editVisible_ = false;
  bool editOpenSent_ = false;     // effEditOpen went out and no effEditClose since
  bool lastCallFaulted_ = false;  // the guard caught the last dispatcher call
  bool needsIdle_ = false;
  bool active_ = false;
  int32_t numInputs_ = -1, numOutputs_ = -1, numPrograms_ = -1, numParams_ = -1;
  int32_t version_ = -1, initialDelay_ = -1;
  std::string uID_;
  int32_t pluginVstVersion_ = -1;
  TPlugCategory plugCategory_ = TPlugCategory::kpcUnknown;
  std::string dllFileName_;
  std::string loadedPath_;  // the DLL of the last load, named when it faults
  TEffOptions effectOptions_;
  bool ownsContainer_ = false;
  vst::AEffect* effect_ = nullptr;
  IVstEditorContainer* container_ = nullptr;
  std::string lastFault_;
  struct TGivenValue {
    float value = 0, shown = 0;
    bool known = false;
  };
  std::vector<TGivenValue> given_;  // by parameter index
};

class TVstPlugIns {
 public:
  explicit TVstPlugIns(TVstHost* host) : host_(host) {}
  TVstPlugIn& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TVstPlugIn& Items(int index) { return *items_.at(index); }
  TVstPlugIn& operator[](int index) { return Items(index); }
  void Clear();
  TVstHost* Host() const { return host_; }
  // The item whose effect is this one, searched from the first; null when none is.
  TVstPlugIn* Find(const vst::AEffect* effect) const;

 private:
  TVstHost* host_;
  std::vector<std::unique_ptr<TVstPlugIn>> items_;
};

// The one host of the process. Creating it makes it the host the callback consults.
class TVstHost {
 public:
  explicit TVstHost(std::function<void(TVstHost&)> onCreate = {});
  ~TVstHost();
  TVstHost(const TVstHost&) = delete;
  TVstHost& operator=(const TVstHost&) = delete;
  static TVstHost* Current();

  int32_t LatencyInput = 0;
  int32_t LatencyOutput = 0;
  TVstLanguage Language = TVstLanguage::kvlEnglish;
  int32_t NumAutomatableParameters = 0;
  int32_t ParameterQuantization = 2147483647;
  bool ManageIdleAutomaticly = false;
  std::string VendorString;
  int32_t VendorVersion = 0;
  std::string ProductString;
  std::function<void(TVstHost&)> OnDestroy;
  // Diagnostics: told of every request that reaches the host callback, before it is answered.
  std::function<void(TVstPlugIn* plugIn, int32_t opcode)> OnHostRequest;

  TVstPlugIns& VstPlugIns() { return *plugIns_; }
  TVstTimeInfo& VstTimeInfo() { return *timeInfo_; }
  int32_t BlockSize() const;
  void SetBlockSize(int32_t frames);  // also SetBlockSize on every loaded item
  float Tempo() const;
  void SetTempo(float tempo);         // also VstTimeInfo.Tempo
  int32_t VstVersion() const;
  void SetVstVersion(int32_t version);
  THostCanDos CanDos() const;
  void SetCanDos(THostCanDos canDos);
  const std::string& PlugInDir() const { return plugInDir_; }
  void SetPlugInDir(const std::string& dir) { plugInDir_ = dir; }

  // After each processed block: moves samplePos and ppqPos on (ppqPos runs 0 up to 4).
  void AdvancePosition(uint16_t frames);
  // The transport as the plug-in window drives it.
  void StartTransport(double samplePos);
  void StopTransport();

  // What the callback shows; null selects the platform's body. Not owned.
  void SetUi(IVstHostUi* ui) { ui_ = ui; }
  IVstHostUi& Ui() { return ui_ ? *ui_ : DefaultVstHostUi(); }

  // The audioMaster callback every instance hands its plug-in.
  static vst::VstIntPtr QF_VSTCALL HostCallback(vst::AEffect* effect, vst::VstInt32 opcode,
                                                vst::VstInt32 index, vst::VstIntPtr value,
                                                void* ptr, float opt);

 private:
  vst::VstIntPtr Answer(TVstPlugIn* plugIn, int32_t opcode, int32_t index, vst::VstIntPtr value,
                        void* ptr, float opt);
  vst::VstIntPtr OpenWindow(vst::VstWindow* window);
  vst::VstIntPtr OpenFileSelector(vst::VstFileSelect* select);
  vst::VstIntPtr CloseFileSelector(vst::VstFileSelect* select);

  std::unique_ptr<TVstPlugIns> plugIns_;
  std::unique_ptr<TVstTimeInfo> timeInfo_;
  std::string plugInDir_;
  IVstHostUi* ui_ = nullptr;
  std::vector<void*> windows_;      // opened for plug-ins (audioMasterOpenWindow)
  bool fileDialogOpen_ = false;
  std::string fileDialogTitle_;
  std::vector<std::unique_ptr<char[]>> lentPaths_;  // return paths the host lent to plug-ins
  std::set<std::pair<std::string, int32_t>> checksShown_;  // (DLL, opcode) warned about
};

// The text audioMasterCanDo compares with for a member (helpers answer can-dos themselves).
const char* HostCanDoText(THostCanDo member);

// The report message of a request the host does not serve (opcodes 20 and 39).
std::string VstReportText(int32_t opcode, const std::string& plugIn);
// The "Check: " text of an unknown request.
std::string VstCheckText(int32_t opcode, int32_t index, vst::VstIntPtr value, float opt);

}  // namespace qf
