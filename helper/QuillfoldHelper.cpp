// QuillfoldHelper32.exe / QuillfoldHelper64.exe: one VST plug-in in a process of its own,
// driven by Quillfold through the shared section. Every call into the plug-in runs under the
// guard with the FPU reset around it; a fault ends this process after it has been reported
// in the section, so Wine's debugger is never involved. The host's process ending ends this
// one too, whatever the plug-in is doing.
//
// Command line: the section, the event this side waits on, the host's event and the host's
// process, as inherited handle values in hexadecimal.

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Fpu.h"
#include "base/Guard.h"
#include "base/Module.h"
#include "base/RecentTimes.h"
#include "helper/HelperDx.h"
#include "helper/HelperEditor.h"
#include "vst/DVst3Effect.h"
#include "vst/DVst3Module.h"
#include "vst/DVstHost.h"
#include "vst/Vst3Entry.h"
#include "vst/VstAbi.h"
#include "wire/HelperAnswer.h"
#include "wire/HelperBytes.h"
#include "wire/HelperChannel.h"
#include "wire/HelperConvert.h"
#include "wire/HelperLimits.h"
#include "wire/HelperOpcodes.h"
#include "wire/HelperSection.h"

namespace qf::helper {
namespace {

using namespace qf::vst;

THelperSection* gSection = nullptr;
THelperChannel* gChannel = nullptr;
HANDLE gHost = nullptr;
DWORD gMainThread = 0;
int gDepth = 0;           // host calls being served; the host listens only while one is
int32_t gOp = 0;          // what the helper is doing, for a fault report
AEffect* gEffect = nullptr;
TModuleHandle gModule = nullptr;
TVst3Effect* gVst3 = nullptr;  // a VST 3 class standing in for the module
VstTimeInfo gTime{};      // what audioMasterGetTime points the plug-in at
char gDirectory[kPathBytes] = {};
std::atomic<bool> gParamsDirty{true};  // also set from the editor's thread
std::vector<std::array<float, kMaxFrames>> gOutputs;  // the plug-in's output channels
TLentBytes gOwnChunk;  // a chunk the host has not read yet
THelperEditor* gEditor = nullptr;

[[noreturn]] void EndHelper(UINT code) { TerminateProcess(GetCurrentProcess(), code); for (;;) {} }

void ReportFault(uint32_t code, uint64_t address) {
  if (!gSection) return;
  gSection->fault.code = code;
  gSection->fault.address = address;
  gSection->fault.op = gOp;
  MemoryBarrier();
  gSection->state = kHelperFaulted;
}

LONG WINAPI LastChance(EXCEPTION_POINTERS* info) {
  ReportFault(info->ExceptionRecord->ExceptionCode,
              uint64_t(uintptr_t(info->ExceptionRecord->ExceptionAddress)));
  EndHelper(info->ExceptionRecord->ExceptionCode);
}

// Runs a call into the plug-in: FPU reset around it; a fault reports and ends the helper.
template <class F>
void IntoPlugin(F&& f) {
  ResetFpu();
  TGuardFault fault;
  if (!GuardedCall(f, &fault)) {
    ReportFault(fault.code, fault.address);
    EndHelper(fault.code ? fault.code : 1);
  }
  ResetFpu();
}

DWORD WINAPI WatchHost(void*) {
  WaitForSingleObject(gHost, INFINITE);
  EndHelper(0);
}

void MirrorEffect() {
  if (gEffect) helper::MirrorEffect(*gEffect, gSection->effect);
}

// The values the generic panel and the program writer read, without a round trip each.
void MirrorParams() {
  AEffect* e = gEffect;
  if (!e || !e->getParameter) {
    gSection->paramCount = 0;
    return;
  }
  const int32_t n = std::max(0, std::min<int32_t>(e->numParams, int32_t(kMaxMirroredParams)));
  gSection->paramCount = 0;
  IntoPlugin([&] {
    for (int32_t i = 0; i < n; ++i) gSection->params[i] = e->getParameter(e, i);
  });
  gSection->paramCount = n;
  gParamsDirty = false;
}

void Serve();
VstIntPtr AskHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, float opt);

// The plug-in asks its host: pushed values are answered here, the rest goes to the host
// while it listens (inside one of its calls), else the answer is 0.
VstIntPtr QF_VSTCALL HostCallback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt) {
  ResetFpu();
  const TPushed& p = gSection->pushed;
  switch (opcode) {
    case audioMasterVersion: return p.vstVersion;
    case audioMasterGetTime:
      TakeTimeInfo(p, gTime);
      return reinterpret_cast<VstIntPtr>(&gTime);
    case audioMasterGetSampleRate: return VstIntPtr(std::nearbyint(double(p.sampleRate)));
    case audioMasterGetBlockSize: return p.blockSize;
    case audioMasterTempoAt: return VstIntPtr(std::nearbyint(double(p.tempo))) * 10000;
    case audioMasterGetInputLatency: return p.inputLatency;
    case audioMasterGetOutputLatency: return p.outputLatency;
    case audioMasterWillReplaceOrAccumulate: return p.replaceOrAccumulate;
    case audioMasterGetCurrentProcessLevel: return p.processLevel;
    case audioMasterGetAutomationState: return p.automationState;
    case audioMasterGetVendorVersion: return p.vendorVersion;
    case audioMasterGetLanguage: return p.language;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
      if (ptr) {
        const char* s = opcode == audioMasterGetVendorString ? p.vendor : p.product;
        const size_t n = strnlen(s, 63);
        std::memcpy(ptr, s, n);
        static_cast<char*>(ptr)[n] = 0;
      }
      return 0;
    case audioMasterGetDirectory:
      std::memcpy(gDirectory, p.directory, sizeof gDirectory);
      gDirectory[sizeof gDirectory - 1] = 0;
      return reinterpret_cast<VstIntPtr>(gDirectory);
    case audioMasterCanDo: {
      if (!ptr) return 0;
      for (int m = 0; m < 18; ++m)
        if (std::strcmp(static_cast<const char*>(ptr), HostCanDoText(THostCanDo(m))) == 0)
          return (p.canDoBits >> m) & 1u;
      return 0;
    }
    case audioMasterOpenWindow:
    case audioMasterOpenFileSelector:
    case audioMasterCloseFileSelector:
      return 0;  // their records hold pointers the host cannot follow
    case audioMasterAutomate:
      gParamsDirty = true;
      break;
    default:
      break;
  }
  if (GetCurrentThreadId() != gMainThread) {
    // The editor's thread: the host hears it only while one of its editor calls runs.
    intptr_t answer = 0;
    if (gEditor && gEditor->Relay(opcode, index, value, opt, answer)) return VstIntPtr(answer);
    if (!gEditor || opcode != audioMasterSizeWindow) return 0;
    gEditor->HoldSizeRequest(index, int32_t(value));  // asked of the host with the next editor call
    return 1;
  }
  return AskHost(opcode, index, value, opt);
}

