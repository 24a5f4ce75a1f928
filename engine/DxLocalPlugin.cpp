/*
 * Opens a DirectX filter or DXi instrument, in a helper process or in a private three-filter graph
 * here, and gives the slot its transport, audio, state, preset and page operations. Build fills
 * the members step by step, so the destructor can also clean up after an open that failed halfway.
 * Start runs the graph; ProcessChunk then names the output buffer, pushes the input through the
 * source filter and collects the result from the dest. Instrument events wait in a queue until the
 * next chunk passes them on. PreparePages has to come before ShowPages, and both showing and
 * hiding save the filter's state and load it back.
 */
#include "engine/DxLocalPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/CallWatch.h"
#include "base/Fpu.h"
#include "base/Guard.h"
#include "base/HelperSettings.h"
#include "dshow/DS_MType.h"
#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "engine/DxHelperProxy.h"
#include "engine/PropSite.h"
#include "engine/TransformGraph.h"
#include "forms/PageControl.h"

namespace qf {

namespace {

// In characters, without the terminator; the buffer in BuiltInPresetNames is one longer.
constexpr LONG kPresetNameLength = 1024;

// Clears the caller's pointer before the release, so a fault inside Release cannot leave a dead
// pointer behind. Null is accepted and a second call does nothing, which lets the destructor
// repeat releases that a failed Build has already made.
template <class T>
void ReleaseInterface(T*& p) {
  if (p) {
    IUnknown* unk = p;
    p = nullptr;
    GuardedCall([&] { unk->Release(); });
  }
}

// The registry form has 38 characters: 32 hex digits, 4 dashes and 2 braces. With the terminator
// that is 39, which fits the buffer of 40.
std::string GuidToString(REFGUID g) {
  char s[40];
  snprintf(s, sizeof s, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
           g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

std::string ToAnsi(const WCHAR* text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The length includes the terminator, because the input length is -1. So 0 means the conversion
  // failed and 1 means empty text, and both give an empty string. "Bass" gives 5, and the last
  // resize cuts the result to 4.
  if (n <= 1) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// 1 becomes 2, anything else 1; the sizes follow.
void ToggleChannels(WAVEFORMATEX& wf) {
  // The derived sizes must follow the channel count or the format contradicts itself. 16-bit
  // stereo at 44100 Hz has a block of 4 bytes and 176400 bytes a second; as mono it becomes 2 and
  // 88200.
  wf.nChannels = wf.nChannels == 1 ? 2 : 1;
  wf.nBlockAlign = static_cast<WORD>(wf.nChannels * wf.wBitsPerSample / 8);
  wf.nAvgBytesPerSec = wf.nBlockAlign * wf.nSamplesPerSec;
}

// Milliseconds of a frame position, truncated toward zero.
LONG PositionToMs(int64_t frames, DWORD samplesPerSecond) {
  // A format without a rate gives 0 instead of a division by zero. Otherwise 66150 frames at 44100
  // Hz give 1500 ms.
  if (samplesPerSecond == 0) return 0;
  return static_cast<LONG>(std::trunc(static_cast<double>(frames) / samplesPerSecond * 1000.0));
}

// Bounds the loops over propSites_: a filter that lists 14 pages gets 10, the rest are left out.
int PageCountShown(const CAUUID& pages) {
  return std::min<int>(static_cast<int>(pages.cElems), kMaxPropertyPages);
}

// The array came from the COM task allocator and must go back to it. Resetting the list makes a
// second call harmless and turns PageCountShown to 0.
void FreePageList(CAUUID& pages) {
  if (pages.cElems > 0 && pages.pElems) CoTaskMemFree(pages.pElems);
  pages = {0, nullptr};
}

}  // namespace

std::unique_ptr<TDxPlugin> OpenDxPlugin(const std::string& classIdText,
                                        const std::string& displayName,
                                        const WAVEFORMATEX& slotFormat, bool instrumentAllowed) {
  TPeMachine machine;
  if (DxRunsInHelper(classIdText, &machine)) {
    // The helper builds the same graph; its failures are as silent as ours.
    std::string error;
    // The reason for a failure stays in the local string; the caller learns of it by the null
    // alone, as it does for a local open.
    return TDxHelperProxy::Open(classIdText, displayName, machine, slotFormat, instrumentAllowed,
                                error);
  }
  return TDxLocalPlugin::Open(classIdText, slotFormat, instrumentAllowed);
}

// ---- opening

TDxLocalPlugin::TDxLocalPlugin(const std::string& classIdText, const WAVEFORMATEX& slotFormat)
    : name_(classIdText), slotFormat_(slotFormat) {}

std::unique_ptr<TDxLocalPlugin> TDxLocalPlugin::Open(const std::string& classIdText,
                                                     const WAVEFORMATEX& slotFormat,
                                                     bool instrumentAllowed) {
  // On failure the unique_ptr destroys the half-built object, and the destructor releases whatever
  // Build had obtained by then. Build can therefore return early without undoing its graph
  // interfaces.
  std::unique_ptr<TDxLocalPlugin> p(new TDxLocalPlugin(classIdText, slotFormat));
  if (!p->Build(instrumentAllowed)) return nullptr;
  return p;
}

void TDxLocalPlugin::ReleaseInstrumentAndPlugin() {
  ReleaseInterface(instrument_);
  ReleaseInterface(plugin_);
}

bool TDxLocalPlugin::Build(bool instrumentAllowed) {
  // Names this plug-in as the one to blame for a fault caught while the object lives. It holds the
  // address of name_, a const member, so the text stays put for the whole call. The other methods
  // that open with this line do so for the same reason.
  const TGuardOwner owner(&name_);
  // 1. The private graph.
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph_))) ||
      !graph_)
    return false;
  if (FAILED(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mediaControl_))) ||
      FAILED(graph_->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&mediaPosition_))))
    return false;

  // 2. The class ID from its registry form; a malformed name fails.
  std::wstring wide(name_.size() + 1, L'\0');
  // The -1 converts the terminator too. One wide character for each byte of the name plus one is
  // enough, since the conversion does not yield more characters than it reads bytes.
  MultiByteToWideChar(CP_ACP, 0, name_.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  CLSID clsid;
  if (FAILED(CLSIDFromString(wide.c_str(), &clsid))) return false;
  ResetFpu();

  // 3 to 5. The plug-in, its instrument interface when allowed, and its property pages.
  bool answered = GuardedCall([&] {
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&plugin_))))
      plugin_ = nullptr;
  });
  // Code of the plug-in may have changed the floating-point state, so it is reset after guarded
  // calls, before our own code goes on.
  ResetFpu();
  if (!answered || !plugin_) {
    // After a fault during creation a pointer that was written is dropped without a release, since
    // the object behind it may be half made.
    plugin_ = nullptr;
    return false;
  }
  // When instruments are not allowed, the interface is never asked for: a DXi then opens as a
  // plain filter, without host site or event queue.
  if (instrumentAllowed) {
    GuardedCall([&] {
      if (FAILED(plugin_->QueryInterface(IID_IMfxSoftSynth, reinterpret_cast<void**>(&instrument_))))
        instrument_ = nullptr;
    });
    ResetFpu();
  }
  // The interface serves as a test here and is released at once. A filter without property pages
  // is refused, even if it could process audio.
  ISpecifyPropertyPages* pages = nullptr;
  answered = GuardedCall([&] {
    if (FAILED(plugin_->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages))))
      pages = nullptr;
  });
  ResetFpu();
  if (!answered || !pages) {
    ReleaseInstrumentAndPlugin();
    return false;
  }
  ReleaseInterface(pages);

  // 6. Our two filters, created through their in-process factories.
  auto makeFilter = [&](REFCLSID cls, const wchar_t* name, auto fromUnknown, auto*& out) {
    IBaseFilter* f = nullptr;
    if (FAILED(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&f))) ||
        !f)
      return false;
    out = fromUnknown(f);
    f->Release();
    if (!out) return false;
    const HRESULT init = out->InitFilter(nullptr, cls);
    out->Release();  // the filter now lives on the reference InitFilter took
    if (FAILED(init)) return false;
    return SUCCEEDED(graph_->AddFilter(out, name));
  };
  if (!makeFilter(CLSID_TSimpleSourceFilt, L"App-Direct Source", &TSimpleSourceFilt::FromUnknown,
                  source_) ||
      !makeFilter(CLSID_TSimpleDestFilt, L"App-Direct Dest", &TSimpleDestFilt::FromUnknown, dest_)) {
    ReleaseInstrumentAndPlugin();
    return false;
  }

  // 7. Both filters translate between the slot format and the connection.
  source_->SetStreamFormat(&slotFormat_);
  dest_->SetStreamFormat(&slotFormat_);

  // 8. The class ID as the plug-in reports it.
  CLSID classId = GUID_NULL;
  // If the call fails or faults, classId keeps GUID_NULL and the string is that ID's text, with
  // zeros throughout.
  GuardedCall([&] { plugin_->GetClassID(&classId); });
  ResetFpu();
  classIdString_ = GuidToString(classId);

  // 9 to 11. Pins, then the two connections.
  TFilterUtility pluginPins(plugin_);
  if (!pluginPins.InputPin() || !pluginPins.OutputPin()) {
    ReleaseInstrumentAndPlugin();
    return false;
  }
  bool added = false;
  GuardedCall([&] { added = SUCCEEDED(graph_->AddFilter(plugin_, L"Plugin")); });
  ResetFpu();
  if (!added) {
    ReleaseInstrumentAndPlugin();
    return false;
  }
  // Tells the destructor that the plug-in still has to be taken out of the graph. failConnected
  // does that itself and clears the flag, so it is not removed twice.
  pluginInGraph_ = true;
  // Undoes the steps since the plug-in joined the graph: it leaves the graph while our pointer is
  // still valid, the instrument is disconnected, and then both interfaces are released. The graph,
  // our two filters and any preset interface or host site are left to the destructor.
  auto failConnected = [&] {
    GuardedCall([&] { graph_->RemoveFilter(plugin_); });
    pluginInGraph_ = false;
    if (instrument_) GuardedCall([&] { instrument_->Disconnect(); });
    ResetFpu();
    ReleaseInstrumentAndPlugin();
    return false;
  };
  TFilterUtility sourcePins(source_);
  TFilterUtility destPins(dest_);
  if (!sourcePins.OutputPin() || !destPins.InputPin() ||
      !ConnectPlugin(sourcePins.OutputPin(), pluginPins.InputPin(), pluginPins.OutputPin(),
                     destPins.InputPin()))
    return failConnected();

  // 12. Built-in presets, when the plug-in has them.
  GuardedCall([&] {
    if (FAILED(plugin_->QueryInterface(IID_IStaticFilterPreset,
                                       reinterpret_cast<void**>(&staticPresets_))))
      staticPresets_ = nullptr;
  });
  ResetFpu();

  // 13, 14. An instrument needs our host site and an event queue.
  if (instrument_) {
    hostSite_ = new (std::nothrow) TMfxHostSite;
    HRESULT connected = E_FAIL;
    if (hostSite_ && SUCCEEDED(hostSite_->QueryInterface(
                         IID_IUnknown, reinterpret_cast<void**>(&hostSiteUnknown_)))) {
      if (!GuardedCall([&] { connected = instrument_->Connect(hostSiteUnknown_); }))
        connected = E_FAIL;
      ResetFpu();
    }
    // Strict on purpose of the rule here: success codes other than S_OK count as a refusal too.
    if (connected != S_OK) return failConnected();
    dataQueue_ = new (std::nothrow) TMfxDataQueue;
    if (!dataQueue_ || FAILED(dataQueue_->QueryInterface(
                           IID_IMfxDataQueue, reinterpret_cast<void**>(&dataQueueInterface_))))
      return failConnected();
    // Set last, once the queue and its interface exist. ProcessChunk and AddInstrumentEvent test
    // this flag and then use dataQueue_ without a null check.
    isInstrument_ = true;
  }
  return true;
}

