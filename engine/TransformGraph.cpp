#include "engine/TransformGraph.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/SampleConversion.h"
#include "base/Fpu.h"
#include "base/CallWatch.h"
#include "base/Guard.h"
#if __has_include("vst/DVstHost.h")
#include "base/Streams.h"
#include "vst/DVstHelperProxy.h"
#include "vst/DVstHost.h"
#endif

namespace qf {

namespace {

// The caller's pointer is cleared before the guarded Release, so a plug-in that raises or calls
// back leaves no stale pointer, and a second call on the same variable does nothing.
template <class T>
void ReleaseInterface(T*& p) {
  if (p) {
    IUnknown* unk = p;
    p = nullptr;
    GuardedCall([&] { unk->Release(); });
  }
}

}  // namespace

// ---- TFilterUtility ----

TFilterUtility::TFilterUtility(IBaseFilter* filter) {
  ResetFpu();
  if (!filter || !GuardedCall([&] { filter->EnumPins(&enumPins_); }) || !enumPins_) {
    enumPins_ = nullptr;
    return;
  }
  EnumeratePins();
}

// Takes up to eight pins and picks the first input and the first output among them; further pins
// are held but not used. inputPin_ and outputPin_ borrow the references in pins_, so they are
// valid just as long as this object lives.
void TFilterUtility::EnumeratePins() {
  const bool listed = GuardedCall([&] {
    enumPins_->Reset();
    enumPins_->Next(8, pins_, &fetched_);
  });
  if (!listed) {
    fetched_ = 0;
    return;
  }
  // The count comes from the filter, so it is capped to the array before it drives this loop and
  // the one in the destructor.
  fetched_ = std::min<ULONG>(fetched_, 8);
  for (ULONG i = 0; i < fetched_; ++i) {
    PIN_DIRECTION dir;
    if (!pins_[i] || !GuardedCall([&] {
          if (FAILED(pins_[i]->QueryDirection(&dir))) dir = static_cast<PIN_DIRECTION>(-1);
        }))
      continue;
    if (dir == PINDIR_INPUT && inputIndex_ < 0) {
      inputIndex_ = static_cast<int>(i);
      inputPin_ = pins_[i];
    } else if (dir == PINDIR_OUTPUT && outputIndex_ < 0) {
      outputIndex_ = static_cast<int>(i);
      outputPin_ = pins_[i];
    }
  }
}

TFilterUtility::~TFilterUtility() {
  for (ULONG i = 0; i < fetched_; ++i) ReleaseInterface(pins_[i]);
  ReleaseInterface(enumPins_);
  ResetFpu();
}

// ---- TTransGraph: opening ----

TTransGraph::TTransGraph(const std::string& pluginName, const std::string& displayName,
                         const WAVEFORMATEX& slotFormat, bool instrumentAllowed,
                         int32_t vstInstanceNumber, TVstHost* vstHost)
    : openedName_(pluginName),
      openedDisplayName_(displayName),
      instrumentAllowed_(instrumentAllowed),
      openedInstanceNumber_(vstInstanceNumber),
      vstInstanceNumber_(vstInstanceNumber),
      vstHost_(vstHost) {
  slotFormat_ = slotFormat;
  slotFormat_.cbSize = 0;
  OpenPlugin();
}

void TTransGraph::OpenPlugin() {
  // A failed OpenVst sets the number to -1, so an opening starts from openedInstanceNumber_ again.
  // Success shows in hasPlugin_, since nothing is returned.
  vstInstanceNumber_ = openedInstanceNumber_;
  processed_ = false;
  StopNoticed = false;
  keptOnce_ = false;
  capturedParams_.clear();
  if (openedName_.empty()) return;
  ResetFpu();
  displayName_ = openedDisplayName_;
  if (vstInstanceNumber_ >= 1)
    OpenVst(openedName_, instrumentAllowed_);
  else
    OpenDirectX(openedName_, instrumentAllowed_);
  ResetFpu();
}

// Back to what construction found before opening, the plug-in freed.
void TTransGraph::ClosePlugin() {
  Stop();
  IdleAllowed = false;
  EditorIdleAllowed = false;
  ready_ = false;
  if (IsVst())
    FreeVst();
  else
    FreeDirectX();
  ResetFpu();
  running_ = false;
  processed_ = false;
  classIdString_.clear();
  inputMixDown_ = inputDuplicate_ = outputMixDown_ = outputDuplicate_ = false;
  canReplacing_ = false;
  vstEvents_.numEvents = 0;
  EditorWidth = EditorHeight = 0;
}

bool TTransGraph::EditorShown() const {
  return IsVst() ? EditorSheet != nullptr : dx_ && dx_->PagesShown();
}

// Replaces the instance by a fresh one with the same settings and, if it was shown, the same
// editor. True means a plug-in is in place: a new one, or the old one played out by
// PlayUntilQuiet. False means the slot has none; after a failed reopening workingState_ still
// holds the settings.
bool TTransGraph::Renew() {
  if (!hasPlugin_) return false;
  Stop();
  CaptureState();
  // A new instance would lose the settings of a plug-in that cannot save them.
  if (!IsVst() && workingState_.empty()) {
    PlayUntilQuiet();
    processed_ = false;
    return true;
  }
  TPageControl* pageControl = EditorShown() ? PageControl : nullptr;
  if (pageControl) HideEditor();
  // Captured again because closing the editor can change the state, and copied because FreeVst and
  // FreeDirectX clear workingState_.
  CaptureState();
  const TStateRecord state = workingState_;
  ClosePlugin();
  OpenPlugin();
  if (!hasPlugin_) {
    workingState_ = state;  // what the caller keeps for the plug-in's return
    return false;
  }
  SetState(&state);
  if (pageControl) {
    PrepareEditor(pageControl);
    ShowEditor();
  }
  return true;
}

void TTransGraph::PlayUntilQuiet() {
  // A second of silence out, as the pause drains; a minute at most for one that never ends.
  constexpr int kQuietChunks = 11;
  // At 44100 Hz 11 chunks of 4096 frames are 45056 frames, about 1.02 s, and 646 chunks are
  // 2646016 frames, about 60 s. Other rates change the times, not the counts.
  constexpr int kMostChunks = 646;
  constexpr int32_t kChunkFrames = 4096;
  const int32_t chunkBytes = kChunkFrames * slotFormat_.nBlockAlign;
  if (chunkBytes <= 0 || chunkBytes > kSlotOutputCapacity) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(kSlotOutputCapacity));
  Start(0);
  int quiet = 0;
  for (int n = 0; n < kMostChunks && quiet < kQuietChunks && running_; ++n) {
    // Input and output share the buffer, so the last output must be wiped or it would be fed back
    // as input.
    std::fill(buffer.begin(), buffer.end(), uint8_t(0));
    int32_t bytes = chunkBytes;
    if (FAILED(ProcessChunk(buffer.data(), buffer.data(), bytes, kSlotOutputCapacity))) break;
    const auto end = buffer.begin() + std::clamp<int32_t>(bytes, 0, kSlotOutputCapacity);
    // The silent chunks must follow one another: a single non-zero byte puts the count back to 0.
    // Bytes are compared, so a float of negative zero, whose sign bit is set, counts as sound.
    quiet = std::all_of(buffer.begin(), end, [](uint8_t b) { return b == 0; }) ? quiet + 1 : 0;
  }
  Stop();
}

