/*
 * Pushes a caller's blocks through the output pin, and also defines the format helpers and class
 * registration that the dest filter uses. Connecting sets the conversion flags; DeliverBlock then
 * takes an empty sample from the pin, FillSample converts into it and stamps it, and the pin
 * delivers it before the call returns. The frame position and the discontinuity mark carry over
 * from block to block, so SetStartPosition belongs before the first block after a jump.
 * DeliverBlock takes no lock of its own.
 */
#include "engine/DS_SimpleSource.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/SampleConversion.h"

namespace qf {

namespace {

const GUID kFormatWaveFormatEx = FORMAT_WaveFormatEx;

// Masks every floating-point exception before the plug-in runs on our thread.
void MaskFpuExceptions() {
#if defined(__i386__) || defined(__x86_64__)
  // The low six bits of the x87 control word are its exception masks; the OR leaves rounding and
  // precision as they were. Nothing here restores the old word afterwards.
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  cw |= 0x3F;
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
#endif
#if defined(__x86_64__)
  // SSE arithmetic has its own control register, with the masks in bits 7 to 12, so 64-bit code
  // needs both.
  unsigned int csr;
  __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
  csr |= 0x1F80;
  __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
#endif
}

// Start time in 100-ns units, rounded to nearest with ties to even.
REFERENCE_TIME FramesToTime(int64_t frames, DWORD rate) {
  // FillSample passes rate 0 when there is no connection format.
  if (rate == 0) return 0;
  int64_t n = frames * 10000000;
  int64_t q = n / rate, r = n % rate;
  // Division truncates toward zero, so a negative position leaves a negative remainder; this turns
  // it into a floor. Frame -1 at 44100 gives q -226 and r -33400, which become -227 and 10700.
  if (r < 0) {
    r += rate;
    --q;
  }
  // At 32000 one frame is 312.5 units and stays at the even 312, while three frames are 937.5 and
  // go up to 938.
  if (2 * r > static_cast<int64_t>(rate) || (2 * r == static_cast<int64_t>(rate) && (q & 1))) ++q;
  return q;
}

TSimpleClassRegistration gRegistration;

}  // namespace

// --- Shared by both App-Direct filters --------------------------------------------------

HRESULT SimpleCheckMediaType(const TAM_Media_Type* mt) {
  // Refusals are S_FALSE, which FAILED does not catch, so callers must compare with S_OK.
  if (!mt || mt->formattype != kFormatWaveFormatEx) return S_FALSE;
  // 16 bytes reach through wBitsPerSample, the last field read here; cbSize may be absent.
  if (mt->cbFormat < 16 || !mt->pbFormat) return S_FALSE;
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  if (wf->nChannels != 1 && wf->nChannels != 2) return S_FALSE;
  if (wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && wf->wBitsPerSample == 32) return S_OK;
  if (wf->wFormatTag == WAVE_FORMAT_PCM && wf->wBitsPerSample == 16) return S_OK;
  return S_FALSE;
}

HRESULT SimpleGetMediaType(const WAVEFORMATEX* stream, int position, TAM_Media_Type* mt) {
  if (!stream || position < 0 || position > 3) return VFW_S_NO_MORE_ITEMS;
  if (!mt) return E_POINTER;
  if (position == 0) return CreateAudioMediaType(stream, mt, TRUE);

  WAVEFORMATEX wf = *stream;
  if (position == 1 || position == 3) {
    wf.nChannels = wf.nChannels == 1 ? 2 : 1;
    wf.nAvgBytesPerSec = wf.nChannels * wf.nSamplesPerSec * (wf.wFormatTag == 3 ? 4 : 2);
    wf.nBlockAlign = static_cast<WORD>(wf.nChannels * wf.wBitsPerSample / 8);
    // wf holds just the fixed part of the stream format, so a cbSize left over would announce
    // extra bytes that are not there.
    wf.cbSize = 0;
  }
  // Position 3 passes through both steps, and the rates are worked out again here. From 16-bit
  // stereo at 44100 the first step gives mono with 88200 bytes per second and block align 2; this
  // one makes it float with 176400 and 4.
  if (position == 2 || position == 3) {
    if (wf.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) {
      wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
      wf.wBitsPerSample = 32;
    } else {
      wf.wFormatTag = WAVE_FORMAT_PCM;
      wf.wBitsPerSample = 16;
    }
    int bytes = wf.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 4 : 2;
    wf.nAvgBytesPerSec = wf.nChannels * wf.nSamplesPerSec * bytes;
    wf.nBlockAlign = static_cast<WORD>(wf.nChannels * bytes);
    wf.cbSize = 0;
  }
  return CreateAudioMediaType(&wf, mt, TRUE);
}

WAVEFORMATEX* CopyWaveFormat(const WAVEFORMATEX* wf) {
  if (!wf) return nullptr;
  size_t size = sizeof(WAVEFORMATEX) + wf->cbSize;
  auto* copy = reinterpret_cast<WAVEFORMATEX*>(new (std::nothrow) BYTE[size]);
  if (copy) memcpy(copy, wf, size);
  return copy;
}

// The formats are allocated as BYTE arrays, so they must be deleted as such; null is allowed.
void FreeWaveFormat(WAVEFORMATEX* wf) { delete[] reinterpret_cast<BYTE*>(wf); }

WAVEFORMATEX* WaveFormatFromMediaType(const TAM_Media_Type* mt) {
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(new (std::nothrow) BYTE[sizeof(WAVEFORMATEX)]);
  if (!wf) return nullptr;
  // A block of 16 bytes thus ends up with cbSize 0. With no block at all the result is an all-zero
  // format, not nullptr, so its channel count and nBlockAlign can be 0.
  memset(wf, 0, sizeof(WAVEFORMATEX));
  if (mt && mt->pbFormat)
    memcpy(wf, mt->pbFormat, std::min<size_t>(mt->cbFormat, sizeof(WAVEFORMATEX)));
  return wf;
}

HRESULT TSimpleClassRegistration::Register(REFCLSID clsid, TClassFactory::TCreate create) {
  // Calls are not counted: a single Revoke undoes any number of them.
  if (factory_) return S_OK;
  auto* factory = new (std::nothrow) TClassFactory(create);
  if (!factory) return E_OUTOFMEMORY;
  factory->AddRef();
  HRESULT hr = CoRegisterClassObject(clsid, factory->Identity(), CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie_);
  if (FAILED(hr)) {
    factory->Release();
    return hr;
  }
  // Set only once COM has accepted the factory, so a failed Register can be tried again.
  factory_ = factory;
  return S_OK;
}

void TSimpleClassRegistration::Revoke() {
  if (!factory_) return;
  CoRevokeClassObject(cookie_);
  factory_->Release();
  factory_ = nullptr;
  cookie_ = 0;
}

// --- Pin ---------------------------------------------------------------------------------

TSimpleSourceOutPin::TSimpleSourceOutPin(TSimpleSourceFilt* filter, TCritSec* lock)
    : TSimplePin("SimpleSourceFilt output pin", filter, lock, L"Output") {}

STDMETHODIMP TSimpleSourceOutPin::QueryId(LPWSTR* id) { return AMGetWideString(L"Out", id); }

HRESULT TSimpleSourceOutPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) {
  // One buffer the size of a whole block, whatever the peer asked for.
  ALLOCATOR_PROPERTIES want = {1, kSimpleSampleBytes, 1, 0};
  ALLOCATOR_PROPERTIES actual = {};
  // The granted size is not compared with the request, since ConvertInto bounds its writes by the
  // sample's own size.
  return alloc->SetProperties(&want, &actual);
}