VstIntPtr AskHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, float opt) {
  // Asked again from a window's message while the first question waits: the message area is
  // the host's until it answers, so this one is answered 0 unsent.
  if (GetCurrentThreadId() != gMainThread || gDepth == 0 || gChannel->Waiting()) return 0;
  TMessage& m = gSection->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpHostCallback;
  m.opcode = opcode;
  m.index = index;
  m.value = value;
  m.opt = opt;
  MirrorEffect();
  TWaitRules rules;
  rules.spinMicros = kHostCallbackSpinMicros;
  rules.wakeMask = QS_SENDMESSAGE;
  if (gChannel->Call(rules, Serve) != TWaitResult::Arrived) EndHelper(0);
  ResetFpu();
  return VstIntPtr(gSection->message.result);
}

void ServeStart(TMessage& out) {
  out.result = 0;
  std::string path(gSection->dllPath, strnlen(gSection->dllPath, kPathBytes));
  std::string modulePath;
  vst3::TTuid cid{};
  if (ParseVst3EntryValue(path, modulePath, cid)) {
    try {
      gVst3 = TVst3Effect::Open(modulePath, cid, &HostCallback).release();
    } catch (const EVstError&) {
      return;  // the host tells "Loading failed!" as for a DLL that gives no plug-in
    }
    gEffect = gVst3->Effect();
    MirrorEffect();
    out.result = 1;
    return;
  }
  gModule = LoadModule(path);
  void* entry = nullptr;
  for (const char* name : {"VSTPluginMain", "main"})
    if (!entry && gModule) entry = GetModuleSymbol(gModule, name);
  if (!entry) return;
  AEffect* effect = nullptr;
  auto main = reinterpret_cast<VstEntryProc>(entry);
  IntoPlugin([&] { effect = main(&HostCallback); });
  gEffect = effect;
  if (!effect) return;
  MirrorEffect();
  out.result = 1;
}

