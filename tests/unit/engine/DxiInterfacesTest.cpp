/*
 * Exercises two COM objects through their interfaces: a host site that answers tempo, meter, key,
 * marker and time-format queries, and a bounded event queue. The site's fixture fetches five
 * interface pointers from a single object, the tests call through them, and teardown releases them
 * before the creator's own reference, so a leaked reference shows up as a nonzero final count.
 * Outputs are preset to a marker value to show whether a call wrote to them, and null or read-only
 * pointers drive the error answers. The queue tests build and release their own object.
 */
#include "engine/DXI_Interfaces.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// Outputs are preset to this value, so a result such as 0 must have been written by the call and
// an output that should stay untouched can be recognised.
constexpr LONG kSentinel = static_cast<LONG>(0xdeadbeef);

// A read-only page, for the "not writable" answers.
LONG* ReadOnlyLong() {
  // The static initialiser runs once, so callers share one page that stays mapped until the
  // process ends. VirtualProtect fails without somewhere to store the old protection, which is why
  // old exists although it goes unread.
  static LONG* page = [] {
    void* p = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    DWORD old;
    VirtualProtect(p, 4096, PAGE_READONLY, &old);
    return static_cast<LONG*>(p);
  }();
  return page;
}

class HostSite : public ::testing::Test {
protected:
  void SetUp() override {
    site_ = new TMfxHostSite;
    // A fatal failure here skips the test body but not TearDown, so pointers not yet fetched stay
    // null and TearDown has to test them.
    ASSERT_EQ(site_->QueryInterface(IID_IMfxTempoMap, reinterpret_cast<void**>(&tempo_)), S_OK);
    ASSERT_EQ(site_->QueryInterface(IID_IMfxMeterMap, reinterpret_cast<void**>(&meter_)), S_OK);
    ASSERT_EQ(site_->QueryInterface(IID_IMfxKeyMap, reinterpret_cast<void**>(&key_)), S_OK);
    ASSERT_EQ(site_->QueryInterface(IID_IMfxMarkerMap, reinterpret_cast<void**>(&marker_)), S_OK);
    ASSERT_EQ(site_->QueryInterface(IID_IMfxTimeFormat, reinterpret_cast<void**>(&format_)), S_OK);
  }
  void TearDown() override {
    // The five pointers have unrelated static types, so they are cast to IUnknown to share one
    // list.
    for (IUnknown* i : {static_cast<IUnknown*>(tempo_), static_cast<IUnknown*>(meter_),
                        static_cast<IUnknown*>(key_), static_cast<IUnknown*>(marker_),
                        static_cast<IUnknown*>(format_)})
      if (i) i->Release();
    EXPECT_EQ(site_->Release(), 0u);  // the owner's reference was the last
  }
  TMfxHostSite* site_ = nullptr;
  IMfxTempoMap* tempo_ = nullptr;
  IMfxMeterMap* meter_ = nullptr;
  IMfxKeyMap* key_ = nullptr;
  IMfxMarkerMap* marker_ = nullptr;
  IMfxTimeFormat* format_ = nullptr;
};