// --- Filter ------------------------------------------------------------------------------

TSimpleSourceFilt::~TSimpleSourceFilt() { ReleasePin(); }

void TSimpleSourceFilt::SetStartPosition(int64_t frames) {
  samplePosition_ = frames;
  // Any nonzero value will do; the next FillSample turns it into TRUE and clears it.
  discontinuity_ = static_cast<BOOL>(-1);
}

HRESULT TSimpleSourceFilt::OnReceive(int, IMediaSample*) { return E_UNEXPECTED; }

HRESULT TSimpleSourceFilt::OnSetMediaType(int, const TAM_Media_Type* mt) {
  if (!TakeConnectionFormat(mt)) return S_OK;
  const WAVEFORMATEX& s = *streamFormat_;
  const WAVEFORMATEX& c = *connectionFormat_;
  if (c.nChannels != s.nChannels) {
    // A mono connection on a stereo stream is mixed down; a stereo one on a mono stream gets each
    // sample twice.
    conversion_.mixDown = c.nChannels == 1;
    conversion_.duplicate = c.nChannels != 1;
  }
  if (c.wFormatTag != s.wFormatTag) {
    conversion_.int16ToFloat = c.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    conversion_.floatToInt16 = c.wFormatTag != WAVE_FORMAT_IEEE_FLOAT;
  }
  return S_OK;
}

HRESULT TSimpleSourceFilt::OnCheckConnect(int, IPin*) { return S_OK; }
HRESULT TSimpleSourceFilt::OnBreakConnect(int) { return S_OK; }
HRESULT TSimpleSourceFilt::OnCompleteConnect(int, IPin*) { return S_OK; }

