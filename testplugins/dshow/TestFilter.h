#pragma once
// The common shape of our DirectShow test plug-ins: an audio transform filter with one
// input and one output pin that treats each sample in place and passes the same sample on,
// so it adds no allocator of its own. A plug-in says which formats it takes and what it
// does to the samples.

#include <ocidl.h>

#include "dshow/DS_AMFilter.h"

namespace qf::testplugins {

class TTestFilter;

class TTestInPin : public TBaseInputPin {
public:
  TTestInPin(TTestFilter* filter, TCritSec* lock);
  HRESULT CheckMediaType(const TAM_Media_Type* mt) override;
  HRESULT GetMediaType(int position, TAM_Media_Type* mt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

private:
  TTestFilter* owner_;
};

class TTestOutPin : public TBaseOutputPin {
public:
  TTestOutPin(TTestFilter* filter, TCritSec* lock);
  HRESULT CheckMediaType(const TAM_Media_Type* mt) override;
  HRESULT GetMediaType(int position, TAM_Media_Type* mt) override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

private:
  TTestFilter* owner_;
};

class TTestFilter : public TBaseFilter, public ISpecifyPropertyPages {
public:
  // pagesInterface: whether the filter answers ISpecifyPropertyPages at all.
  TTestFilter(REFCLSID clsid, bool pagesInterface);
  ~TTestFilter() override;

  QF_COM_IUNKNOWN

  int GetPinCount() override { return 2; }
  TBasePin* GetPin(int index) override;

  STDMETHODIMP GetPages(CAUUID* pages) override;

  // The formats the filter takes (both pins, same type on both).
  virtual bool Accepts(const WAVEFORMATEX& wf);
  // Treats one sample's data in place.
  virtual void Process(BYTE* data, long bytes, const WAVEFORMATEX& wf) = 0;
  // How many times each processed sample goes on downstream.
  virtual int Deliveries() { return 1; }
  // Class IDs of the property pages (none by default).
  virtual int PageCount() { return 0; }
  virtual CLSID Page(int) { return GUID_NULL; }

  TTestInPin* InPin() { return in_; }
  TTestOutPin* OutPin() { return out_; }
  HRESULT Transform(IMediaSample* sample);

protected:
  void* GetInterface(REFIID iid) override;

  bool pagesInterface_;
  TTestInPin* in_ = nullptr;
  TTestOutPin* out_ = nullptr;
};

// True for IEEE float 32-bit or PCM 16-bit WAVEFORMATEX audio with 1 or 2 channels.
bool IsSimpleAudio(const TAM_Media_Type* mt);

}  // namespace qf::testplugins
