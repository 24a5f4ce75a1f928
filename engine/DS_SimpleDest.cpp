/*
 * Takes the samples that reach the input pin and writes them, in the stream format, into a buffer
 * the caller owns. Agreeing on a connection type sets the conversion flags; after that a block is
 * SetOutputBuffer, any number of Receive calls that append at fillCount_, then TakeResult. Those
 * three steps share the buffer fields under the filter lock, so a sample arriving on another
 * thread cannot meet them half changed.
 */
#include "engine/DS_SimpleDest.h"

#include <algorithm>
#include <cstring>

#include "audio/SampleConversion.h"

namespace qf {

namespace {
// Local to this file, because the source filter keeps a registration under the same name.
TSimpleClassRegistration gRegistration;
}  // namespace

// --- Pin ---------------------------------------------------------------------------------

TSimpleDestInPin::TSimpleDestInPin(TSimpleDestFilt* filter, TCritSec* lock)
    : TSimplePin(nullptr, filter, lock, L"In") {}

STDMETHODIMP TSimpleDestInPin::QueryId(LPWSTR* id) { return AMGetWideString(L"In", id); }

STDMETHODIMP TSimpleDestInPin::Receive(IMediaSample* sample) {
  HRESULT hr = TBaseInputPin::Receive(sample);
  // S_FALSE is a success code too, so the test is for S_OK itself: any other answer from the base
  // goes back upstream with nothing written. owner_ is null once the filter has let go of the pin.
  if (hr != S_OK || !owner_) return hr;
  return owner_->OnReceive(sample);
}

// --- Filter ------------------------------------------------------------------------------

TSimpleDestFilt::~TSimpleDestFilt() { ReleasePin(); }

void TSimpleDestFilt::SetOutputBuffer(void* buffer, int32_t capacity) {
  TAutoLock l(lock_);
  // Only the pointer is kept, so the memory must stay valid until TakeResult or the next
  // SetOutputBuffer.
  outputBuffer_ = static_cast<BYTE*>(buffer);
  capacity_ = buffer ? std::max<int32_t>(capacity, 0) : 0;
  fillCount_ = 0;
}

bool TSimpleDestFilt::TakeResult() {
  TAutoLock l(lock_);
  int32_t filled = fillCount_;
  // Zero capacity is enough to shut OnReceive out; the old pointer stays but is not written
  // through.
  capacity_ = 0;
  fillCount_ = 0;
  return filled != 0;
}

HRESULT TSimpleDestFilt::OnSetMediaType(int, const TAM_Media_Type* mt) {
  // On false the flags are already cleared, and OnReceive then copies bytes unchanged.
  if (!TakeConnectionFormat(mt)) return S_OK;
  const WAVEFORMATEX& s = *streamFormat_;
  const WAVEFORMATEX& c = *connectionFormat_;
  // The way back from the connection format to the stream format.
  if (c.nChannels != s.nChannels) {
    // The reverse of the source filter's test: a stereo connection on a mono stream is mixed down
    // here, where the source would have duplicated.
    conversion_.mixDown = c.nChannels == 2;
    conversion_.duplicate = c.nChannels != 2;
  }
  if (c.wFormatTag != s.wFormatTag) {
    conversion_.floatToInt16 = c.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    conversion_.int16ToFloat = c.wFormatTag != WAVE_FORMAT_IEEE_FLOAT;
  }
  return S_OK;
}

HRESULT TSimpleDestFilt::OnCheckConnect(int, IPin*) { return S_OK; }
HRESULT TSimpleDestFilt::OnBreakConnect(int) { return S_OK; }
HRESULT TSimpleDestFilt::OnCompleteConnect(int, IPin*) { return S_OK; }

HRESULT TSimpleDestFilt::OnReceive(IMediaSample* sample) {
  TAutoLock l(lock_);
  // Samples append until the block is full and the rest is dropped. Drops answer S_OK like a
  // normal write, so the sender sees no error.
  if (capacity_ <= 0 || fillCount_ >= capacity_ || !outputBuffer_) return S_OK;
  BYTE* src = nullptr;
  if (FAILED(sample->GetPointer(&src)) || !src) return S_OK;
  int32_t count = std::min<long>(sample->GetActualDataLength(), sample->GetSize());
  if (count <= 0) return S_OK;
  BYTE* dest = outputBuffer_ + fillCount_;
  const int32_t room = capacity_ - fillCount_;

  const TSimpleConversion& cv = conversion_;
  int32_t n;
  if (!cv.Any() || !streamFormat_ || !connectionFormat_) {
    n = std::min(count, room);
    memcpy(dest, src, n);
  } else {
    // Whole frames that fit the room left; every step writes into the output buffer, so
    // the sample itself is only read. Mixing floats down to 16 bits passes through the
    // mixed floats there, twice the bytes of what stays, so the room must hold those too.
    const int inFrame = connectionFormat_->nChannels * SimpleSampleBytes(connectionFormat_);
    const int outFrame = streamFormat_->nChannels * SimpleSampleBytes(streamFormat_);
    const int midFrame = cv.floatToInt16 && cv.mixDown ? streamFormat_->nChannels * 4 : 0;
    const int footprint = std::max(outFrame, midFrame);
    // A format with no channels would make the divisions below divide by zero.
    if (inFrame <= 0 || footprint <= 0) return S_OK;
    // Stereo float to mono 16-bit has inFrame 8, outFrame 2 and midFrame 4. With count 4096 and
    // room 1024 that is min(512, 256) = 256 frames, so n starts at 2048 input bytes. The same n
    // then passes through each conversion step and finally moves fillCount_.
    n = std::min(count / inFrame, room / footprint) * inFrame;
    const bool connFloat = connectionFormat_->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (cv.int16ToFloat) {
      if (cv.mixDown) {
        StereoToMonoInt16(src, dest, n);
        // This runs in place, so Int16ToFloat has to cope with output that grows over its own
        // input.
        Int16ToFloat(dest, dest, n);
      } else if (cv.duplicate) {
        MonoToStereoInt16(src, dest, n);
        Int16ToFloat(dest, dest, n);
      } else {
        Int16ToFloat(src, dest, n);
      }
    } else if (cv.floatToInt16) {
      if (cv.mixDown) {
        StereoToMonoFloat(src, dest, n);
        FloatToInt16(dest, dest, n);
      } else if (cv.duplicate) {
        // Converting first gives the same samples and needs less room on the way.
        FloatToInt16(src, dest, n);
        MonoToStereoInt16(dest, dest, n);
      } else {
        FloatToInt16(src, dest, n);
      }
    } else if (cv.mixDown) {
      if (connFloat) StereoToMonoFloat(src, dest, n);
      else StereoToMonoInt16(src, dest, n);
    } else {
      if (connFloat) MonoToStereo32(src, dest, n);
      else MonoToStereoInt16(src, dest, n);
    }
  }
  fillCount_ += n;
  return S_OK;
}

// --- Class registration ------------------------------------------------------------------

HRESULT RegisterSimpleDestClass() {
  return gRegistration.Register(CLSID_TSimpleDestFilt, &CreateComObject<TSimpleDestFilt>);
}

void RevokeSimpleDestClass() { gRegistration.Revoke(); }

}  // namespace qf