int32_t TSimpleSourceFilt::ConvertInto(const void* src, int32_t bytes, BYTE* dest,
                                       long room) const {
  const TSimpleConversion& cv = conversion_;
  if (!cv.Any() || !streamFormat_ || !connectionFormat_) {
    int32_t n = std::min<int32_t>(bytes, room);
    memcpy(dest, src, n);
    return n;
  }
  // Whole frames only, and never more than the sample holds at any step.
  const int inFrame = streamFormat_->nChannels * SimpleSampleBytes(streamFormat_);
  const int outFrame = connectionFormat_->nChannels * SimpleSampleBytes(connectionFormat_);
  int midFrame = 0;
  // The sample type is converted before the channels, so the middle step holds the stream's
  // channel count at the new sample size. Stereo 16-bit to mono float has outFrame 4 but midFrame
  // 8: a room of 32768 bytes then takes 4096 frames, or 16384 input bytes, and input beyond that
  // is left out.
  if (cv.int16ToFloat) midFrame = streamFormat_->nChannels * 4;
  if (cv.floatToInt16) midFrame = streamFormat_->nChannels * 2;
  const int footprint = std::max(outFrame, midFrame);
  if (inFrame <= 0 || footprint <= 0) return 0;
  int32_t frames = std::min<int32_t>(bytes / inFrame, room / footprint);
  int32_t n = frames * inFrame;
  const bool connFloat = connectionFormat_->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;

  if (cv.int16ToFloat) {
    Int16ToFloat(src, dest, n);
    if (cv.mixDown) StereoToMonoFloat(dest, dest, n);
    else if (cv.duplicate) MonoToStereo32(dest, dest, n);
  } else if (cv.floatToInt16) {
    FloatToInt16(src, dest, n);
    if (cv.mixDown) StereoToMonoInt16(dest, dest, n);
    else if (cv.duplicate) MonoToStereoInt16(dest, dest, n);
  } else if (cv.mixDown) {
    if (connFloat) StereoToMonoFloat(src, dest, n);
    else StereoToMonoInt16(src, dest, n);
  } else {
    if (connFloat) MonoToStereo32(src, dest, n);
    else MonoToStereoInt16(src, dest, n);
  }
  return n;
}

HRESULT TSimpleSourceFilt::DeliverBlock(const void* data, int32_t bytes) {
  // The pin is made on the first GetPin call, so there is none before that.
  if (!pin_) return VFW_E_NOT_CONNECTED;
  IMediaSample* sample = nullptr;
  HRESULT hr = pin_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  if (!sample) return E_UNEXPECTED;
  hr = FillSample(sample, data, bytes);
  if (SUCCEEDED(hr)) {
    MaskFpuExceptions();
    hr = pin_->Deliver(sample);
  }
  // Also reached when filling failed. The allocator was asked for a single buffer, so a reference
  // kept here would leave the next GetDeliveryBuffer with nothing to hand out.
  sample->Release();
  return hr;
}

HRESULT TSimpleSourceFilt::FillSample(IMediaSample* sample, const void* data, int32_t bytes) {
  int32_t count = std::clamp<int32_t>(bytes, 0, kSimpleSampleBytes);
  BYTE* dest = nullptr;
  HRESULT hr = sample->GetPointer(&dest);
  if (FAILED(hr) || !dest) return FAILED(hr) ? hr : E_UNEXPECTED;
  // Without data the sample still goes out, with length 0 but with its mark and time, and the
  // position stays put.
  if (count > 0 && data) count = ConvertInto(data, count, dest, sample->GetSize());
  else count = 0;

  sample->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
  discontinuity_ = FALSE;
  sample->SetActualDataLength(count);

  const WAVEFORMATEX* c = connectionFormat_;
  // The position counts frames of the connection format: 4096 bytes at block align 4 are 1024
  // frames, so at 44100 the next block starts at 232200. Each start comes from the running total,
  // so rounding errors do not add up.
  int64_t frames = (c && c->nBlockAlign) ? count / c->nBlockAlign : 0;
  REFERENCE_TIME start = FramesToTime(samplePosition_, c ? c->nSamplesPerSec : 0);
  sample->SetTime(&start, nullptr);
  // Moved on before delivery, so a block that fails downstream still uses up its time.
  samplePosition_ += frames;
  return S_OK;
}

// --- Class registration ------------------------------------------------------------------

HRESULT RegisterSimpleSourceClass() {
  return gRegistration.Register(CLSID_TSimpleSourceFilt, &CreateComObject<TSimpleSourceFilt>);
}

void RevokeSimpleSourceClass() { gRegistration.Revoke(); }

}  // namespace qf
