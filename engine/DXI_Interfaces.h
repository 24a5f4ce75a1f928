#pragma once
// The DXi soft-synth interfaces a host and an instrument share, declared from their IIDs and
// method orders, and the host's side of them: a host site presenting a fixed musical world
// (one tick is one millisecond, 960 ticks per quarter note, 4/4) and the instrument's event
// queue. Windows only.

#ifdef _WIN32

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstdint>

#include "base/ComObject.h"

namespace qf {

// One MIDI event: time in milliseconds, then the short message packed status | data1 << 8 |
// data2 << 16.
struct TMfxEvent {
  int32_t Time;
  int32_t Message;
};
static_assert(sizeof(TMfxEvent) == 8);

// {7A37A621-1B1B-11D2-A8E0-0000A0090DAF}
inline constexpr GUID IID_IMfxDataQueue = {
    0x7A37A621, 0x1B1B, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
// {5BBDF239-3046-4DAA-8ADD-3B9373545B74}
inline constexpr GUID IID_IMfxSoftSynth = {
    0x5BBDF239, 0x3046, 0x4DAA, {0x8A, 0xDD, 0x3B, 0x93, 0x73, 0x54, 0x5B, 0x74}};
// {FF76F7C3-F166-11D1-A8E0-0000A0090DAF}
inline constexpr GUID IID_IMfxTempoMap = {
    0xFF76F7C3, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
// {FF76F7C4-F166-11D1-A8E0-0000A0090DAF}
inline constexpr GUID IID_IMfxMeterMap = {
    0xFF76F7C4, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
// {A489E601-0247-11D2-A8E0-0000A0090B97}
inline constexpr GUID IID_IMfxKeyMap = {
    0xA489E601, 0x0247, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
// {1DA99B21-E091-11D2-A8E0-0000A0090B97}
inline constexpr GUID IID_IMfxMarkerMap = {
    0x1DA99B21, 0xE091, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
// {F5C46121-3C4A-11D2-A8E0-0000A0090DAF}
inline constexpr GUID IID_IMfxTimeFormat = {
    0xF5C46121, 0x3C4A, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};

// Declarations only: every method after IUnknown in vtable order, standard COM convention.

struct IMfxDataQueue : public IUnknown {
  STDMETHOD(Add)(const TMfxEvent* event) = 0;
  STDMETHOD(GetCount)(LONG* count) = 0;
  STDMETHOD(GetAt)(LONG index, TMfxEvent* event) = 0;
};

// The instrument. The host calls methods 1, 2, 3, 5 and 7; 4 and 6 keep their vtable places.
struct IMfxSoftSynth : public IUnknown {
  STDMETHOD(Connect)(IUnknown* hostSite) = 0;
  STDMETHOD(Disconnect)() = 0;
  STDMETHOD(OnStart)(LONG timeMs) = 0;
  STDMETHOD(Method4)(LONG a, LONG b) = 0;
  STDMETHOD(OnStop)(LONG timeMs) = 0;
  STDMETHOD(Method6)(LONG a, LONG b) = 0;
  // The host always passes 0 first; pointer-sized so a 64-bit callee sees a clean register.
  STDMETHOD(OnInput)(LONG_PTR reserved, IMfxDataQueue* queue) = 0;
};

struct IMfxTempoMap : public IUnknown {
  STDMETHOD_(LONG, TicksToMsecs)(LONG ticks) = 0;
  STDMETHOD_(LONG, MsecsToTicks)(LONG ms) = 0;
  STDMETHOD_(LONG, GetTicksPerQuarterNote)() = 0;
  STDMETHOD_(LONG, GetTempoIntervalIndex)(LONG time) = 0;
  STDMETHOD_(LONG, GetTempoIntervalCount)() = 0;
  STDMETHOD(GetTempoInterval)(LONG index, LONG* time, LONG* tempo) = 0;
};

struct IMfxMeterMap : public IUnknown {
  STDMETHOD(TicksToMBT)(LONG ticks, LONG* measure, LONG* beat, LONG* tick) = 0;
  STDMETHOD_(LONG, MBTToTicks)(LONG measure, LONG beat, LONG tick) = 0;
  STDMETHOD_(LONG, GetMeterIntervalIndex)(LONG measure) = 0;
  STDMETHOD_(LONG, GetMeterIntervalCount)() = 0;
  STDMETHOD(GetMeterInterval)(LONG index, LONG* measure, LONG* beatsPerMeasure,
                              LONG* beatUnit) = 0;
};

struct IMfxKeyMap : public IUnknown {
  STDMETHOD_(LONG, GetKeyIntervalIndex)(LONG value) = 0;
  STDMETHOD_(LONG, GetKeyIntervalCount)() = 0;
  STDMETHOD(GetKeyInterval)(LONG index, LONG* a, LONG* b) = 0;
};

struct IMfxMarkerMap : public IUnknown {
  STDMETHOD_(LONG, GetMarkerIndex)(LONG value) = 0;
  STDMETHOD_(LONG, GetMarkerCount)() = 0;
  STDMETHOD(GetMarker)(LONG index, void* a, void* b, void* c) = 0;
};

struct IMfxTimeFormat : public IUnknown {
  STDMETHOD(GetTimeFormat)(LONG* value) = 0;
  STDMETHOD(Method2)() = 0;
  STDMETHOD(Method3)() = 0;
};

// Capacity of the event queue.
constexpr int kMfxQueueCapacity = 512;

// The instrument's MIDI input for one block. Created with one reference held by its owner.
class TMfxDataQueue : public TComObject, public IMfxDataQueue {
public:
  TMfxDataQueue() { ComAddRef(); }

  QF_COM_IUNKNOWN
  STDMETHODIMP Add(const TMfxEvent* event) override;
  STDMETHODIMP GetCount(LONG* count) override;
  STDMETHODIMP GetAt(LONG index, TMfxEvent* event) override;

  // Empties the queue; the slot calls it after handing the queue to the instrument.
  HRESULT Clear();
  int32_t Count() const { return count_; }

  IUnknown* Identity() override { return static_cast<IMfxDataQueue*>(this); }

protected:
  void* GetInterface(REFIID iid) override;

private:
  TMfxEvent events_[kMfxQueueCapacity] = {};
  int32_t count_ = 0;
  int32_t reserved1_ = 0;
  int32_t reserved2_ = 0;
};

// What an instrument may ask the host about musical time. Answers are constants.
// Created with one reference held by its owner.
class TMfxHostSite : public TComObject,
                     public IMfxTempoMap,
                     public IMfxMeterMap,
                     public IMfxKeyMap,
                     public IMfxMarkerMap,
                     public IMfxTimeFormat {
public:
  static constexpr LONG kTicksPerQuarter = 960;
  static constexpr LONG kTicksPerMeasure = 3840;
  static constexpr LONG kTempo = 6250;  // beats per minute × 100

  TMfxHostSite() { ComAddRef(); }

  // IUnknown, reached through any of the five interfaces.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return ComQueryInterface(iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return ComAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return ComRelease(); }

  // Tempo map.
  STDMETHODIMP_(LONG) TicksToMsecs(LONG ticks) override;
  STDMETHODIMP_(LONG) MsecsToTicks(LONG ms) override;
  STDMETHODIMP_(LONG) GetTicksPerQuarterNote() override;
  STDMETHODIMP_(LONG) GetTempoIntervalIndex(LONG time) override;
  STDMETHODIMP_(LONG) GetTempoIntervalCount() override;
  STDMETHODIMP GetTempoInterval(LONG index, LONG* time, LONG* tempo) override;
  // Meter map.
  STDMETHODIMP TicksToMBT(LONG ticks, LONG* measure, LONG* beat, LONG* tick) override;
  STDMETHODIMP_(LONG) MBTToTicks(LONG measure, LONG beat, LONG tick) override;
  STDMETHODIMP_(LONG) GetMeterIntervalIndex(LONG measure) override;
  STDMETHODIMP_(LONG) GetMeterIntervalCount() override;
  STDMETHODIMP GetMeterInterval(LONG index, LONG* measure, LONG* beatsPerMeasure,
                                LONG* beatUnit) override;
  // Key map.
  STDMETHODIMP_(LONG) GetKeyIntervalIndex(LONG value) override;
  STDMETHODIMP_(LONG) GetKeyIntervalCount() override;
  STDMETHODIMP GetKeyInterval(LONG index, LONG* a, LONG* b) override;
  // Marker map.
  STDMETHODIMP_(LONG) GetMarkerIndex(LONG value) override;
  STDMETHODIMP_(LONG) GetMarkerCount() override;
  STDMETHODIMP GetMarker(LONG index, void* a, void* b, void* c) override;
  // Time format.
  STDMETHODIMP GetTimeFormat(LONG* value) override;
  STDMETHODIMP Method2() override;
  STDMETHODIMP Method3() override;

  IUnknown* Identity() override { return static_cast<IMfxTempoMap*>(this); }

protected:
  void* GetInterface(REFIID iid) override;

private:
  int32_t reserved1_ = 0;
  int32_t reserved2_ = 0;
};

// True when `size` bytes at p exist and may be written (the instrument may pass anything).
bool IsWritableMemory(const void* p, size_t size);

}  // namespace qf

#endif  // _WIN32
