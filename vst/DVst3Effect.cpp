/*
 * Presents one class of a VST 3 module to a VST 2 host as an AEffect. Open takes the shared
 * module, opens an instance of the class and has Build fill in the AEffect; the host's calls then
 * reach the static functions, which find the object through the AEffect pointer and pass the work
 * to the instance. Edits made in the plug-in travel the other way, through HostCall. ids_
 * translates between VST 2 indexes and VST 3 parameter ids in both directions. rate_ holds the
 * rate last asked for, runningRate_ the one the processor was last started with, and a difference
 * between them calls for a restart.
 */
#include "vst/DVst3Effect.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "vst/DVst3Objects.h"
#include "vst/DVstHost.h"

namespace qf {

using namespace vst;

namespace {

constexpr char kStateMagic[4] = {'Q', '3', 'S', 't'};
// Four bytes of magic and two lengths of four bytes each; the component state begins at this
// offset.
constexpr size_t kStateHeader = 12;
// What the texts of names may take: the VST 2 host gives far more room.
constexpr size_t kTextRoom = 63;
// A parameter's title, units and display text: as much as our host takes of a text, in our
// process and through a helper, so a long title is shown whole.
constexpr size_t kParamTextRoom = 255;
constexpr int32_t kVst2Version = 2400;

// Modules open now, by path: a second slot of the same module loads no second copy.
std::recursive_mutex& ModulesLock() {
  // Recursive: a module that fails to open is let go while the lock is held.
  static std::recursive_mutex lock;
  return lock;
}
// The pointers are weak, so the map itself keeps no module open; the effects that share it do.
std::map<std::string, std::weak_ptr<TVst3Module>>& OpenModules() {
  static std::map<std::string, std::weak_ptr<TVst3Module>> modules;
  return modules;
}

std::shared_ptr<TVst3Module> SharedModule(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(ModulesLock());
  auto& modules = OpenModules();
  // The lookup leaves an empty entry for a new path. It is filled below or, if Open throws, swept
  // out by the deleter as expired. Paths are compared as plain strings, so two spellings of one
  // path count as two modules.
  if (auto open = modules[path].lock()) return open;
  std::shared_ptr<TVst3Module> module(new TVst3Module(), [](TVst3Module* m) {
    {
      // When the deleter runs the last owner is gone, so this module's entry already counts as
      // expired and goes with any others like it. The inner block ends before the delete, so this
      // hold on the lock does not last while the module closes.
      std::lock_guard<std::recursive_mutex> gone(ModulesLock());
      auto& all = OpenModules();
      for (auto it = all.begin(); it != all.end();)
        it = it->second.expired() ? all.erase(it) : std::next(it);
    }
    delete m;  // closes the module
  });
  module->Open(path);
  // Entered only once Open has returned, so no later call can be given a module that failed to
  // open.
  modules[path] = module;
  return module;
}

// The buffer needs one byte beyond the fitted text for the closing zero. A null pointer is
// ignored.
void CopyText(void* ptr, const std::string& text, size_t room = kTextRoom) {
  if (!ptr) return;
  const std::string fitted = Vst3FitText(text, room);
  std::memcpy(ptr, fitted.data(), fitted.size());
  static_cast<char*>(ptr)[fitted.size()] = 0;
}

// Lowest byte first: 300, which is 0x12C, is appended as 2C 01 00 00.
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
}

uint32_t GetLE32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not land
  // in the sign bit of an int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// ---- the state chunk and the id

std::vector<uint8_t> TVst3Effect::StateChunk(const std::vector<uint8_t>& component,
                                             const std::vector<uint8_t>& controller) {
  // States of 5 and 3 bytes make a chunk of 20: the magic, the lengths 5 and 3, the component
  // state from offset 12 and the controller state from offset 17.
  std::vector<uint8_t> out(kStateMagic, kStateMagic + 4);
  PutLE32(out, static_cast<uint32_t>(component.size()));
  PutLE32(out, static_cast<uint32_t>(controller.size()));
  out.insert(out.end(), component.begin(), component.end());
  out.insert(out.end(), controller.begin(), controller.end());
  return out;
}

bool TVst3Effect::ReadStateChunk(const uint8_t* data, size_t size, std::vector<uint8_t>& component,
                                 std::vector<uint8_t>& controller) {
  if (!data || size < kStateHeader || std::memcmp(data, kStateMagic, 4) != 0) return false;
  // The lengths are summed in 64 bits: two 32-bit values near their maximum would wrap in a 32-bit
  // sum and could match a small size.
  const uint64_t a = GetLE32(data + 4), b = GetLE32(data + 8);
  // The sizes must match exactly, so cut-off data and data with extra bytes are both refused. This
  // check also keeps the ranges below inside the data. The output vectors are not touched before
  // it passes.
  if (kStateHeader + a + b != size) return false;
  component.assign(data + kStateHeader, data + kStateHeader + a);
  controller.assign(data + kStateHeader + a, data + size);
  return true;
}

int32_t TVst3Effect::UniqueIdOf(const vst3::TTuid& cid) {
  // The words as the class text gives them: a little-endian, b in two little-endian halves,
  // c and d big-endian.
  const uint8_t* t = cid.bytes;
  const uint32_t a = GetLE32(t);
  // Bytes 4 to 7 holding 11 22 33 44 give 0x22114433: each half is swapped, the order of the
  // halves stays.
  const uint32_t b = uint32_t(t[5]) << 24 | uint32_t(t[4]) << 16 | uint32_t(t[7]) << 8 | t[6];
  const uint32_t c = uint32_t(t[8]) << 24 | uint32_t(t[9]) << 16 | uint32_t(t[10]) << 8 | t[11];
  const uint32_t d = uint32_t(t[12]) << 24 | uint32_t(t[13]) << 16 | uint32_t(t[14]) << 8 | t[15];
  // Folding 128 bits into 32 means that two different classes can get the same id.
  return static_cast<int32_t>(a ^ b ^ c ^ d);
}

// ---- opening

std::unique_ptr<TVst3Effect> TVst3Effect::Open(const std::string& modulePath,
                                               const vst3::TTuid& cid, audioMasterCallback host) {
  // Owned from the start, so an exception in any step below runs the destructor, which closes the
  // instance if there is one and lets go of the module.
  std::unique_ptr<TVst3Effect> effect(new TVst3Effect());
  effect->module_ = SharedModule(modulePath);
  int index = -1;
  const auto& classes = effect->module_->Classes();
  for (size_t i = 0; i < classes.size(); ++i)
    if (std::memcmp(classes[i].cid.bytes, cid.bytes, 16) == 0) index = static_cast<int>(i);
  if (index < 0) throw EVstError("This is not a valid Vst Plugin!");
  effect->instance_ = std::make_unique<TVst3Instance>(*effect->module_);
  // Both rates start equal, so a host that then sets this same rate causes no restart.
  effect->rate_ = effect->runningRate_ = ProcessSampleRate();
  effect->classIndex_ = index;
  effect->instance_->Open(index, effect->rate_);
  // Set without calling Run: the instance counts as started once it is open, and a first Run(true)
  // returns at once.
  effect->running_ = true;
  effect->Build(host);
  return effect;
}

TVst3Effect::~TVst3Effect() {
  // instance_ is still null when Open failed before creating it. module_ is released after this
  // body, so the plug-in's code stays loaded while the instance closes.
  if (instance_) instance_->Close();
  instance_.reset();
}

// Meant to run once for an effect, as ids_ is appended to and not cleared.
void TVst3Effect::Build(audioMasterCallback host) {
  host_ = host;
  TVst3Instance& v = *instance_;
  for (int32_t i = 0; i < v.ParameterCount(); ++i) {
    const TVst3ParamInfo& p = v.Parameter(i);
    // The host's index is the position in ids_, not the VST 3 position. With parameters A, B and C
    // of which B is hidden, index 1 means C.
    if (!p.Hidden() && !p.ReadOnly() && !p.ProgramChange()) ids_.push_back(p.id);
  }
  programs_ = v.ProgramNames();
  // A view is offered when the controller makes one; this one tells its size, which the host
  // asks before the view is open, and is let go at once.
  if (vst3::IEditController* controller = v.Controller()) {
    module_->Call("Vst3 createView", [&] {
      if (vst3::IPlugView* view = controller->createView("editor")) {
        // Set before the size is asked, so a view that cannot tell its size still counts as an
        // editor, with a default rectangle.
        hasView_ = true;
        if (view->getSize(&madeSize_) != vst3::kResultOk) madeSize_ = vst3::ViewRect{};
        view->release();
      }
    });
  }
  AEffect& e = box_.effect;
  // The static functions cast the AEffect pointer back to the box and read owner, so it must be
  // set before the host can call.
  box_.owner = this;
  e.magic = kEffectMagic;
  e.dispatcher = &TVst3Effect::Dispatcher;
  e.process = &TVst3Effect::ProcessAccumulating;
  e.processReplacing = &TVst3Effect::ProcessReplacing;
  e.setParameter = &TVst3Effect::SetParameter;
  e.getParameter = &TVst3Effect::GetParameter;
  e.numPrograms = static_cast<VstInt32>(programs_.size());
  e.numParams = static_cast<VstInt32>(ids_.size());
  e.numInputs = v.NumInputs();
  e.numOutputs = v.NumOutputs();
  // The editor flag depends on the trial view above, which therefore has to come first.
  e.flags = effFlagsCanReplacing | effFlagsProgramChunks | (hasView_ ? effFlagsHasEditor : 0) |
            (v.IsInstrument() ? effFlagsIsSynth : 0);
  e.initialDelay = static_cast<VstInt32>(v.LatencySamples());
  e.ioRatio = 1.0f;
  e.uniqueID = UniqueIdOf(v.ClassInfo().cid);
  e.version = 1;

  v.OnEdit = [this](vst3::ParamID id, double value) {
    // A parameter left out of ids_ has no VST 2 index, so its edits are not reported to the host.
    const int32_t index = IndexOf(id);
    if (index >= 0) HostCall(audioMasterAutomate, index, 0, static_cast<float>(value));
  };
  v.Handler()->OnEditGesture = [this](vst3::ParamID id, bool begin) {
    const int32_t index = IndexOf(id);
    if (index >= 0) HostCall(begin ? audioMasterBeginEdit : audioMasterEndEdit, index, 0, 0);
  };
  v.OnRestart = [this](int32_t flags) {
    // Of the restart flags, just changed values and titles are passed on, both as one request to
    // refresh the display.
    if (flags & (vst3::kParamValuesChanged | vst3::kParamTitlesChanged))
      HostCall(audioMasterUpdateDisplay, 0, 0, 0);
  };
  v.OnViewResize = [this](int width, int height) {
    return HostCall(audioMasterSizeWindow, width, height, 0) != 0;
  };
}

// Without a host callback the answer is 0, which the view's resize request takes as a refusal.
VstIntPtr TVst3Effect::HostCall(int32_t opcode, int32_t index, VstIntPtr value, float opt) {
  return host_ ? host_(&box_.effect, opcode, index, value, nullptr, opt) : 0;
}

int32_t TVst3Effect::IndexOf(vst3::ParamID id) const {
  for (size_t i = 0; i < ids_.size(); ++i)
    if (ids_[i] == id) return static_cast<int32_t>(i);
  return -1;
}

// A VST 2 plug-in takes a value at once; a processor about to start takes the values still
// queued as state, before it starts, rather than after it with its first block.
void TVst3Effect::TakeQueuedBeforeStart() {
  TVst3Instance& v = *instance_;
  if (v.QueuedParameters().empty()) return;
  const std::vector<uint8_t> controller = v.ControllerState();
  bool whole = false;
  const std::vector<uint8_t> component = v.ComponentState(&whole);
  // Without a whole component state nothing is set, so the processor keeps what it has and the
  // queued values wait for the first block.
  if (!whole) return;
  try {
    v.SetState(component, controller);
  } catch (const EVstError&) {
    // Still queued: the first block brings them.
  }
}

// The program last chosen: a controller need not report its program-change parameter's value
// (some answer another parameter's), so the choice is what the item remembers.
int32_t TVst3Effect::CurrentProgram() {
  // Needed before the clamp as well: with no programs its upper limit would be -1, below the lower
  // one.
  if (programs_.empty()) return 0;
  return std::clamp(program_, 0, static_cast<int32_t>(programs_.size()) - 1);
}

// Does nothing when the processor is already in the wanted state, so a new rate takes effect only
// through Run(false) followed by Run(true).
void TVst3Effect::Run(bool on) {
  vst3::IComponent* component = instance_->Component();
  vst3::IAudioProcessor* processor = instance_->Processor();
  if (!component || !processor || on == running_) return;
  if (on) {
    // VST 3 accepts a set-up only while the component is inactive, hence the order: set-up,
    // active, processing. Stopping goes the opposite way.
    vst3::ProcessSetup setup{vst3::kOffline, vst3::kSample32, TVst3Instance::kMaxBlock, rate_};
    module_->Call("Vst3 setupProcessing", [&] { processor->setupProcessing(&setup); });
    module_->Call("Vst3 setActive", [&] { component->setActive(1); });
    module_->Call("Vst3 setProcessing", [&] { processor->setProcessing(1); });
    runningRate_ = rate_;
    instance_->Context().sampleRate = rate_;
  } else {
    module_->Call("Vst3 setProcessing", [&] { processor->setProcessing(0); });
    module_->Call("Vst3 setActive", [&] { component->setActive(0); });
  }
  running_ = on;
}

// ---- the AEffect's calls

VstIntPtr QF_VSTCALL TVst3Effect::Dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index,
                                             VstIntPtr value, void* ptr, float opt) {
  VstIntPtr result = 0;
  // Dispatch sets this for effOpen and effEditOpen only; for the other opcodes it stays 0 and
  // nothing is raised.
  uint32_t fault = 0;
  try {
    result = Of(e)->Dispatch(opcode, index, value, ptr, opt, fault);
  } catch (...) {
    // Our instance raises its fixed texts; a VST 2 host expects a plain answer.
    result = 0;
  }
  // Raised out here, past every handler of ours, so the caller's guard meets it as a fault
  // in this call.
  if (fault) RaiseException(fault, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return result;
}

VstIntPtr TVst3Effect::Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                float opt, uint32_t& fault) {
  TVst3Instance& v = *instance_;
  switch (opcode) {
    case effOpen:
      // The component's initialize is this call's VST 3 side; its fault is met here, as a VST 2
      // plug-in's fault in its open call is.
      fault = v.OpenFaultCode();
      return 0;
    case effClose:
      // The object itself lives on until its owner destroys it, and the destructor then calls
      // Close once more.
      v.Close();
      running_ = false;
      return 0;
    case effSetSampleRate:
      rate_ = opt;
      // Running at 44100 and told 48000, the processor is stopped and started at once. A stopped
      // one just has the rate remembered for its next start.
      if (running_ && rate_ != runningRate_) {
        Run(false);
        Run(true);
      }
      return 0;
    case effMainsChanged:
      if (value != 0 && running_ && rate_ != runningRate_) Run(false);
      // Comes after the possible stop above and before the start below, so a restart for a new
      // rate takes the queued values in too.
      if (value != 0 && !running_) TakeQueuedBeforeStart();
      Run(value != 0);
      return 0;
    case effGetChunk: {
      const std::vector<uint8_t> controller = v.ControllerState();
      chunk_ = StateChunk(v.ComponentState(), controller);
      // The host is lent a pointer into chunk_, which holds until the next effGetChunk or the end
      // of the effect.
      if (ptr) *static_cast<void**>(ptr) = chunk_.data();
      return static_cast<VstIntPtr>(chunk_.size());
    }
    case effSetChunk: {
      std::vector<uint8_t> component, controller;
      // A negative length is refused before the cast would turn it into a huge size. Null or
      // foreign data is refused by ReadStateChunk, and the plug-in's state then stays as it was.
      if (value < 0 ||
          !ReadStateChunk(static_cast<const uint8_t*>(ptr), static_cast<size_t>(value), component,
                          controller))
        return 0;
      v.SetState(component, controller);
      return 1;
    }
    case effGetParamName:
    case effGetParamLabel:
    case effGetParamDisplay: {
      if (index < 0 || index >= static_cast<int32_t>(ids_.size())) return 0;
      const vst3::ParamID id = ids_[index];
      const TVst3ParamInfo& p = v.Parameter(v.FindParameter(id));
      if (opcode == effGetParamName)
        CopyText(ptr, p.title, kParamTextRoom);
      else if (opcode == effGetParamLabel)
        CopyText(ptr, p.units, kParamTextRoom);
      else
        CopyText(ptr, v.ParamDisplay(id, v.ParamNormalized(id)), kParamTextRoom);
      return 1;
    }
    case effGetParameterProperties: {
      // Only a stepped parameter answers: its steps as integers 0 to the step count.
      if (index < 0 || index >= static_cast<int32_t>(ids_.size()) || !ptr) return 0;
      const TVst3ParamInfo& p = v.Parameter(v.FindParameter(ids_[index]));
      // A step count of 0 means a continuous parameter, for which the host gets no properties.
      if (p.stepCount <= 0) return 0;
      auto* props = static_cast<VstParameterProperties*>(ptr);
      std::memset(props, 0, sizeof *props);
      CopyText(props->label, p.title, sizeof props->label - 1);
      CopyText(props->shortLabel, p.shortTitle, sizeof props->shortLabel - 1);
      props->flags = kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
      // A step count of 3 gives the integers 0 to 3, which are four positions.
      props->maxInteger = p.stepCount;
      props->stepInteger = 1;
      props->largeStepInteger = 1;
      return 1;
    }
    case effSetProgram:
      if (value < 0 || value >= static_cast<VstIntPtr>(programs_.size())) return 0;
      program_ = static_cast<int32_t>(value);
      v.SelectProgram(program_);
      return 1;
    case effGetProgram:
      return CurrentProgram();
    case effGetProgramName: {
      const int32_t p = CurrentProgram();
      // With no programs CurrentProgram answers 0, which is not below the size 0, so the host gets
      // an empty name.
      CopyText(ptr, p >= 0 && p < static_cast<int32_t>(programs_.size()) ? programs_[p] : "");
      return 1;
    }
    case effGetProgramNameIndexed:
      if (index < 0 || index >= static_cast<int32_t>(programs_.size())) return 0;
      CopyText(ptr, programs_[index]);
      return 1;
    case effCanDo: {
      const std::string asked = ptr ? static_cast<const char*>(ptr) : "";
      // Both questions get a firm yes or no, 1 or -1; any other question, or a null text, gets 0
      // for "don't know".
      if (asked == "receiveVstEvents" || asked == "receiveVstMidiEvent")
        return v.IsInstrument() ? 1 : -1;
      return 0;
    }
    case effGetEffectName:
    case effGetProductString:
      CopyText(ptr, v.ClassInfo().name);
      return 1;
    case effGetVendorString:
      CopyText(ptr, v.ClassInfo().vendor.empty() ? module_->VendorName() : v.ClassInfo().vendor);
      return 1;
    case effGetVstVersion:
      return kVst2Version;
    case effGetPlugCategory:
      return static_cast<VstIntPtr>(v.IsInstrument() ? TPlugCategory::kpcSynth
                                                     : TPlugCategory::kpcEffect);
    case effGetTailSize: {
      // VST 2 counts 1 as "no tail", 0 as "not known".
      const uint32_t tail = v.TailSamples();
      // VST 3 reports an endless tail as 0xFFFFFFFF; the limit keeps it positive for a host that
      // reads the answer as a signed 32-bit number.
      return tail == 0 ? 1 : static_cast<VstIntPtr>(std::min<uint32_t>(tail, 0x7FFFFFFF));
    }
    case effProcessEvents: {
      const VstEvents* events = static_cast<const VstEvents*>(ptr);
      if (!events) return 0;
      for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* ev = events->events[i];
        // The type must be checked before the cast, since only a MIDI event has the layout read
        // below. Other events are skipped, and the call still answers 1.
        if (!ev || ev->type != kVstMidiType) continue;
        const VstMidiEvent* midi = reinterpret_cast<const VstMidiEvent*>(ev);
        v.AddMidiEvent(reinterpret_cast<const uint8_t*>(midi->midiData), midi->deltaFrames);
      }
      return 1;
    }
    case effEditGetRect: {
      if (!hasView_) return 0;
      // Before the view is open the size is the one the trial view gave in Build. The host
      // receives a pointer to rect_, so the next call overwrites what it points to.
      const vst3::ViewRect r = v.ViewOpen() ? v.ViewSize() : madeSize_;
      rect_ = ERect{static_cast<int16_t>(r.top), static_cast<int16_t>(r.left),
                    static_cast<int16_t>(r.bottom), static_cast<int16_t>(r.right)};
      if (ptr) *static_cast<ERect**>(ptr) = &rect_;
      return 1;
    }
    case effEditOpen:
      if (hasView_ && v.OpenView(ptr)) return 1;
      // A code other than 0 makes Dispatcher raise the fault; with 0 the host simply sees that the
      // editor did not open.
      fault = v.ViewFaultCode();
      return 0;
    case effEditClose:
      v.CloseView();
      return 1;
    case effGetInputProperties:
    case effGetOutputProperties: {
      VstPinProperties* props = static_cast<VstPinProperties*>(ptr);
      const auto& buses = opcode == effGetInputProperties ? v.InputBuses() : v.OutputBuses();
      // first is the pin at which the current bus starts. With buses of 2 and 1 channels, pin 2 is
      // not in 0 to 1, first becomes 2, and the second bus answers. Pins of one bus share its
      // name.
      int32_t first = 0;
      for (const TVst3Bus& bus : buses) {
        if (index >= first && index < first + bus.channels) {
          // Without a structure to fill, the answer still tells that the pin exists.
          if (!props) return 1;
          std::memset(props, 0, sizeof *props);
          std::snprintf(props->label, sizeof props->label, "%s", bus.name.c_str());
          std::snprintf(props->shortLabel, sizeof props->shortLabel, "%s", bus.name.c_str());
          props->flags = kVstPinIsActive | (bus.channels == 2 ? kVstPinIsStereo : 0);
          return 1;
        }
        first += bus.channels;
      }
      return 0;
    }
    default:
      return 0;
  }
}

