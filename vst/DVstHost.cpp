/*
 * Holds the host side of the plug-in callback: the settings shared by the whole process, the time
 * record, the list of plug-ins and the answers to their requests. A request enters at
 * HostCallback, which finds the calling plug-in by its AEffect and passes both to Answer under a
 * guard. Answer then reads gProcess, calls the plug-in's hooks, or goes through Ui() for windows,
 * file dialogs and messages. Some answers are addresses of memory the host owns, so the time
 * record, the plug-in folder and lent paths must outlive their use by plug-ins.
 */
#include "vst/DVstHost.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Fpu.h"
#include "base/Guard.h"
#include "base/Platform.h"
#include "vst/DVstPlatform.h"

namespace qf {

using namespace vst;

namespace {

// The five values that exist once per process.
struct TProcessSettings {
  int32_t blockSize = 2048;
  float sampleRate = 44100;
  float tempo = 120;
  int32_t vstVersion = 2300;
  THostCanDos canDos;
};
// Outlives any one host. The TVstHost constructor sets the sample rate, block size and can-dos
// again, but tempo and VST version carry over from an earlier host.
TProcessSettings gProcess;
TVstHost* gHost = nullptr;

// Takes ordinals 0 to 11, hcdSendVstEvents up to hcdSupplyIdle, so reordering THostCanDo changes
// what the host claims to support.
THostCanDos FirstTwelve() {
  THostCanDos s;
  for (int m = 0; m < 12; ++m) s.Include(static_cast<THostCanDo>(m));
  return s;
}

// nearbyint follows the current rounding mode; in the default one a tie goes to the even number,
// so 120.5 gives 120 and 121.5 gives 122.
VstIntPtr RoundHalfEven(double v) { return static_cast<VstIntPtr>(std::nearbyint(v)); }

// Reads a fixed-size field that may fill its array without a terminator: strnlen stops at max.
// Null gives an empty text.
std::string FixedText(const char* text, size_t max) {
  return text ? std::string(text, strnlen(text, max)) : std::string();
}

}  // namespace

int32_t ProcessBlockSize() { return gProcess.blockSize; }
float ProcessSampleRate() { return gProcess.sampleRate; }
float ProcessTempo() { return gProcess.tempo; }
int32_t ProcessVstVersion() { return gProcess.vstVersion; }
THostCanDos ProcessCanDos() { return gProcess.canDos; }

// Bits 4 and 5 of the record have no member, hence the shift by two from member 4 on.
// vtiTempoValid, ordinal 8, becomes bit 10 (0x400).
int32_t TimeInfoFlagBits(TVstTimeInfoFlags flags) {
  uint32_t bits = 0;
  for (int m = 0; m < 14; ++m)
    if (flags.Contains(static_cast<TVstTimeInfoFlag>(m))) bits |= 1u << (m < 4 ? m : m + 2);
  return static_cast<int32_t>(bits);
}

// Bits without a member (4, 5 and those above 15) are dropped, so a set read from a record and
// stored back clears them.
TVstTimeInfoFlags TimeInfoFlagsFromBits(int32_t bits) {
  TVstTimeInfoFlags flags;
  for (int m = 0; m < 14; ++m)
    if (static_cast<uint32_t>(bits) & (1u << (m < 4 ? m : m + 2)))
      flags.Include(static_cast<TVstTimeInfoFlag>(m));
  return flags;
}

// ---- TVstTimeInfo

TVstTimeInfo::TVstTimeInfo() {
  r_.sampleRate = 44100;
  r_.timeSigNumerator = 4;
  r_.timeSigDenominator = 4;
  r_.smpteFrameRate = 1;
  // Bits 8 to 15, which are the members vtiNanosValid to vtiClockValid; the transport starts
  // stopped.
  r_.flags = 0xFF00;
}

void TVstTimeInfo::SetSampleRate(double v) {
  // Written even when the record already holds v, since audioMasterSetOutputSampleRate can change
  // the process value alone. Store calls OnChange only for a real change.
  gProcess.sampleRate = static_cast<float>(v);
  Store(r_.sampleRate, v);
}

// ---- texts

std::string VstReportText(int32_t opcode, const std::string& plugIn) {
  const char* request = opcode == audioMasterGetPreviousPlug ? "audioMasterGetPreviousPlug"
                        : opcode == audioMasterOpenWindow    ? "audioMasterOpenWindow"
                                                             : "an unusual request";
  char text[512];
  // A text longer than 511 characters is cut, not overrun. The temporary quoted name lives until
  // the call ends, so its c_str() stays valid here.
  std::snprintf(text, sizeof text,
                "The plug-in %s asked the host for %s (opcode %d).\n\n"
                "Please report this request, together with the plug-in's name and version, "
                "so that the host can learn to serve it.",
                plugIn.empty() ? "(unknown)" : ("\"" + plugIn + "\"").c_str(), request,
                static_cast<int>(opcode));
  return text;
}

std::string VstCheckText(int32_t opcode, int32_t index, VstIntPtr value, float opt) {
  char text[160];
  std::snprintf(text, sizeof text, "Check: %d - %d - %lld - %.15g", static_cast<int>(opcode),
                static_cast<int>(index), static_cast<long long>(value), static_cast<double>(opt));
  return text;
}

// ---- TVstPlugIns

TVstPlugIn& TVstPlugIns::Add() {
  // Items are held by pointer, so the returned reference stays valid as the vector grows, until
  // Clear.
  items_.push_back(std::make_unique<TVstPlugIn>(this));
  return *items_.back();
}

void TVstPlugIns::Clear() {
  // Each item unloads as it goes; keep it findable by the callback while it does.
  while (!items_.empty()) {
    items_.back().reset();
    items_.pop_back();
  }
}

// A null effect matches nothing, or it would match the first item that has no plug-in loaded. A
// slot can itself be null while Clear is deleting its item, so it is tested first.
TVstPlugIn* TVstPlugIns::Find(const AEffect* effect) const {
  if (!effect) return nullptr;
  for (const auto& item : items_)
    if (item && item->Effect() == effect) return item.get();
  return nullptr;
}

// ---- TVstHost

TVstHost::TVstHost(std::function<void(TVstHost&)> onCreate) {
  gHost = this;
  gProcess.sampleRate = 44100;
  gProcess.blockSize = 2048;
  std::string dir;
  if (ReadVstPluginsPath(dir)) {
    plugInDir_ = dir;
  } else {
    // Without a configured plug-in path the program's own folder serves, less one trailing
    // separator: "C:\Host\" becomes "C:\Host".
    plugInDir_ = ExeFolder();
    if (!plugInDir_.empty() && (plugInDir_.back() == '\\' || plugInDir_.back() == '/'))
      plugInDir_.pop_back();
  }
  plugIns_ = std::make_unique<TVstPlugIns>(this);
  timeInfo_ = std::make_unique<TVstTimeInfo>();
  timeInfo_->OnChange = [] {};
  // Runs once the plug-in list and time record exist, so the handler may use both. Can-dos it sets
  // are overwritten just below.
  if (onCreate) onCreate(*this);
  THostCanDos canDos = FirstTwelve();
  canDos.Include(THostCanDo::hcdStartStopProcess);
  gProcess.canDos = canDos;
}

TVstHost::~TVstHost() {
  // Plug-ins go first, while gHost, the time record and the windows still exist, because unloading
  // code may call back and may hold the record's address.
  plugIns_->Clear();
  for (void* w : windows_) Ui().CloseWindow(w);
  windows_.clear();
  plugIns_.reset();
  timeInfo_.reset();
  // The list and the time record are gone by now, so a handler must not call VstPlugIns() or
  // VstTimeInfo().
  if (OnDestroy) OnDestroy(*this);
  // A host created later has already taken gHost over; it must then stay.
  if (gHost == this) gHost = nullptr;
}

TVstHost* TVstHost::Current() { return gHost; }

int32_t TVstHost::BlockSize() const { return gProcess.blockSize; }

void TVstHost::SetBlockSize(int32_t frames) {
  gProcess.blockSize = frames;
  for (int i = 0; i < plugIns_->Count(); ++i) {
    TVstPlugIn& p = plugIns_->Items(i);
    if (p.Effect()) p.SetBlockSize(frames);
  }
}

float TVstHost::Tempo() const { return gProcess.tempo; }

void TVstHost::SetTempo(float tempo) {
  gProcess.tempo = tempo;
  timeInfo_->SetTempo(tempo);
}

int32_t TVstHost::VstVersion() const { return gProcess.vstVersion; }
void TVstHost::SetVstVersion(int32_t version) { gProcess.vstVersion = version; }
THostCanDos TVstHost::CanDos() const { return gProcess.canDos; }
void TVstHost::SetCanDos(THostCanDos canDos) { gProcess.canDos = canDos; }

// Works on the record's fields directly, so OnChange is not called for each block. At 44100 Hz and
// tempo 120 the limit is 88200 samples: 88000 plus a block of 512 gives 88512, which wraps to 312.
// The limit is subtracted once, which is enough while a block is shorter than four beats.
void TVstHost::AdvancePosition(uint16_t frames) {
  vst::VstTimeInfo& r = timeInfo_->r_;
  r.samplePos += frames;
  double limit = r.sampleRate * 240 / r.tempo;  // four beats
  if (r.samplePos >= limit) r.samplePos -= limit;
  r.ppqPos = r.samplePos / r.sampleRate * (r.tempo / 60);
}

void TVstHost::StartTransport(double samplePos) {
  TVstTimeInfoFlags flags = timeInfo_->Flags();
  flags.Include(TVstTimeInfoFlag::vtiTransportPlaying);
  timeInfo_->SetFlags(flags);
  timeInfo_->SetSamplePos(samplePos);
}

void TVstHost::StopTransport() {
  TVstTimeInfoFlags flags = timeInfo_->Flags();
  flags.Exclude(TVstTimeInfoFlag::vtiTransportPlaying);
  timeInfo_->SetFlags(flags);
}

// The plug-in may be unknown here, for instance when it calls from its entry point before its
// AEffect is registered; Answer is still asked, with a null plug-in. With no host at all only the
// version is answered.
VstIntPtr QF_VSTCALL TVstHost::HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt) {
  TVstHost* host = gHost;
  TVstPlugIn* plugIn = host ? host->plugIns_->Find(effect) : nullptr;
  ResetFpu();
  VstIntPtr answer = 0;
  // Nothing raised while answering may reach the plug-in: the answer is then 0.
  if (!GuardedCall([&] {
        if (host) {
          if (host->OnHostRequest) host->OnHostRequest(plugIn, opcode);
          answer = host->Answer(plugIn, opcode, index, value, ptr, opt);
        } else if (opcode == audioMasterVersion) {
          answer = gProcess.vstVersion;
        }
      }))
    answer = 0;
  return answer;
}

