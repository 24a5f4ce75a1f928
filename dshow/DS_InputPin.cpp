// TBaseInputPin: IMemInputPin and the checks every received sample goes through.
#include "dshow/DS_AMFilter.h"

namespace qf {

TBaseInputPin::TBaseInputPin(const char* objectName, TBaseFilter* filter, TCritSec* lock,
                             HRESULT* result, LPCWSTR pinName)
    : TBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT) {}

TBaseInputPin::~TBaseInputPin() {
  if (allocator_) allocator_->Release();
  allocator_ = nullptr;
}

void* TBaseInputPin::GetInterface(REFIID iid) {
  if (iid == IID_IMemInputPin) return Iface<IMemInputPin>(this);
  return TBasePin::GetInterface(iid);
}

STDMETHODIMP TBaseInputPin::Disconnect() {
  HRESULT hr = TBasePin::Disconnect();
  // Only a real disconnect drops the allocator. S_FALSE for an unconnected pin and
  // VFW_E_NOT_STOPPED leave it in place.
  if (hr == S_OK && allocator_) {
    allocator_->Release();
    allocator_ = nullptr;
  }
  return hr;
}

STDMETHODIMP TBaseInputPin::BeginFlush() {
  // From here CheckStreaming answers S_FALSE, so Receive turns samples away until EndFlush or
  // Inactive clears the flag.
  flushing_ = TRUE;
  return S_OK;
}

STDMETHODIMP TBaseInputPin::EndFlush() {
  flushing_ = FALSE;
  return S_OK;
}

HRESULT TBaseInputPin::Notify(IBaseFilter*, Quality) { return S_OK; }

HRESULT TBaseInputPin::Inactive() {
  runTimeError_ = FALSE;
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  flushing_ = FALSE;
  // Decommitting also makes GetBuffer calls that are waiting for a free sample return with an
  // error, so an upstream thread does not hang while the filter stops.
  return allocator_->Decommit();
}

STDMETHODIMP TBaseInputPin::GetAllocator(IMemAllocator** alloc) {
  if (!alloc) return E_POINTER;
  *alloc = nullptr;
  // The standard allocator is created on the first request and kept, so later calls return the
  // same one. The caller gets a reference of its own besides the one held in allocator_.
  if (!allocator_) {
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, reinterpret_cast<void**>(&allocator_));
    if (FAILED(hr)) return hr;
    if (!allocator_) return E_OUTOFMEMORY;
  }
  allocator_->AddRef();
  *alloc = allocator_;
  return S_OK;
}

STDMETHODIMP TBaseInputPin::NotifyAllocator(IMemAllocator* alloc, BOOL readOnly) {
  if (!alloc) return E_POINTER;
  // The new allocator is referenced first because it is often the one already held:
  // TBaseOutputPin::DecideAllocator passes back what GetAllocator returned.
  alloc->AddRef();
  if (allocator_) allocator_->Release();
  allocator_ = alloc;
  readOnly_ = readOnly;
  return S_OK;
}

// The properties stay untouched, so DecideAllocator goes on with its zeroed record and raises only
// the alignment to 1.
STDMETHODIMP TBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Checks that the pin is streaming, gathers the sample's properties into sampleProps_ and tests a
// type change that comes with it. S_OK means the sample may be processed; any other result,
// S_FALSE during a flush included, means it was not taken.
STDMETHODIMP TBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;

  // A type that came with the previous sample as a copy of our own is freed now.
  TAM_Media_Type* ownedType = nullptr;
  IMediaSample2* sample2 = nullptr;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) &&
      sample2) {
    // One call fills the whole record. A media type pointer obtained this way stays with the
    // sample, so ownedType remains null and nothing is freed below.
    hr = sample2->GetProperties(sizeof(sampleProps_), reinterpret_cast<BYTE*>(&sampleProps_));
    sample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // Samples without IMediaSample2 have the same record put together from single calls, so the
    // code after this reads one layout in both cases.
    AM_SAMPLE2_PROPERTIES& p = sampleProps_;
    p = {};
    p.cbData = sizeof(p);
    if (sample->IsDiscontinuity() == S_OK) p.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (sample->IsPreroll() == S_OK) p.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsSyncPoint() == S_OK) p.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (SUCCEEDED(sample->GetTime(&p.tStart, &p.tStop)))
      p.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      p.pMediaType = changed;
      // IMediaSample::GetMediaType hands out a copy that the receiver has to free.
      ownedType = changed;
    } else if (changed) {
      DeleteMediaType(changed);
    }
    sample->GetPointer(&p.pbBuffer);
    p.lActual = sample->GetActualDataLength();
    p.cbBuffer = sample->GetSize();
  }

  hr = S_OK;
  if ((sampleProps_.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && sampleProps_.pMediaType &&
      CheckMediaType(sampleProps_.pMediaType) != S_OK) {
    // A refused type change ends the stream: the flag makes later calls fail with
    // VFW_E_RUNTIME_ERROR until Inactive clears it, end of stream is signalled, and the graph is
    // told to abort.
    runTimeError_ = TRUE;
    EndOfStream();
    if (filter_) filter_->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
    hr = VFW_E_INVALIDMEDIATYPE;
  }
  if (ownedType) {
    DeleteMediaType(ownedType);
    // Clearing the pointer keeps sampleProps_ from referring to freed memory. The type-changed
    // flag stays set, so test the pointer as well as the flag.
    sampleProps_.pMediaType = nullptr;
  }
  return hr;
}

STDMETHODIMP TBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  if (!processed) return E_POINTER;
  *processed = 0;
  if (count > 0 && !samples) return E_POINTER;
  for (long i = 0; i < count; ++i) {
    HRESULT hr = Receive(samples[i]);
    // Stops at the first sample that does not give S_OK. If the third of four meets a flush,
    // processed is 2 and the result is S_FALSE.
    if (hr != S_OK) return hr;
    ++*processed;
  }
  return S_OK;
}

// S_OK means that Receive may block, S_FALSE that it will not. The answer is S_FALSE only if there
// is at least one connected output and each downstream input pin says S_FALSE; a missing
// IMemInputPin or any other reply counts as blocking.
STDMETHODIMP TBaseInputPin::ReceiveCanBlock() {
  if (!filter_) return S_OK;
  int outputs = 0;
  int n = filter_->GetPinCount();
  for (int i = 0; i < n; ++i) {
    TBasePin* pin = filter_->GetPin(i);
    if (!pin) continue;
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    if (dir != PINDIR_OUTPUT || !pin->ConnectedPin()) continue;
    ++outputs;
    IMemInputPin* downstream = nullptr;
    hr = pin->ConnectedPin()->QueryInterface(IID_IMemInputPin,
                                             reinterpret_cast<void**>(&downstream));
    if (FAILED(hr) || !downstream) return S_OK;
    hr = downstream->ReceiveCanBlock();
    downstream->Release();
    if (hr != S_FALSE) return S_OK;
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT TBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  // Flushing is tested before the error flag, so during a flush the sender sees S_FALSE even after
  // a runtime error.
  if (flushing_) return S_FALSE;
  if (runTimeError_) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

}  // namespace qf