void TVst3Effect::Process(float** in, float** out, int32_t frames) {
  TVst3Instance& v = *instance_;
  const int32_t nIn = v.NumInputs(), nOut = v.NumOutputs();
  // The channel pointers are copied because the loop moves them forward; the host's own arrays
  // stay unchanged.
  std::vector<float*> ins(in, in + nIn), outs(out, out + nOut);
  for (int32_t done = 0; done < frames;) {
    // Splits the host's block into pieces the instance was set up for. If the limit were 1024,
    // 2500 frames would go as 1024, 1024 and 452.
    const int32_t n = std::min(frames - done, TVst3Instance::kMaxBlock);
    try {
      v.Process(ins.data(), outs.data(), n);
    } catch (...) {
      // As a fault inside a VST 2 plug-in's process does, this ends the job through the
      // last-chance handler, or a helper's guard, named by the plug-in's own exception code.
      const uint32_t code = v.LastFaultCode();
      // Without a recorded fault code the exception was an ordinary C++ one, and the substitute
      // code stands for it. The raise is not continuable, so the loop does not go on with the next
      // piece.
      RaiseException(code ? code : kEscapedCppExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    for (auto& p : ins) p += n;
    for (auto& p : outs) p += n;
    done += n;
  }
}

void QF_VSTCALL TVst3Effect::ProcessReplacing(AEffect* e, float** in, float** out, VstInt32 frames) {
  Of(e)->Process(in, out, frames);
}

void QF_VSTCALL TVst3Effect::ProcessAccumulating(AEffect* e, float** in, float** out,
                                                 VstInt32 frames) {
  TVst3Effect& self = *Of(e);
  const int32_t nOut = self.instance_->NumOutputs();
  // Process overwrites its outputs, so the sound is made in this buffer first and then added to
  // the host's. Channel j starts at j * frames: for 256 frames, channel 1 begins at 256. Negative
  // counts are taken as 0 before they become sizes.
  self.accumulate_.assign(size_t(std::max(nOut, 0)) * size_t(std::max(frames, 0)), 0.0f);
  std::vector<float*> mine(size_t(std::max(nOut, 0)));
  for (int32_t j = 0; j < nOut; ++j) mine[j] = self.accumulate_.data() + size_t(j) * frames;
  self.Process(in, mine.data(), frames);
  for (int32_t j = 0; j < nOut; ++j)
    for (int32_t i = 0; i < frames; ++i) out[j][i] += mine[j][i];
}

void QF_VSTCALL TVst3Effect::SetParameter(AEffect* e, VstInt32 index, float value) {
  TVst3Effect& self = *Of(e);
  if (index < 0 || index >= static_cast<VstInt32>(self.ids_.size())) return;
  // The value goes through unscaled, as VST 2 and VST 3 both use 0 to 1 here.
  self.instance_->SetParameter(self.ids_[index], value);
}

float QF_VSTCALL TVst3Effect::GetParameter(AEffect* e, VstInt32 index) {
  TVst3Effect& self = *Of(e);
  // An index outside ids_ reads as 0, just as SetParameter ignores one.
  if (index < 0 || index >= static_cast<VstInt32>(self.ids_.size())) return 0.0f;
  return static_cast<float>(self.instance_->ParamNormalized(self.ids_[index]));
}

}  // namespace qf
