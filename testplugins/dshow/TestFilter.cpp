/*
 * Provides the shared one-in, one-out DirectShow filter that the test plug-ins derive from. A
 * sample received on the input pin goes to the filter's Transform, which lets the derived class
 * change it in place and then delivers the same sample from the output pin. The input must connect
 * first, because the output offers and accepts just the input's format and reuses its allocator.
 * End of stream and flushes are passed downstream in the same way when the output is connected.
 */
#include "testplugins/dshow/TestFilter.h"

#include <new>

namespace qf::testplugins {

// Accepts mono or stereo as 32-bit float or 16-bit PCM. Sixteen bytes cover the fields up to
// wBitsPerSample, so a format block without cbSize is enough.
bool IsSimpleAudio(const TAM_Media_Type* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx ||
      mt->cbFormat < 16 || !mt->pbFormat)
    return false;
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  if (wf->nChannels < 1 || wf->nChannels > 2) return false;
  return (wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && wf->wBitsPerSample == 32) ||
         (wf->wFormatTag == WAVE_FORMAT_PCM && wf->wBitsPerSample == 16);
}

// --- Input pin ---------------------------------------------------------------------------

TTestInPin::TTestInPin(TTestFilter* filter, TCritSec* lock)
    : TBaseInputPin(nullptr, filter, lock, nullptr, L"Input"), owner_(filter) {
  // This reference belongs to the filter and is given back in its destructor.
  AddRef();
}

HRESULT TTestInPin::CheckMediaType(const TAM_Media_Type* mt) {
  if (!IsSimpleAudio(mt)) return S_FALSE;
  return owner_->Accepts(*reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)) ? S_OK : S_FALSE;
}

// The input proposes no formats of its own; the upstream pin has to suggest one.
HRESULT TTestInPin::GetMediaType(int, TAM_Media_Type*) { return VFW_S_NO_MORE_ITEMS; }

STDMETHODIMP TTestInPin::Receive(IMediaSample* sample) {
  HRESULT hr = TBaseInputPin::Receive(sample);
  // Any result but S_OK stops the sample here, even a success code such as S_FALSE.
  if (hr != S_OK) return hr;
  return owner_->Transform(sample);
}

STDMETHODIMP TTestInPin::EndOfStream() {
  TTestOutPin* out = owner_->OutPin();
  // With nothing connected downstream there is no one to tell, and that counts as success.
  return out && out->IsConnected() ? out->DeliverEndOfStream() : S_OK;
}

STDMETHODIMP TTestInPin::BeginFlush() {
  TBaseInputPin::BeginFlush();
  TTestOutPin* out = owner_->OutPin();
  return out && out->IsConnected() ? out->DeliverBeginFlush() : S_OK;
}

STDMETHODIMP TTestInPin::EndFlush() {
  TBaseInputPin::EndFlush();
  TTestOutPin* out = owner_->OutPin();
  return out && out->IsConnected() ? out->DeliverEndFlush() : S_OK;
}

// --- Output pin --------------------------------------------------------------------------

TTestOutPin::TTestOutPin(TTestFilter* filter, TCritSec* lock)
    : TBaseOutputPin(nullptr, filter, lock, nullptr, L"Output"), owner_(filter) {
  AddRef();
}

HRESULT TTestOutPin::CheckMediaType(const TAM_Media_Type* mt) {
  if (!IsSimpleAudio(mt)) return S_FALSE;
  if (!owner_->Accepts(*reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat))) return S_FALSE;
  // In place: what goes out is what came in.
  const TAM_Media_Type* in = owner_->InPin()->MediaType();
  // Both the block size and the first 16 bytes, which hold the format fields, must equal the
  // input's.
  if (owner_->InPin()->IsConnected() && in &&
      (in->cbFormat != mt->cbFormat || memcmp(in->pbFormat, mt->pbFormat, 16) != 0))
    return S_FALSE;
  return S_OK;
}

