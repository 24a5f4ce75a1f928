#pragma once
// Base classes of our DirectShow filters: the filter with its state changes, the two
// enumerators, and the pins with the connection protocol, allocator negotiation and the
// checks every received sample goes through. A concrete filter supplies its pins and a few
// virtual operations; the protocol is inherited.
//
// Lifetime: a filter and each pin keep their own reference counts. The filter keeps its
// pins alive (a pin takes one reference on itself when it is made, which the filter drops
// when it is destroyed); a pin points back at its filter without a reference.

#include "base/ComObject.h"
#include "dshow/DS_Headers.h"
#include "dshow/DS_MType.h"
#include "dshow/DS_WXUtil.h"

namespace qf {

class TBasePin;

class TBaseFilter : public TComObject, public IBaseFilter, public IAMovieSetup {
public:
  TBaseFilter() = default;
  ~TBaseFilter() override;

  QF_COM_IUNKNOWN
  IUnknown* Identity() override { return static_cast<IBaseFilter*>(this); }

  // Called once by the owner right after creation: makes the filter's lock (handed back
  // through lock as well) and stores the class ID.
  virtual HRESULT InitFilter(TCritSec** lock, REFCLSID clsid);

  // IPersist
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  // IMediaFilter
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** out) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  virtual int GetPinVersion();
  virtual int GetPinCount() = 0;
  virtual TBasePin* GetPin(int index) = 0;

  // IAMovieSetup: our filters never enter the filter registry.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;
  virtual const void* GetSetupData();

  // Passes an event to the graph's event sink; E_NOTIMPL without one.
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

  FILTER_STATE State() const { return state_; }
  TCritSec* FilterLock() const { return lock_; }
  IFilterGraph* Graph() const { return graph_; }

protected:
  void* GetInterface(REFIID iid) override;

  // Derived filters bump this when their set of pins changes.
  void IncrementPinVersion() { InterlockedIncrement(&pinVersion_); }

  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  REFERENCE_TIME startTime_ = 0;
  CLSID clsid_ = GUID_NULL;
  TCritSec* lock_ = nullptr;
  LPWSTR name_ = nullptr;
  // The graph references us, so we cannot also reference the graph.
  IFilterGraph* graph_ = nullptr;
  IMediaEventSink* sink_ = nullptr;
  LONG pinVersion_ = 1;
};

class TEnumPins : public TComObject, public IEnumPins {
public:
  static constexpr int kMaxPins = 16;

  explicit TEnumPins(TBaseFilter* filter);
  TEnumPins(const TEnumPins& other);
  ~TEnumPins() override;

  QF_COM_IUNKNOWN
  IUnknown* Identity() override { return static_cast<IEnumPins*>(this); }

  STDMETHODIMP Next(ULONG n, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG n) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** out) override;

  bool IsOutOfSync() const;
  void Refresh();

protected:
  void* GetInterface(REFIID iid) override;

private:
  int position_ = 0;
  int pinCount_ = 0;
  int version_ = 0;
  // Held for the enumerator's life, so a caller that keeps it cannot outlive the filter.
  TBaseFilter* filter_;
  TBasePin* returned_[kMaxPins] = {};
  int returnedCount_ = 0;
};

class TEnumMediaTypes : public TComObject, public IEnumMediaTypes {
public:
  explicit TEnumMediaTypes(TBasePin* pin);
  TEnumMediaTypes(const TEnumMediaTypes& other);
  ~TEnumMediaTypes() override;

  QF_COM_IUNKNOWN
  IUnknown* Identity() override { return static_cast<IEnumMediaTypes*>(this); }

  STDMETHODIMP Next(ULONG n, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG n) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** out) override;

  bool IsOutOfSync() const;

protected:
  void* GetInterface(REFIID iid) override;

private:
  int position_ = 0;
  // Held for the enumerator's life, like TEnumPins' filter.
  TBasePin* pin_;
  int version_ = 0;
};

class TBasePin : public TComObject, public IPin {
public:
  // objectName and result are accepted for the familiar signature and not used.
  TBasePin(const char* objectName, TBaseFilter* filter, TCritSec* lock, HRESULT* result,
           LPCWSTR pinName, PIN_DIRECTION direction);
  ~TBasePin() override;