// A module of this machine listed for a host of the other one, which cannot load it. The
// module's faults are caught by its own guard; a hang is the host's to end.
void ServeVst3Classes(TMessage& out) {
  const std::string path(gSection->dllPath, strnlen(gSection->dllPath, kPathBytes));
  std::vector<TListedClass> listed;
  std::string fault;
  {
    TVst3Module module;
    try {
      module.Open(path);
      for (const TVst3ClassInfo& c : module.Classes()) {
        TListedClass& l = listed.emplace_back();
        std::memcpy(l.cid, c.cid.bytes, sizeof l.cid);
        l.flags = c.classFlags;
        l.name = c.name;
        l.subCategories = c.subCategories;
        l.vendor = c.vendor;
        l.version = c.version;
      }
    } catch (const EVstError& e) {
      fault = module.LastFault().empty() ? e.what() : module.LastFault();
    }
    module.Close();
  }
  std::memset(&out, 0, sizeof out);
  int32_t size = 0;
  if (fault.empty() && !PackListedClasses(listed, gSection->data, kDataBytes, size))
    fault = "it offers more classes than a helper carries";
  if (fault.empty()) {
    out.result = int64_t(listed.size());
    out.dataSize = size;
    return;
  }
  const size_t n = std::min(fault.size(), size_t(kTextBytes) - 1);
  std::memcpy(gSection->data, fault.data(), n);
  gSection->data[n] = 0;
  out.result = -1;
  out.dataSize = int32_t(n + 1);
}

// The editor's opcodes run on the editor's thread, each answered before the host's own limit
// of the call, so that a hung editor costs the editor only.
VstIntPtr CallEditor(AEffect* e, const TMessage& in, VstIntPtr value, void* ptr) {
  const int32_t opcode = in.opcode, index = in.index;
  const float opt = in.opt;
  auto call = [=](void* window) {
    VstIntPtr r = 0;
    IntoPlugin([&] { r = e->dispatcher(e, opcode, index, value, opcode == effEditOpen ? window : ptr, opt); });
    return intptr_t(r);
  };
  // Shown again after a loss: a fresh editor, once the plug-in has let go of the ended one.
  if ((opcode == effEditGetRect || opcode == effEditOpen) && gEditor->Lost() && gEditor->Renew())
    gEditor->Run(effEditClose, nullptr, [=](void*) {
      VstIntPtr r = 0;
      IntoPlugin([&] { r = e->dispatcher(e, effEditClose, 0, 0, nullptr, 0); });
      return intptr_t(r);
    }, kEditorCallAnswerMs);
  const intptr_t r = gEditor->Run(opcode, ptr, call,
                                  opcode == effEditOpen ? kEditorOpenAnswerMs : kEditorCallAnswerMs);
  gSection->editorLost = gEditor->Lost() ? 1 : 0;
  int32_t width = 0, height = 0;
  if (gEditor->TakeSizeRequest(width, height)) AskHost(audioMasterSizeWindow, width, height, 0);
  return VstIntPtr(r);
}

