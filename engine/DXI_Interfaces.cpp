/*
 * Gives an instrument the host side of its MFX interfaces: a bounded event queue, and a site
 * describing a fixed timeline. The queue is filled with Add, read by index and emptied with Clear,
 * which makes its whole capacity available again. The site answers from constants: one tempo, one
 * meter and one key interval, no markers. Its methods that write results probe the instrument's
 * pointers with IsWritableMemory first and store nothing unless all of them pass.
 */
#include "engine/DXI_Interfaces.h"

namespace qf {

// Asks the system about the pages instead of touching them, so a bad pointer gives false and not
// an access fault. A size of 0 passes for any pointer but null.
bool IsWritableMemory(const void* p, size_t size) {
  if (p == nullptr) return false;
  constexpr DWORD kWritable =
      PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t end = at + size;
  // A range that wraps past the top of the address space would skip the loop and pass.
  if (end < at) return false;
  // The range may cross into a second region; check each one it touches.
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0) return false;
    // Guard is a flag added to a page's normal protection, so a guarded page can look writable and
    // needs its own test.
    if (info.State != MEM_COMMIT || (info.Protect & kWritable) == 0 ||
        (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
      return false;
    // Goes to the end of the region, not by pages. Four bytes at 0x1FFE in a region ending at
    // 0x2000 need a second query, for the bytes at 0x2000 and 0x2001.
    at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

// ---- TMfxDataQueue ----

void* TMfxDataQueue::GetInterface(REFIID iid) {
  if (iid == IID_IMfxDataQueue) return Iface<IMfxDataQueue>(this);
  return TComObject::GetInterface(iid);
}

STDMETHODIMP TMfxDataQueue::Add(const TMfxEvent* event) {
  // Tested before the pointer, so a full queue answers E_FAIL even for a null event.
  if (count_ >= kMfxQueueCapacity) return E_FAIL;
  if (event == nullptr) return E_POINTER;
  events_[count_++] = *event;
  return S_OK;
}

STDMETHODIMP TMfxDataQueue::GetCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = count_;
  return S_OK;
}

STDMETHODIMP TMfxDataQueue::GetAt(LONG index, TMfxEvent* event) {
  if (event == nullptr) return E_POINTER;
  if (index < 0 || index >= count_) return E_INVALIDARG;
  *event = events_[index];
  return S_OK;
}

HRESULT TMfxDataQueue::Clear() {
  // The old events stay in the array but GetAt refuses their indexes, and Add overwrites them.
  count_ = 0;
  return S_OK;
}

// ---- TMfxHostSite ----

void* TMfxHostSite::GetInterface(REFIID iid) {
  if (iid == IID_IMfxTempoMap) return Iface<IMfxTempoMap>(this);
  if (iid == IID_IMfxMeterMap) return Iface<IMfxMeterMap>(this);
  if (iid == IID_IMfxKeyMap) return Iface<IMfxKeyMap>(this);
  if (iid == IID_IMfxMarkerMap) return Iface<IMfxMarkerMap>(this);
  if (iid == IID_IMfxTimeFormat) return Iface<IMfxTimeFormat>(this);
  return TComObject::GetInterface(iid);
}

// One tick is one millisecond.
STDMETHODIMP_(LONG) TMfxHostSite::TicksToMsecs(LONG ticks) { return ticks; }
STDMETHODIMP_(LONG) TMfxHostSite::MsecsToTicks(LONG ms) { return ms; }
STDMETHODIMP_(LONG) TMfxHostSite::GetTicksPerQuarterNote() { return kTicksPerQuarter; }
// With a single interval, each tick falls into index 0.
STDMETHODIMP_(LONG) TMfxHostSite::GetTempoIntervalIndex(LONG) { return 0; }
STDMETHODIMP_(LONG) TMfxHostSite::GetTempoIntervalCount() { return 1; }

STDMETHODIMP TMfxHostSite::GetTempoInterval(LONG, LONG* time, LONG* tempo) {
  // Both pointers are checked before either is written, so a failure leaves no half result.
  if (!IsWritableMemory(time, 4) || !IsWritableMemory(tempo, 4)) return E_POINTER;
  *time = 0;
  *tempo = kTempo;
  return S_OK;
}

// Measures and ticks count from 0 but beats from 1: tick 0 is measure 0, beat 1, tick 0.
// MBTToTicks takes the 1 off again. Remainders carry the sign of ticks, so negative times give
// negative parts.
STDMETHODIMP TMfxHostSite::TicksToMBT(LONG ticks, LONG* measure, LONG* beat, LONG* tick) {
  if (!IsWritableMemory(measure, 4) || !IsWritableMemory(beat, 4) || !IsWritableMemory(tick, 4))
    return E_POINTER;
  *measure = ticks / kTicksPerMeasure;
  *beat = (ticks % kTicksPerMeasure) / kTicksPerQuarter + 1;
  *tick = ticks % kTicksPerQuarter;
  return S_OK;
}

STDMETHODIMP_(LONG) TMfxHostSite::MBTToTicks(LONG measure, LONG beat, LONG tick) {
  // In 64 bits, so an instrument's wild arguments wrap instead of overflowing.
  const int64_t ticks = int64_t(measure) * kTicksPerMeasure + (int64_t(beat) - 1) * kTicksPerQuarter +
                        int64_t(tick);
  // Keeps the low 32 bits: a sum of 4294967301, which is 2^32 + 5, comes back as 5.
  return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(ticks)));
}