// Tries the slot's channel count first and the other one where a pin refuses. For a stereo slot
// the pairs are stereo in and out, then stereo in with mono out; if the input refuses stereo, mono
// in and out. Mono in with stereo out is not tried there. A fault during an attempt made in the
// slot's format ends the search.
bool TDxLocalPlugin::ConnectPlugin(IPin* sourceOut, IPin* pluginIn, IPin* pluginOut,
                                   IPin* destIn) {
  WAVEFORMATEX wf = slotFormat_;
  auto connect = [&](IPin* out, IPin* in, const WAVEFORMATEX& format, bool* raised) {
    // Zeroed first, so that FreeMediaType below finds nothing to free if the type could not be
    // created.
    AM_MEDIA_TYPE mt = {};
    HRESULT hr = CreateAudioMediaType(&format, &mt, TRUE);
    if (SUCCEEDED(hr)) {
      const bool clean = GuardedCall([&] { hr = graph_->ConnectDirect(out, in, &mt); });
      if (!clean) {
        hr = E_FAIL;
        if (raised) *raised = true;
      }
      ResetFpu();
    }
    FreeMediaType(&mt);
    // A success code other than S_OK counts as no connection.
    return hr == S_OK;
  };
  bool raised = false;
  if (connect(sourceOut, pluginIn, wf, &raised)) {
    if (connect(pluginOut, destIn, wf, &raised)) return true;
    if (raised) return false;
    // The input side stays connected in the slot's format; this changes the output side alone.
    ToggleChannels(wf);
    return connect(pluginOut, destIn, wf, nullptr);
  }
  if (raised) return false;
  // wf stays toggled for both connections, so the output gets no second try in the slot's format.
  ToggleChannels(wf);
  return connect(sourceOut, pluginIn, wf, nullptr) && connect(pluginOut, destIn, wf, nullptr);
}

