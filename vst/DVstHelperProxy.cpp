#include "vst/DVstHelperProxy.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "base/Guard.h"
#include "base/Platform.h"
#include "wire/HelperAnswer.h"
#include "wire/HelperBytes.h"
#include "wire/HelperChannel.h"
#include "wire/HelperOpcodes.h"
#include "wire/HelperSection.h"
#include "vst/DVstHost.h"

namespace qf {

using namespace vst;
using namespace helper;

namespace {

// Kills every helper when our process ends, however it ends (helpers also watch us).
HANDLE HelperJob() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return j;
  }();
  return job;
}

std::string HexHandle(HANDLE h) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(uintptr_t(h)));
  return text;
}

constexpr uint32_t kDispatchSpinMicros = 100;
constexpr uint32_t kMinProcessSpinMicros = 200;
constexpr uint32_t kMaxProcessSpinMicros = 3000;
constexpr int64_t kHelperIdleSpinMicros = 2000;  // the longest the helper spins between calls
constexpr int64_t kWakeMicros = 1000;            // about what waking it costs here
constexpr size_t kTimedBlocks = 15;

// The median of the last blocks' times, without an allocation on the block's path.
int64_t MedianMicros(const std::vector<int64_t>& times) {
  if (times.empty()) return 0;
  int64_t sorted[kTimedBlocks];
  const size_t n = std::min(times.size(), kTimedBlocks);
  std::copy(times.begin(), times.begin() + ptrdiff_t(n), sorted);
  std::nth_element(sorted, sorted + n / 2, sorted + n);
  return sorted[n / 2];
}

std::function<bool()>& WaitCancel() {
  static std::function<bool()> cancelled;
  return cancelled;
}

}  // namespace

// ---- the choice

void SetHelperWaitCancel(std::function<bool()> cancelled) { WaitCancel() = std::move(cancelled); }

const std::function<bool()>& HelperWaitCancel() { return WaitCancel(); }

bool VstRunsInHelper(const std::string& dllPath, TPeMachine* machine) {
  const TPeMachineResult pe = ReadPeMachineFile(dllPath);
  if (!pe.ok) return false;
  if (machine) *machine = pe.machine;
  return pe.machine != ProgramMachine() || VstHelperChosen(dllPath);
}

// ---- start and end

std::unique_ptr<TVstHelperProxy> TVstHelperProxy::Start(const std::string& dllPath,
                                                         TPeMachine machine, std::string& error) {
  std::unique_ptr<TVstHelperProxy> proxy(new TVstHelperProxy());
  if (!proxy->Launch(dllPath, machine, error)) return nullptr;
  return proxy;
}

bool TVstHelperProxy::Launch(const std::string& dllPath, TPeMachine machine,
                             std::string& error) {
  dllPath_ = dllPath;
  const char* name = machine == TPeMachine::i386 ? kHelper32Name : kHelper64Name;
  const std::string exe = ExeFolder() + name;
  if (!FileExists(exe)) {
    error = std::string("the helper program ") + name + " is missing beside the program";
    return false;
  }
  if (dllPath.size() >= kPathBytes) {
    error = "the plug-in's path is too long for a helper";
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  sectionHandle_ = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
                                      sizeof(THelperSection), nullptr);
  toHelperEvent_ = CreateEventA(&inherit, FALSE, FALSE, nullptr);
  toHostEvent_ = CreateEventA(&inherit, FALSE, FALSE, nullptr);
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                  SYNCHRONIZE, TRUE, 0);
  if (sectionHandle_)
    section_ = static_cast<THelperSection*>(
        MapViewOfFile(sectionHandle_, FILE_MAP_WRITE, 0, 0, sizeof(THelperSection)));
  if (!section_ || !toHelperEvent_ || !toHostEvent_ || !self) {
    if (self) CloseHandle(self);
    error = "no room for a helper's shared section";
    return false;
  }
  std::memset(section_, 0, offsetof(THelperSection, audio));
  section_->magic = kSectionMagic;
  section_->version = kLayoutVersion;
  section_->size = sizeof(THelperSection);
  std::memcpy(section_->dllPath, dllPath.c_str(), dllPath.size() + 1);
  PushValues(true);
  section_->message.op = kOpStart;

  std::string command = "\"" + exe + "\" " + HexHandle(sectionHandle_) + " " +
                        HexHandle(toHelperEvent_) + " " + HexHandle(toHostEvent_) + " " +
                        HexHandle(self);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  const BOOL started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr,
                                      &startup, &info);
  // Later helpers must not inherit this one's handles.
  for (HANDLE h : {HANDLE(sectionHandle_), HANDLE(toHelperEvent_), HANDLE(toHostEvent_)})
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  CloseHandle(self);
  if (!started) {
    error = "the helper program " + std::string(name) + " did not start";
    return false;
  }
  if (HANDLE job = HelperJob()) AssignProcessToJobObject(job, info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  alive_ = true;
  channel_ = std::make_unique<THelperChannel>(section_, true, HANDLE(toHostEvent_),
                                              HANDLE(toHelperEvent_), HANDLE(process_));
  if (!CallHelper(0, kStartTimeoutMs)) {
    error = stopReason_;
    return false;
  }
  hasEffect_ = section_->message.result != 0;
  proxy_.owner = this;
  TakeMirror();
  LayOutChannels();
  lentFrom_.pid = uint32_t(GetProcessId(HANDLE(process_)));
  return true;
}

