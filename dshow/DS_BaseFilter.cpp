// TBaseFilter and the two enumerators.
#include "dshow/DS_AMFilter.h"

#include <new>

namespace qf {

// --- TBaseFilter ------------------------------------------------------------------------

TBaseFilter::~TBaseFilter() {
  // The graph and sink pointers are borrowed, since JoinFilterGraph keeps no reference on either,
  // so they are only cleared. The name, the clock reference and the lock are owned and are given
  // back here.
  graph_ = nullptr;
  sink_ = nullptr;
  WideStrFree(name_);
  name_ = nullptr;
  if (clock_) clock_->Release();
  clock_ = nullptr;
  delete lock_;
  lock_ = nullptr;
}

void* TBaseFilter::GetInterface(REFIID iid) {
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer answers all
  // three ids.
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
    return Iface<IBaseFilter>(this);
  if (iid == IID_IAMovieSetup) return Iface<IAMovieSetup>(this);
  return TComObject::GetInterface(iid);
}

// Second step of construction. The lock is created once and lent to the caller through the out
// parameter; the filter keeps ownership and deletes it in its destructor, so whoever holds the
// pointer must drop it before then, as TBasePin::DetachFilter does. A repeated call keeps the
// existing lock but sets the class id, state and pin version again.
HRESULT TBaseFilter::InitFilter(TCritSec** lock, REFCLSID clsid) {
  if (!lock_) {
    lock_ = new (std::nothrow) TCritSec();
    if (!lock_) return E_OUTOFMEMORY;
  }
  if (lock) *lock = lock_;
  clsid_ = clsid;
  state_ = State_Stopped;
  pinVersion_ = 1;
  return S_OK;
}

STDMETHODIMP TBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

STDMETHODIMP TBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

STDMETHODIMP TBaseFilter::SetSyncSource(IReferenceClock* clock) {
  TAutoLock l(lock_);
  // The new clock is referenced before the old one is released, so passing the clock already in
  // use cannot destroy it in between.
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}

STDMETHODIMP TBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  TAutoLock l(lock_);
  *clock = clock_;
  // The caller receives its own reference. Without a clock the result is a null pointer together
  // with S_OK.
  if (clock_) clock_->AddRef();
  return S_OK;
}

// Each connected pin is told to go inactive even after another has failed, and the filter ends up
// stopped in any case. The first failure is the one returned: results of S_OK, VFW_E_NO_ALLOCATOR
// and E_FAIL from three pins give VFW_E_NO_ALLOCATOR.
STDMETHODIMP TBaseFilter::Stop() {
  TAutoLock l(lock_);
  HRESULT result = S_OK;
  if (state_ != State_Stopped) {
    int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      TBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  state_ = State_Stopped;
  return result;
}

STDMETHODIMP TBaseFilter::Pause() {
  TAutoLock l(lock_);
  // Coming from the running state the pins are already active, so only the state changes. Only a
  // stopped filter has to activate its connected pins.
  if (state_ != State_Stopped) {
    state_ = State_Paused;
    return S_OK;
  }
  HRESULT hr = S_OK;
  int n = GetPinCount();
  for (int i = 0; i < n; ++i) {
    TBasePin* pin = GetPin(i);
    if (!pin || !pin->IsConnected()) continue;
    hr = pin->Active();
    // The first pin that fails ends the loop, and state_ then stays at State_Stopped.
    if (FAILED(hr)) break;
  }
  if (SUCCEEDED(hr)) state_ = State_Paused;
  return hr;
}

STDMETHODIMP TBaseFilter::Run(REFERENCE_TIME start) {
  TAutoLock l(lock_);
  startTime_ = start;
  HRESULT hr = S_OK;
  if (state_ == State_Stopped) {
    // A stopped filter passes through Pause first, so that the pins have had Active before they
    // get Run. Pause takes lock_ again on this thread, so the lock must allow nested entry by its
    // owner.
    hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // A filter that is already running only takes over the new start time; its pins are not run a
  // second time.
  if (state_ != State_Running) {
    int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      TBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      hr = pin->Run(start);
      if (FAILED(hr)) break;
    }
    if (SUCCEEDED(hr)) state_ = State_Running;
  }
  return hr;
}

STDMETHODIMP TBaseFilter::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* e = new (std::nothrow) TEnumPins(this);
  if (!e) return E_OUTOFMEMORY;
  *out = e;
  e->AddRef();
  return S_OK;
}