HRESULT TTestOutPin::GetMediaType(int position, TAM_Media_Type* mt) {
  const TAM_Media_Type* in = owner_->InPin()->MediaType();
  // There is a single format to offer, at position 0, and only once the input is connected.
  if (position != 0 || !owner_->InPin()->IsConnected() || !in) return VFW_S_NO_MORE_ITEMS;
  FreeMediaType(mt);
  CopyMediaType(mt, in);
  return S_OK;
}

HRESULT TTestOutPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) {
  // Samples pass through unchanged in place, so the upstream allocator serves both sides.
  IMemAllocator* upstream = owner_->InPin()->Allocator();
  if (!upstream) return TBaseOutputPin::DecideAllocator(pin, alloc);
  // A reference already in the caller's slot is released before the slot is overwritten; the
  // AddRef below is the caller's reference to the upstream allocator.
  if (*alloc) (*alloc)->Release();
  *alloc = nullptr;
  HRESULT hr = pin->NotifyAllocator(upstream, FALSE);
  if (FAILED(hr)) return hr;
  upstream->AddRef();
  *alloc = upstream;
  return S_OK;
}

HRESULT TTestOutPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) {
  // One buffer of 32768 bytes, alignment 1 and no prefix; that holds 4096 stereo float frames.
  ALLOCATOR_PROPERTIES want = {1, 32768, 1, 0}, actual = {};
  return alloc->SetProperties(&want, &actual);
}

// --- Filter ------------------------------------------------------------------------------

TTestFilter::TTestFilter(REFCLSID clsid, bool pagesInterface) : pagesInterface_(pagesInterface) {
  InitFilter(nullptr, clsid);
}

TTestFilter::~TTestFilter() {
  // Others may still hold a pin after the filter is gone, so each pin is detached before the
  // filter's reference is released. Both are null if GetPin never ran.
  for (TBasePin* pin : {static_cast<TBasePin*>(in_), static_cast<TBasePin*>(out_)}) {
    if (!pin) continue;
    pin->DetachFilter();
    pin->Release();
  }
}

void* TTestFilter::GetInterface(REFIID iid) {
  // A filter built with pagesInterface false does not answer for property pages here.
  if (pagesInterface_ && iid == IID_ISpecifyPropertyPages) return Iface<ISpecifyPropertyPages>(this);
  return TBaseFilter::GetInterface(iid);
}

TBasePin* TTestFilter::GetPin(int index) {
  // Both pins are made on the first call, whichever index is asked for, since each needs the
  // other. A failed allocation leaves null and is tried again on the next call.
  if (!in_) in_ = new (std::nothrow) TTestInPin(this, lock_);
  if (!out_) out_ = new (std::nothrow) TTestOutPin(this, lock_);
  if (index == 0) return in_;
  if (index == 1) return out_;
  return nullptr;
}

STDMETHODIMP TTestFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // The result is set to empty first, and the count is filled in last, so a failed allocation
  // never leaves a count without an array. The caller frees the array.
  pages->cElems = 0;
  pages->pElems = nullptr;
  int n = PageCount();
  if (n <= 0) return S_OK;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * n));
  if (!pages->pElems) return E_OUTOFMEMORY;
  for (int i = 0; i < n; ++i) pages->pElems[i] = Page(i);
  pages->cElems = n;
  return S_OK;
}

bool TTestFilter::Accepts(const WAVEFORMATEX&) { return true; }

HRESULT TTestFilter::Transform(IMediaSample* sample) {
  const TAM_Media_Type* mt = in_ ? in_->MediaType() : nullptr;
  if (!mt || !mt->pbFormat) return E_UNEXPECTED;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_UNEXPECTED;
  Process(data, sample->GetActualDataLength(), *reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat));
  if (!out_) return VFW_E_NOT_CONNECTED;
  HRESULT hr = S_OK;
  // A derived class that returns 0 swallows the sample and still reports success; a higher count
  // sends the same sample repeatedly until one delivery fails.
  for (int i = Deliveries(); i > 0 && SUCCEEDED(hr); --i) hr = out_->Deliver(sample);
  return hr;
}

}  // namespace qf::testplugins