void TTransGraph::OpenDirectX(const std::string& pluginName, bool instrumentAllowed) {
  dx_ = OpenDxPlugin(pluginName, displayName_, slotFormat_, instrumentAllowed);
  if (!dx_) return;
  classIdString_ = dx_->ClassIdString();
  isInstrument_ = dx_->IsInstrument();
  hasPlugin_ = true;
  ready_ = true;
}

// ---- Start, Stop ----

void TTransGraph::Start(int64_t samplePosition) {
  if (!hasPlugin_ || !ready_ || running_) return;
  if (IsVst()) {
    StartVst();
    return;
  }
  running_ = dx_->Start(samplePosition);
}

void TTransGraph::Stop() {
  if (!hasPlugin_ || !running_ || !ready_) return;
  running_ = false;
  if (IsVst()) return;
  dx_->Stop();
}

int64_t TTransGraph::SourcePosition() const {
  return dx_ ? dx_->SourcePosition() : 0;
}

// ---- ProcessChunk ----

HRESULT TTransGraph::ProcessChunk(void* input, void* output, int32_t& byteCount,
                                  int32_t outputRoom) {
  if (Bypass || !hasPlugin_ || !ready_) return S_OK;
  // A slot that did not start never hands a block on unprocessed: a helper that ended
  // raises its stop, any other slot its failed start, and either fails the run.
  if (!running_) {
    if (PluginStopped())
      return IsVst() ? ProcessVst(input, output, byteCount)
                     : dx_->ProcessChunk(input, output, byteCount, outputRoom);
    throw ESlotNotStarted("The plug-in did not start: " + displayName_);
  }
  processed_ = true;
  ResetFpu();
  if (IsVst()) return ProcessVst(input, output, byteCount);
  // A helper keeps its own time limits, and raises when it has stopped.
  return dx_->ProcessChunk(input, output, byteCount, outputRoom);
}