void ServeDispatch(const TMessage& in, TMessage& out) {
  AEffect* e = gEffect;
  const TArgKind kind = ArgKindOf(in.opcode, in.hasPointer != 0);
  if (!e || kind == TArgKind::Refused) {
    out.result = 0;
    out.refused = kind == TArgKind::Refused;
    return;
  }
  void* ptr = nullptr;
  VstIntPtr value = VstIntPtr(in.value);
  std::vector<char> text;
  char buffer[512] = {};
  ERect* rect = nullptr;
  void* chunk = nullptr;
  std::vector<uint8_t> bytes;
  std::vector<VstMidiEvent> midi;
  std::vector<uint8_t> eventBlock;
  VstPinProperties pin{};
  VstParameterProperties props{};
  VstPatchChunkInfo patch{};
  const int32_t size = std::max(0, in.dataSize);
  switch (kind) {
    case TArgKind::TextIn:
      text.assign(gSection->data, gSection->data + std::min<int32_t>(size, kDataBytes));
      text.push_back(0);
      ptr = text.data();
      break;
    case TArgKind::TextOut: ptr = buffer; break;
    case TArgKind::RectOut: ptr = &rect; break;
    case TArgKind::Window:
      ptr = reinterpret_cast<void*>(intptr_t(in.value));
      value = 0;
      break;
    case TArgKind::ChunkOut: ptr = &chunk; break;
    case TArgKind::ChunkIn:
      TakeBytes(gSection, in, bytes);
      ptr = bytes.data();
      value = VstIntPtr(bytes.size());
      break;
    case TArgKind::EventsIn: {
      UnpackMidiEvents(gSection->data, midi);
      const int32_t count = int32_t(midi.size());
      eventBlock.assign(offsetof(VstEvents, events) + sizeof(VstEvent*) * size_t(count + 2), 0);
      auto* events = reinterpret_cast<VstEvents*>(eventBlock.data());
      events->numEvents = count;
      for (int32_t i = 0; i < count; ++i)
        events->events[i] = reinterpret_cast<VstEvent*>(&midi[size_t(i)]);
      ptr = events;
      break;
    }
    case TArgKind::PinOut: ptr = &pin; break;
    case TArgKind::PropsOut: ptr = &props; break;
    case TArgKind::PatchIn:
      std::memcpy(&patch, gSection->data, sizeof patch);
      ptr = &patch;
      break;
    default: break;
  }
  VstIntPtr result = 0;
  if (gEditor && THelperEditor::IsEditorOpcode(in.opcode))
    result = CallEditor(e, in, value, ptr);
  else
    IntoPlugin([&] { result = e->dispatcher(e, in.opcode, in.index, value, ptr, in.opt); });
  // Nested calls have used the message area: the answer is written now.
  std::memset(&out, 0, sizeof out);
  out.result = result;
  switch (kind) {
    case TArgKind::TextOut: {
      buffer[sizeof buffer - 1] = 0;
      const size_t n = strnlen(buffer, kTextBytes - 1);
      std::memcpy(gSection->data, buffer, n);
      gSection->data[n] = 0;
      out.dataSize = int32_t(n + 1);
      break;
    }
    case TArgKind::RectOut:
      if (rect) {
        ERect copy{};
        IntoPlugin([&] { copy = *rect; });
        std::memcpy(gSection->data, &copy, sizeof copy);
        out.dataSize = sizeof copy;
        out.hasPointer = 1;
      }
      break;
    case TArgKind::ChunkOut:
      if (chunk && result > 0) {
        bool lent = false;
        IntoPlugin([&] {
          lent = gOwnChunk.Put(gSection, out, static_cast<const uint8_t*>(chunk), size_t(result),
                               "QuillfoldHelperChunk");
        });
        out.hasPointer = lent ? 1 : 0;
        if (!lent) out.result = 0;  // no room: the host sees no chunk, as after a failed call
      }
      break;
    case TArgKind::PinOut:
      std::memcpy(gSection->data, &pin, sizeof pin);
      out.dataSize = sizeof pin;
      break;
    case TArgKind::PropsOut:
      std::memcpy(gSection->data, &props, sizeof props);
      out.dataSize = sizeof props;
      break;
    default: break;
  }
  if (in.opcode == effClose) gEffect = nullptr;  // the plug-in has freed itself
  gParamsDirty = true;
}

