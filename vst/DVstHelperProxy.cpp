/*
 * Runs a plug-in in a helper process and gives the host an AEffect whose functions forward to it
 * through a shared section. Start launches the helper and has it load the plug-in. Afterwards a
 * forwarded call fills the section's single message, pushes the host's values, and waits in
 * CallHelper, which also serves the plug-in's own requests to the host. Answers are copied out of
 * the section, and the mirror of the plug-in's AEffect fields is taken again after dispatcher
 * calls and audio blocks. Any failure of a wait or of an answer check ends in Stop, after which
 * the proxy makes no more calls.
 */
#include "vst/DVstHelperProxy.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "wire/HelperAnswer.h"
#include "wire/HelperBytes.h"
#include "wire/HelperChannel.h"
#include "wire/HelperConvert.h"
#include "wire/HelperLaunch.h"
#include "wire/HelperOpcodes.h"
#include "wire/HelperSection.h"
#include "vst/DVst3Module.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Entry.h"

namespace qf {

using namespace vst;
using namespace helper;

namespace {

// The wire's names of the opcodes whose pointers cross are the ABI's.
static_assert(vstop::effSetProgramName == effSetProgramName && vstop::effCanDo == effCanDo &&
              vstop::effGetChunk == effGetChunk && vstop::effSetChunk == effSetChunk &&
              vstop::effProcessEvents == effProcessEvents && vstop::effEditOpen == effEditOpen &&
              vstop::effEditGetRect == effEditGetRect &&
              vstop::effString2Parameter == effString2Parameter &&
              vstop::effGetProgramName == effGetProgramName &&
              vstop::effGetParamLabel == effGetParamLabel &&
              vstop::effGetParamDisplay == effGetParamDisplay &&
              vstop::effGetParamName == effGetParamName &&
              vstop::effGetProgramNameIndexed == effGetProgramNameIndexed &&
              vstop::effGetEffectName == effGetEffectName &&
              vstop::effGetErrorText == effGetErrorText &&
              vstop::effGetVendorString == effGetVendorString &&
              vstop::effGetProductString == effGetProductString &&
              vstop::effShellGetNextPlugin == effShellGetNextPlugin &&
              vstop::effGetInputProperties == effGetInputProperties &&
              vstop::effGetOutputProperties == effGetOutputProperties &&
              vstop::effGetParameterProperties == effGetParameterProperties &&
              vstop::effBeginLoadBank == effBeginLoadBank &&
              vstop::effBeginLoadProgram == effBeginLoadProgram);

// Indexed by opcode, so the order is the ABI's numbering. The assertion below checks only the
// count: two swapped names would still compile and put the wrong operation into a stop's text.
constexpr const char* kOpcodeNames[] = {
    "effOpen", "effClose", "effSetProgram", "effGetProgram", "effSetProgramName",
    "effGetProgramName", "effGetParamLabel", "effGetParamDisplay", "effGetParamName", "effGetVu",
    "effSetSampleRate", "effSetBlockSize", "effMainsChanged", "effEditGetRect", "effEditOpen",
    "effEditClose", "effEditDraw", "effEditMouse", "effEditKey", "effEditIdle", "effEditTop",
    "effEditSleep", "effIdentify", "effGetChunk", "effSetChunk", "effProcessEvents",
    "effCanBeAutomated", "effString2Parameter", "effGetNumProgramCategories",
    "effGetProgramNameIndexed", "effCopyProgram", "effConnectInput", "effConnectOutput",
    "effGetInputProperties", "effGetOutputProperties", "effGetPlugCategory",
    "effGetCurrentPosition", "effGetDestinationBuffer", "effOfflineNotify", "effOfflinePrepare",
    "effOfflineRun", "effProcessVarIo", "effSetSpeakerArrangement",
    "effSetBlockSizeAndSampleRate", "effSetBypass", "effGetEffectName", "effGetErrorText",
    "effGetVendorString", "effGetProductString", "effGetVendorVersion", "effVendorSpecific",
    "effCanDo", "effGetTailSize", "effIdle", "effGetIcon", "effSetViewPosition",
    "effGetParameterProperties", "effKeysRequired", "effGetVstVersion", "effEditKeyDown",
    "effEditKeyUp", "effSetEditKnobMode", "effGetMidiProgramName", "effGetCurrentMidiProgram",
    "effGetMidiProgramCategory", "effHasMidiProgramsChanged", "effGetMidiKeyName",
    "effBeginSetProgram", "effEndSetProgram", "effGetSpeakerArrangement", "effShellGetNextPlugin",
    "effStartProcess", "effStopProcess", "effSetTotalSampleToProcess", "effSetPanLaw",
    "effBeginLoadBank", "effBeginLoadProgram", "effSetProcessPrecision",
    "effGetNumMidiInputChannels", "effGetNumMidiOutputChannels",
};
static_assert(std::size(kOpcodeNames) == effGetNumMidiOutputChannels + 1);

// The operation of a call, as a stop's reason names it.
std::string OperationName(int32_t op, int32_t opcode) {
  // The message's opcode means something only for a dispatch; the other operations are named by
  // the operation itself.
  if (op != kOpDispatch) return OpName(op);
  // The sign is tested before the cast, since a negative opcode would become a huge index. Opcodes
  // outside the table are told by number.
  if (opcode >= 0 && size_t(opcode) < std::size(kOpcodeNames)) return kOpcodeNames[opcode];
  return "dispatcher opcode " + std::to_string(opcode);
}

// One hook for every proxy in the process. CallHelper copies it as a call begins, so a new hook
// takes effect from the next call, not for one that is already waiting.
std::function<bool()>& WaitCancel() {
  static std::function<bool()> cancelled;
  return cancelled;
}

}  // namespace

// ---- the choice

void SetHelperWaitCancel(std::function<bool()> cancelled) { WaitCancel() = std::move(cancelled); }

const std::function<bool()>& HelperWaitCancel() { return WaitCancel(); }

// A file of another machine type cannot be loaded into this process and so needs the helper; one
// of our own type goes there only when chosen. The machine is filled in for any readable file,
// even when the answer is false, and is left alone when the file cannot be read.
bool VstRunsInHelper(const std::string& dllPath, TPeMachine* machine) {
  const TPeMachineResult pe = ReadPeMachineFile(dllPath);
  if (!pe.ok) return false;
  if (machine) *machine = pe.machine;
  return pe.machine != ProgramMachine() || VstHelperChosen(dllPath);
}

// An entry is either a VST 3 value, holding a module path and a class, or the plain path of a DLL.
// The VST 3 form is tried first, because its whole text is not a file name that could be read. On
// false the machine keeps its old value.
bool VstEntryMachine(const std::string& entry, TPeMachine& machine) {
  std::string modulePath;
  vst3::TTuid cid{};
  if (ParseVst3EntryValue(entry, modulePath, cid)) {
    TVst3ModuleFile file;
    if (!ResolveVst3Module(modulePath, file)) return false;
    machine = file.machine;
    return true;
  }
  const TPeMachineResult pe = ReadPeMachineFile(entry);
  if (pe.ok) machine = pe.machine;
  return pe.ok;
}

// ---- start and end

std::unique_ptr<TVstHelperProxy> TVstHelperProxy::Start(const std::string& dllPath,
                                                         TPeMachine machine, std::string& error) {
  std::unique_ptr<TVstHelperProxy> proxy(new TVstHelperProxy());
  // On failure the text is already in error, and the proxy goes away here together with its
  // helper.
  if (!proxy->Launch(dllPath, machine, error)) return nullptr;
  return proxy;
}

bool TVstHelperProxy::Launch(const std::string& dllPath, TPeMachine machine,
                             std::string& error) {
  dllPath_ = dllPath;
  // The field must also hold the terminating zero, which the copy below includes: a path of
  // kPathBytes - 1 characters is the longest that fits.
  if (dllPath.size() >= kPathBytes) {
    error = "the plug-in's path is too long for a helper";
    return false;
  }
  helper_ = std::make_unique<THelperProcess>();
  if (!helper_->Launch(machine, error)) return false;
  section_ = helper_->Section();
  // Must be set before the first CallHelper, which refuses at once while the proxy is not alive.
  alive_ = true;
  std::memcpy(section_->dllPath, dllPath.c_str(), dllPath.size() + 1);
  // The host's values go over before the start message, because the plug-in may ask for them while
  // it is being loaded.
  PushValues(true);
  section_->message.op = kOpStart;
  if (!CallHelper(0, kStartTimeoutMs)) {
    error = StopText();
    return false;
  }
  // A zero result is no failure of the launch: the helper runs but has no effect. Effect() then
  // gives null, which the caller has to test separately.
  hasEffect_ = section_->message.result != 0;
  proxy_.owner = this;
  // Fills in the effect's fields and our forwarding functions; the channel counts recorded next
  // are read from it, so the two steps cannot change places.
  TakeMirror();
  LayOutChannels();
  lentFrom_.pid = uint32_t(helper_->ProcessId());
  return true;
}

// Uses a proxy of its own just for this one question. No effect is loaded and no host values are
// pushed, and the proxy's destructor ends the helper on every way out.
bool TVstHelperProxy::ListVst3Classes(const std::string& modulePath, TPeMachine machine,
                                      std::vector<TVst3ClassInfo>& classes, std::string& error) {
  classes.clear();
  if (modulePath.size() >= kPathBytes) {
    error = "the plug-in's path is too long for a helper";
    return false;
  }
  std::unique_ptr<TVstHelperProxy> p(new TVstHelperProxy());
  p->dllPath_ = modulePath;
  p->helper_ = std::make_unique<THelperProcess>();
  if (!p->helper_->Launch(machine, error)) return false;
  p->section_ = p->helper_->Section();
  p->alive_ = true;
  std::memcpy(p->section_->dllPath, modulePath.c_str(), modulePath.size() + 1);
  p->section_->message.op = kOpVst3Classes;
  if (!p->CallHelper(0, kStartTimeoutMs)) {
    error = p->StopText();
    return false;
  }
  const TMessage& a = p->section_->message;
  // A negative result says that the module could not be listed; the reason comes back as the
  // answer's text. The helper itself has worked, so it is not stopped.
  if (a.result < 0) {
    char text[kTextBytes];
    CopyTextAnswer(*p->section_, a, text);
    error = text;
    return false;
  }
  std::vector<TListedClass> listed;
  // The list is read and checked in full before anything is added to classes, so the caller gets
  // either the whole list or an empty one.
  if (p->Broke(ReadListedClasses(*p->section_, a, listed))) {
    error = p->StopText();
    return false;
  }
  for (const TListedClass& l : listed) {
    TVst3ClassInfo c;
    std::memcpy(c.cid.bytes, l.cid, sizeof c.cid.bytes);
    c.classFlags = l.flags;
    c.name = l.name;
    c.subCategories = l.subCategories;
    c.vendor = l.vendor;
    c.version = l.version;
    classes.push_back(std::move(c));
  }
  return true;
}

// A proxy that was stopped skips the request to quit, since Stop has already terminated its
// helper.
TVstHelperProxy::~TVstHelperProxy() {
  // It frees the plug-in and ends; one that hangs in doing so is ended.
  if (alive_ && helper_) helper_->Quit(kQuitWaitMs);
}

unsigned long TVstHelperProxy::HelperProcessId() const {
  return helper_ ? helper_->ProcessId() : 0;
}

// Reads a flag in the shared section, without a call, so it can be asked while another call is
// waiting.
bool TVstHelperProxy::EditorLost() const { return section_ && section_->editorLost != 0; }

// A wait of zero milliseconds only looks whether the process handle is signalled. It notices a
// helper that ended between calls, when no CallHelper was there to see it.
bool TVstHelperProxy::CheckAlive() {
  if (alive_ && WaitForSingleObject(helper_->Process(), 0) == WAIT_OBJECT_0)
    Stop("its helper process ended");
  return alive_;
}

// Copies the mirrored values without a call to the helper. The list is left empty once the proxy
// has stopped, and parameters beyond the mirror's count are not in it.
void TVstHelperProxy::MirroredParameters(std::vector<float>& values) const {
  values.clear();
  if (!alive_ || !section_) return;
  const int32_t n = MirroredParamCount(*section_);
  values.assign(section_->params, section_->params + n);
}

// Points into this object, so it is good only as long as the proxy lives. It stays non-null after
// a stop; the functions behind it then answer 0 or, for audio, raise.
AEffect* TVstHelperProxy::Effect() { return hasEffect_ ? &proxy_.effect : nullptr; }

// The first reason counts: later calls return at once and cannot replace it. EndReason is asked
// before Terminate, so that the helper's own end is not mistaken for the one we cause here.
void TVstHelperProxy::Stop(const std::string& reason) {
  if (!alive_) return;
  alive_ = false;
  stopReason_ = helper_->EndReason(reason);
  if (helper_->Refused()) stopOperation_.clear();
  helper_->Terminate();
}

// Gives, for example, "its helper process ended during effEditOpen", or the bare reason when no
// operation was recorded.
std::string TVstHelperProxy::StopText() const {
  return stopOperation_.empty() ? stopReason_ : stopReason_ + " during " + stopOperation_;
}

void TVstHelperProxy::RaiseStopped() {
  throw EVstError("The plug-in stopped working (" + StopText() + "): " + dllPath_);
}

// Remembers the channel counts for which the slot builds its arrays. ProcessBlock passes them to
// its check of the current counts, so they may be renewed only when the slot lays out its arrays
// again: at the start and after effOpen.
void TVstHelperProxy::LayOutChannels() {
  laidInputs_ = std::max(0, proxy_.effect.numInputs);
  laidOutputs_ = std::max(0, proxy_.effect.numOutputs);
}

// There is one message in the section. While a call waits, for instance when the host calls the
// plug-in from inside one of its callbacks, filling the message again would destroy the exchange
// under way, so callers test this before they touch it.
bool TVstHelperProxy::Free() const { return alive_ && !helper_->Channel().Waiting(); }

// The check functions return an empty text when all is well. Anything else becomes the stop's
// reason, and the caller must give up.
bool TVstHelperProxy::Broke(const std::string& what) {
  if (what.empty()) return false;
  Stop(what);
  return true;
}

// ---- the channel

bool TVstHelperProxy::CallHelper(uint32_t spinMicros, uint32_t timeoutMs) {
  if (!alive_) return false;
  ++calls_;
  // Copied before the call, because the message is overwritten by the plug-in's requests and by
  // the answer, and a failure has to name what was asked.
  const int32_t op = section_->message.op, opcode = section_->message.opcode;
  TWaitRules rules;
  rules.spinMicros = spinMicros;
  rules.timeoutMs = timeoutMs;
  rules.cancelled = WaitCancel();  // empty outside a run
  // Outside a run the windows repaint while we wait; a run's hook serves its own window.
  rules.wakeMask = QS_SENDMESSAGE | (rules.cancelled ? 0 : QS_PAINT);
  const TWaitResult r = helper_->Channel().Call(rules, [this] { ServeHelperRequest(); });
  if (r == TWaitResult::Arrived) return true;
  if (r == TWaitResult::Busy) return false;  // the waiting call goes on; this one did nothing
  // Set before Stop, which clears it again if the helper refused.
  stopOperation_ = OperationName(op, opcode);
  // The time limit is cut to four characters: 2500 ms becomes "2.500000" and is told as "2.50 s",
  // 10000 ms as "10.0 s".
  if (r == TWaitResult::Cancelled)
    Stop("the run was cancelled");
  else if (r == TWaitResult::Flooded)
    Stop("it called its host without end");
  else if (r == TWaitResult::TimedOut)
    Stop("it did not answer within " + std::to_string(timeoutMs / 1000.0).substr(0, 4) + " s");
  else
    Stop("its helper process ended");
  return false;
}

// The plug-in's request to its host, from inside one of our calls.
void TVstHelperProxy::ServeHelperRequest() {
  // A copy, not a reference: the answer is written into the same message, and it is cleared first.
  const TMessage in = section_->message;
  // The plug-in may have changed its effect's fields just before asking, so the host must see the
  // new ones while it handles the callback.
  TakeMirror();
  VstIntPtr answer = 0;
  if (in.op == kOpHostCallback)
    answer = TVstHost::HostCallback(&proxy_.effect, in.opcode, in.index, VstIntPtr(in.value),
                                    nullptr, in.opt);
  // Clearing the whole message keeps parts of the request out of the answer. A request other than
  // a host callback is answered with 0.
  std::memset(&section_->message, 0, sizeof section_->message);
  section_->message.result = answer;
  PushValues(true);  // the answer may have changed them (audioMasterSetOutputSampleRate)
}

// With all false only the values that may change from block to block are written, which keeps
// audio and parameter calls cheap. The can-do bits, the latencies and the host's texts go with
// starts, dispatches and answers to callbacks.
void TVstHelperProxy::PushValues(bool all) {
  TPushed& p = section_->pushed;
  TVstHost* host = TVstHost::Current();
  if (host) PushTimeInfo(*host->VstTimeInfo().Record(), p);
  p.sampleRate = ProcessSampleRate();
  p.blockSize = ProcessBlockSize();
  p.tempo = ProcessTempo();
  p.vstVersion = ProcessVstVersion();
  // Until the start has answered there is no effect to look up, so the values of the slot go over
  // as 0.
  TVstPlugIn* plugIn = host && hasEffect_ ? host->VstPlugIns().Find(&proxy_.effect) : nullptr;
  p.replaceOrAccumulate = plugIn ? int32_t(plugIn->ReplaceOrAccumulate) : 0;
  p.processLevel = plugIn ? int32_t(plugIn->CurrentProcessLevel) : 0;
  p.automationState = plugIn ? int32_t(plugIn->AutomationState) : 0;
  if (!all) return;
  p.canDoBits = ProcessCanDos().Bits();
  if (!host) return;
  p.language = int32_t(host->Language) + 1;
  p.vendorVersion = host->VendorVersion;
  p.inputLatency = host->LatencyInput;
  p.outputLatency = host->LatencyOutput;
  // Cuts a text to its field and ends it with a zero: in a field of 64 bytes a text of 70
  // characters keeps its first 63.
  auto put = [](char* field, size_t size, const std::string& s) {
    const size_t n = std::min(s.size(), size - 1);
    std::memcpy(field, s.data(), n);
    field[n] = 0;
  };
  put(p.vendor, sizeof p.vendor, host->VendorString);
  put(p.product, sizeof p.product, host->ProductString);
  put(p.directory, sizeof p.directory, host->PlugInDir());
}

// Function addresses of the helper's process mean nothing in this one, so ours are passed along
// for the effect. They are the same for all proxies and are built once. The helper:: is needed, as
// this method hides the function of the same name.
void TVstHelperProxy::TakeMirror() {
  static const AEffect forward = ForwardingFunctions();
  helper::TakeMirror(section_->effect, proxy_.effect, forward);
}

// ---- the plug-in's functions

VstIntPtr TVstHelperProxy::Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                    float opt) {
  if (!Free()) return 0;
  // The kind decides how the pointer's contents cross, since the address itself is of no use to
  // the other process. Without a pointer there is nothing to carry, and the call goes as a plain
  // one.
  TArgKind kind = ArgKindOf(opcode, ptr != nullptr);
  if (!ptr) kind = TArgKind::Plain;
  if (kind == TArgKind::Refused) return 0;
  TMessage& m = section_->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDispatch;
  m.opcode = opcode;
  m.index = index;
  m.value = value;
  m.opt = opt;
  m.hasPointer = ptr != nullptr;
  switch (kind) {
    case TArgKind::TextIn: {
      // The limit leaves room for the zero, so a longer text is cut. The size sent counts the
      // zero: "abc" gives 4.
      const size_t n = strnlen(static_cast<const char*>(ptr), kDataBytes - 1);
      std::memcpy(section_->data, ptr, n);
      section_->data[n] = 0;
      m.dataSize = int32_t(n + 1);
      break;
    }
    // Window handles are valid across processes, so the handle itself travels, in place of the
    // value.
    case TArgKind::Window: m.value = int64_t(intptr_t(ptr)); break;
    case TArgKind::ChunkIn:
      // A negative size is taken as 0. If the chunk cannot be handed over, the helper is not
      // called at all.
      if (!lentChunk_.Put(section_, m, static_cast<const uint8_t*>(ptr),
                          size_t(std::max<VstIntPtr>(value, 0)), "QuillfoldHostChunk"))
        return 0;
      break;
    case TArgKind::EventsIn:
      m.dataSize = PackMidiEvents<VstMidiEvent>(*static_cast<const VstEvents*>(ptr), kVstMidiType,
                                                section_->data);
      break;
    case TArgKind::PatchIn:
      std::memcpy(section_->data, ptr, sizeof(VstPatchChunkInfo));
      m.dataSize = sizeof(VstPatchChunkInfo);
      break;
    default: break;
  }
  PushValues(true);
  const bool answered = CallHelper(
      kCallSpinMicros, opcode == effEditOpen ? kEditorOpenTimeoutMs : kDispatchTimeoutMs);
  // Released whether or not an answer came: the lent bytes serve this one call only.
  lentChunk_.Release();
  if (!answered) return 0;
  TakeMirror();
  if (opcode == effOpen) LayOutChannels();  // the slot builds its channel arrays now
  const TMessage& a = section_->message;
  switch (kind) {
    case TArgKind::TextOut: CopyTextAnswer(*section_, a, static_cast<char*>(ptr)); break;
    // The caller expects a pointer that outlives the call, so the rectangle is kept in the proxy;
    // the next answer overwrites it.
    case TArgKind::RectOut:
      if (a.hasPointer) {
        std::memcpy(&rect_, section_->data, sizeof rect_);
        *static_cast<ERect**>(ptr) = &rect_;
      }
      break;
    case TArgKind::ChunkOut:
      // chunk_ owns the bytes handed out, which stay valid until the next chunk is fetched. An
      // answer without a pointer leaves the caller's pointer as it was.
      if (a.hasPointer) {
        std::string broke;
        if (!TakeBytes(section_, a, chunk_, lentFrom_, broke)) {
          chunk_.clear();
          Broke(broke);
          return 0;
        }
        // The caller will read as many bytes as the result says, so that number is checked against
        // what was received before the pointer is given out.
        if (Broke(CheckChunkAnswer(a, a.result, chunk_.size()))) return 0;
        *static_cast<void**>(ptr) = chunk_.data();
      }
      break;
    case TArgKind::PinOut: CopyPinAnswer(*section_, ptr); break;
    case TArgKind::PropsOut: CopyParamPropsAnswer(*section_, ptr); break;
    default: break;
  }
  return VstIntPtr(a.result);
}

