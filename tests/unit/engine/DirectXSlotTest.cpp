// DirectX slots against real filters in real graphs: our test plug-ins and Wine's own.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <memory>

#include "base/ComObject.h"
#include "engine/TransformGraph.h"
#include "tests/unit/engine/EngineTestUtil.h"

namespace qf::test {
namespace {

using testplugins::CLSID_QfTestGain;
using testplugins::CLSID_QfTestNoPages;
using testplugins::CLSID_QfTestNoStart;
using testplugins::CLSID_QfTestSilent;
using testplugins::CLSID_QfTestStereoOnly;
using testplugins::CLSID_QfTestSynth;
using testplugins::CLSID_QfTestSynthRefusing;
using testplugins::CLSID_QfTestTwice;

// Wine's "SampleGrabber".
constexpr CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Builds an unstarted slot at 44100 Hz float. A plug-in that is refused does not throw here; the
// slot comes back empty, so callers check HasPlugin() before they use Plugin().
std::unique_ptr<TTransGraph> OpenSlot(REFCLSID clsid, int channels, bool instrument = false) {
  return std::make_unique<TTransGraph>(ClsidString(clsid), "Test", FloatFormat(channels, 44100),
                                       instrument, -1, nullptr);
}

// Copies the synth's counters as they stand now, so call it again after each step of interest. The
// slot must hold a plug-in, since Plugin() is dereferenced. A failed query is recorded with
// EXPECT, because ASSERT cannot return from a non-void function, and the zeroed probe is returned.
testplugins::TSynthProbe Probe(TTransGraph& slot) {
  testplugins::TSynthProbe probe = {};
  testplugins::IQfTestSynthProbe* p = nullptr;
  EXPECT_EQ(S_OK, slot.Plugin()->QueryInterface(testplugins::IID_IQfTestSynthProbe,
                                                reinterpret_cast<void**>(&p)));
  if (p) {
    p->GetProbe(&probe);
    p->Release();
  }
  return probe;
}

// A failed ASSERT returns only from this helper, not from the calling test, which then goes on
// with the gain unchanged. The queried reference is released here, otherwise the filter would
// outlive its slot.
void SetGain(TTransGraph& slot, double gain) {
  testplugins::IQfTestGain* g = nullptr;
  ASSERT_EQ(S_OK, slot.Plugin()->QueryInterface(testplugins::IID_IQfTestGain,
                                                reinterpret_cast<void**>(&g)));
  g->SetGain(gain);
  g->Release();
}

class DirectXSlot : public ::testing::Test {
protected:
  // TearDown compares against this count after the test body has ended, so slots must stay local
  // to the body. One kept in a fixture member would still be alive then and count as a leak.
  void SetUp() override { liveBefore_ = TComObject::LiveObjects(); }
  void TearDown() override {
    // Every filter, pin, host site and queue of ours is gone with its slot.
    EXPECT_EQ(TComObject::LiveObjects(), liveBefore_);
  }
  long liveBefore_ = 0;
};

TEST_F(DirectXSlot, GainFilterProcessesInPlaceWithinTheCall) {
  auto slot = OpenSlot(CLSID_QfTestGain, 2);
  ASSERT_TRUE(slot->HasPlugin());
  EXPECT_EQ(slot->ClassIdString(), ClsidString(CLSID_QfTestGain));
  SetGain(*slot, 0.5);
  slot->Start(0);
  ASSERT_TRUE(slot->Running());
  auto block = Ramp(2 * 4096, 0.8f);
  const auto input = block;
  // 8192 floats of 4 bytes make 32768 bytes, which is 4096 stereo frames.
  int32_t bytes = static_cast<int32_t>(block.size() * 4);
  EXPECT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
  EXPECT_EQ(bytes, 32768);
  // Halving these floats is exact, so the comparison needs no tolerance. ASSERT stops at the first
  // wrong sample instead of reporting thousands.
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], input[i] * 0.5f) << i;
  slot->Stop();
  EXPECT_FALSE(slot->Running());
}

