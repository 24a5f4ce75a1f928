/*
 * Carries one plug-in from a path to running audio. LoadFromFile has LoadPlugModule pick a carrier
 * (a helper process, a VST 3 object or a module loaded in this process), takes the AEffect from it
 * and activates it through SetActive, Open and RunOpenSequence. Close sends effClose and drops the
 * effect, while Unload also releases the carrier. Opcodes go through VstDispatch, which guards the
 * call and leaves its outcome in lastCallFaulted_ and lastFault_; the editor methods must read
 * that flag before the next dispatch replaces it. Many queries also depend on active_, which is
 * set partway through the open sequence.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/CallWatch.h"
#include "base/Fpu.h"
#include "base/Guard.h"
#include "base/HelperSettings.h"
#include "base/Platform.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Entry.h"
#ifdef _WIN32
#include "vst/DVst3Effect.h"
#include "vst/DVstHelperProxy.h"
#endif

namespace qf {

using namespace vst;

namespace {

// Names a shell plug-in may give before we stop asking.
constexpr int kMaxShellNames = 4096;
// Text buffers handed to plug-ins: room beyond the 255 characters we take.
constexpr size_t kTextBuffer = 512;

// Has the signature of a plug-in entry point, so entry_ can hold it after a failed load; a call
// through it throws instead of jumping to null.
AEffect* QF_VSTCALL InvalidPluginEntry(audioMasterCallback) {
  throw EVstError("This is not a valid Vst Plugin!");
}

// The scan stops at 255, so a buffer without a terminator is still cut: a 300-character answer
// yields its first 255 characters.
std::string TextOf(const char* buffer) { return std::string(buffer, strnlen(buffer, 255)); }

}  // namespace

TVstPlugIn::TVstPlugIn(TVstPlugIns* owner) : owner_(owner) {}

// Exceptions from closing or unloading are swallowed, because one that left a destructor would end
// the program.
TVstPlugIn::~TVstPlugIn() {
  try {
    if (!dllFileName_.empty() || module_ || effect_) {
      if (editVisible_) CloseEdit();
      Unload();
    }
  } catch (...) {
  }
  // CloseEdit clears ownsContainer_ when it deletes the container, so this frees one that was not
  // reached above, as with an item that was given a container but no plug-in.
  if (ownsContainer_) delete container_;
}

// Copies the settings and callbacks first, then the path, then the activation state, and last the
// sound, as the chunk needs an effect to receive it.
void TVstPlugIn::Assign(TVstPlugIn& source) {
  displayName_ = source.displayName_;
  ReplaceOrAccumulate = source.ReplaceOrAccumulate;
  CurrentProcessLevel = source.CurrentProcessLevel;
  AutomationState = source.AutomationState;
  OnAfterLoad = source.OnAfterLoad;
  OnShowEdit = source.OnShowEdit;
  OnCloseEdit = source.OnCloseEdit;
  OnProcessEvents = source.OnProcessEvents;
  OnAudioMasterAutomate = source.OnAudioMasterAutomate;
  OnAudioMasterIdle = source.OnAudioMasterIdle;
  OnAudioMasterNeedIdle = source.OnAudioMasterNeedIdle;
  OnAudioMasterWantMidi = source.OnAudioMasterWantMidi;
  OnAudioMasterIOChanged = source.OnAudioMasterIOChanged;
  OnAudioMasterOfflineStart = source.OnAudioMasterOfflineStart;
  OnAudioMasterOfflineRead = source.OnAudioMasterOfflineRead;
  OnAudioMasterOfflineWrite = source.OnAudioMasterOfflineWrite;
  OnAudioMasterOfflineGetCurrentPass = source.OnAudioMasterOfflineGetCurrentPass;
  OnAudioMasterOfflineGetCurrentMetaPass = source.OnAudioMasterOfflineGetCurrentMetaPass;
  OnAudioMasterSetOutputSampleRate = source.OnAudioMasterSetOutputSampleRate;
  OnAudioMasterUpdateDisplay = source.OnAudioMasterUpdateDisplay;
  OnAudioMasterBeginEdit = source.OnAudioMasterBeginEdit;
  OnAudioMasterEndEdit = source.OnAudioMasterEndEdit;
  OnAudioMasterPinConnected = source.OnAudioMasterPinConnected;
  OnVendorSpecific = source.OnVendorSpecific;
  dllFileName_ = source.dllFileName_;
  // The path must already be copied: with no effect present, Open loads from dllFileName_.
  SetActive(source.Active());
  void* data = nullptr;
  // Takes the current program, not the bank. The data stays in the source plug-in's memory, so it
  // is passed on at once; a null pointer or a size of 0 or less sends nothing.
  int32_t size = source.GetChunk(&data, true);
  if (data && size > 0) SetChunk(data, size, true);
}

// ---- loading and activation

bool TVstPlugIn::LoadPlugModule(const std::string& path) {
#ifdef _WIN32
  std::string modulePath;
  vst3::TTuid cid{};
  if (ParseVst3EntryValue(path, modulePath, cid)) {
    // The other machine's module, or one the user chose so, runs in a helper as a DLL does.
    TVst3ModuleFile file;
    // A module that does not resolve skips the helper and goes on to Open below.
    if (ResolveVst3Module(modulePath, file) &&
        (file.machine != ProgramMachine() || VstHelperChosen(path))) {
      std::string why;
      // Ownership leaves the smart pointer here; Unload deletes the object.
      helper_ = TVstHelperProxy::Start(path, file.machine, why).release();
      entry_ = helper_ ? nullptr : &InvalidPluginEntry;
      if (!helper_) lastFault_ = "Vst helper: " + why;
      return helper_ != nullptr;
    }
    try {
      // A fault on the way in is noted as a VST 2 plug-in's in its entry point is.
      const TGuardOwner owner(&loadedPath_);
      vst3_ = TVst3Effect::Open(modulePath, cid, &TVstHost::HostCallback).release();
    } catch (const EVstError&) {
      lastFault_ = "Vst3 module: " + modulePath;
    }
    // Both outcomes return here, so a VST 3 entry value is not tried as an ordinary module path.
    entry_ = vst3_ ? nullptr : &InvalidPluginEntry;
    return vst3_ != nullptr;
  }
  TPeMachine machine;
  if (VstRunsInHelper(path, &machine)) {
    std::string why;
    helper_ = TVstHelperProxy::Start(path, machine, why).release();
    entry_ = helper_ ? nullptr : &InvalidPluginEntry;
    if (!helper_) lastFault_ = "Vst helper: " + why;
    return helper_ != nullptr;
  }
#endif
  module_ = qf::LoadModule(path);
  // Newer plug-ins (and most 64-bit ones) export only VSTPluginMain; "main" is the old name.
  void* entry = nullptr;
  for (const char* name : {"VSTPluginMain", "main"})
    if (!entry && module_) entry = GetModuleSymbol(module_, name);
  // Reached both when the module did not load and when it exports neither name. In the second case
  // module_ stays set, and the caller's Unload frees it.
  if (!entry) {
    entry_ = &InvalidPluginEntry;
    return false;
  }
  entry_ = reinterpret_cast<VstEntryProc>(entry);
  return true;
}

// On false the item is left unloaded. True means that the effect was obtained, not that activation
// worked; a caller that needs this must look at Active(). dllFileName_ changes on success alone,
// so a failed load keeps the former path.
bool TVstPlugIn::LoadFromFile(const std::string& path) {
  try {
    Unload();
    entry_ = nullptr;
    loadedPath_ = path;
    std::string modulePath;
    vst3::TTuid cid{};
    // A VST 3 entry value need not be the name of an existing file, so it gets a second chance by
    // parsing.
    if (!FileExists(path) && !ParseVst3EntryValue(path, modulePath, cid)) return false;
    if (!LoadPlugModule(path)) {
      Unload();
      return false;
    }
    AEffect* effect = nullptr;
    VstEntryProc entry = entry_;
    // Plug-in code may change the floating-point control state, so it is reset on both sides of
    // the call.
    ResetFpu();
    TGuardFault fault;
    auto enter = [&]() -> AEffect* {
#ifdef _WIN32
      if (helper_) return helper_->Effect();  // the helper has called the entry point
      if (vst3_) return vst3_->Effect();      // opened with the module
#endif
      return entry(&TVstHost::HostCallback);
    };
    // Out of the guard, which a fault leaves by a jump.
    const bool watched = !helper_;
    if (watched) TCallWatch::Run().Enter(&loadedPath_, TCallWatch::TKind::Open);
    bool ok = GuardedCall([&] { effect = enter(); }, &fault);
    if (watched) TCallWatch::Run().Leave();
    ResetFpu();
    if (!ok) {
      lastFault_ = "Vst main: " + fault.Describe();
      NoteFault();
    }
    // A fault and a null answer from the entry point end the same way: no effect, and everything
    // unloaded.
    effect_ = ok ? effect : nullptr;
    if (!effect_) {
      Unload();
      return false;
    }
    // Runs before activation: effect_ is set but active_ is still false, so queries that depend on
    // it give their inactive answers here.
    if (OnAfterLoad) OnAfterLoad(*this);
  } catch (...) {
    Unload();
    return false;
  }
  try {
    // effect_ is set by now, so Open goes straight to the open sequence and does not load again.
    SetActive(true);
  } catch (...) {
    // The outer activation raises it again where it matters.
  }
  dllFileName_ = path;
  return true;
}

// Asking for the present state does nothing, so repeated activation does not send effOpen twice.
void TVstPlugIn::SetActive(bool active) {
  if (active == active_) return;
  if (active)
    Open();
  else
    Close();
}

// After Close the effect is gone though the module remains, so reopening passes through
// LoadFromFile, which unloads that module and loads it afresh.
void TVstPlugIn::Open() {
  bool loaded = true;
  if (!effect_) {
    loaded = LoadFromFile(dllFileName_);
    // LoadFromFile has activated the item already: the plug-in gets its open sequence once.
    if (active_) return;
  }
  ResetFpu();
  editVisible_ = false;
  needsIdle_ = false;
  if (!effect_) throw EVstError(loaded ? "Loading failed!" : "This is not a valid Vst Plugin!");
  // If the nested activation in LoadFromFile failed on this check, effect_ is still set and
  // active_ false; the check is then met again here, and this time the exception reaches the
  // caller.
  if (effect_->magic != kEffectMagic) throw EVstError("There is no magic in it... failed!");
  RunOpenSequence();
}

// The order matters: effOpen first, then sample rate and block size, and effMainsChanged last,
// once the plug-in is configured and its properties are read.
void TVstPlugIn::RunOpenSequence() {
  if (effect_->uniqueID == 0) {
    // A shell: its names are asked for and not kept. Asked directly, as the item is not
    // active yet.
    for (int i = 0; i < kMaxShellNames; ++i) {
      char name[kTextBuffer] = {};
      if (VstDispatch(effShellGetNextPlugin, 0, 0, name) == 0) break;
    }
  }
  ForgetGivenValues();  // a new instance: only what it is given from now on counts
  VstDispatch(effOpen);
  CanDo("bypass");
  SetSampleRate(ProcessSampleRate());
  SetBlockSize(ProcessBlockSize());
  SetBypass(false);
  // Set before the reads below, because GetVstVersion and GetPlugCategory answer -1 while the item
  // is inactive.
  active_ = true;
  // Position m is the option and the entry its bit in flags; bits 6 and 7 are passed over. Option
  // 6, for example, tests bit 8, the value 256.
  static const int kBits[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11};
  effectOptions_ = TEffOptions();
  for (int m = 0; m < 10; ++m)
    if (effect_->flags & (1 << kBits[m])) effectOptions_.Include(static_cast<TEffOption>(m));
  uint32_t id = static_cast<uint32_t>(effect_->uniqueID);
  uID_.clear();
  // Takes the four bytes from the highest down: 0x41424344 becomes "ABCD". Bytes that are not
  // printable go in unchanged.
  for (int shift = 24; shift >= 0; shift -= 8) uID_ += static_cast<char>((id >> shift) & 0xFF);
  version_ = effect_->version;
  pluginVstVersion_ = static_cast<int32_t>(GetVstVersion());
  initialDelay_ = effect_->initialDelay;
  VstIntPtr category = GetPlugCategory();
  // An answer below 0 or beyond kpcGenerator becomes kpcUnknown instead of being cast to the enum.
  plugCategory_ = category >= 0 && category <= static_cast<int>(TPlugCategory::kpcGenerator)
                      ? static_cast<TPlugCategory>(category)
                      : TPlugCategory::kpcUnknown;
  numInputs_ = effect_->numInputs;
  numOutputs_ = effect_->numOutputs;
  numPrograms_ = effect_->numPrograms;
  numParams_ = effect_->numParams;
  MainsChanged(true);
}

// The editor goes first, while the plug-in can still answer effEditClose. After effClose the
// AEffect is freed memory, so effect_ is cleared before anything else can dispatch through it.
void TVstPlugIn::Close() {
  while (editVisible_) CloseEdit();
  if (active_) {
    VstDispatch(effClose);
    effect_ = nullptr;  // the plug-in freed itself; the DLL stays
  }
  active_ = false;
  ForgetGivenValues();
}

// Works from the inside out: editor, plug-in, then the module holding its code. It can be called
// on an item with nothing loaded, as LoadFromFile does at its start.
void TVstPlugIn::Unload() {
  try {
    CloseEdit();
    try {
      Close();
    } catch (...) {
    }
  } catch (...) {
  }
  // -1 marks the absence of a plug-in, as opposed to one that reports 0.
  numInputs_ = numOutputs_ = numPrograms_ = numParams_ = -1;
  version_ = initialDelay_ = -1;
  uID_.clear();
  effectOptions_ = TEffOptions();
  if (module_) {
    TModuleHandle module = module_;
    ResetFpu();
    // Freeing a module runs the plug-in's own exit code, which can fault, hence the guard.
    GuardedCall([&] { FreeModuleHandle(module); });
    ResetFpu();
  }
  module_ = nullptr;
#ifdef _WIN32
  // Must follow Close, whose effClose still goes through the effect these objects supply.
  delete helper_;  // ends the helper process
  delete vst3_;    // lets the module go with its last class
#endif
  helper_ = nullptr;
  vst3_ = nullptr;
  effect_ = nullptr;
  active_ = false;
}

// With owns true, CloseEdit or the destructor deletes the container, so the caller must not.
void TVstPlugIn::SetEditorContainer(IVstEditorContainer* container, bool owns) {
  container_ = container;
  ownsContainer_ = owns;
}

// ---- dispatcher

VstIntPtr TVstPlugIn::VstDispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                  double opt) {
  ResetFpu();
  AEffect* e = effect_;
  if (!e) return 0;
  VstIntPtr result = 0;
  TGuardFault fault;
  // A helper keeps its own time limits; in our process the run's watchdog does.
  const bool watched = !helper_;
  if (watched) {
    // Opening the plug-in or its editor is watched as Open, other opcodes as Dispatch.
    const bool opening = opcode == effOpen || opcode == effEditOpen;
    TCallWatch::Run().Enter(&dllFileName_, opening ? TCallWatch::TKind::Open
                                                   : TCallWatch::TKind::Dispatch);
  }
  bool ok = GuardedCall(
      [&] { result = e->dispatcher(e, opcode, index, value, ptr, static_cast<float>(opt)); },
      &fault);
  if (watched) TCallWatch::Run().Leave();
  ResetFpu();
  // EditOpen, EditClose and EditIdle read this right after their call, since a result of 0 alone
  // does not tell a fault from a plain answer.
  lastCallFaulted_ = !ok;
  if (!ok) {
    lastFault_ = "Vst dispatcher (opcode " + std::to_string(opcode) + "): " + fault.Describe();
    NoteFault();
    return 0;
  }
  return result;
}

// A plug-in in a helper faults there, not here; the helper's end says so.
void TVstPlugIn::NoteFault() {
  if (!helper_) NoteCrashedPlugin(loadedPath_);
}

// With needsNonZero an answer of 0 discards whatever was written to the buffer; the vendor and
// product strings use this. An inactive item gives an empty text.
std::string TVstPlugIn::DispatchText(int32_t opcode, int32_t index, bool needsNonZero) {
  if (!active_) return std::string();
  char buffer[kTextBuffer] = {};
  VstIntPtr r = VstDispatch(opcode, index, 0, buffer);
  buffer[kTextBuffer - 1] = 0;
  if (needsNonZero && r == 0) return std::string();
  return TextOf(buffer);
}

void TVstPlugIn::SetProgramNr(int32_t program) {
  if (!active_) return;
  VstDispatch(effSetProgram, 0, program);
#ifdef _WIN32
  // Comes after the program change, so that the panel shows the new program's values.
  if (container_ && !HasOwnEditor()) RefreshGenericPanel();
#endif
}

int32_t TVstPlugIn::ProgramNr() {
  return active_ ? static_cast<int32_t>(VstDispatch(effGetProgram)) : -1;
}

void TVstPlugIn::SetProgramName(const std::string& name) {
  if (!active_) return;
  // The dispatcher takes a non-const pointer, so the plug-in gets a writable, terminated copy.
  std::vector<char> text(name.begin(), name.end());
  text.push_back(0);
  VstDispatch(effSetProgramName, 0, 0, text.data());
}

// Plug-ins answer these with 0 or with 1 alike (a widely used framework answers 1), so the
// text counts whatever the answer; the buffer starts cleared, so no answer reads as empty.
std::string TVstPlugIn::ProgramName() { return DispatchText(effGetProgramName, 0, false); }
std::string TVstPlugIn::GetParamLabel(int32_t index) { return DispatchText(effGetParamLabel, index, false); }
std::string TVstPlugIn::GetParamDisplay(int32_t index) { return DispatchText(effGetParamDisplay, index, false); }
std::string TVstPlugIn::GetParamName(int32_t index) { return DispatchText(effGetParamName, index, false); }
std::string TVstPlugIn::VendorString() { return DispatchText(effGetVendorString, 0, true); }
std::string TVstPlugIn::ProductString() { return DispatchText(effGetProductString, 0, true); }

// Not dependent on active_: the open sequence sends rate and block size before that flag is set.
// Without an effect VstDispatch just answers 0.
void TVstPlugIn::SetSampleRate(double rate) { VstDispatch(effSetSampleRate, 0, 0, nullptr, rate); }
void TVstPlugIn::SetBlockSize(int32_t frames) { VstDispatch(effSetBlockSize, 0, frames); }
void TVstPlugIn::MainsChanged(bool on) { VstDispatch(effMainsChanged, 0, on ? 1 : 0); }

ERect TVstPlugIn::EditGetRect() {
  ERect rect{0, 0, 0, 0};
  if (!active_) return rect;
  ERect* given = nullptr;
  VstDispatch(effEditGetRect, 0, 0, &given);
  // The plug-in answers with a pointer to its own rectangle, which may be bad, so even the copy is
  // guarded. A null pointer leaves all four sides 0.
  if (given) GuardedCall([&] { rect = *given; });
  return rect;
}

TVstPlugIn::TRect TVstPlugIn::GetEditRect() {
  ERect r = EditGetRect();
  return TRect{r.left, r.top, r.right, r.bottom};
}

void TVstPlugIn::EditOpen(void* window) {
  // Kept apart from editVisible_: a plug-in may answer 0 and still have set up its editor, and
  // CloseEdit then still sends effEditClose.
  editOpenSent_ = effect_ != nullptr;
  editorParent_ = window;
  editVisible_ = VstDispatch(effEditOpen, 0, 0, window) > 0;
  if (lastCallFaulted_) DropFaultedEditor(true);
  if (!editVisible_) editorParent_ = nullptr;
}

void TVstPlugIn::EditClose() {
  VstDispatch(effEditClose);
  // The close request itself has just faulted, so it is not sent again.
  if (lastCallFaulted_) DropFaultedEditor(false);
  editVisible_ = false;
  editOpenSent_ = false;
  editorParent_ = nullptr;
}

VstIntPtr TVstPlugIn::EditIdle() {
  if (!editVisible_) return 0;
  VstIntPtr r = VstDispatch(effEditIdle);
  if (lastCallFaulted_) DropFaultedEditor(true);
  if (EditorLost()) {
    // Its windows have gone with the helper's editor thread: nothing is left to close.
    editVisible_ = false;
    editOpenSent_ = false;
    editorParent_ = nullptr;
  }
  return r;
}

// An editor can be lost this way only when a helper runs it.
bool TVstPlugIn::EditorLost() const {
#ifdef _WIN32
  return helper_ && helper_->EditorLost();
#else
  return false;
#endif
}

// OnCloseEdit runs while the editor still exists. The container is deleted last, as the editor's
// window sits inside it.
void TVstPlugIn::CloseEdit() {
  if (OnCloseEdit) OnCloseEdit(*this);
  // Only an editor that was asked to open is asked to close.
  if (HasOwnEditor()) {
    if (editVisible_ || editOpenSent_) EditClose();
  } else if (container_) {
#ifdef _WIN32
    FreeGenericPanel();
#endif
  }
  if (container_ && ownsContainer_) {
    IVstEditorContainer* owned = container_;
    // Cleared before the delete, so code that runs during it, and the destructor later, finds no
    // container to free again.
    container_ = nullptr;
    ownsContainer_ = false;
    delete owned;
  }
  editVisible_ = false;
}

#ifndef _WIN32
// Dispatches directly instead of calling EditClose, which would come back here on a second fault.
// The state is cleared whatever the answer.
void TVstPlugIn::DropFaultedEditor(bool askToClose) {
  if (askToClose) VstDispatch(effEditClose);
  editVisible_ = false;
  editOpenSent_ = false;
  editorParent_ = nullptr;
}
#endif

VstIntPtr TVstPlugIn::Identify() { return VstDispatch(effIdentify); }

// The data belongs to the plug-in: do not free it, and copy it if it must outlast further calls. A
// null data argument asks for the size alone.
int32_t TVstPlugIn::GetChunk(void** data, bool isProgram) {
  void* given = nullptr;
  VstIntPtr size = VstDispatch(effGetChunk, isProgram ? 1 : 0, 0, &given);
  if (data) *data = given;
  return static_cast<int32_t>(size);
}

VstIntPtr TVstPlugIn::SetChunk(const void* data, int32_t size, bool isProgram) {
  ForgetGivenValues();  // what the chunk holds is the plug-in's now
  return VstDispatch(effSetChunk, isProgram ? 1 : 0, size, const_cast<void*>(data));
}

VstIntPtr TVstPlugIn::ProcessEvents(VstEvents* events) {
  return VstDispatch(effProcessEvents, 0, 0, events);
}

// Mind the order: index travels as the opcode's index and category as its value. The buffer's size
// is not passed on, so the caller must provide enough room.
VstIntPtr TVstPlugIn::GetProgramNameIndexed(int32_t category, int32_t index, char* buffer) {
  return active_ ? VstDispatch(effGetProgramNameIndexed, index, category, buffer) : -1;
}

VstPinProperties TVstPlugIn::GetOutputProperties(int32_t index) {
  VstPinProperties props;
  // Zeroed first, so an inactive item or an ignored request reads as empty properties. The
  // terminators below cover labels filled to their last byte.
  std::memset(&props, 0, sizeof props);
  if (!active_) return props;
  VstDispatch(effGetOutputProperties, index, 0, &props);
  props.label[sizeof props.label - 1] = 0;
  props.shortLabel[sizeof props.shortLabel - 1] = 0;
  return props;
}

VstIntPtr TVstPlugIn::GetPlugCategory() { return active_ ? VstDispatch(effGetPlugCategory) : -1; }
void TVstPlugIn::SetBypass(bool on) { VstDispatch(effSetBypass, 0, on ? 1 : 0); }
VstIntPtr TVstPlugIn::VendorVersion() { return active_ ? VstDispatch(effGetVendorVersion) : -1; }

// Sent even while inactive, because the open sequence asks for "bypass" before active_ is set.
VstIntPtr TVstPlugIn::CanDo(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  return VstDispatch(effCanDo, 0, 0, buffer.data());
}

VstIntPtr TVstPlugIn::Idle() { return needsIdle_ ? VstDispatch(effIdle) : 0; }
VstIntPtr TVstPlugIn::GetVstVersion() { return active_ ? VstDispatch(effGetVstVersion) : -1; }

// Gives one name per call; 0 marks the end of the list and leaves the caller's string untouched.
VstIntPtr TVstPlugIn::ShellGetNextPlugin(std::string& name) {
  if (!active_) return 0;
  char buffer[kTextBuffer] = {};
  VstIntPtr r = VstDispatch(effShellGetNextPlugin, 0, 0, buffer);
  buffer[kTextBuffer - 1] = 0;
  if (r != 0) name = TextOf(buffer);
  return r;
}

VstIntPtr TVstPlugIn::BeginLoadBank(VstPatchChunkInfo* info) {
  if (active_) VstDispatch(effBeginLoadBank, 0, 0, info);
  return 0;
}

VstIntPtr TVstPlugIn::BeginLoadProgram(VstPatchChunkInfo* info) {
  return active_ ? VstDispatch(effBeginLoadProgram, 0, 0, info) : 0;
}

// ---- direct calls

void TVstPlugIn::Process(float** inputs, float** outputs, int32_t frames) {
  // Calls the plug-in straight, without VstDispatch's steps. If there is no effect or no function,
  // the outputs are not written, so the caller must not count on their content.
  if (effect_ && effect_->process) effect_->process(effect_, inputs, outputs, frames);
}

void TVstPlugIn::ProcessReplacing(float** inputs, float** outputs, int32_t frames) {
  if (effect_ && effect_->processReplacing)
    effect_->processReplacing(effect_, inputs, outputs, frames);
}

// Sets the value, then records it with what the plug-in shows for it afterwards, which can differ:
// a stepped parameter given 0.30 may show 0.25, and both are kept.
void TVstPlugIn::SetParameter(int32_t index, float value) {
  if (!effect_ || !effect_->setParameter) return;
  if (helper_) {
    effect_->setParameter(effect_, index, value);
  } else {
    TWatchedCall watch(&dllFileName_, TCallWatch::TKind::Dispatch);
    effect_->setParameter(effect_, index, value);
  }
#ifdef _WIN32
  if (helper_) {
    // The helper mirrors every value after each call: no second round trip.
    std::vector<float> mirror;
    helper_->MirroredParameters(mirror);
    // An index outside the mirror falls through to the ordinary read-back below.
    if (index >= 0 && size_t(index) < mirror.size()) {
      NoteGivenValue(index, value, mirror[size_t(index)]);
      return;
    }
  }
#endif
  // Without a getParameter function the given value counts as the shown one.
  NoteGivenValue(index, value, effect_->getParameter ? GetParameter(index) : value);
}

void TVstPlugIn::NoteGivenValue(int32_t index, float value, float shown) {
  // numParams_ is -1 while nothing is loaded; max turns that into 0, so every index is refused and
  // the cast to size_t below does not see a negative number.
  if (index < 0 || index >= std::max(numParams_, 0)) return;
  if (given_.size() < size_t(numParams_)) given_.resize(size_t(numParams_));
  given_[size_t(index)] = {value, shown, true};
}

float TVstPlugIn::GetParameter(int32_t index) {
  // 0 also stands for "no effect", so the result alone does not prove that a plug-in answered.
  if (!effect_ || !effect_->getParameter) return 0.0f;
  if (helper_) return effect_->getParameter(effect_, index);
  TWatchedCall watch(&dllFileName_, TCallWatch::TKind::Dispatch);
  return effect_->getParameter(effect_, index);
}

}  // namespace qf
