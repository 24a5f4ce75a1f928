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
#include "engine/DS_SimpleFilter.h"

namespace qf {

// {3FBA77E0-D8CC-11D4-AA77-60495BC10000}
inline constexpr CLSID CLSID_TSimpleSourceFilt = {
    0x3FBA77E0, 0xD8CC, 0x11D4, {0xAA, 0x77, 0x60, 0x49, 0x5B, 0xC1, 0x00, 0x00}};

// The one sample the source's allocator holds, and the most a block may carry.
constexpr long kSimpleSampleBytes = 32768;

class TSimpleSourceFilt;

class TSimpleSourceOutPin : public TSimplePin<TBaseOutputPin, TSimpleSourceFilt, 1> {
public:
  TSimpleSourceOutPin(TSimpleSourceFilt* filter, TCritSec* lock);

  STDMETHODIMP QueryId(LPWSTR* id) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
};

class TSimpleSourceFilt
    : public TSimpleFilter<TSimpleSourceFilt, TSimpleSourceOutPin, CLSID_TSimpleSourceFilt> {
public:
  ~TSimpleSourceFilt() override;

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

private:
  // Fills dest (room bytes) from src; returns the bytes written.
  int32_t ConvertInto(const void* src, int32_t bytes, BYTE* dest, long room) const;

  int64_t samplePosition_ = 0;
  BOOL discontinuity_ = FALSE;
};

// Registers the class factory with COM for this process (after CoInitialize on the
// thread); the revoke undoes it. Repeated calls are harmless.
HRESULT RegisterSimpleSourceClass();
void RevokeSimpleSourceClass();

}  // namespace qf