void ServeProcess(const TMessage& in, TMessage& out) {
  AEffect* e = gEffect;
  const int32_t inputs = std::max(0, in.inputs), outputs = std::max(0, in.outputs);
  const int32_t frames = std::min<int32_t>(in.frames, kMaxFrames);
  if (e && inputs + outputs <= int32_t(kMaxChannels)) {
    float* ins[kMaxChannels + 2] = {};
    float* outs[kMaxChannels + 2] = {};
    const size_t n = size_t(std::max(frames, 0));
    // The plug-in writes into our own buffers, which stay in this core's cache; the host's
    // copy of them goes back past it.
    if (gOutputs.size() < size_t(outputs)) gOutputs.resize(size_t(outputs));
    for (int32_t k = 0; k < inputs; ++k) ins[k] = gSection->audio[k];
    for (int32_t j = 0; j < outputs; ++j) {
      outs[j] = gOutputs[size_t(j)].data();
      // The host's slot hands processReplacing zeroed outputs; a channel the plug-in leaves
      // unwritten must come back as the zeros it would give in our process.
      if (in.op == kOpProcess)
        std::memcpy(outs[j], gSection->audio[inputs + j], n * sizeof(float));
      else
        std::memset(outs[j], 0, n * sizeof(float));
    }
    auto fn = in.op == kOpProcessReplacing ? e->processReplacing : e->process;
    // No reset inside the block: the plug-in sees the state the host's own call would.
    if (fn) IntoPlugin([&] { fn(e, ins, outs, frames); });
    for (int32_t j = 0; j < outputs; ++j) CopyForPeer(gSection->audio[inputs + j], outs[j], n);
  }
  std::memset(&out, 0, sizeof out);
}

// The DirectX side, loaded from beside this program at its first call; null when it is not
// there, and every DirectX call is then answered as failed.
TServeDxProc LoadDxSide() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring dll(path, n);
  dll.resize(dll.find_last_of(L"\\/") + 1);
  dll += kHelperDxName;
  HMODULE module = LoadLibraryW(dll.c_str());
  return module ? reinterpret_cast<TServeDxProc>(
                      reinterpret_cast<void*>(GetProcAddress(module, kServeDxExport)))
                : nullptr;
}

bool ServeDxCall(const TMessage& in, TMessage& out) {
  if (in.op < kOpDxOpen || in.op > kOpDxRefreshPages) return false;
  static const TServeDxProc serve = LoadDxSide();
  return serve && serve(gSection, &in, &out) != 0;
}

#ifdef QF_TEST_SEAMS
// Test builds can be told to break one rule of the section in their answers
// (QF_HELPER_SCRIBBLE), so tests see the host's answer to a helper it must not trust.
void Scribble(const TMessage& in, TMessage& out) {
  static const std::string what = [] {
    char text[32] = {};
    const DWORD n = GetEnvironmentVariableA("QF_HELPER_SCRIBBLE", text, sizeof text);
    return n && n < sizeof text ? std::string(text) : std::string();
  }();
  if (what.empty()) return;
  const bool chunk = in.op == kOpDispatch && in.opcode == effGetChunk && out.hasPointer;
  if (what == "chunk-size" && chunk) out.result = int64_t(out.dataSize) + 1;
  if (what == "data-size" && chunk && !out.inSection) out.dataSize = int32_t(kDataBytes) + 1;
  if (what == "lent-name" && chunk && out.inSection)
    std::strcpy(out.chunkName, "Local\\QuillfoldHostChunk.1.1");
  if (what == "lent-size" && chunk && out.inSection) out.dataSize += 2 * 65536;
  if (what == "lent-huge" && chunk && out.inSection) out.dataSize = 0x7FFFFFF0;
  if (what == "param-count") gSection->paramCount = 1 << 20;
  if (what == "class-text" && in.op == kOpVst3Classes && out.result > 0) --out.dataSize;
  if (what == "dx-bytes" && in.op == kOpDxProcess) out.frames = in.index + 4;
  if (what == "dx-state-size" && in.op == kOpDxGetState) {
    out.dataSize = int32_t(kDataBytes) + 1;
    out.inSection = 0;
  }
}
#endif