VstIntPtr TVstHost::Answer(TVstPlugIn* p, int32_t opcode, int32_t index, VstIntPtr value,
                           void* ptr, float opt) {
  switch (opcode) {
    case audioMasterAutomate:
      // Noted before the hooks run, so a hook that saves the settings already finds the reported
      // value. The plug-in's report counts as both the value given and the value shown.
      if (p) p->NoteGivenValue(index, opt, opt);
      if (p && p->OnAudioMasterAutomate) p->OnAudioMasterAutomate(*p, index, opt);
      if (p && p->OnHandEdit) p->OnHandEdit(*p, true);
      return 0;
    case audioMasterVersion:
      return gProcess.vstVersion;
    case audioMasterCurrentId:
      if (p) p->Identify();
      return 0;
    case audioMasterIdle:
      if (p) {
        p->SetNeedsIdle();
        if (p->OnAudioMasterIdle) p->OnAudioMasterIdle(*p);
        if (ManageIdleAutomaticly) {
          if (p->EditVisible()) p->EditIdle();
          for (int i = 0; i < plugIns_->Count(); ++i)
            if (plugIns_->Items(i).EditVisible()) plugIns_->Items(i).EditIdle();
        }
      }
      return 0;
    case audioMasterPinConnected:
      // The answer is inverted: 0 means connected, and 0 is also what a host without the hook
      // gives. A value of 0 asks about an input, anything else about an output.
      if (p && p->OnAudioMasterPinConnected) return p->OnAudioMasterPinConnected(*p, index, value == 0) ? 0 : 1;
      return 0;
    case audioMasterWantMidi:
      if (p && p->OnAudioMasterWantMidi) p->OnAudioMasterWantMidi(*p);
      return 0;
    case audioMasterGetTime:
      // The address of the live record, not a copy: later changes of position or tempo show
      // through it, and it is valid until the host is destroyed. The flags the plug-in asks for in
      // value are not consulted.
      return reinterpret_cast<VstIntPtr>(timeInfo_->Record());
    case audioMasterProcessEvents:
      if (p && p->OnProcessEvents) p->OnProcessEvents(*p, static_cast<VstEvents*>(ptr));
      return 0;
    case audioMasterTempoAt:
      // The tempo is rounded before it is scaled, so 120.4 answers 1200000.
      return RoundHalfEven(gProcess.tempo) * 10000;
    case audioMasterGetNumAutomatableParameters:
      return NumAutomatableParameters;
    case audioMasterGetParameterQuantization:
      // Only value -1, the question about all parameters at once, gets the setting.
      return value == -1 ? ParameterQuantization : 0;
    case audioMasterIOChanged:
      if (p && p->OnAudioMasterIOChanged) p->OnAudioMasterIOChanged(*p);
      return 0;
    case audioMasterNeedIdle:
      if (p) {
        p->SetNeedsIdle();
        if (p->OnAudioMasterNeedIdle) p->OnAudioMasterNeedIdle(*p);
        if (ManageIdleAutomaticly) p->Idle();
      }
      return 0;
    case audioMasterSizeWindow: {
      if (!p || !p->EditorContainer()) return 0;
      // Upper case makes the search below match however the vendor writes its name.
      std::string vendor = AnsiUpperCase(p->VendorString());
      // These vendors' editors ask for sizes that do not fit their container.
      if (vendor.find("DASH") != std::string::npos || vendor.find("WUSIK") != std::string::npos)
        return 0;
      // index carries the width and value the height.
      p->EditorContainer()->SetClientSize(index, static_cast<int>(value));
      return 1;
    }
    case audioMasterGetSampleRate:
      return RoundHalfEven(gProcess.sampleRate);
    case audioMasterGetBlockSize:
      return gProcess.blockSize;
    case audioMasterGetInputLatency:
      return LatencyInput;
    case audioMasterGetOutputLatency:
      return LatencyOutput;
    case audioMasterGetPreviousPlug:
      Ui().ShowReport(VstReportText(opcode, p ? p->DLLFileName() : std::string()));
      return 0;
    case audioMasterWillReplaceOrAccumulate:
      // The enum's ordinal is the answer itself, here and in the next two cases, so the members
      // must keep their order.
      return p ? static_cast<VstIntPtr>(p->ReplaceOrAccumulate) : 0;
    case audioMasterGetCurrentProcessLevel:
      return p ? static_cast<VstIntPtr>(p->CurrentProcessLevel) : 0;
    case audioMasterGetAutomationState:
      return p ? static_cast<VstIntPtr>(p->AutomationState) : 0;
    case audioMasterOfflineStart:
      if (p && p->OnAudioMasterOfflineStart) p->OnAudioMasterOfflineStart(*p);
      return 0;
    case audioMasterOfflineRead:
      if (p && p->OnAudioMasterOfflineRead) p->OnAudioMasterOfflineRead(*p, ptr);
      return 0;
    case audioMasterOfflineWrite:
      if (p && p->OnAudioMasterOfflineWrite) p->OnAudioMasterOfflineWrite(*p, ptr);
      return 0;
    case audioMasterOfflineGetCurrentPass:
      if (p && p->OnAudioMasterOfflineGetCurrentPass) p->OnAudioMasterOfflineGetCurrentPass(*p);
      return 0;
    case audioMasterOfflineGetCurrentMetaPass:
      if (p && p->OnAudioMasterOfflineGetCurrentMetaPass)
        p->OnAudioMasterOfflineGetCurrentMetaPass(*p);
      return 0;
    case audioMasterSetOutputSampleRate:
      if (p && p->OnAudioMasterSetOutputSampleRate) p->OnAudioMasterSetOutputSampleRate(*p, opt);
      gProcess.sampleRate = opt;  // the time record keeps its own
      return 0;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
      if (ptr) {
        const std::string& s = opcode == audioMasterGetVendorString ? VendorString : ProductString;
        // At most 63 characters and a terminator, which fits the 64-byte buffer the VST 2
        // interface gives for these strings.
        size_t n = std::min<size_t>(s.size(), 63);
        std::memcpy(ptr, s.data(), n);
        static_cast<char*>(ptr)[n] = 0;
      }
      return 0;
    case audioMasterGetVendorVersion:
      return VendorVersion;
    case audioMasterVendorSpecific:
      if (p && p->OnVendorSpecific) p->OnVendorSpecific(*p, opcode, index, value, ptr, opt);
      return 0;
    case audioMasterCanDo: {
      if (!ptr) return 0;
      const char* text = static_cast<const char*>(ptr);
      // 18 is the number of THostCanDo members and must grow with the enum. The comparison is
      // exact and case-sensitive, and a text that matches no member answers 0.
      for (int m = 0; m < 18; ++m)
        if (std::strcmp(text, HostCanDoText(static_cast<THostCanDo>(m))) == 0)
          return gProcess.canDos.Contains(static_cast<THostCanDo>(m)) ? 1 : 0;
      return 0;
    }
    case audioMasterGetLanguage:
      // The protocol counts languages from 1, the enum from 0.
      return static_cast<VstIntPtr>(Language) + 1;
    case audioMasterOpenWindow:
      if (ptr) OpenWindow(static_cast<VstWindow*>(ptr));
      Ui().ShowReport(VstReportText(opcode, p ? p->DLLFileName() : std::string()));
      return 0;
    case audioMasterGetDirectory:
      // Points into plugInDir_, so a later SetPlugInDir can leave a plug-in that kept it with a
      // dead pointer.
      return reinterpret_cast<VstIntPtr>(plugInDir_.c_str());
    case audioMasterUpdateDisplay:
      if (p && p->OnAudioMasterUpdateDisplay) p->OnAudioMasterUpdateDisplay(*p);
      return 0;
    case audioMasterBeginEdit:
      if (p && p->OnAudioMasterBeginEdit) p->OnAudioMasterBeginEdit(*p, index);
      return 0;
    case audioMasterEndEdit:
      if (p && p->OnAudioMasterEndEdit) p->OnAudioMasterEndEdit(*p, index);
      if (p && p->OnHandEdit) p->OnHandEdit(*p, true);
      return 0;
    case audioMasterOpenFileSelector:
      return OpenFileSelector(static_cast<VstFileSelect*>(ptr));
    case audioMasterCloseFileSelector:
      return CloseFileSelector(static_cast<VstFileSelect*>(ptr));
    // Known requests that are answered 0 in silence; listed here so that they stay apart from the
    // default case.
    case audioMasterSetTime:
    case audioMasterGetNextPlug:
    case audioMasterGetSpeakerArrangement:
    case audioMasterSetIcon:
    case audioMasterCloseWindow:
    case audioMasterEditFile:
    case audioMasterGetChunkFile:
      return 0;
    // The key is the DLL's file name, so two instances of one DLL share a single showing per
    // opcode.
    default:
      // A plug-in may ask on every block: each plug-in's question is shown once, or an
      // unattended run would wait on a box per call.
      if ((opcode == 5 || opcode > audioMasterGetChunkFile) &&
          checksShown_.insert({p ? p->DLLFileName() : std::string(), opcode}).second)
        Ui().ShowCheck(VstCheckText(opcode, index, value, opt));
      return 0;
  }
}