// ---- the transport and the block path

bool TDxLocalPlugin::Start(int64_t samplePosition) {
  const TGuardOwner owner(&name_);
  ResetFpu();
  bool running = false;
  // Enter and Leave must stay paired. The guard between them returns even when the plug-in faults,
  // so Leave is reached on that path as well.
  TCallWatch::Run().Enter(&classIdString_, TCallWatch::TKind::Dispatch);
  const bool clean = GuardedCall([&] {
    // The order matters: the graph stops before the position moves, and both the source and the
    // instrument know the start position before Run lets data flow.
    mediaControl_->Stop();
    source_->SetStartPosition(samplePosition);
    if (instrument_) instrument_->OnStart(PositionToMs(samplePosition, slotFormat_.nSamplesPerSec));
    running = SUCCEEDED(mediaControl_->Run());
  });
  TCallWatch::Run().Leave();
  ResetFpu();
  if (clean && running) return true;
  // A filter that fails to pause leaves the graph reporting stopped while the other filters
  // stay paused, so the graph's own Stop does nothing. Paused pins refuse to disconnect, and
  // the graph, unable to remove those filters, would retry forever at its release.
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(dest_), plugin_,
                         static_cast<IBaseFilter*>(source_)})
    if (f) GuardedCall([&] { f->Stop(); });
  ResetFpu();
  return false;
}