TEST_F(HostSite, AnswersEveryInterfaceWithOneIdentity) {
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  // COM requires a query for IUnknown to give the same pointer whichever interface it starts from;
  // comparing the two results tests that rule.
  ASSERT_EQ(meter_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(format_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  // Starts non-null so that the null check below proves the failed query cleared its output.
  void* none = &a;
  EXPECT_EQ(site_->QueryInterface(IID_IMfxSoftSynth, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST_F(HostSite, TempoMapIsOneMillisecondPerTickAt62AndAHalfBpm) {
  // At 62.5 beats per minute a quarter note lasts 60000 / 62.5 = 960 ms, and it has 960 ticks, so
  // both conversions return their input, negative values included.
  EXPECT_EQ(tempo_->TicksToMsecs(12345), 12345);
  EXPECT_EQ(tempo_->MsecsToTicks(-7), -7);
  EXPECT_EQ(tempo_->GetTicksPerQuarterNote(), 960);
  EXPECT_EQ(tempo_->GetTempoIntervalIndex(99999), 0);
  EXPECT_EQ(tempo_->GetTempoIntervalCount(), 1);
  LONG time = kSentinel, bpm = kSentinel;
  // Index 5 lies past the single interval yet succeeds and yields the first one. The tempo comes
  // back in hundredths, so 6250 is 62.5.
  EXPECT_EQ(tempo_->GetTempoInterval(5, &time, &bpm), S_OK);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(bpm, 6250);
  EXPECT_EQ(tempo_->GetTempoInterval(0, nullptr, &bpm), E_POINTER);
  EXPECT_EQ(tempo_->GetTempoInterval(0, &time, ReadOnlyLong()), E_POINTER);
}

TEST_F(HostSite, MeterMapCountsMeasuresFrom0AndBeatsFrom1) {
  // A measure is 4 beats of 960 ticks, 3840 in all. The first case is 7680 + 2880 + 17 = 10577
  // ticks: two whole measures, three whole beats, so beat 4, and 17 ticks left.
  struct Case {
    LONG ticks, measure, beat, tick;
  } cases[] = {{3840 * 2 + 960 * 3 + 17, 2, 4, 17}, {0, 0, 1, 0}, {959, 0, 1, 959}, {3840, 1, 1, 0}};
  for (const auto& c : cases) {
    LONG m = kSentinel, b = kSentinel, t = kSentinel;
    EXPECT_EQ(meter_->TicksToMBT(c.ticks, &m, &b, &t), S_OK);
    EXPECT_EQ(m, c.measure) << c.ticks;
    EXPECT_EQ(b, c.beat) << c.ticks;
    EXPECT_EQ(t, c.tick) << c.ticks;
    EXPECT_EQ(meter_->MBTToTicks(c.measure, c.beat, c.tick), c.ticks);
  }
  LONG m = kSentinel, b = kSentinel;
  EXPECT_EQ(meter_->TicksToMBT(5, &m, &b, nullptr), E_POINTER);
  // The measure pointer is good and comes first, but it must stay unwritten: the pointers are
  // checked before any result is stored.
  EXPECT_EQ(meter_->TicksToMBT(5, &m, ReadOnlyLong(), &b), E_POINTER);
  EXPECT_EQ(m, kSentinel);
  EXPECT_EQ(meter_->GetMeterIntervalIndex(40), 0);
  EXPECT_EQ(meter_->GetMeterIntervalCount(), 1);

  LONG measure = kSentinel, beats = kSentinel, unit = kSentinel;
  EXPECT_EQ(meter_->GetMeterInterval(3, &measure, &beats, &unit), S_OK);
  EXPECT_EQ(measure, 0);
  EXPECT_EQ(beats, 4);
  EXPECT_EQ(unit, 2);
  EXPECT_EQ(meter_->GetMeterInterval(-1, &measure, &beats, &unit), E_INVALIDARG);
  // With a bad index and null pointers together, the index decides the answer, the reverse of the
  // queue's GetAt.
  EXPECT_EQ(meter_->GetMeterInterval(-1, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(meter_->GetMeterInterval(0, &measure, nullptr, &unit), E_POINTER);
}

TEST_F(HostSite, EmptyMapsAndTimeFormat) {
  EXPECT_EQ(key_->GetKeyIntervalIndex(500), 0);
  EXPECT_EQ(key_->GetKeyIntervalCount(), 1);
  LONG a = kSentinel, b = kSentinel;
  EXPECT_EQ(key_->GetKeyInterval(-1, &a, &b), E_INVALIDARG);
  EXPECT_EQ(key_->GetKeyInterval(0, &a, ReadOnlyLong()), E_POINTER);
  EXPECT_EQ(key_->GetKeyInterval(2, &a, &b), S_OK);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);

  EXPECT_EQ(marker_->GetMarkerIndex(500), -1);
  EXPECT_EQ(marker_->GetMarkerCount(), 0);
  // With no markers even index 0 is out of range, unlike the other maps, which have one interval.
  EXPECT_EQ(marker_->GetMarker(0, &a, &a, &a), E_INVALIDARG);

  LONG v = kSentinel;
  EXPECT_EQ(format_->GetTimeFormat(nullptr), E_POINTER);
  EXPECT_EQ(format_->GetTimeFormat(ReadOnlyLong()), E_POINTER);
  EXPECT_EQ(format_->GetTimeFormat(&v), S_OK);
  EXPECT_EQ(v, 100);
  EXPECT_EQ(format_->Method2(), E_NOTIMPL);
  EXPECT_EQ(format_->Method3(), E_NOTIMPL);
}

TEST(DataQueue, HoldsAtMost512EventsUntilCleared) {
  auto* queue = new TMfxDataQueue;
  IMfxDataQueue* q = queue;
  for (int i = 0; i < 512; ++i) {
    // Time and message differ for each entry, so reading index 511 back shows that the last event
    // was stored in its own place.
    const TMfxEvent e{i, 0x7F3C90 + i};
    ASSERT_EQ(q->Add(&e), S_OK);
  }
  const TMfxEvent extra{0, 0x90};
  EXPECT_EQ(q->Add(&extra), E_FAIL);
  LONG count = 0;
  EXPECT_EQ(q->GetCount(&count), S_OK);
  EXPECT_EQ(count, 512);
  TMfxEvent got{kSentinel, kSentinel};
  EXPECT_EQ(q->GetAt(511, &got), S_OK);
  EXPECT_EQ(got.Time, 511);
  EXPECT_EQ(got.Message, 0x7F3C90 + 511);

  // Clear is called on the concrete object, the other calls mostly through the interface. After it
  // a full queue accepts events again.
  EXPECT_EQ(queue->Clear(), S_OK);
  EXPECT_EQ(q->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(q->Add(&extra), S_OK);
  EXPECT_EQ(q->Release(), 0u);
}

TEST(DataQueue, GetAtChecksThePointerBeforeTheIndex) {
  auto* queue = new TMfxDataQueue;
  const TMfxEvent e{1, 2};
  queue->Add(&e);
  TMfxEvent got{};
  EXPECT_EQ(queue->GetAt(1, &got), E_INVALIDARG);  // index = count
  EXPECT_EQ(queue->GetAt(-1, &got), E_INVALIDARG);
  EXPECT_EQ(queue->GetAt(0, nullptr), E_POINTER);
  // Both arguments are wrong here, and the pointer error wins.
  EXPECT_EQ(queue->GetAt(5, nullptr), E_POINTER);
  EXPECT_EQ(queue->GetCount(nullptr), E_POINTER);
  EXPECT_EQ(queue->Release(), 0u);
}

}  // namespace
}  // namespace qf