  QF_COM_IUNKNOWN
  IUnknown* Identity() override { return static_cast<IPin*>(this); }

  // IPin
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Quality-control names; the pin does not answer IQualityControl.
  virtual HRESULT Notify(IBaseFilter* sender, Quality q);
  virtual HRESULT SetSink(IQualityControl* sink);

  virtual int GetMediaTypeVersion();
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);
  // S_OK accepts the type; anything else refuses it.
  virtual HRESULT CheckMediaType(const TAM_Media_Type* mt) = 0;
  virtual HRESULT SetMediaType(const TAM_Media_Type* mt);
  virtual HRESULT CheckConnect(IPin* peer);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* peer);
  // Preferred types by position: S_OK with the record filled, VFW_S_NO_MORE_ITEMS past
  // the last.
  virtual HRESULT GetMediaType(int position, TAM_Media_Type* mt);

  bool IsStopped() const;
  bool IsConnected() const { return connected_ != nullptr; }
  IPin* ConnectedPin() const { return connected_; }
  const TAM_Media_Type* MediaType() const { return mt_; }
  TBaseFilter* Filter() const { return filter_; }
  LPCWSTR Name() const { return name_; }
  PIN_DIRECTION Direction() const { return direction_; }

  // Called by the filter when it is destroyed: the pin lets go of its peer (so the two
  // cannot keep each other alive) and forgets the filter, in case the peer still holds it.
  void DetachFilter();

protected:
  void* GetInterface(REFIID iid) override;

  HRESULT AgreeMediaType(IPin* peer, const TAM_Media_Type* mt);
  HRESULT TryMediaTypes(IPin* peer, const TAM_Media_Type* partial, IEnumMediaTypes* e);
  HRESULT AttemptConnection(IPin* peer, const TAM_Media_Type* mt);
  void IncrementTypeVersion() { InterlockedIncrement(&typeVersion_); }

  LPWSTR name_ = nullptr;
  IPin* connected_ = nullptr;
  TAM_Media_Type* mt_ = nullptr;
  PIN_DIRECTION direction_;
  TCritSec* lock_;
  BOOL runTimeError_ = FALSE;
  TBaseFilter* filter_;
  IQualityControl* qualitySink_ = nullptr;
  LONG typeVersion_ = 1;
  REFERENCE_TIME segmentStart_ = 0;
  REFERENCE_TIME segmentStop_ = 2147483647;
  double segmentRate_ = 1.0;
};

class TBaseOutputPin : public TBasePin {
public:
  TBaseOutputPin(const char* objectName, TBaseFilter* filter, TCritSec* lock, HRESULT* result,
                 LPCWSTR pinName);
  ~TBaseOutputPin() override;

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* peer) override;

  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                    REFERENCE_TIME* stop, DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT InitAllocator(IMemAllocator** alloc);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  IMemAllocator* Allocator() const { return allocator_; }

protected:
  IMemAllocator* allocator_ = nullptr;
  IMemInputPin* inputPin_ = nullptr;
};

class TBaseInputPin : public TBasePin, public IMemInputPin {
public:
  TBaseInputPin(const char* objectName, TBaseFilter* filter, TCritSec* lock, HRESULT* result,
                LPCWSTR pinName);
  ~TBaseInputPin() override;

  QF_COM_IUNKNOWN

  STDMETHODIMP Disconnect() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  HRESULT Notify(IBaseFilter* sender, Quality q) override;
  HRESULT Inactive() override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** alloc) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* alloc, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  virtual HRESULT CheckStreaming();

  IMemAllocator* Allocator() const { return allocator_; }
  bool IsFlushing() const { return flushing_ != FALSE; }
  const AM_SAMPLE2_PROPERTIES& SampleProps() const { return sampleProps_; }

protected:
  void* GetInterface(REFIID iid) override;

  IMemAllocator* allocator_ = nullptr;
  BOOL readOnly_ = FALSE;
  volatile BOOL flushing_ = FALSE;
  AM_SAMPLE2_PROPERTIES sampleProps_ = {};
};

}  // namespace qf