void TDxLocalPlugin::Stop() {
  const TGuardOwner owner(&name_);
  TCallWatch::Run().Enter(&classIdString_, TCallWatch::TKind::Dispatch);
  GuardedCall([&] {
    // The instrument is told the position reached, in milliseconds, before the graph stops.
    if (instrument_)
      instrument_->OnStop(PositionToMs(source_->SamplePosition(), slotFormat_.nSamplesPerSec));
    ResetFpu();
    mediaControl_->Stop();
  });
  TCallWatch::Run().Leave();
  ResetFpu();
}

int64_t TDxLocalPlugin::SourcePosition() const { return source_ ? source_->SamplePosition() : 0; }

// The output buffer must be set before the block is delivered, because the dest writes into it
// during the delivery. The room is the smaller of the caller's and the slot's capacity. Start must
// have succeeded before.
HRESULT TDxLocalPlugin::ProcessChunk(const void* input, void* output, int32_t& byteCount,
                                     int32_t outputRoom) {
  // No guard here: a fault inside the plug-in ends the job through the last-chance handler.
  dest_->SetOutputBuffer(output, std::min(outputRoom, kSlotOutputCapacity));
  // Waiting events go to the instrument before the block they belong to, then the queue is emptied
  // so that the next chunk does not play them again. With an empty queue OnInput is not called.
  if (isInstrument_ && dataQueue_->Count() > 0) {
    instrument_->OnInput(0, dataQueueInterface_);
    dataQueue_->Clear();
  }
  TCallWatch::Run().Enter(&classIdString_);
  source_->DeliverBlock(input, byteCount);
  TCallWatch::Run().Leave();
  // The result is asked for right after DeliverBlock returns, so the plug-in has to pass its
  // output on within that call. When nothing reached the dest, the chunk fails.
  const bool received = dest_->TakeResult();
  ResetFpu();
  return received ? S_OK : E_FAIL;
}