void TTransGraph::AddInstrumentEvent(int32_t message) {
  if (!isInstrument_) return;
  if (IsVst()) {
    if (vstEvents_.numEvents >= kVstEventsPerCall) return;
    auto* e = reinterpret_cast<vst::VstMidiEvent*>(vstEvents_.events[vstEvents_.numEvents]);
    e->deltaFrames = 0;
    e->midiData[0] = static_cast<char>(message & 0xFF);
    e->midiData[1] = static_cast<char>((message >> 8) & 0xFF);
    e->midiData[2] = static_cast<char>((message >> 16) & 0xFF);
    e->midiData[3] = 0;
    ++vstEvents_.numEvents;
    return;
  }
  dx_->AddInstrumentEvent(message);
}

// ---- State ----

void TTransGraph::GetState(TStateRecord& record) {
  record.clear();
  CaptureState();
  if (!workingState_.empty() && hasPlugin_) record = workingState_;
}

void TTransGraph::SetState(const TStateRecord* record) {
  // A null or empty record clears the kept state but sends nothing, so the plug-in keeps the
  // settings it has.
  workingState_.clear();
  if (record && !record->empty() && hasPlugin_) {
    workingState_ = *record;
    ApplyState();
  }
}

void TTransGraph::CaptureState() {
  // A stopped plug-in answers nothing: its last captured state is what the slot has.
  if (PluginStopped()) return;
  // The old state is set aside, and a plug-in that saves nothing leaves workingState_ empty; Renew
  // relies on that to spot one that cannot save. The old state returns just when the plug-in
  // stopped during the capture.
  TStateRecord before = std::move(workingState_);
  workingState_.clear();
  if (!hasPlugin_) return;
  if (IsVst())
    CaptureVstState();
  else
    CaptureDirectXState();
  // Stopped while it was asked: what it gave is not its state.
  if (PluginStopped()) workingState_ = std::move(before);
}

void TTransGraph::CaptureDirectXState() {
  if (dx_) workingState_ = dx_->GetState();
}

void TTransGraph::ApplyState() {
  // An empty state is not sent, and lastApplyResult_ then keeps the result of the call before. VST
  // errors are swallowed in ApplyVstState, so for VST the result is S_OK.
  if (!hasPlugin_ || workingState_.empty()) return;
  lastApplyResult_ = S_OK;
  if (IsVst())
    ApplyVstState();
  else
    lastApplyResult_ = ApplyDirectXState();
}

HRESULT TTransGraph::ApplyDirectXState() {
  return dx_ ? dx_->SetState(workingState_) : E_FAIL;
}

// ---- Destruction ----

TTransGraph::~TTransGraph() { ClosePlugin(); }

// The plug-in goes first, its pages with it: hiding what is left asks it nothing.
void TTransGraph::FreeDirectX() {
  dx_.reset();
  hasPlugin_ = false;
  isInstrument_ = false;
  HideEditor();
  workingState_.clear();
}

// ---- The VST path ----

#if __has_include("vst/DVstHost.h")

namespace {
bool HoldsPlugin(const TVstPlugIn& vst) { return vst.Effect() != nullptr || vst.ModuleLoaded(); }
}  // namespace