TVstHelperProxy::~TVstHelperProxy() {
  if (alive_ && process_) {
    std::memset(&section_->message, 0, sizeof section_->message);
    section_->message.op = kOpQuit;
    section_->message.kind = kMsgCall;
    channel_->Post();
    // It frees the plug-in and ends; one that hangs in doing so is ended.
    if (WaitForSingleObject(HANDLE(process_), 2000) != WAIT_OBJECT_0)
      TerminateProcess(HANDLE(process_), 1);
  }
  channel_.reset();
  if (section_) UnmapViewOfFile(section_);
  for (void* h : {process_, sectionHandle_, toHelperEvent_, toHostEvent_})
    if (h) CloseHandle(HANDLE(h));
}

unsigned long TVstHelperProxy::HelperProcessId() const {
  return process_ ? GetProcessId(HANDLE(process_)) : 0;
}

bool TVstHelperProxy::EditorLost() const { return section_ && section_->editorLost != 0; }

bool TVstHelperProxy::CheckAlive() {
  if (alive_ && process_ && WaitForSingleObject(HANDLE(process_), 0) == WAIT_OBJECT_0)
    Stop("its helper process ended");
  return alive_;
}

void TVstHelperProxy::MirroredParameters(std::vector<float>& values) const {
  values.clear();
  if (!alive_ || !section_) return;
  const int32_t n = MirroredParamCount(*section_);
  values.assign(section_->params, section_->params + n);
}

AEffect* TVstHelperProxy::Effect() { return hasEffect_ ? &proxy_.effect : nullptr; }

void TVstHelperProxy::Stop(const std::string& reason) {
  if (!alive_) return;
  alive_ = false;
  if (section_->state == kHelperFaulted) {
    TGuardFault fault;
    fault.code = section_->fault.code;
    fault.address = uintptr_t(section_->fault.address);
    stopReason_ = "it faulted: " + fault.Describe();
  } else {
    stopReason_ = reason;
  }
  TerminateProcess(HANDLE(process_), 1);
}

void TVstHelperProxy::RaiseStopped() {
  throw EVstError("The plug-in stopped working (" + stopReason_ + "): " + dllPath_);
}

uint32_t TVstHelperProxy::BlockTimeoutMs() const {
  return uint32_t(std::max<int64_t>(kMinBlockTimeoutMs, 50 * MedianMicros(blockMicros_) / 1000));
}

void TVstHelperProxy::LayOutChannels() {
  laidInputs_ = std::max(0, proxy_.effect.numInputs);
  laidOutputs_ = std::max(0, proxy_.effect.numOutputs);
}

bool TVstHelperProxy::Free() const { return alive_ && !channel_->Waiting(); }

bool TVstHelperProxy::Broke(const std::string& what) {
  if (what.empty()) return false;
  Stop(what);
  return true;
}

// ---- the channel

