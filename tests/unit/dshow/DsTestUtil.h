#pragma once
// Helpers shared by the DirectShow tests: formats, our two filters made the way a slot
// makes them, and a scoped COM pointer.

#include <gtest/gtest.h>

#include <vector>

#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"

namespace qf::test {

template <class T>
class TCom {
public:
  TCom() = default;
  explicit TCom(T* p) : p_(p) {}
  ~TCom() { Reset(); }
  TCom(const TCom&) = delete;
  TCom& operator=(const TCom&) = delete;
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** operator&() {
    Reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

inline WAVEFORMATEX Wave(WORD tag, WORD channels, DWORD rate = 44100) {
  WAVEFORMATEX wf = {};
  wf.wFormatTag = tag;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = tag == WAVE_FORMAT_IEEE_FLOAT ? 32 : 16;
  wf.nBlockAlign = static_cast<WORD>(channels * wf.wBitsPerSample / 8);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  return wf;
}
inline WAVEFORMATEX FloatWave(WORD channels) { return Wave(WAVE_FORMAT_IEEE_FLOAT, channels); }
inline WAVEFORMATEX PcmWave(WORD channels) { return Wave(WAVE_FORMAT_PCM, channels); }

// A media type that frees itself.
struct TMediaType {
  AM_MEDIA_TYPE mt = {};
  explicit TMediaType(const WAVEFORMATEX& wf) { CreateAudioMediaType(&wf, &mt, TRUE); }
  ~TMediaType() { FreeMediaType(&mt); }
  TMediaType(const TMediaType&) = delete;
  TMediaType& operator=(const TMediaType&) = delete;
};

// Made as a slot makes them: through the in-process class factory, then InitFilter.
inline TSimpleSourceFilt* NewSource(const WAVEFORMATEX& stream) {
  IBaseFilter* f = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TSimpleSourceFilt, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IBaseFilter, reinterpret_cast<void**>(&f))))
    return nullptr;
  TSimpleSourceFilt* s = TSimpleSourceFilt::FromUnknown(f);
  f->Release();
  if (!s) return nullptr;
  s->InitFilter(nullptr, GUID_NULL);
  s->SetStreamFormat(&stream);
  return s;
}

inline TSimpleDestFilt* NewDest(const WAVEFORMATEX& stream) {
  IBaseFilter* f = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TSimpleDestFilt, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IBaseFilter, reinterpret_cast<void**>(&f))))
    return nullptr;
  TSimpleDestFilt* d = TSimpleDestFilt::FromUnknown(f);
  f->Release();
  if (!d) return nullptr;
  d->InitFilter(nullptr, GUID_NULL);
  d->SetStreamFormat(&stream);
  return d;
}

// What the owner does when it frees a filter: its own reference, then the one the filter
// took on itself in InitFilter. Returns the count left (0 when nobody else holds it).
inline ULONG FreeFilter(TBaseFilter* f) {
  f->Release();
  return f->Release();
}

}  // namespace qf::test
