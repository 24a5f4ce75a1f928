#pragma once
// App-Direct Dest: the filter at the end of a slot's private graph. Its input pin takes the
// plug-in's output samples, converts them back to the slot's stream format and writes them
// into the buffer the slot named for the current block (SetOutputBuffer); TakeResult then
// tells whether anything arrived. Between blocks no buffer is set and samples are dropped.
//
// Registered in-process only (RegisterSimpleDestClass); InitFilter takes a reference the
// owner drops with Release when it frees the filter.

#include <cstdint>

#include "dshow/DS_AMFilter.h"
#include "engine/DS_SimpleFilter.h"

namespace qf {

// {3FBA77E1-D8CC-11D4-AA77-60495BC10000}
inline constexpr CLSID CLSID_TSimpleDestFilt = {
    0x3FBA77E1, 0xD8CC, 0x11D4, {0xAA, 0x77, 0x60, 0x49, 0x5B, 0xC1, 0x00, 0x00}};

class TSimpleDestFilt;

class TSimpleDestInPin : public TSimplePin<TBaseInputPin, TSimpleDestFilt, 0> {
public:
  TSimpleDestInPin(TSimpleDestFilt* filter, TCritSec* lock);

  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
};

class TSimpleDestFilt
    : public TSimpleFilter<TSimpleDestFilt, TSimpleDestInPin, CLSID_TSimpleDestFilt> {
public:
  ~TSimpleDestFilt() override;

  // Where the samples of the next block go; capacity 0 drops whatever arrives.
  void SetOutputBuffer(void* buffer, int32_t capacity);
  // True when something was written since SetOutputBuffer; closes the buffer.
  bool TakeResult();

  // Hooks called by the pin; side is 0 for the input pin and is not used.
  virtual HRESULT OnReceive(IMediaSample* sample);
  virtual HRESULT OnSetMediaType(int side, const TAM_Media_Type* mt);
  virtual HRESULT OnCheckConnect(int side, IPin* peer);
  virtual HRESULT OnBreakConnect(int side);
  virtual HRESULT OnCompleteConnect(int side, IPin* peer);

  int32_t FillCount() const { return fillCount_; }

private:
  BYTE* outputBuffer_ = nullptr;
  int32_t capacity_ = 0;
  int32_t fillCount_ = 0;
};

HRESULT RegisterSimpleDestClass();
void RevokeSimpleDestClass();

}  // namespace qf