void TDxLocalPlugin::AddInstrumentEvent(int32_t message) {
  if (!isInstrument_) return;
  const TMfxEvent e{0, message};
  dataQueue_->Add(&e);  // a full queue refuses it: dropped
}

// ---- state and presets

std::vector<uint8_t> TDxLocalPlugin::GetState() {
  const TGuardOwner owner(&name_);
  std::vector<uint8_t> state;
  // Edits not yet applied on a page reach the plug-in first.
  for (int i = kMaxPropertyPages; i >= 0; --i)
    if (propSites_[i]) propSites_[i]->ApplyPage();
  ResetFpu();
  IStream* stream = nullptr;
  // TRUE makes the stream own its memory, which is then freed by the stream's release.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return state;
  IPersistStream* persist = nullptr;
  bool saved = false;
  GuardedCall([&] {
    if (FAILED(plugin_->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))))
      persist = nullptr;
  });
  ResetFpu();
  if (persist) {
    GuardedCall([&] {
      ULARGE_INTEGER size;
      persist->GetSizeMax(&size);
      // saved stays false if Save faults, so a partly written stream is not taken for a state.
      saved = SUCCEEDED(persist->Save(stream, TRUE));
    });
    ResetFpu();
    ReleaseInterface(persist);
  }
  HGLOBAL memory = nullptr;
  // The memory still belongs to the stream, so its bytes are copied out before the stream is
  // released.
  if (saved && SUCCEEDED(GetHGlobalFromStream(stream, &memory)) && memory) {
    const SIZE_T n = GlobalSize(memory);
    const void* p = GlobalLock(memory);
    if (p && n > 0) state.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    GlobalUnlock(memory);
  }
  stream->Release();
  return state;
}

HRESULT TDxLocalPlugin::SetState(const std::vector<uint8_t>& state) {
  const TGuardOwner owner(&name_);
  ResetFpu();
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return E_OUTOFMEMORY;
  // Stays E_FAIL if the memory cannot be sized or locked. A filter without IPersistStream gives
  // E_NOINTERFACE instead, and otherwise the caller gets what Load returned.
  HRESULT loaded = E_FAIL;
  ULARGE_INTEGER size;
  size.QuadPart = state.size();
  HGLOBAL memory = nullptr;
  // The stream is sized first, so that its memory can take the whole state in one copy.
  if (SUCCEEDED(stream->SetSize(size)) && SUCCEEDED(GetHGlobalFromStream(stream, &memory))) {
    void* p = GlobalLock(memory);
    if (p) {
      std::memcpy(p, state.data(), state.size());
      GlobalUnlock(memory);
      IPersistStream* persist = nullptr;
      GuardedCall([&] {
        if (FAILED(plugin_->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))))
          persist = nullptr;
      });
      if (persist) {
        LARGE_INTEGER zero = {};
        // The bytes were written straight to memory, not through the stream, so the read position
        // is set to the start explicitly before Load.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (!GuardedCall([&] { loaded = persist->Load(stream); })) loaded = E_FAIL;
        ReleaseInterface(persist);
      } else {
        loaded = E_NOINTERFACE;
      }
      ResetFpu();
    }
  }
  stream->Release();
  return loaded;
}

