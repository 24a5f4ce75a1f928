// TBaseOutputPin: allocator negotiation and delivery downstream.
#include "dshow/DS_AMFilter.h"

namespace qf {

TBaseOutputPin::TBaseOutputPin(const char* objectName, TBaseFilter* filter, TCritSec* lock,
                               HRESULT* result, LPCWSTR pinName)
    : TBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT) {}

TBaseOutputPin::~TBaseOutputPin() {
  if (allocator_) allocator_->Release();
  allocator_ = nullptr;
  if (inputPin_) inputPin_->Release();
  inputPin_ = nullptr;
}

// An output pin is never sent any of these.
STDMETHODIMP TBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP TBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP TBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT TBaseOutputPin::Active() {
  // The allocator comes from CompleteConnect. Until Commit has run, GetBuffer fails, so no samples
  // can be sent before this.
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->Commit();
}

HRESULT TBaseOutputPin::Inactive() {
  runTimeError_ = FALSE;
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  // Besides refusing new requests, this wakes a thread that waits in GetBuffer for a free sample.
  return allocator_->Decommit();
}

HRESULT TBaseOutputPin::CheckConnect(IPin* peer) {
  HRESULT hr = TBasePin::CheckConnect(peer);
  if (FAILED(hr)) return hr;
  // A pointer from an earlier check is released before QueryInterface overwrites it. A peer
  // without IMemInputPin fails here, before any type is tried.
  if (inputPin_) {
    inputPin_->Release();
    inputPin_ = nullptr;
  }
  return peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&inputPin_));
}

// Can run at any stage of a connection and more than once, as Connect calls it again after
// AttemptConnection already has; hence both null checks and resets.
HRESULT TBaseOutputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Release();
    allocator_ = nullptr;
  }
  if (inputPin_) {
    inputPin_->Release();
    inputPin_ = nullptr;
  }
  return S_OK;
}

HRESULT TBaseOutputPin::CompleteConnect(IPin*) {
  if (!inputPin_) return E_UNEXPECTED;
  // Runs after the peer has accepted the type. A failure here makes AttemptConnection disconnect
  // the peer and give up this type.
  return DecideAllocator(inputPin_, &allocator_);
}

// Settles on an allocator both pins agree to: first the peer's own, then a standard one from
// InitAllocator. Each has to pass DecideBufferSize and be announced through NotifyAllocator. On
// success the reference stays in *alloc, which is allocator_ when called from CompleteConnect;
// when an attempt fails it is released and cleared.
HRESULT TBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) {
  if (*alloc) {
    (*alloc)->Release();
    *alloc = nullptr;
  }
  ALLOCATOR_PROPERTIES props = {};
  // The result is ignored on purpose: a peer without requirements leaves the record zeroed, and
  // the next line replaces an alignment of 0, which allocators do not accept.
  pin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;

  HRESULT hr = pin->GetAllocator(alloc);
  if (SUCCEEDED(hr) && *alloc) {
    hr = DecideBufferSize(*alloc, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*alloc, FALSE);
      // Only an exact S_OK settles the peer's allocator; another success code leads on to the
      // standard one, for which any success is enough.
      if (hr == S_OK) return S_OK;
    }
  }
  // The peer has none to offer (or refused its own): bring the standard one.
  if (*alloc) {
    (*alloc)->Release();
    *alloc = nullptr;
  }
  hr = InitAllocator(alloc);
  if (SUCCEEDED(hr) && *alloc) {
    hr = DecideBufferSize(*alloc, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*alloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*alloc) {
    (*alloc)->Release();
    *alloc = nullptr;
  }
  return hr;
}

HRESULT TBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop, DWORD flags) {
  if (sample) *sample = nullptr;
  if (!allocator_) return E_NOINTERFACE;
  // May wait until a sample is free unless the flags say otherwise. The sample comes with a
  // reference that the caller must release after delivery.
  return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT TBaseOutputPin::Deliver(IMediaSample* sample) {
  IMemInputPin* pin = inputPin_;
  if (!pin) return VFW_E_NOT_CONNECTED;
  // The peer's answer goes back unchanged. TBaseInputPin returns S_FALSE while flushing, so a
  // sender should go on only after S_OK. The caller keeps its own reference on the sample.
  return pin->Receive(sample);
}

HRESULT TBaseOutputPin::InitAllocator(IMemAllocator** alloc) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(alloc));
}

HRESULT TBaseOutputPin::DeliverEndOfStream() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  // Stream notifications are IPin methods and go through connected_, whereas samples travel
  // through inputPin_.
  return connected_->EndOfStream();
}

HRESULT TBaseOutputPin::DeliverBeginFlush() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->BeginFlush();
}

HRESULT TBaseOutputPin::DeliverEndFlush() {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->EndFlush();
}

HRESULT TBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return connected_->NewSegment(start, stop, rate);
}

}  // namespace qf