// A graph whose filter refuses to pause is taken apart as cleanly as one that ran: the heap
// stays whole through many allocations after it, and a slot opened next processes.
TEST_F(DirectXSlot, AFilterThatDoesNotStartIsTornDownCleanly) {
  for (int round = 0; round < 2; ++round) {
    auto slot = OpenSlot(CLSID_QfTestNoStart, 2);
    ASSERT_TRUE(slot->HasPlugin());
    slot->Start(0);
    EXPECT_FALSE(slot->Running());
    // Seeded with the opposite of what is expected, so a GetState that wrote nothing would fail
    // the check below.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(S_OK, slot->Plugin()->GetState(0, &state));
    EXPECT_EQ(state, State_Stopped) << "the refused start left the filter paused";
    auto block = Ramp(2 * 512, 0.5f);
    int32_t bytes = static_cast<int32_t>(block.size() * 4);
    EXPECT_THROW(slot->ProcessChunk(block.data(), block.data(), bytes), ESlotNotStarted);
    slot->Start(0);  // a second try fails the same way
    EXPECT_FALSE(slot->Running());
    // Stop must also be harmless on a slot whose start was refused.
    slot->Stop();
    // The slot is destroyed before the heap check, so that its teardown is part of what is
    // checked.
    slot.reset();
    ASSERT_EQ(_heapchk(), _HEAPOK) << "round " << round;
  }
  // Sizes run from 16 to 215 bytes and every block stays allocated until the clear, so the heap
  // has to hand out and later take back many small blocks after the two teardowns.
  std::vector<std::unique_ptr<std::vector<char>>> churn;
  for (int i = 0; i < 20000; ++i)
    churn.push_back(std::make_unique<std::vector<char>>(16 + i % 200));
  churn.clear();
  EXPECT_EQ(_heapchk(), _HEAPOK);

  auto next = OpenSlot(CLSID_QfTestGain, 2);
  ASSERT_TRUE(next->HasPlugin());
  SetGain(*next, 0.5);
  next->Start(0);
  ASSERT_TRUE(next->Running());
  auto block = Ramp(2 * 512, 0.8f);
  const auto input = block;
  int32_t bytes = static_cast<int32_t>(block.size() * 4);
  EXPECT_EQ(S_OK, next->ProcessChunk(block.data(), block.data(), bytes));
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], input[i] * 0.5f) << i;
}

TEST_F(DirectXSlot, MonoSlotConnectsToTheStereoOnlyFilterAfterTheChannelToggle) {
  // The filter swaps left and right; mono duplicated to stereo and averaged back is unchanged.
  auto slot = OpenSlot(CLSID_QfTestStereoOnly, 1);
  ASSERT_TRUE(slot->HasPlugin());
  slot->Start(0);
  // 4096 mono samples, hence the 16384 bytes given below.
  auto block = Ramp(4096, 0.5f);
  const auto input = block;
  int32_t bytes = 16384;
  EXPECT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
  EXPECT_EQ(block, input);

  // In a stereo slot the swap shows.
  auto stereo = OpenSlot(CLSID_QfTestStereoOnly, 2);
  ASSERT_TRUE(stereo->HasPlugin());
  stereo->Start(0);
  std::vector<float> pair = {0.25f, -0.75f, 0.5f, 0.125f};
  // Two stereo frames of 8 bytes; each frame has its two samples exchanged.
  bytes = 16;
  EXPECT_EQ(S_OK, stereo->ProcessChunk(pair.data(), pair.data(), bytes));
  EXPECT_EQ(pair, (std::vector<float>{-0.75f, 0.25f, 0.125f, 0.5f}));
}

TEST_F(DirectXSlot, RefusedPluginsLeaveTheSlotEmpty) {
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"no property pages", ClsidString(CLSID_QfTestNoPages)},
      {"Wine's SampleGrabber answers no ISpecifyPropertyPages", ClsidString(kSampleGrabber)},
      {"malformed class ID", "{not-a-class-id}"},
      {"lower-case vst is a plug-in name", "vst"},
      {"class not registered", "{00000000-1111-2222-3333-444444444444}"},
  };
  for (const auto& c : cases) {
    // The constructor swallows the refusal for each of these names; only HasPlugin() and Ready()
    // tell of it.
    TTransGraph slot(c.name, "Test", FloatFormat(2, 44100), false, -1, nullptr);
    EXPECT_FALSE(slot.HasPlugin()) << c.what;
    EXPECT_FALSE(slot.Ready()) << c.what;
    // Nothing runs and nothing is touched.
    slot.Start(0);
    float sample[2] = {0.5f, 0.25f};
    int32_t bytes = 8;
    // An empty slot passes the block through with S_OK, started or not. That differs from a slot
    // that holds a plug-in but is not running, which throws ESlotNotStarted.
    EXPECT_EQ(S_OK, slot.ProcessChunk(sample, sample, bytes)) << c.what;
    EXPECT_EQ(sample[0], 0.5f);
  }
}