TVstPlugIn* TTransGraph::VstItem() const {
  // Valid numbers run from 1 to Count - 1: with 8 items 1 to 7. Entry 0 is out of reach because
  // OpenPlugin sends numbers below 1 to DirectX.
  if (!vstHost_ || vstInstanceNumber_ < 1 || vstInstanceNumber_ >= vstHost_->VstPlugIns().Count())
    return nullptr;
  return &vstHost_->VstPlugIns()[vstInstanceNumber_];
}

namespace {

// The channel mapping of a VST slot, four frames at a time, with the bits of the one-sample
// rules: an average is 0.5 x (a + b) formed in double and rounded once to float.
#ifdef __SSE2__
// The float sum, halved, gives those bits whenever it is finite and its half stays a normal
// number (also when one side is too small to move the other). Four frames with any sum
// outside that range take the double rule.
inline void StoreAverage(float* out, __m128 a, __m128 b) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 lowest = _mm_castsi128_ps(_mm_set1_epi32(0x01800000));   // 2^-124
  const __m128 highest = _mm_castsi128_ps(_mm_set1_epi32(0x7F7FFFFF));  // the largest float
  const __m128 sum = _mm_add_ps(a, b);
  const __m128 m = _mm_and_ps(sum, magnitude);
  // The mask is 0xF when all four sums pass. Two samples of 3e38 overflow the float sum to
  // infinity, fail the test and average to 3e38 through double; a NaN fails both comparisons, and
  // a sum of 0 also takes the double way.
  if (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(m, lowest), _mm_cmple_ps(m, highest))) == 0xF) {
    _mm_storeu_ps(out, _mm_mul_ps(sum, _mm_set1_ps(0.5f)));
    return;
  }
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d lo = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), half);
  const __m128d hi = _mm_mul_pd(
      _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))), half);
  _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
}
#endif

void AverageInterleaved(float* mono, const float* lr, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 4 <= n; i += 4) {
    const __m128 a = _mm_loadu_ps(lr + 2 * i), b = _mm_loadu_ps(lr + 2 * i + 4);
    // With a = L0 R0 L1 R1 and b = L2 R2 L3 R3 the first shuffle picks L0 L1 L2 L3 and the second
    // R0 R1 R2 R3. For 10 frames two rounds run here and the last 2 frames fall to the plain loop.
    StoreAverage(mono + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                 _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
#endif
  for (; i < n; ++i)
    mono[i] = static_cast<float>(0.5 * (double(lr[2 * i]) + double(lr[2 * i + 1])));
}

// The output mappings clear the plug-in's buffers as they read them, while the lines are at
// hand: a separate pass before the next call would fetch them all again.
void AverageAndClear(float* out, float* a, float* b, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(a + i), y = _mm_loadu_ps(b + i);
    _mm_storeu_ps(a + i, _mm_setzero_ps());
    _mm_storeu_ps(b + i, _mm_setzero_ps());
    StoreAverage(out + i, x, y);
  }
#endif
  for (; i < n; ++i) {
    const double x = a[i], y = b[i];
    a[i] = b[i] = 0.0f;
    out[i] = static_cast<float>(0.5 * (x + y));
  }
}

void CopyAndClear(float* out, float* x, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    _mm_storeu_ps(x + i, _mm_setzero_ps());
    _mm_storeu_ps(out + i, v);
  }
#endif
  for (; i < n; ++i) {
    out[i] = x[i];
    x[i] = 0.0f;
  }
}

void Zero(float* x, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  // Faster than the C runtime's memset under Wine at these sizes.
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_ps(x + i, _mm_setzero_ps());
    _mm_storeu_ps(x + i + 4, _mm_setzero_ps());
  }
#endif
  for (; i < n; ++i) x[i] = 0.0f;
}

void Duplicate(float* a, float* b, const float* x, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    _mm_storeu_ps(a + i, v);
    _mm_storeu_ps(b + i, v);
  }
#endif
  for (; i < n; ++i) a[i] = b[i] = x[i];
}

