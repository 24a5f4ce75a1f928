/*
 * Provides a filter and two pins that tests set up through public fields and then connect to the
 * filters under test. The filter owns the pins made by Add and hands them its own lock. Both pin
 * types answer media type questions from a TFakeTypes, whose fields are set before connecting.
 * Their overrides count calls or replace a result, and otherwise pass on to the base classes.
 */
#pragma once
// Small filters built on our own base classes, to drive the framework from the other side
// of a connection and to count what it was asked.

#include <vector>

#include "dshow/DS_AMFilter.h"
#include "engine/DS_SimpleSource.h"

namespace qf::test {

class TFakeFilter : public TBaseFilter {
public:
  TFakeFilter() { InitFilter(nullptr, GUID_NULL); }
  // Someone else may still hold a pin, so each one is detached before its reference is released.
  // Otherwise a surviving pin would point to a destroyed filter.
  ~TFakeFilter() override {
    for (TBasePin* p : pins) {
      p->DetachFilter();
      p->Release();
    }
  }
  int GetPinCount() override { return static_cast<int>(pins.size()); }
  TBasePin* GetPin(int i) override {
    return i >= 0 && i < GetPinCount() ? pins[static_cast<size_t>(i)] : nullptr;
  }
  void BumpPinVersion() { IncrementPinVersion(); }
  TCritSec* Lock() const { return lock_; }

  // Adds a pin made with (this, lock); the filter keeps the pin's own reference.
  template <class P>
  P* Add() {
    // The returned pointer is borrowed: a caller that keeps the pin beyond the filter's life needs
    // its own reference.
    auto* p = new P(this, lock_);
    pins.push_back(p);
    return p;
  }

  std::vector<TBasePin*> pins;
};

// Types this fake offers, and which it accepts (all simple audio unless told otherwise).
struct TFakeTypes {
  std::vector<WAVEFORMATEX> offered;
  bool acceptNothing = false;
  HRESULT completeResult = S_OK;

  HRESULT Check(const TAM_Media_Type* mt) const {
    // A refusal is S_FALSE, which is a success code, so callers must compare with S_OK and not use
    // SUCCEEDED.
    return !acceptNothing && SimpleCheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
  }
  HRESULT Get(int pos, TAM_Media_Type* mt) const {
    if (pos < 0 || pos >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    return CreateAudioMediaType(&offered[static_cast<size_t>(pos)], mt, TRUE);
  }
};

class TFakeInPin : public TBaseInputPin {
public:
  TFakeInPin(TBaseFilter* f, TCritSec* lock) : TBaseInputPin(nullptr, f, lock, nullptr, L"In") {
    // Takes the reference that TFakeFilter releases in its destructor.
    AddRef();
  }
  HRESULT CheckMediaType(const TAM_Media_Type* mt) override { return types.Check(mt); }
  HRESULT GetMediaType(int pos, TAM_Media_Type* mt) override { return types.Get(pos, mt); }
  STDMETHODIMP ReceiveConnection(IPin* pin, const AM_MEDIA_TYPE* mt) override {
    // Counted before the base class decides, so refused connections are included.
    ++receiveConnections;
    return TBaseInputPin::ReceiveConnection(pin, mt);
  }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    ++enumerations;
    return TBaseInputPin::EnumMediaTypes(out);
  }
  STDMETHODIMP Disconnect() override {
    ++disconnects;
    return TBaseInputPin::Disconnect();
  }
  void BumpTypeVersion() { IncrementTypeVersion(); }

  TFakeTypes types;
  int receiveConnections = 0, enumerations = 0, disconnects = 0;
};

class TFakeOutPin : public TBaseOutputPin {
public:
  TFakeOutPin(TBaseFilter* f, TCritSec* lock) : TBaseOutputPin(nullptr, f, lock, nullptr, L"Out") {
    AddRef();
  }
  HRESULT CheckMediaType(const TAM_Media_Type* mt) override { return types.Check(mt); }
  HRESULT GetMediaType(int pos, TAM_Media_Type* mt) override { return types.Get(pos, mt); }
  HRESULT CompleteConnect(IPin* peer) override {
    // A failing completeResult ends the connection attempt before the base class is reached.
    // Without withAllocator the base step is left out and success is reported.
    if (FAILED(types.completeResult)) return types.completeResult;
    return withAllocator ? TBaseOutputPin::CompleteConnect(peer) : S_OK;
  }
  HRESULT BreakConnect() override {
    ++breaks;
    return TBaseOutputPin::BreakConnect();
  }
  HRESULT Active() override { return activeSucceeds ? S_OK : TBaseOutputPin::Active(); }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    // Asks for one buffer of 4096 bytes with alignment 1 and no prefix, ignoring what the peer
    // suggested.
    ALLOCATOR_PROPERTIES want = {1, 4096, 1, 0}, got = {};
    return a->SetProperties(&want, &got);
  }

  TFakeTypes types;
  bool withAllocator = false;
  bool activeSucceeds = false;
  int breaks = 0;
};

}  // namespace qf::test