std::vector<std::string> TDxLocalPlugin::BuiltInPresetNames() {
  const TGuardOwner owner(&name_);
  std::vector<std::string> names;
  if (!staticPresets_) return names;
  LONG count = 0;
  ResetFpu();
  // A count from a call that faulted is not used; the list is then empty.
  if (!GuardedCall([&] { staticPresets_->GetPresetCount(&count); })) count = 0;
  ResetFpu();
  for (LONG i = 0; i < count; ++i) {
    WCHAR name[kPresetNameLength + 1] = {};
    GuardedCall([&] { staticPresets_->GetPresetName(i, name, kPresetNameLength); });
    ResetFpu();
    name[kPresetNameLength] = 0;  // a plug-in that fills the buffer may leave no end
    // A name that could not be read is added all the same, as whatever the buffer holds, often
    // empty. Skipping it would shift the later names away from the indexes SelectBuiltInPreset
    // expects.
    names.push_back(ToAnsi(name));
  }
  return names;
}

HRESULT TDxLocalPlugin::SelectBuiltInPreset(int index) {
  const TGuardOwner owner(&name_);
  if (!staticPresets_ || index < 0) return E_FAIL;
  HRESULT hr = E_FAIL;
  ResetFpu();
  if (!GuardedCall([&] { hr = staticPresets_->SetPreset(index); })) hr = E_FAIL;
  ResetFpu();
  return hr;
}

// ---- pages

SIZE TDxLocalPlugin::PreparePages() {
  const TGuardOwner owner(&name_);
  SIZE largest = {0, 0};
  // Pages of an earlier preparation that was never shown go first.
  FreePropSites();
  FreePageList(pageList_);
  const CAUUID pages = FilterPropertyPages(plugin_);
  if (!pages.pElems) return largest;
  // The list now belongs to this object; FreePageList gives the array back when the pages close or
  // are prepared again.
  pageList_ = pages;
  for (int i = 0; i < PageCountShown(pageList_); ++i) {
    // Each site is made with the plug-in's pointer and has to be freed before the plug-in is
    // released. The index is at most 9, within the array of 11.
    auto* site = new TPropSite(pageList_.pElems[i], plugin_);
    propSites_[i] = site;
    largest.cx = std::max(largest.cx, site->PageSize().cx);
    largest.cy = std::max(largest.cy, site->PageSize().cy);
  }
  return largest;
}

// Activating a page may move the plug-in's settings: what it held before is given back.
bool TDxLocalPlugin::ShowPages(const std::string& title, TPageControl* pageControl) {
  const TGuardOwner owner(&name_);
  const int n = PageCountShown(pageList_);
  // Taken before a page is activated. GetState also applies edits still open on pages, so they are
  // part of what is loaded back below.
  const std::vector<uint8_t> state = GetState();
  // Sheets are made once: a second call while the pages show adds none, yet still reloads the
  // state and refreshes. Without PreparePages n is 0 and no sheet appears.
  if (pageControl && pageSheets_.empty()) {
    for (int i = 0; i < n; ++i) {
      TPropSite* site = propSites_[i];
      if (!site) continue;
      auto* sheet = new TTabSheet(pageControl);
      sheet->SetTabStop(false);
      sheet->SetCaption(i == 0 ? title : site->Title());
      pageSheets_.push_back(sheet);
      // The page lies on its sheet, whose client area is the page control's display area.
      TRect d = pageControl->DisplayRect();
      // Sheet coordinates start at 0, so only the size of the display area counts: one from (8,
      // 30) to (408, 330) gives 0, 0, 400, 300.
      RECT r = {0, 0, d.Width(), d.Height()};
      site->ActivatePage(sheet->Handle(), r);
    }
  }
  if (!state.empty()) SetState(state);
  // The state may just have been loaded again, so the pages reread the filter's settings after it.
  for (int i = 0; i < n; ++i)
    if (propSites_[i]) propSites_[i]->RefreshObjects();
  return PagesShown();
}