STDMETHODIMP TBaseFilter::FindPin(LPCWSTR id, IPin** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!id) return E_POINTER;
  TAutoLock l(lock_);
  int n = GetPinCount();
  for (int i = 0; i < n; ++i) {
    TBasePin* pin = GetPin(i);
    // The id is the pin name, the same text that TBasePin::QueryId returns, so an id obtained
    // there finds its pin again. The comparison is case-sensitive and the first match wins.
    if (pin && pin->Name() && lstrcmpW(pin->Name(), id) == 0) {
      *out = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP TBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  memset(info, 0, sizeof(*info));
  // At most 127 characters are copied plus the terminator; a longer name is cut.
  if (name_) lstrcpynW(info->achName, name_, 128);
  info->pGraph = graph_;
  // The reference on pGraph belongs to the caller, who must release it. Outside a graph the field
  // is null.
  if (graph_) graph_->AddRef();
  return S_OK;
}

// Called with a graph on joining and with null on leaving. The graph holds references on its
// filters, so counting it from here would form a cycle that keeps both alive. The null call clears
// graph_ and sink_, which must not be used once the graph has gone.
STDMETHODIMP TBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  TAutoLock l(lock_);
  graph_ = graph;
  sink_ = nullptr;
  if (graph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
        sink) {
      // Kept without a reference, like the graph itself.
      sink_ = sink;
      sink->Release();
    }
  }
  WideStrFree(name_);
  name_ = WideStrAlloc(name);
  return S_OK;
}

STDMETHODIMP TBaseFilter::QueryVendorInfo(LPWSTR* info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

int TBaseFilter::GetPinVersion() { return pinVersion_; }

STDMETHODIMP TBaseFilter::Register() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }
STDMETHODIMP TBaseFilter::Unregister() { return GetSetupData() ? E_NOTIMPL : S_FALSE; }
// With this null result Register and Unregister both answer S_FALSE; any other pointer would turn
// their answer into E_NOTIMPL.
const void* TBaseFilter::GetSetupData() { return nullptr; }

HRESULT TBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  // Since sink_ carries no reference, one is taken on a local copy for the length of the Notify
  // call. Outside a graph, or in one without an event sink, the result is E_NOTIMPL.
  IMediaEventSink* sink = sink_;
  if (!sink) return E_NOTIMPL;
  sink->AddRef();
  HRESULT hr = sink->Notify(code, param1, param2);
  sink->Release();
  return hr;
}

// --- TEnumPins --------------------------------------------------------------------------

TEnumPins::TEnumPins(TBaseFilter* filter) : filter_(filter) {
  // The reference keeps the filter alive as long as the enumerator. Version and count are a
  // snapshot, which IsOutOfSync later compares with the filter's current version.
  filter_->AddRef();
  version_ = filter_->GetPinVersion();
  pinCount_ = filter_->GetPinCount();
}

// A clone goes on from the same position with the same memory of returned pins, but starts its own
// COM object state through the default TComObject constructor.
TEnumPins::TEnumPins(const TEnumPins& other)
    : TComObject(),
      IEnumPins(),
      position_(other.position_),
      pinCount_(other.pinCount_),
      version_(other.version_),
      filter_(other.filter_),
      returnedCount_(other.returnedCount_) {
  filter_->AddRef();
  // These pointers serve only for comparison and hold no references, so there is nothing to add
  // here or release in the destructor.
  for (int i = 0; i < returnedCount_; ++i) returned_[i] = other.returned_[i];
}

TEnumPins::~TEnumPins() { filter_->Release(); }

void* TEnumPins::GetInterface(REFIID iid) {
  if (iid == IID_IEnumPins) return Iface<IEnumPins>(this);
  return TComObject::GetInterface(iid);
}

bool TEnumPins::IsOutOfSync() const { return filter_->GetPinVersion() != version_; }

// Goes back to the first pin but, unlike Reset, keeps the list of returned pins so that Next can
// pass over them. If A was handed out and the pin version then changes, the next call meets A
// again at position 0, skips it and delivers B.
void TEnumPins::Refresh() {
  version_ = filter_->GetPinVersion();
  pinCount_ = filter_->GetPinCount();
  position_ = 0;
}

