// TBasePin: the connection protocol for both directions.
#include "dshow/DS_AMFilter.h"

#include <new>

namespace qf {

namespace {

// Failures that say only "this type did not work", as opposed to a specific reason.
bool IsGenericRefusal(HRESULT hr) {
  return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

// The filter and its lock are stored as plain pointers without ownership, so DetachFilter has to
// clear them before the filter goes away. The object name and the HRESULT pointer are not used.
TBasePin::TBasePin(const char*, TBaseFilter* filter, TCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION direction)
    : name_(WideStrAlloc(pinName)), direction_(direction), lock_(lock), filter_(filter) {}

TBasePin::~TBasePin() {
  if (connected_) connected_->Release();
  connected_ = nullptr;
  DeleteMediaType(mt_);
  mt_ = nullptr;
  if (qualitySink_) qualitySink_->Release();
  qualitySink_ = nullptr;
  WideStrFree(name_);
  name_ = nullptr;
}

void* TBasePin::GetInterface(REFIID iid) {
  if (iid == IID_IPin) return Iface<IPin>(this);
  return TComObject::GetInterface(iid);
}

// Cuts the pin loose from a filter that is going away. The inner block lets go of the lock before
// lock_ is cleared, because the filter owns that lock and deletes it. A current connection is
// broken first, whatever the filter's state.
void TBasePin::DetachFilter() {
  {
    TAutoLock l(lock_);
    if (connected_) {
      BreakConnect();
      connected_->Release();
      connected_ = nullptr;
    }
  }
  filter_ = nullptr;
  lock_ = nullptr;
}

// A pin without a filter counts as stopped, so it can still be disconnected.
bool TBasePin::IsStopped() const { return !filter_ || filter_->State() == State_Stopped; }

STDMETHODIMP TBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (!receivePin) return E_POINTER;
  TAutoLock l(lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Works on a copy of the caller's type. With a null mt the new record has GUID_NULL as major
  // type, which counts as partially specified and sends AgreeMediaType through the type lists.
  TAM_Media_Type* proposal = CreateMediaType(mt);
  if (!proposal) return E_OUTOFMEMORY;
  HRESULT hr = AgreeMediaType(receivePin, proposal);
  if (FAILED(hr)) BreakConnect();
  DeleteMediaType(proposal);
  return hr;
}

// A fully specified type gets a single attempt with no fallback. Otherwise the peer's list is
// tried and then this pin's own, with mt as a filter on the candidates. The returned failure is
// the most telling one seen: if the peer's list gives only type refusals and our own ends in
// VFW_E_NO_TRANSPORT, the caller gets VFW_E_NO_TRANSPORT.
HRESULT TBasePin::AgreeMediaType(IPin* peer, const TAM_Media_Type* mt) {
  if (mt && !IsPartiallySpecified(mt)) return AttemptConnection(peer, mt);

  // Assume the worst until a type connects or a more specific reason turns up.
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  IEnumMediaTypes* e = nullptr;
  HRESULT hr = peer->EnumMediaTypes(&e);
  if (FAILED(hr)) return hr;
  if (!e) return failure;
  hr = TryMediaTypes(peer, mt, e);
  e->Release();
  if (SUCCEEDED(hr)) return S_OK;
  if (!IsGenericRefusal(hr)) failure = hr;

  // The peer's types first, then our own.
  e = nullptr;
  hr = EnumMediaTypes(&e);
  if (FAILED(hr) || !e) return failure;
  hr = TryMediaTypes(peer, mt, e);
  e->Release();
  if (SUCCEEDED(hr)) return S_OK;
  // An own list with nothing suitable must not cover up a specific reason found with the peer's
  // list.
  if (!IsGenericRefusal(hr) && hr != VFW_E_NO_ACCEPTABLE_TYPES) failure = hr;
  return failure;
}

// Attempts a connection with each candidate in turn until one succeeds or the list ends. Among
// failures the first specific one is kept, since later candidates often fail only because of their
// type.
HRESULT TBasePin::TryMediaTypes(IPin* peer, const TAM_Media_Type* partial, IEnumMediaTypes* e) {
  HRESULT hr = e->Reset();
  if (FAILED(hr)) return hr;
  HRESULT specific = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG got = 0;
    if (e->Next(1, &candidate, &got) != S_OK || !candidate) {
      if (candidate) DeleteMediaType(candidate);
      return FAILED(specific) ? specific : VFW_E_NO_ACCEPTABLE_TYPES;
    }
    // A partial type whose GUIDs are all GUID_NULL lets every candidate through.
    if (!partial || MatchesPartial(candidate, partial)) {
      hr = AttemptConnection(peer, candidate);
      if (FAILED(hr) && !IsGenericRefusal(hr) && SUCCEEDED(specific)) specific = hr;
    } else {
      hr = VFW_E_NO_ACCEPTABLE_TYPES;
    }
    DeleteMediaType(candidate);
    if (SUCCEEDED(hr)) return hr;
  }
}

// One complete attempt with one type. On failure the pin is unconnected again, so TryMediaTypes
// can go straight on to the next candidate. CheckConnect is repeated each time because
// BreakConnect drops what it collected, such as the output pin's inputPin_.
HRESULT TBasePin::AttemptConnection(IPin* peer, const TAM_Media_Type* mt) {
  HRESULT hr = CheckConnect(peer);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mt);
  if (hr == S_OK) {
    // Peer and type are recorded before the peer is called, so that it already gets valid answers
    // if it queries this pin during ReceiveConnection.
    connected_ = peer;
    connected_->AddRef();
    SetMediaType(mt);
    hr = peer->ReceiveConnection(static_cast<IPin*>(this), mt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(peer);
      if (SUCCEEDED(hr)) return hr;
      // The peer has already accepted and considers itself connected, so it must be told to let go
      // before another type is tried.
      peer->Disconnect();
    } else if (hr == E_FAIL || hr == E_INVALIDARG) {
      hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
  } else if (SUCCEEDED(hr)) {
    // A success code such as S_FALSE still means refusal here. Returned unchanged, it would make
    // Connect report a connection that does not exist.
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  BreakConnect();
  if (connected_) {
    connected_->Release();
    connected_ = nullptr;
  }
  return hr;
}

// The accepting half of the protocol, called by the peer from its AttemptConnection. It makes the
// same checks but never calls ReceiveConnection back, and stores peer and type before
// CompleteConnect.
STDMETHODIMP TBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  TAutoLock l(lock_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mt);
  if (hr != S_OK) {
    BreakConnect();
    // S_FALSE, E_FAIL and E_INVALIDARG all become the refusal that the connecting side treats as a
    // reason to try its next type; more specific errors pass unchanged.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
  }
  connected_ = connector;
  connected_->AddRef();
  SetMediaType(mt);
  hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    connected_->Release();
    connected_ = nullptr;
    BreakConnect();
  }
  return hr;
}

// Ends only this side of the connection; the peer needs its own Disconnect call. An unconnected
// pin answers S_FALSE, which callers can tell from a real disconnect.
STDMETHODIMP TBasePin::Disconnect() {
  TAutoLock l(lock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!connected_) return S_FALSE;
  BreakConnect();
  connected_->Release();
  connected_ = nullptr;
  return S_OK;
}

STDMETHODIMP TBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  IPin* peer = connected_;
  if (!peer) return VFW_E_NOT_CONNECTED;
  peer->AddRef();
  *pin = peer;
  return S_OK;
}