STDMETHODIMP_(LONG) TMfxHostSite::GetMeterIntervalIndex(LONG) { return 0; }
STDMETHODIMP_(LONG) TMfxHostSite::GetMeterIntervalCount() { return 1; }

STDMETHODIMP TMfxHostSite::GetMeterInterval(LONG index, LONG* measure, LONG* beatsPerMeasure,
                                            LONG* beatUnit) {
  // Only negative indexes are refused; any other gets the values of the one interval.
  if (index < 0) return E_INVALIDARG;
  if (!IsWritableMemory(measure, 4) || !IsWritableMemory(beatsPerMeasure, 4) ||
      !IsWritableMemory(beatUnit, 4))
    return E_POINTER;
  *measure = 0;
  *beatsPerMeasure = 4;
  *beatUnit = 2;  // a power of two: the quarter note
  return S_OK;
}

STDMETHODIMP_(LONG) TMfxHostSite::GetKeyIntervalIndex(LONG) { return 0; }
STDMETHODIMP_(LONG) TMfxHostSite::GetKeyIntervalCount() { return 1; }

STDMETHODIMP TMfxHostSite::GetKeyInterval(LONG index, LONG* a, LONG* b) {
  if (index < 0) return E_INVALIDARG;
  if (!IsWritableMemory(a, 4) || !IsWritableMemory(b, 4)) return E_POINTER;
  *a = 0;
  *b = 0;
  return S_OK;
}

// No marker exists, so the index is -1, the count 0, and GetMarker refuses whatever index it is
// given.
STDMETHODIMP_(LONG) TMfxHostSite::GetMarkerIndex(LONG) { return -1; }
STDMETHODIMP_(LONG) TMfxHostSite::GetMarkerCount() { return 0; }
STDMETHODIMP TMfxHostSite::GetMarker(LONG, void*, void*, void*) { return E_INVALIDARG; }

STDMETHODIMP TMfxHostSite::GetTimeFormat(LONG* value) {
  if (!IsWritableMemory(value, 4)) return E_POINTER;
  *value = 100;
  return S_OK;
}

STDMETHODIMP TMfxHostSite::Method2() { return E_NOTIMPL; }
STDMETHODIMP TMfxHostSite::Method3() { return E_NOTIMPL; }

}  // namespace qf