STDMETHODIMP TEnumPins::Next(ULONG n, IPin** pins, ULONG* fetched) {
  // The COM contract lets a caller asking for one pin leave out the counter, and the graph
  // does so when it disconnects a filter it removes.
  ULONG single = 0;
  if (!fetched && n == 1) fetched = &single;
  if (!fetched) return E_INVALIDARG;
  *fetched = 0;
  if (!pins) return E_POINTER;
  if (IsOutOfSync()) Refresh();
  // With 5 pins and position 3, two are left; a request for 4 is cut to 2 and ends in S_FALSE.
  ULONG left = position_ < pinCount_ ? static_cast<ULONG>(pinCount_ - position_) : 0;
  ULONG want = n < left ? n : left;
  if (want == 0) return S_FALSE;
  ULONG got = 0;
  // The position needs its own check because a pin skipped as already seen uses up a position
  // without raising got.
  while (got < want && position_ < pinCount_) {
    TBasePin* pin = filter_->GetPin(position_);
    ++position_;
    // A missing pin below the stored count means the set has changed. Pins already written stay
    // counted in fetched, and the caller must release them.
    if (!pin) {
      *fetched = got;
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    bool seen = false;
    for (int i = 0; i < returnedCount_; ++i) seen = seen || returned_[i] == pin;
    if (seen) continue;
    pins[got] = pin;
    pin->AddRef();
    // Pins beyond kMaxPins are still delivered but no longer remembered, so a later Refresh could
    // hand them out again.
    if (returnedCount_ < kMaxPins) returned_[returnedCount_++] = pin;
    ++got;
  }
  *fetched = got;
  return got == n ? S_OK : S_FALSE;
}

STDMETHODIMP TEnumPins::Skip(ULONG n) {
  if (IsOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG left = position_ < pinCount_ ? static_cast<ULONG>(pinCount_ - position_) : 0;
  // All or nothing: with two pins left, Skip(3) leaves the position alone, while Skip(2) moves to
  // the end and succeeds.
  if (left < n) return S_FALSE;
  position_ += static_cast<int>(n);
  return S_OK;
}

STDMETHODIMP TEnumPins::Reset() {
  version_ = filter_->GetPinVersion();
  pinCount_ = filter_->GetPinCount();
  position_ = 0;
  // Forgetting the returned pins makes a full new pass possible; without this Next would skip them
  // all.
  returnedCount_ = 0;
  return S_OK;
}

STDMETHODIMP TEnumPins::Clone(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  auto* e = new (std::nothrow) TEnumPins(*this);
  if (!e) return E_OUTOFMEMORY;
  *out = e;
  e->AddRef();
  return S_OK;
}

// --- TEnumMediaTypes --------------------------------------------------------------------

TEnumMediaTypes::TEnumMediaTypes(TBasePin* pin) : pin_(pin) {
  pin_->AddRef();
  version_ = pin_->GetMediaTypeVersion();
}

TEnumMediaTypes::TEnumMediaTypes(const TEnumMediaTypes& other)
    : TComObject(), IEnumMediaTypes(), position_(other.position_), pin_(other.pin_),
      version_(other.version_) {
  pin_->AddRef();
}

TEnumMediaTypes::~TEnumMediaTypes() { pin_->Release(); }

void* TEnumMediaTypes::GetInterface(REFIID iid) {
  if (iid == IID_IEnumMediaTypes) return Iface<IEnumMediaTypes>(this);
  return TComObject::GetInterface(iid);
}

bool TEnumMediaTypes::IsOutOfSync() const { return pin_->GetMediaTypeVersion() != version_; }

STDMETHODIMP TEnumMediaTypes::Next(ULONG n, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (IsOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (fetched) *fetched = 0;
  ULONG got = 0;
  while (got < n) {
    // The record starts out with the defaults of CreateMediaType, and the pin fills it in. Once
    // stored in the array it belongs to the caller, who frees it with its format block.
    TAM_Media_Type* mt = CreateMediaType(nullptr);
    if (!mt) break;
    HRESULT hr = pin_->GetMediaType(position_, mt);
    ++position_;
    // Anything but S_OK ends the list, including success codes such as VFW_S_NO_MORE_ITEMS. The
    // unused record is freed here.
    if (hr != S_OK) {
      DeleteMediaType(mt);
      break;
    }
    types[got++] = mt;
  }
  if (fetched) *fetched = got;
  return got == n ? S_OK : S_FALSE;
}

STDMETHODIMP TEnumMediaTypes::Skip(ULONG n) {
  if (IsOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // The position moves first, then the last index passed over is probed. From position 1, Skip(2)
  // goes to 3 and asks for type 2; if the pin has none, the answer is S_FALSE and the position
  // stays at 3.
  position_ += static_cast<int>(n);
  TAM_Media_Type* probe = CreateMediaType(nullptr);
  if (!probe) return E_OUTOFMEMORY;
  HRESULT hr = pin_->GetMediaType(position_ - 1, probe);
  DeleteMediaType(probe);
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP TEnumMediaTypes::Reset() {
  position_ = 0;
  // Taking the current version is what makes an out-of-sync enumerator usable again, as Next, Skip
  // and Clone refuse to work until then.
  version_ = pin_->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP TEnumMediaTypes::Clone(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  auto* e = new (std::nothrow) TEnumMediaTypes(*this);
  if (!e) return E_OUTOFMEMORY;
  *out = e;
  e->AddRef();
  return S_OK;
}

}  // namespace qf
