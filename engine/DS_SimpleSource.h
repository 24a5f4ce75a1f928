#pragma once
// App-Direct Source: the filter through which a slot pushes each block into a DirectX
// plug-in's private graph. One output pin; it offers the slot's stream format and three
// variants, converts every block to the format the connection settled on, time-stamps it
// and delivers it downstream within the caller's call.
//
// The class is registered in-process only (RegisterSimpleSourceClass), never in the
// system registry. Create it with CoCreateInstance(CLSID_TSimpleSourceFilt), call
// InitFilter (which takes a reference the owner drops with Release when it frees the
// filter), add it to the graph, SetStreamFormat, connect, then DeliverBlock per block.

#include <cstdint>

#include "dshow/DS_AMFilter.h"

namespace qf {

// {3FBA77E0-D8CC-11D4-AA77-60495BC10000}
inline constexpr CLSID CLSID_TSimpleSourceFilt = {
    0x3FBA77E0, 0xD8CC, 0x11D4, {0xAA, 0x77, 0x60, 0x49, 0x5B, 0xC1, 0x00, 0x00}};

// The one sample the source's allocator holds, and the most a block may carry.
constexpr long kSimpleSampleBytes = 32768;

// Which conversions lie between a stream format and a connection format.
struct TSimpleConversion {
  bool int16ToFloat = false;
  bool floatToInt16 = false;
  bool mixDown = false;
  bool duplicate = false;
};

// Shared by both App-Direct filters: the types their pins accept and offer.
// S_OK for WAVEFORMATEX with 1 or 2 channels, IEEE float 32-bit or PCM 16-bit; else S_FALSE.
HRESULT SimpleCheckMediaType(const TAM_Media_Type* mt);
// Position 0 the stream format, 1 channels toggled, 2 sample type toggled, 3 both;
// VFW_S_NO_MORE_ITEMS otherwise (or without a stream format).
HRESULT SimpleGetMediaType(const WAVEFORMATEX* stream, int position, TAM_Media_Type* mt);
// An owned copy of 18 + cbSize bytes (nullptr for nullptr), freed with FreeWaveFormat.
WAVEFORMATEX* CopyWaveFormat(const WAVEFORMATEX* wf);
void FreeWaveFormat(WAVEFORMATEX* wf);
// The first 18 bytes of a media type's format block as a new owned format (the rest of a
// shorter block is zero).
WAVEFORMATEX* WaveFormatFromMediaType(const TAM_Media_Type* mt);
// Bytes of one sample of a format: 4 for IEEE float, else 2.
inline int SimpleSampleBytes(const WAVEFORMATEX* wf) {
  return wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 4 : 2;
}

class TSimpleSourceFilt;

class TSimpleSourceOutPin : public TBaseOutputPin {
public:
  TSimpleSourceOutPin(TSimpleSourceFilt* filter, TCritSec* lock);

  STDMETHODIMP QueryId(LPWSTR* id) override;
  HRESULT CheckMediaType(const TAM_Media_Type* mt) override;
  HRESULT SetMediaType(const TAM_Media_Type* mt) override;
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT GetMediaType(int position, TAM_Media_Type* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

private:
  TSimpleSourceFilt* owner_;
};

class TSimpleSourceFilt : public TBaseFilter {
public:
  TSimpleSourceFilt() = default;
  ~TSimpleSourceFilt() override;

  // Arguments are ignored: the filter uses its own lock field and class ID.
  HRESULT InitFilter(TCritSec** lock, REFCLSID clsid) override;
  int GetPinCount() override;
  TBasePin* GetPin(int index) override;

  void SetStreamFormat(const WAVEFORMATEX* wf);
  void SetStartPosition(int64_t frames);
  // Converts and delivers one block of at most kSimpleSampleBytes; the downstream result.
  HRESULT DeliverBlock(const void* data, int32_t bytes);
  // The part of DeliverBlock between taking the sample and handing it on: fills it with
  // the converted block, marks and time-stamps it, and advances the sample position.
  HRESULT FillSample(IMediaSample* sample, const void* data, int32_t bytes);

  // Hooks called by the pin; side is 1 for the output pin and is not used.
  virtual HRESULT OnReceive(int side, IMediaSample* sample);
  virtual HRESULT OnSetMediaType(int side, const TAM_Media_Type* mt);
  virtual HRESULT OnCheckConnect(int side, IPin* peer);
  virtual HRESULT OnBreakConnect(int side);
  virtual HRESULT OnCompleteConnect(int side, IPin* peer);

  int64_t SamplePosition() const { return samplePosition_; }
  const WAVEFORMATEX* StreamFormat() const { return streamFormat_; }
  const WAVEFORMATEX* ConnectionFormat() const { return connectionFormat_; }
  const TSimpleConversion& Conversion() const { return conversion_; }

  // The object behind a COM pointer of ours, counted; nullptr for anyone else's.
  static TSimpleSourceFilt* FromUnknown(IUnknown* unk);

protected:
  void* GetInterface(REFIID iid) override;

private:
  // Fills dest (room bytes) from src; returns the bytes written.
  int32_t ConvertInto(const void* src, int32_t bytes, BYTE* dest, long room) const;

  int64_t samplePosition_ = 0;
  BOOL discontinuity_ = FALSE;
  int32_t reserved_[3] = {};
  TCritSec* ownLock_ = nullptr;
  TSimpleSourceOutPin* pin_ = nullptr;
  WAVEFORMATEX* streamFormat_ = nullptr;
  WAVEFORMATEX* connectionFormat_ = nullptr;
  TSimpleConversion conversion_;
};

// Registers the class factory with COM for this process (after CoInitialize on the
// thread); the revoke undoes it. Repeated calls are harmless.
HRESULT RegisterSimpleSourceClass();
void RevokeSimpleSourceClass();

}  // namespace qf