STDMETHODIMP TBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  TAutoLock l(lock_);
  // The stored type outlives a disconnect, so connected_ decides whether it is current.
  if (!connected_ || !mt_) return VFW_E_NOT_CONNECTED;
  CopyMediaType(mt, mt_);
  return S_OK;
}

STDMETHODIMP TBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  memset(info, 0, sizeof(*info));
  if (filter_) {
    info->pFilter = static_cast<IBaseFilter*>(filter_);
    // The caller must release pFilter, which is null once the pin has been detached.
    info->pFilter->AddRef();
  }
  if (name_) lstrcpynW(info->achName, name_, 128);
  info->dir = direction_;
  return S_OK;
}

STDMETHODIMP TBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = direction_;
  return S_OK;
}

STDMETHODIMP TBasePin::QueryId(LPWSTR* id) {
  return AMGetWideString(name_, id);
}

STDMETHODIMP TBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Failures are folded into S_FALSE, so the caller learns only whether the type is accepted.
  return CheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP TBasePin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* e = new (std::nothrow) TEnumMediaTypes(this);
  if (!e) return E_OUTOFMEMORY;
  *out = e;
  e->AddRef();
  return S_OK;
}

STDMETHODIMP TBasePin::QueryInternalConnections(IPin** pins, ULONG* count) {
  if (!count) return E_POINTER;
  // The array size in count has to be read before it is overwritten with 0 below.
  if (pins && *count > 0) pins[0] = nullptr;
  *count = 0;
  return S_OK;
}

STDMETHODIMP TBasePin::EndOfStream() { return S_FALSE; }

STDMETHODIMP TBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segmentStart_ = start;
  segmentStop_ = stop;
  segmentRate_ = rate;
  return S_OK;
}

HRESULT TBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT TBasePin::SetSink(IQualityControl* sink) {
  TAutoLock l(lock_);
  if (sink) sink->AddRef();
  if (qualitySink_) qualitySink_->Release();
  qualitySink_ = sink;
  return S_OK;
}

int TBasePin::GetMediaTypeVersion() { return typeVersion_; }

HRESULT TBasePin::Active() { return S_OK; }

HRESULT TBasePin::Inactive() {
  // The flag blocks an input pin's Receive after a refused type change; clearing it on stop lets
  // the next run start afresh.
  runTimeError_ = FALSE;
  return S_OK;
}

HRESULT TBasePin::Run(REFERENCE_TIME) { return S_OK; }

HRESULT TBasePin::SetMediaType(const TAM_Media_Type* mt) {
  // The old record is freed before the copy is made, so mt must not be the pin's own mt_.
  DeleteMediaType(mt_);
  mt_ = CreateMediaType(mt);
  return S_OK;
}

HRESULT TBasePin::CheckConnect(IPin* peer) {
  PIN_DIRECTION dir;
  HRESULT hr = peer->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  return dir == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT TBasePin::BreakConnect() { return S_OK; }

HRESULT TBasePin::CompleteConnect(IPin*) { return S_OK; }

// TEnumMediaTypes::Next stops at the first index on this result, so a pin that keeps this version
// offers no types and relies on its peer's list.
HRESULT TBasePin::GetMediaType(int, TAM_Media_Type*) { return E_UNEXPECTED; }

}  // namespace qf