bool TVstHelperProxy::CallHelper(uint32_t spinMicros, uint32_t timeoutMs) {
  if (!alive_) return false;
  ++calls_;
  TWaitRules rules;
  rules.spinMicros = spinMicros;
  rules.timeoutMs = timeoutMs;
  rules.cancelled = WaitCancel();  // empty outside a run
  // Outside a run the windows repaint while we wait; a run's hook serves its own window.
  rules.wakeMask = QS_SENDMESSAGE | (rules.cancelled ? 0 : QS_PAINT);
  const TWaitResult r = channel_->Call(rules, [this] { ServeHelperRequest(); });
  if (r == TWaitResult::Arrived) return true;
  if (r == TWaitResult::Busy) return false;  // the waiting call goes on; this one did nothing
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
  const TMessage in = section_->message;
  TakeMirror();
  VstIntPtr answer = 0;
  if (in.op == kOpHostCallback)
    answer = TVstHost::HostCallback(&proxy_.effect, in.opcode, in.index, VstIntPtr(in.value),
                                    nullptr, in.opt);
  std::memset(&section_->message, 0, sizeof section_->message);
  section_->message.result = answer;
  PushValues(true);  // the answer may have changed them (audioMasterSetOutputSampleRate)
}

void TVstHelperProxy::PushValues(bool all) {
  TPushed& p = section_->pushed;
  TVstHost* host = TVstHost::Current();
  if (host) std::memcpy(p.timeInfo, host->VstTimeInfo().Record(), sizeof p.timeInfo);
  p.sampleRate = ProcessSampleRate();
  p.blockSize = ProcessBlockSize();
  p.tempo = ProcessTempo();
  p.vstVersion = ProcessVstVersion();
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
  auto put = [](char* field, size_t size, const std::string& s) {
    const size_t n = std::min(s.size(), size - 1);
    std::memcpy(field, s.data(), n);
    field[n] = 0;
  };
  put(p.vendor, sizeof p.vendor, host->VendorString);
  put(p.product, sizeof p.product, host->ProductString);
  put(p.directory, sizeof p.directory, host->PlugInDir());
}

void TVstHelperProxy::TakeMirror() {
  const TEffectMirror& m = section_->effect;
  AEffect& e = proxy_.effect;
  e.magic = m.magic;
  e.numPrograms = m.numPrograms;
  e.numParams = m.numParams;
  e.numInputs = m.numInputs;
  e.numOutputs = m.numOutputs;
  e.flags = m.flags;
  e.initialDelay = m.initialDelay;
  e.realQualities = m.realQualities;
  e.offQualities = m.offQualities;
  e.ioRatio = m.ioRatio;
  e.uniqueID = m.uniqueID;
  e.version = m.version;
  e.dispatcher = &ProxyDispatcher;
  e.process = m.hasProcess ? &ProxyProcess : nullptr;
  e.processReplacing = m.hasProcessReplacing ? &ProxyProcessReplacing : nullptr;
  e.setParameter = m.hasSetParameter ? &ProxySetParameter : nullptr;
  e.getParameter = m.hasGetParameter ? &ProxyGetParameter : nullptr;
  e.processDoubleReplacing = nullptr;
}

// ---- the plug-in's functions

VstIntPtr TVstHelperProxy::Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                    float opt) {
  if (!Free()) return 0;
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
      const size_t n = strnlen(static_cast<const char*>(ptr), kDataBytes - 1);
      std::memcpy(section_->data, ptr, n);
      section_->data[n] = 0;
      m.dataSize = int32_t(n + 1);
      break;
    }
    case TArgKind::Window: m.value = int64_t(intptr_t(ptr)); break;
    case TArgKind::ChunkIn:
      if (!lentChunk_.Put(section_, m, static_cast<const uint8_t*>(ptr),
                          size_t(std::max<VstIntPtr>(value, 0)), "QuillfoldHostChunk"))
        return 0;
      break;
    case TArgKind::EventsIn: {
      const auto* events = static_cast<const VstEvents*>(ptr);
      int32_t count = 0;
      for (int32_t i = 0; i < events->numEvents && count < int32_t((kDataBytes - 4) / 32); ++i) {
        const VstEvent* ev = events->events[i];
        if (!ev || ev->type != kVstMidiType) continue;  // system exclusive data does not cross
        std::memcpy(section_->data + 4 + 32 * count, ev, 32);
        ++count;
      }
      std::memcpy(section_->data, &count, 4);
      m.dataSize = 4 + 32 * count;
      break;
    }
    case TArgKind::PatchIn:
      std::memcpy(section_->data, ptr, sizeof(VstPatchChunkInfo));
      m.dataSize = sizeof(VstPatchChunkInfo);
      break;
    default: break;
  }
  PushValues(true);
  const bool answered = CallHelper(
      kDispatchSpinMicros, opcode == effEditOpen ? kEditorOpenTimeoutMs : kDispatchTimeoutMs);
  lentChunk_.Release();
  if (!answered) return 0;
  TakeMirror();
  if (opcode == effOpen) LayOutChannels();  // the slot builds its channel arrays now
  const TMessage& a = section_->message;
  switch (kind) {
    case TArgKind::TextOut: CopyTextAnswer(*section_, a, static_cast<char*>(ptr)); break;
    case TArgKind::RectOut:
      if (a.hasPointer) {
        std::memcpy(&rect_, section_->data, sizeof rect_);
        *static_cast<ERect**>(ptr) = &rect_;
      }
      break;
    case TArgKind::ChunkOut:
      if (a.hasPointer) {
        std::string broke;
        if (!TakeBytes(section_, a, chunk_, lentFrom_, broke)) {
          chunk_.clear();
          Broke(broke);
          return 0;
        }
        if (Broke(CheckChunkAnswer(a, a.result, chunk_.size()))) return 0;
        *static_cast<void**>(ptr) = chunk_.data();
      }
      break;
    case TArgKind::PinOut: CopyPinAnswer(*section_, ptr); break;
    default: break;
  }
  return VstIntPtr(a.result);
}