void TDxLocalPlugin::HidePages() {
  const TGuardOwner owner(&name_);
  // GetState applies the open edits while the sites still exist. Loading the result after the
  // close keeps those edits even if closing a page moved the settings.
  const std::vector<uint8_t> state = GetState();
  ClosePages();
  if (!state.empty()) SetState(state);
}

// The sheets and every site go, and the page list with them.
void TDxLocalPlugin::ClosePages() {
  // Read before FreePageList empties the list.
  const int n = PageCountShown(pageList_);
  for (int index = static_cast<int>(pageSheets_.size()) - 1; index >= 0; --index) {
    TPropSite* site = index < n ? propSites_[index] : nullptr;
    if (site) {
      // The page leaves its sheet before the sheet is deleted below, since the sheet's window is
      // its parent.
      site->DeactivatePage();
      site->Free();
      propSites_[index] = nullptr;
    }
    delete pageSheets_[size_t(index)];
  }
  pageSheets_.clear();
  // Sites that never got a sheet hold the plug-in too.
  FreePropSites();
  FreePageList(pageList_);
}

void TDxLocalPlugin::RefreshPages() {
  for (TPropSite* site : propSites_)
    if (site) site->RefreshObjects();
}

void TDxLocalPlugin::FreePropSites() {
  // By reference, so that each slot of the array itself is set to null and a later call finds
  // nothing to free.
  for (TPropSite*& site : propSites_) {
    if (site) site->Free();
    site = nullptr;
  }
}

// ---- closing

TDxLocalPlugin::~TDxLocalPlugin() {
  const TGuardOwner owner(&name_);
  ResetFpu();
  // Null when Build failed before it had the interface; the tests below cover other early failures
  // in the same way.
  if (mediaControl_) GuardedCall([&] { mediaControl_->Stop(); });
  ResetFpu();
  // Sites hold the plug-in, so they go before its release. Unlike HidePages, this does not save
  // and reload the state.
  ClosePages();
  ReleaseInterface(staticPresets_);
  // Done while the graph is still there, so that the graph does not have to drop the plug-in
  // during its own unguarded-looking release order.
  if (pluginInGraph_ && graph_ && plugin_) GuardedCall([&] { graph_->RemoveFilter(plugin_); });
  pluginInGraph_ = false;
  ReleaseInterface(mediaPosition_);
  ReleaseInterface(mediaControl_);
  ReleaseInterface(graph_);
  if (source_) {
    // Gives up the reference that InitFilter took, after the graph has released its own.
    source_->Release();
    source_ = nullptr;
  }
  if (dest_) {
    dest_->Release();
    dest_ = nullptr;
  }
  // The instrument lets go of the host site before our references to that site are released below.
  if (instrument_) GuardedCall([&] { instrument_->Disconnect(); });
  ResetFpu();
  ReleaseInstrumentAndPlugin();
  // Both were made holding one reference for us besides the interface we took.
  ReleaseInterface(hostSiteUnknown_);
  if (hostSite_) {
    hostSite_->Release();
    hostSite_ = nullptr;
  }
  ReleaseInterface(dataQueueInterface_);
  if (dataQueue_) {
    dataQueue_->Release();
    dataQueue_ = nullptr;
  }
}

}  // namespace qf