void TVstHelperProxy::ProcessBlock(float** in, float** out, int32_t frames, bool replacing) {
  // A helper that was ended, for whatever reason, never lets a block pass as silence.
  if (!alive_) RaiseStopped();
  // A block longer than kMaxFrames goes in pieces: one of 2 * kMaxFrames + 10 frames takes three
  // calls, the last with n = 10. With no frames there is no call.
  for (int32_t done = 0; done < frames;) {
    // The counts are read again after every call; the slot's arrays are those of its open.
    const int32_t inputs = std::max(0, proxy_.effect.numInputs);
    const int32_t outputs = std::max(0, proxy_.effect.numOutputs);
    // Has to come before the copies, which use these counts to index both the slot's arrays and
    // the section's rows.
    if (Broke(CheckChannels(inputs, outputs, laidInputs_, laidOutputs_))) RaiseStopped();
    const int32_t n = std::min<int32_t>(frames - done, kMaxFrames);
    const size_t bytes = size_t(n) * sizeof(float);
    // Inputs take the first rows and outputs follow them: with 2 inputs and 2 outputs, the outputs
    // are rows 2 and 3.
    for (int32_t k = 0; k < inputs; ++k) CopyForPeer(section_->audio[k], in[k] + done, size_t(n));
    // The accumulating form adds to what the buffers hold, so their contents must go over first.
    if (!replacing)
      for (int32_t j = 0; j < outputs; ++j)
        CopyForPeer(section_->audio[inputs + j], out[j] + done, size_t(n));
    TMessage& m = section_->message;
    m.op = replacing ? kOpProcessReplacing : kOpProcess;
    m.frames = n;
    m.inputs = inputs;
    m.outputs = outputs;
    PushValues(false);
    // The timer sets how long to spin before waiting, and End tells it when the answer came. A
    // failed call leaves by the exception and is not timed.
    const uint32_t spin = blockTimer_.Begin(NowMicros());
    if (!CallHelper(spin, BlockTimeoutMs())) RaiseStopped();
    blockTimer_.End(NowMicros());
    TakeMirror();
    // The outputs come back as many as went: the count in the mirror may have changed.
    for (int32_t j = 0; j < outputs; ++j)
      std::memcpy(out[j] + done, section_->audio[inputs + j], bytes);
    done += n;
  }
}