TEST_F(DirectXSlot, FilterThatDeliversNothingGivesEFailWithTheBlockUnchanged) {
  auto slot = OpenSlot(CLSID_QfTestSilent, 2);
  ASSERT_TRUE(slot->HasPlugin());
  slot->Start(0);
  auto block = Ramp(2 * 1024, 1.0f);
  const auto input = block;
  int32_t bytes = 8192;
  // Input and output are the same buffer, so the equality below also shows that a failed call
  // writes nothing into it.
  EXPECT_EQ(E_FAIL, slot->ProcessChunk(block.data(), block.data(), bytes));
  EXPECT_EQ(bytes, 8192);
  EXPECT_EQ(block, input);
}

TEST_F(DirectXSlot, PluginDeliveringMoreThanItGotIsCutAtTheRoomLeft) {
  auto slot = OpenSlot(CLSID_QfTestTwice, 2);
  ASSERT_TRUE(slot->HasPlugin());
  slot->Start(0);
  // Every sample comes back twice; what fits the room is kept, and never more than a block.
  struct Case {
    // All in bytes. The amount written is the smallest of twice the chunk, the room and 32768: a
    // 4096 chunk offers 8192, so room 6144 keeps 6144 and room 20000 keeps 8192, while a 32768
    // chunk with room 40000 stops at 32768.
    int32_t chunk, room, written;
  } cases[] = {
      {4096, 4096, 4096}, {4096, 6144, 6144}, {4096, 20000, 8192}, {32768, 40000, 32768}};
  const float kUntouched = 7.0f;  // never in a ramp
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    const auto input = Ramp(c.chunk / 4, 0.9f);
    // The buffer runs 8192 bytes past the stated room, so a write beyond it lands on marker values
    // and is seen.
    std::vector<float> buffer((c.room + 8192) / 4, kUntouched);
    std::copy(input.begin(), input.end(), buffer.begin());
    int32_t bytes = c.chunk;
    EXPECT_EQ(S_OK, slot->ProcessChunk(buffer.data(), buffer.data(), bytes, c.room));
    // The count stays at the chunk size even when more was written.
    EXPECT_EQ(bytes, c.chunk);
    for (size_t i = 0; i < buffer.size(); ++i) {
      // The second delivery repeats the first, hence the modulo. With a 4096 chunk the input is
      // 1024 floats, so buffer[1024] must equal input[0]; for room 6144 the markers begin at index
      // 1536.
      const float expected = i < size_t(c.written / 4) ? input[i % input.size()] : kUntouched;
      ASSERT_EQ(buffer[i], expected) << i;
    }
  }
  // Without a room given, the output buffer holds just the chunk.
  std::vector<float> pair = {0.5f, -0.25f, kUntouched, kUntouched};
  // One stereo frame. The filter offers 16 bytes, and the second frame is dropped.
  int32_t bytes = 8;
  EXPECT_EQ(S_OK, slot->ProcessChunk(pair.data(), pair.data(), bytes));
  EXPECT_EQ(pair, (std::vector<float>{0.5f, -0.25f, kUntouched, kUntouched}));
}

// A slot that did not start never passes a block on as if the plug-in had processed it.
TEST_F(DirectXSlot, BypassedSlotPassesAudioThroughAndOneNotStartedRaises) {
  auto slot = OpenSlot(CLSID_QfTestGain, 1);
  ASSERT_TRUE(slot->HasPlugin());
  // A gain of zero makes a processed block silent, so it cannot be mistaken for one passed
  // through.
  SetGain(*slot, 0.0);
  auto block = Ramp(512, 1.0f);
  const auto input = block;
  int32_t bytes = 2048;
  EXPECT_THROW(slot->ProcessChunk(block.data(), block.data(), bytes), ESlotNotStarted);
  EXPECT_EQ(block, input);
  slot->Start(0);
  // Bypass is honoured from one block to the next while the slot runs, with no restart in between.
  slot->Bypass = true;
  EXPECT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
  EXPECT_EQ(block, input);
  slot->Bypass = false;
  EXPECT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
  EXPECT_EQ(block[5], 0.0f);
}

TEST_F(DirectXSlot, StateCapturedFromOnePluginRestoresAnother) {
  auto first = OpenSlot(CLSID_QfTestGain, 2);
  ASSERT_TRUE(first->HasPlugin());
  SetGain(*first, 0.25);
  TStateRecord state;
  first->GetState(state);
  // Four bytes of tag and the gain as an 8-byte double.
  ASSERT_GE(state.size(), 12u);
  EXPECT_EQ(std::memcmp(state.data(), "QFGN", 4), 0);

  auto second = OpenSlot(CLSID_QfTestGain, 2);
  // The state is given before Start, and SetGain is never called on this slot, so the quartered
  // samples below can only come from the restored bytes.
  second->SetState(&state);
  EXPECT_EQ(second->WorkingState(), state);
  second->Start(0);
  float pair[2] = {0.5f, -1.0f};
  int32_t bytes = 8;
  EXPECT_EQ(S_OK, second->ProcessChunk(pair, pair, bytes));
  EXPECT_EQ(pair[0], 0.125f);
  EXPECT_EQ(pair[1], -0.25f);
}