void TVstHelperProxy::ProcessBlock(float** in, float** out, int32_t frames, bool replacing) {
  // A helper that was ended, for whatever reason, never lets a block pass as silence.
  if (!alive_) RaiseStopped();
  for (int32_t done = 0; done < frames;) {
    // The counts are read again after every call; the slot's arrays are those of its open.
    const int32_t inputs = std::max(0, proxy_.effect.numInputs);
    const int32_t outputs = std::max(0, proxy_.effect.numOutputs);
    if (Broke(CheckChannels(inputs, outputs, laidInputs_, laidOutputs_))) RaiseStopped();
    const int32_t n = std::min<int32_t>(frames - done, kMaxFrames);
    const size_t bytes = size_t(n) * sizeof(float);
    for (int32_t k = 0; k < inputs; ++k) CopyForPeer(section_->audio[k], in[k] + done, size_t(n));
    if (!replacing)
      for (int32_t j = 0; j < outputs; ++j)
        CopyForPeer(section_->audio[inputs + j], out[j] + done, size_t(n));
    TMessage& m = section_->message;
    m.op = replacing ? kOpProcessReplacing : kOpProcess;
    m.frames = n;
    m.inputs = inputs;
    m.outputs = outputs;
    PushValues(false);
    const int64_t median = MedianMicros(blockMicros_);
    // Spin about as long as a block takes, at least as long as a wake-up would cost: it costs
    // more than that spin, and a 2-core machine must not starve. After a pause longer than the
    // helper's own spin it has gone to sleep, and its wake-up comes on top.
    const int64_t start = NowMicros();
    const int64_t wake = start - lastBlockEnd_ > kHelperIdleSpinMicros ? kWakeMicros : 0;
    const uint32_t spin = uint32_t(
        std::clamp<int64_t>(median * 3 / 2 + wake, kMinProcessSpinMicros, kMaxProcessSpinMicros));
    if (!CallHelper(spin, BlockTimeoutMs())) RaiseStopped();
    lastBlockEnd_ = NowMicros();
    const int64_t took = lastBlockEnd_ - start;
    if (blockMicros_.size() < kTimedBlocks)
      blockMicros_.push_back(took);
    else
      blockMicros_[nextBlock_++ % kTimedBlocks] = took;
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

void QF_VSTCALL TVstHelperProxy::ProxySetParameter(AEffect* e, VstInt32 index, float value) {
  TVstHelperProxy* p = Of(e);
  if (!p->Free()) return;
  TMessage& m = p->section_->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpSetParameter;
  m.index = index;
  m.opt = value;
  p->PushValues(false);
  p->CallHelper(kDispatchSpinMicros, kDispatchTimeoutMs);
}

float QF_VSTCALL TVstHelperProxy::ProxyGetParameter(AEffect* e, VstInt32 index) {
  TVstHelperProxy* p = Of(e);
  if (!p->alive_) return 0.0f;
  // The mirror is fresh after every call that could change it.
  if (index >= 0 && index < MirroredParamCount(*p->section_)) return p->section_->params[index];
  if (!p->Free()) return 0.0f;
  TMessage& m = p->section_->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpGetParameter;
  m.index = index;
  p->PushValues(false);
  if (!p->CallHelper(kDispatchSpinMicros, kDispatchTimeoutMs)) return 0.0f;
  return p->section_->message.floatResult;
}

}  // namespace qf