VstIntPtr QF_VSTCALL TVstHelperProxy::ProxyDispatcher(AEffect* e, VstInt32 opcode,
                                                      VstInt32 index, VstIntPtr value,
                                                      void* ptr, float opt) {
  return Of(e)->Dispatch(opcode, index, value, ptr, opt);
}

void QF_VSTCALL TVstHelperProxy::ProxyProcess(AEffect* e, float** in, float** out,
                                              VstInt32 frames) {
  Of(e)->ProcessBlock(in, out, frames, false);
}

void QF_VSTCALL TVstHelperProxy::ProxyProcessReplacing(AEffect* e, float** in, float** out,
                                                       VstInt32 frames) {
  Of(e)->ProcessBlock(in, out, frames, true);
}

// The change is dropped without a word when the proxy has stopped or another call is waiting; this
// function has no way to report it.
void QF_VSTCALL TVstHelperProxy::ProxySetParameter(AEffect* e, VstInt32 index, float value) {
  TVstHelperProxy* p = Of(e);
  if (!p->Free()) return;
  TMessage& m = p->section_->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpSetParameter;
  m.index = index;
  m.opt = value;
  p->PushValues(false);
  p->CallHelper(kCallSpinMicros, kDispatchTimeoutMs);
}

float QF_VSTCALL TVstHelperProxy::ProxyGetParameter(AEffect* e, VstInt32 index) {
  TVstHelperProxy* p = Of(e);
  // Only alive_ is tested here, not Free(), so mirrored values can be read even while a call
  // waits. An index outside the mirror needs a call of its own and gives 0 when that is not
  // possible.
  if (!p->alive_) return 0.0f;
  // The mirror is fresh after every call that could change it.
  if (index >= 0 && index < MirroredParamCount(*p->section_)) return p->section_->params[index];
  if (!p->Free()) return 0.0f;
  TMessage& m = p->section_->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpGetParameter;
  m.index = index;
  p->PushValues(false);
  if (!p->CallHelper(kCallSpinMicros, kDispatchTimeoutMs)) return 0.0f;
  return p->section_->message.floatResult;
}

// Only the function pointers are set; all other fields stay zero and come from the mirror.
AEffect TVstHelperProxy::ForwardingFunctions() {
  AEffect e{};
  e.dispatcher = &TVstHelperProxy::ProxyDispatcher;
  e.process = &TVstHelperProxy::ProxyProcess;
  e.processReplacing = &TVstHelperProxy::ProxyProcessReplacing;
  e.setParameter = &TVstHelperProxy::ProxySetParameter;
  e.getParameter = &TVstHelperProxy::ProxyGetParameter;
  return e;
}

}  // namespace qf