void Deinterleave(float* l, float* r, const float* lr, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 4 <= n; i += 4) {
    const __m128 a = _mm_loadu_ps(lr + 2 * i), b = _mm_loadu_ps(lr + 2 * i + 4);
    _mm_storeu_ps(l + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(r + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
#endif
  for (; i < n; ++i) {
    l[i] = lr[2 * i];
    r[i] = lr[2 * i + 1];
  }
}

// l and r may be one buffer.
void InterleaveAndClear(float* lr, float* l, float* r, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  for (; i + 4 <= n; i += 4) {
    // Both sides are read before either is cleared; ProcessVst passes one buffer twice for a
    // single output, and clearing l first would silence the right side. The unpacks then yield a0
    // b0 a1 b1 and a2 b2 a3 b3.
    const __m128 a = _mm_loadu_ps(l + i), b = _mm_loadu_ps(r + i);
    _mm_storeu_ps(l + i, _mm_setzero_ps());
    _mm_storeu_ps(r + i, _mm_setzero_ps());
    _mm_storeu_ps(lr + 2 * i, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(lr + 2 * i + 4, _mm_unpackhi_ps(a, b));
  }
#endif
  for (; i < n; ++i) {
    const float a = l[i], b = r[i];
    l[i] = r[i] = 0.0f;
    lr[2 * i] = a;
    lr[2 * i + 1] = b;
  }
}

}  // namespace

// Every channel buffer starts on a cache line, each one line further into its page than the
// one before, and the outputs half a page past the inputs. A plug-in loop that reads an input
// while it writes an output at the same offset within a page has each load wait on an
// unrelated store (4K aliasing); with plainly allocated buffers that cost the slot several
// times the plug-in's own arithmetic.
void TTransGraph::LayOutVstBuffers(int inputs, int outputs) {
  constexpr size_t kLine = 16;                      // floats in 64 bytes
  constexpr size_t kStride = kSlotChunkFrames + kLine;
  constexpr size_t kHalfPage = 512;                 // floats in 2048 bytes
  // The last two terms are slack: half a page for the gap before the outputs and 16 floats for
  // aligning base, which moves it by 15 at most. The vector must not grow afterwards, since the
  // channel pointers point into it.
  vstBufferBlock_.assign(size_t(inputs + outputs) * kStride + kHalfPage + kLine, 0.0f);
  float* base = vstBufferBlock_.data();
  // Counts the floats past the last line boundary: address 0x1010 is 4 floats in, so base moves 12
  // floats, or 48 bytes, to 0x1040. The outer remainder turns a move of 16 into 0 for an aligned
  // address.
  base += (kLine - (reinterpret_cast<uintptr_t>(base) / sizeof(float)) % kLine) % kLine;
  vstInputPointers_.clear();
  vstOutputPointers_.clear();
  for (int k = 0; k < inputs; ++k) vstInputPointers_.push_back(base + size_t(k) * kStride);
  float* outBase = base + size_t(inputs) * kStride + kHalfPage;
  for (int j = 0; j < outputs; ++j) vstOutputPointers_.push_back(outBase + size_t(j) * kStride);
}

void TTransGraph::OpenVst(const std::string& pluginName, bool instrumentAllowed) {
  classIdString_ = pluginName;
  vstInstance_ = VstItem();
  if (!vstInstance_) {
    classIdString_.clear();
    displayName_.clear();
    vstInstanceNumber_ = -1;
    return;
  }
  TVstPlugIn& vst = *vstInstance_;
  try {
    if (HoldsPlugin(vst)) {
      vst.CloseEdit();
      vst.Close();
      vst.Unload();
      vst.SetDLLFileName("");
    }
    vst.SetDLLFileName(pluginName);
    vst.SetActive(true);
  } catch (...) {
    try {
      vst.SetActive(false);
    } catch (...) {
    }
    vst.SetDLLFileName("");
    classIdString_.clear();
    displayName_.clear();
    vstInstanceNumber_ = -1;
    vstInstance_ = nullptr;
    ResetFpu();
    return;
  }
  ResetFpu();
  hasPlugin_ = true;
  vst.OnHandEdit = [this](TVstPlugIn&, bool inPluginCall) { NoteHandEdit(inPluginCall); };
  if (instrumentAllowed) {
    isInstrument_ = true;
    vstMidiEvents_.assign(kVstPreparedEvents, vst::VstMidiEvent{});
    for (int i = 0; i < kVstPreparedEvents; ++i) {
      vstMidiEvents_[i].type = vst::kVstMidiType;
      vstMidiEvents_[i].byteSize = 24;
      vstEvents_.events[i] = reinterpret_cast<vst::VstEvent*>(&vstMidiEvents_[i]);
    }
    vstEvents_.numEvents = 0;
    vstEvents_.reserved = 0;
  }
  vstInputCount_ = vst.numInputs();
  vstOutputCount_ = vst.numOutputs();
  LayOutVstBuffers(std::max(vstInputCount_, 2), std::max(vstOutputCount_, 2));
  canReplacing_ = vst.EffectOptions().Contains(TEffOption::eoCanReplacing);
  try {
    vst.SetSampleRate(static_cast<double>(slotFormat_.nSamplesPerSec));
    outputPinProperties_.assign(std::max(vstOutputCount_, 0), vst::VstPinProperties{});
    for (int i = 0; i < vstOutputCount_; ++i) outputPinProperties_[i] = vst.GetOutputProperties(i);
  } catch (...) {
  }
  ResetFpu();
  const int c = slotFormat_.nChannels;
  if (vstInputCount_ != c) {
    inputMixDown_ = vstInputCount_ == 1;
    inputDuplicate_ = vstInputCount_ == 2 || (vstInputCount_ > 2 && c == 1);
  }
  if (vstOutputCount_ != c) {
    outputDuplicate_ = vstOutputCount_ == 1;
    outputMixDown_ = vstOutputCount_ == 2;
  }
  IdleAllowed = true;
  ready_ = true;
}

void TTransGraph::StartVst() {
  if (!vstInstance_ || !vstInstance_->Effect() || !vstInstance_->Active()) return;
  try {
    // Suspend and resume, so each start begins from silence: what a tail left in the plug-in
    // after the drain must not reach the next file.
    vstInstance_->MainsChanged(false);
    vstInstance_->MainsChanged(true);
    vstInstance_->CanDo("sendVstTimeInfo");
    vstInstance_->CanDo("receiveVstTimeInfo");
    // Reached when none of the calls above raised; otherwise running_ stays false and ProcessChunk
    // passes the slot by.
    running_ = true;
  } catch (...) {
  }
  ResetFpu();
}

void TTransGraph::CaptureVstState() {
  if (!vstInstance_ || !vstInstance_->Effect() || !vstInstance_->Active()) return;
  try {
    TMemoryStream stream;
    // The values as given, never read back: a fresh instance given a read-back value can land
    // a float step away from where this one is.
    vstInstance_->SaveSettingsToStream(stream);
    if (stream.Size() > 0) workingState_ = stream.Bytes();
  } catch (...) {
    workingState_.clear();
  }
  ResetFpu();
}

void TTransGraph::ApplyVstState() {
  if (!vstInstance_ || !vstInstance_->Effect() || !vstInstance_->Active()) return;
  try {
    TMemoryStream stream;
    stream.Write(workingState_.data(), static_cast<int64_t>(workingState_.size()));
    stream.SetPosition(0);
    vstInstance_->SetProgramNr(0);
    vstInstance_->LoadProgramFromStream(stream);
  } catch (...) {
    ResetFpu();
    return;
  }
  // A try of its own: if the name is refused the loaded settings stay.
  try {
    vstInstance_->SetProgramName("(Edited)");
  } catch (...) {
  }
  ResetFpu();
}

void TTransGraph::FreeVst() {
  HideEditor();
  hasPlugin_ = false;
  if (isInstrument_) {
    vstEvents_.numEvents = 0;
    for (auto& e : vstEvents_.events) e = nullptr;
    vstMidiEvents_.clear();
  }
  isInstrument_ = false;
  if (vstInstance_) {
    vstInstance_->OnHandEdit = nullptr;
    try {
      if (HoldsPlugin(*vstInstance_)) {
        vstInstance_->CloseEdit();
        vstInstance_->Close();
        vstInstance_->Unload();
        vstInstance_->SetDLLFileName("");
      }
    } catch (...) {
    }
    ResetFpu();
  }
  vstInstance_ = nullptr;
  vstInputCount_ = vstOutputCount_ = 0;
  vstBufferBlock_.clear();
  vstInputPointers_.clear();
  vstOutputPointers_.clear();
  outputPinProperties_.clear();
  workingState_.clear();
}

HRESULT TTransGraph::ProcessVst(void* input, void* output, int32_t& byteCount) {
  if (vstOutputCount_ <= 0) return S_OK;
  const int c = slotFormat_.nChannels;
  // A float sample has 4 bytes: 8195 bytes of stereo hold 1024 whole frames, and the 3 odd bytes
  // are ignored. Input beyond kSlotChunkFrames is not processed; the byteCount written at the end
  // tells how much was.
  const int32_t frames = std::min(byteCount / (4 * c), kSlotChunkFrames);
  const auto* in = static_cast<const float*>(input);
  auto* out = static_cast<float*>(output);
  // The output buffers are all zeros here: they start so, and the plug-in writes only the
  // first frames samples, which the output mapping below clears again.
  float** outs = vstOutputPointers_.data();

  float* in0 = vstInputPointers_[0];
  float* in1 = vstInputPointers_[1];
  if (inputMixDown_) {
    AverageInterleaved(in0, in, frames);
  } else if (inputDuplicate_) {
    Duplicate(in0, in1, in, frames);
  } else if (vstInputCount_ == 1 || c == 1) {
    std::memcpy(in0, in, size_t(frames) * 4);
  } else {
    Deinterleave(in0, in1, in, frames);
  }

  {
    // A helper keeps its own time limits; in our process the run's watchdog does.
    const bool watched = vstInstance_->Helper() == nullptr;
    if (watched) TCallWatch::Run().Enter(&vstInstance_->DLLFileName());
    if (isInstrument_ && vstEvents_.numEvents != 0)
      vstInstance_->ProcessEvents(reinterpret_cast<vst::VstEvents*>(&vstEvents_));
    // No guard here: a fault inside the plug-in ends the job through the last-chance handler.
    if (canReplacing_)
      vstInstance_->ProcessReplacing(vstInputPointers_.data(), outs, frames);
    else
      vstInstance_->Process(vstInputPointers_.data(), outs, frames);
    if (watched) TCallWatch::Run().Leave();
  }
  ResetFpu();
  vstEvents_.numEvents = 0;

  float* o0 = outs[0];
  float* o1 = outs[1];
  int cleared = 0;  // output buffers the mapping has cleared; those past the count are never read
  if (vstOutputCount_ <= 2) {
    cleared = vstOutputCount_;
    if (outputMixDown_) {
      AverageAndClear(out, o0, o1, frames);
    } else if (outputDuplicate_) {
      InterleaveAndClear(out, o0, o0, frames);
    } else if (c == 1) {
      CopyAndClear(out, o0, frames);
    } else {
      InterleaveAndClear(out, o0, o1, frames);
    }
  } else if (c == 1) {
    // A plain sum without halving, formed in double and rounded once: four outputs of 0.25 give
    // 1.0.
    for (int32_t i = 0; i < frames; ++i) {
      double sum = o0[i];
      for (int32_t j = 1; j < vstOutputCount_; ++j) sum += outs[j][i];
      out[i] = static_cast<float>(sum);
    }
  } else {
    InterleaveAndClear(out, o0, o1, frames);
    cleared = 2;
    for (int32_t j = 2; j < vstOutputCount_; ++j) {
      const float* oj = outs[j];
      // The first two outputs are left and right in any case. A later one with arrangement type 0
      // goes to both sides at half level, so a sample of 0.8 adds 0.4 to each; other types add at
      // full level to one side.
      if (outputPinProperties_[j].arrangementType == 0) {
        for (int32_t i = 0; i < frames; ++i) {
          out[2 * i] = static_cast<float>(out[2 * i] + 0.5 * oj[i]);
          out[2 * i + 1] = static_cast<float>(out[2 * i + 1] + 0.5 * oj[i]);
        }
      } else {
        const int side = j % 2;  // even outputs to the left, odd to the right
        for (int32_t i = 0; i < frames; ++i) out[2 * i + side] += oj[i];
      }
    }
  }
  // Keeps the rule that the output buffers are zero on entry: the VST 2 process call adds to its
  // outputs, so leftovers would sound again in the next block. A stereo slot with 4 outputs has 2
  // and 3 cleared here, a mono slot with more than two outputs all of them.
  for (int j = cleared; j < vstOutputCount_; ++j) Zero(outs[j], frames);
  byteCount = frames * 4 * c;
  return S_OK;
}

bool TTransGraph::PluginStopped() const {
  if (dx_) return hasPlugin_ && !dx_->Alive();
  const TVstHelperProxy* h = vstInstance_ ? vstInstance_->Helper() : nullptr;
  return hasPlugin_ && h && !h->Alive();
}

bool TTransGraph::CheckPluginStopped() {
  if (dx_) return hasPlugin_ && !dx_->CheckAlive();
  TVstHelperProxy* h = vstInstance_ ? vstInstance_->Helper() : nullptr;
  return hasPlugin_ && h && !h->CheckAlive();
}

std::string TTransGraph::StopReason() const {
  if (dx_) return dx_->StopReason();
  const TVstHelperProxy* h = vstInstance_ ? vstInstance_->Helper() : nullptr;
  return h ? h->StopReason() : std::string();
}

void TTransGraph::KeepStateCurrent() {
  TVstHelperProxy* h = vstInstance_ ? vstInstance_->Helper() : nullptr;
  if (!hasPlugin_ || !h || !h->Alive()) return;
  if (handEditPending_) {
    NoteStateChange();
    return;
  }
  std::vector<float> params;
  h->MirroredParameters(params);
  if (keptOnce_ && params == capturedParams_) {
    valuesStill_ = true;
    return;
  }
  // A plug-in whose values move by themselves (a meter as a parameter) is not asked for its
  // whole state at every idle turn; the first move after a still spell (a hand in the
  // plug-in's editor) is captured at once, and a change stays a change until it is captured.
  constexpr DWORD kMinCaptureGapMs = 100;
  if (keptOnce_ && !valuesStill_ && GetTickCount() - lastKeptTick_ < kMinCaptureGapMs) return;
  valuesStill_ = false;
  NoteStateChange();
}

void TTransGraph::NoteHandEdit(bool inPluginCall) {
  TVstHelperProxy* h = vstInstance_ ? vstInstance_->Helper() : nullptr;
  if (!hasPlugin_ || !h || !h->Alive()) return;
  // Inside the plug-in's own call the helper is busy asking us: the capture follows the call.
  if (inPluginCall)
    handEditPending_ = true;
  else
    NoteStateChange();
}

void TTransGraph::NoteStateChange() {
  TVstHelperProxy* h = vstInstance_ ? vstInstance_->Helper() : nullptr;
  if (!hasPlugin_ || !h || !h->Alive()) return;
  handEditPending_ = false;
  CaptureState();
  keptOnce_ = true;
  lastKeptTick_ = GetTickCount();
  if (h->Alive()) h->MirroredParameters(capturedParams_);
}

#else  // no VST layer in this build: every VST slot stays empty

bool TTransGraph::PluginStopped() const { return hasPlugin_ && dx_ && !dx_->Alive(); }
bool TTransGraph::CheckPluginStopped() { return hasPlugin_ && dx_ && !dx_->CheckAlive(); }
std::string TTransGraph::StopReason() const { return dx_ ? dx_->StopReason() : std::string(); }
void TTransGraph::KeepStateCurrent() {}
void TTransGraph::NoteStateChange() {}
void TTransGraph::NoteHandEdit(bool) {}

TVstPlugIn* TTransGraph::VstItem() const { return nullptr; }
// The number -1 and an unset hasPlugin_ leave the slot empty, so the stubs around it have nothing
// to do.
void TTransGraph::OpenVst(const std::string&, bool) { vstInstanceNumber_ = -1; }
void TTransGraph::StartVst() {}
void TTransGraph::CaptureVstState() {}
void TTransGraph::ApplyVstState() {}
void TTransGraph::FreeVst() {}
HRESULT TTransGraph::ProcessVst(void*, void*, int32_t&) { return S_OK; }

#endif

}  // namespace qf