TEST_F(DirectXSlot, PluginWithoutPersistStreamGivesNoState) {
  auto slot = OpenSlot(CLSID_QfTestStereoOnly, 2);
  ASSERT_TRUE(slot->HasPlugin());
  // Filled beforehand to show that GetState empties the record rather than leaving old bytes in
  // it.
  TStateRecord state = {1, 2, 3};
  slot->GetState(state);
  EXPECT_TRUE(state.empty());
}

TEST_F(DirectXSlot, DxiInstrumentGetsTheHostSiteAndMillisecondTimes) {
  {
    auto slot = OpenSlot(CLSID_QfTestSynth, 2, true);
    ASSERT_TRUE(slot->HasPlugin());
    ASSERT_TRUE(slot->IsInstrument());
    // The host site is handed over once while the slot opens, before any Start.
    EXPECT_EQ(Probe(*slot).Connects, 1);
    EXPECT_EQ(Probe(*slot).HostTicksPerQuarter, 960);

    slot->Start(110250);  // 2.5 s at 44100
    std::vector<float> block(2 * 4096, 0.0f);
    int32_t bytes = 32768;
    // The status sits in the low byte: 0x90 is note on, 0x3C is note 60 and 0x7F the velocity.
    slot->AddInstrumentEvent(0x7F3C90);  // note on, velocity 127
    EXPECT_EQ(slot->PendingQueueEvents(), 1);
    EXPECT_EQ(S_OK, slot->ProcessChunk(block.data(), block.data(), bytes));
    EXPECT_EQ(slot->PendingQueueEvents(), 0);  // cleared once handed over
    EXPECT_EQ(block[0], 0.25f);                // the note sounds in this block
    slot->Stop();

    // Taken after Stop, so that the stop and its time are included.
    const auto probe = Probe(*slot);
    EXPECT_EQ(probe.Starts, 1);
    // 110250 / 44100 is 2.5 s. After one block of 4096 frames the position is 114346, or 2592.88
    // ms, which truncates to the 2592 expected at the stop.
    EXPECT_EQ(probe.LastStartMs, 2500);
    EXPECT_EQ(probe.Stops, 1);
    // The source moved on by the block: (110250 + 4096) / 44100 s, truncated.
    EXPECT_EQ(probe.LastStopMs, 2592);
    ASSERT_EQ(probe.EventCount, 1);
    // The event carries time 0 although the slot started at 2500 ms, so it is not stamped with the
    // song position.
    EXPECT_EQ(probe.EventTime[0], 0);
    EXPECT_EQ(probe.EventMessage[0], 0x7F3C90);
    EXPECT_EQ(probe.EventBlock[0], 0);  // before the first block
  }
  // Without instruments allowed it is an effect and never hears of a host site.
  auto effect = OpenSlot(CLSID_QfTestSynth, 2, false);
  // The same class still loads when instruments are not allowed; only its role changes.
  ASSERT_TRUE(effect->HasPlugin());
  EXPECT_FALSE(effect->IsInstrument());
  EXPECT_EQ(Probe(*effect).Connects, 0);
}

TEST_F(DirectXSlot, InstrumentRefusingTheHostSiteIsRefused) {
  auto slot = OpenSlot(CLSID_QfTestSynthRefusing, 2, true);
  // The slot does not fall back to using the synth as an effect; it stays empty.
  EXPECT_FALSE(slot->HasPlugin());
  EXPECT_FALSE(slot->IsInstrument());
}

TEST_F(DirectXSlot, FullQueueDropsFurtherEvents) {
  auto slot = OpenSlot(CLSID_QfTestSynth, 2, true);
  ASSERT_TRUE(slot->IsInstrument());
  // The slot is never started, so nothing drains the queue: 512 of the 600 events stay and the
  // other 88 are dropped without an exception.
  for (int i = 0; i < 600; ++i) slot->AddInstrumentEvent(0x40B0);
  EXPECT_EQ(slot->PendingQueueEvents(), 512);
}

}  // namespace
}  // namespace qf::test