VstIntPtr TVstHost::OpenWindow(VstWindow* w) {
  TVstWindowRequest request;
  request.title = FixedText(w->title, sizeof w->title);
  request.x = w->xPos;
  request.y = w->yPos;
  request.width = w->width;
  request.height = w->height;
  request.style = w->style;
  request.parent = w->parent;
  void* window = Ui().OpenWindow(request);
  if (window) {
    // Kept so that the destructor can close it. The plug-in gets the handle through winHandle, as
    // the return value is 0 either way.
    windows_.push_back(window);
    w->winHandle = window;
  }
  return 0;
}

VstIntPtr TVstHost::OpenFileSelector(VstFileSelect* s) {
  // One dialog at a time: a plug-in may ask again while the first is still up, and only one title
  // is remembered for CloseFileSelector.
  if (!s || fileDialogOpen_) return 0;
  // Cleared first, so a cancelled dialog reports no path although the call returns 1.
  s->nbReturnPath = 0;
  if (s->command == kVstDirectorySelect) return 1;  // shows nothing
  TVstFileRequest request;
  request.command = s->command;
  request.title = FixedText(s->title, sizeof s->title);
  request.initialPath = s->initialPath ? s->initialPath : "";
  if (s->fileTypes)
    for (VstInt32 i = 0; i < s->nbFileTypes; ++i) {
      const VstFileType& t = s->fileTypes[i];
      std::string ext = FixedText(t.dosType, sizeof t.dosType);
      // Name "Wave" with type "wav" adds "Wave (*.wav)|*.wav|"; the closing bar remains after the
      // last type too.
      request.filter += FixedText(t.name, sizeof t.name) + " (*." + ext + ")|*." + ext + "|";
    }
  std::string chosen;
  fileDialogOpen_ = true;
  fileDialogTitle_ = request.title;
  bool ok = false;
  try {
    ok = Ui().SelectFile(request, chosen);
  } catch (...) {
    // Left set, the flag would refuse every later file request.
    fileDialogOpen_ = false;
    throw;
  }
  fileDialogOpen_ = false;
  if (!ok) chosen.clear();
  if (ok) {
    // A buffer of 260 bytes takes at most 259 characters and the terminator; without a usable
    // buffer the host lends one.
    if (s->returnPath && s->sizeReturnPath > 0) {
      // The plug-in's own buffer: never past the size it gave.
      size_t n = std::min<size_t>(chosen.size(), static_cast<size_t>(s->sizeReturnPath) - 1);
      std::memcpy(s->returnPath, chosen.data(), n);
      s->returnPath[n] = 0;
    } else {
      // Lent until audioMasterCloseFileSelector or the host's end.
      auto lent = std::make_unique<char[]>(chosen.size() + 1);
      std::memcpy(lent.get(), chosen.c_str(), chosen.size() + 1);
      s->returnPath = lent.get();
      lentPaths_.push_back(std::move(lent));
    }
    s->nbReturnPath = 1;
  }
  // The length of the whole chosen path without its terminator, even when the copy above was cut;
  // 0 after a cancel.
  s->sizeReturnPath = static_cast<VstInt32>(chosen.size());
  return 1;
}

VstIntPtr TVstHost::CloseFileSelector(VstFileSelect* s) {
  if (!s) return 0;
  std::string title = FixedText(s->title, sizeof s->title);
  // Only a request with the open dialog's title closes it.
  if (fileDialogOpen_ && title == fileDialogTitle_) Ui().CloseFileSelector(title);
  // Matched by address, so a buffer the plug-in supplied itself is never freed here. The loop must
  // end after erase, which invalidates the iterator.
  for (auto it = lentPaths_.begin(); it != lentPaths_.end(); ++it)
    if (it->get() == s->returnPath) {
      lentPaths_.erase(it);
      s->returnPath = nullptr;
      break;
    }
  return 0;
}

}  // namespace qf