void Serve() {
  const TMessage in = gSection->message;
  TMessage& out = gSection->message;
  gOwnChunk.Release();  // a call from the host means it has read what we lent it
  const int32_t outerOp = gOp;
  gOp = in.op;
  ++gDepth;
  switch (in.op) {
    case kOpStart:
      ServeStart(out);
      gParamsDirty = true;
      break;
    case kOpDispatch: ServeDispatch(in, out); break;
    case kOpVst3Classes: ServeVst3Classes(out); break;
    case kOpProcess:
    case kOpProcessReplacing: ServeProcess(in, out); break;
    case kOpSetParameter:
      if (gEffect && gEffect->setParameter)
        IntoPlugin([&] { gEffect->setParameter(gEffect, in.index, in.opt); });
      std::memset(&out, 0, sizeof out);
      gParamsDirty = true;
      break;
    case kOpGetParameter: {
      float v = 0;
      if (gEffect && gEffect->getParameter)
        IntoPlugin([&] { v = gEffect->getParameter(gEffect, in.index); });
      std::memset(&out, 0, sizeof out);
      out.floatResult = v;
      break;
    }
    case kOpQuit:
      gSection->state = kHelperEnded;
      if (gModule) IntoPlugin([&] { FreeModuleHandle(gModule); });
      EndHelper(0);
    default:
      if (!ServeDxCall(in, out)) std::memset(&out, 0, sizeof out);
      break;
  }
  --gDepth;
  MirrorEffect();
  if (gParamsDirty && gDepth == 0) MirrorParams();
#ifdef QF_TEST_SEAMS
  Scribble(in, out);
#endif
  out.kind = kMsgReturn;
  gOp = outerOp;
}

// The layout this helper was built for; a test build can be told to claim another
// (QF_HELPER_LAYOUT_VERSION), so tests see the host meet a helper of another build.
uint32_t OwnLayoutVersion() {
#ifdef QF_TEST_SEAMS
  char text[16] = {};
  const DWORD n = GetEnvironmentVariableA("QF_HELPER_LAYOUT_VERSION", text, sizeof text);
  if (n && n < sizeof text) return uint32_t(std::strtoul(text, nullptr, 10));
#endif
  return kLayoutVersion;
}

HANDLE HandleArg(const char* text) {
  return reinterpret_cast<HANDLE>(uintptr_t(std::strtoull(text, nullptr, 16)));
}

int Run(int argc, char** argv) {
  if (argc < 5) return 2;
  HANDLE section = HandleArg(argv[1]);
  HANDLE ownEvent = HandleArg(argv[2]);
  HANDLE hostEvent = HandleArg(argv[3]);
  gHost = HandleArg(argv[4]);
  gMainThread = GetCurrentThreadId();
  if (HANDLE watcher = CreateThread(nullptr, 0, WatchHost, nullptr, 0, nullptr))
    CloseHandle(watcher);
  auto* s = static_cast<THelperSection*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  if (!s || s->magic != kSectionMagic) return 2;
  // The section's first fields keep their places in every build: one of another build hears
  // which this is before it ends.
  const uint32_t own = OwnLayoutVersion();
  s->helperVersion = own;
  if (s->version != own || s->size != sizeof(THelperSection)) {
    MemoryBarrier();
    s->state = kHelperRefused;
    return 2;
  }
  gSection = s;
  THelperChannel channel(s, false, ownEvent, hostEvent, gHost);
  gChannel = &channel;
  THelperEditor editor(EditorModeForPlatform(), [](int32_t opcode, int32_t index, intptr_t value,
                                                   float opt) {
    return intptr_t(AskHost(opcode, index, VstIntPtr(value), opt));
  });
  gEditor = &editor;
  ResetFpu();
  s->state = kHelperReady;
  // The host's recent gaps between our answer and its next call. A gap that the spin did not
  // cover counts its wake-up too, so the median of several, not the last one, sets the spin:
  // else a short spin, a missed call and a long one would take turns.
  TRecentTimes gaps;
  int64_t lastPost = 0;
  for (;;) {
    TWaitRules idle;
    // Spin about as long as the host takes, at least long enough to cover a quick host, and
    // never long: a wake-up costs more, and a 2-core machine must not starve.
    idle.spinMicros = lastPost ? uint32_t(std::clamp<int64_t>(gaps.MedianMicros() * 3 / 2,
                                                              kMinIdleSpinMicros,
                                                              kMaxIdleSpinMicros))
                               : 0;
    idle.wakeMask = QS_ALLINPUT;  // the plug-in's editor lives on this thread
    if (channel.Wait(idle) != TWaitResult::Arrived) return 0;
    if (lastPost) gaps.Record(NowMicros() - lastPost);
    if (s->message.kind != kMsgCall) continue;
    Serve();
    channel.Post();
    lastPost = NowMicros();
  }
}

}  // namespace
}  // namespace qf::helper

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(qf::helper::LastChance);
  return qf::helper::Run(argc, argv);
}
