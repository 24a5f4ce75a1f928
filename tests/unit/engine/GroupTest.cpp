// Transform groups: formats, slot management, the effect and synth block paths, the event
// rules, the gain law and the settings record, with real DirectShow plug-ins in the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/SampleConversion.h"
#include "engine/GroupSettingsRecord.h"
#include "engine/TransformGroup.h"
#include "tests/unit/engine/EngineTestUtil.h"

namespace qf::test {
namespace {

using testplugins::CLSID_QfTestGain;
using testplugins::CLSID_QfTestSilent;
using testplugins::CLSID_QfTestStereoOnly;
using testplugins::CLSID_QfTestSynth;
using testplugins::CLSID_QfTestTwice;

// Drives TTransGraphGroup with whole blocks of samples and checks what comes back in the same
// buffer. The usual path is SetFormat, AssignSlot, plug-in set-up through a test interface, Start,
// then ProcessBlock for effects or ProcessSynthBlock for synths. Order matters: Start with
// resetting empties the event rings, so tests that start a synth post their events afterwards. The
// byte count goes in by reference and holds the input length before the call and the output length
// after it. The settings tests carry slots and mixing values from one group to another through a
// byte record.
const std::string kGain = ClsidString(CLSID_QfTestGain);
const std::string kSilent = ClsidString(CLSID_QfTestSilent);
const std::string kStereoOnly = ClsidString(CLSID_QfTestStereoOnly);
const std::string kSynth = ClsidString(CLSID_QfTestSynth);
const std::string kTwice = ClsidString(CLSID_QfTestTwice);
constexpr uint8_t kGuardByte = 0xCD;

// True if each byte in [begin, end) still holds the guard value, which shows that a block call did
// not write past its end. An empty range counts as untouched.
bool Untouched(const uint8_t* begin, const uint8_t* end) {
  return std::all_of(begin, end, [](uint8_t b) { return b == kGuardByte; });
}

// The slot must already hold the gain plug-in, because the value is set in the plug-in object and
// not in the group. The ASSERTs require a void function and leave just this helper, so the calling
// test runs on after a failure. QueryInterface hands out a reference, which Release gives back.
void SetGain(TTransGraphGroup& group, int slot, double gain) {
  testplugins::IQfTestGain* g = nullptr;
  ASSERT_NE(group.Slot(slot), nullptr);
  ASSERT_EQ(S_OK, group.Slot(slot)->Plugin()->QueryInterface(testplugins::IID_IQfTestGain,
                                                              reinterpret_cast<void**>(&g)));
  g->SetGain(gain);
  g->Release();
}

// Reads what the test synth in slot 0 recorded: blocks, frames and events. The result stays all
// zero if the slot is empty or the plug-in lacks the probe interface, so callers first make sure
// that the synth is there.
testplugins::TSynthProbe Probe(TTransGraphGroup& group) {
  testplugins::TSynthProbe probe = {};
  testplugins::IQfTestSynthProbe* p = nullptr;
  if (group.Slot(0) && SUCCEEDED(group.Slot(0)->Plugin()->QueryInterface(
                           testplugins::IID_IQfTestSynthProbe, reinterpret_cast<void**>(&p)))) {
    p->GetProbe(&probe);
    p->Release();
  }
  return probe;
}

std::vector<int16_t> Int16Ramp(size_t n) {
  std::vector<int16_t> v(n);
  // Steps by 37 and wraps within the 16-bit range: index 0 gives -32768, 1 gives -32731, and 1772
  // gives 65564 % 65536 - 32768 = -32740. The product is taken as int and narrowed after the
  // shift, so the cast loses nothing.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>((static_cast<int>(i) * 37) % 65536 - 32768);
  return v;
}

// A block of bytes large enough for 4096 stereo float frames.
struct TBlock {
  // 4096 frames * 2 channels * 4 bytes = 32768. Smaller input formats use the front of the buffer
  // and leave room for the output to grow in place.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(32768, 0);
  float* Floats() { return reinterpret_cast<float*>(bytes.data()); }
  int16_t* Int16() { return reinterpret_cast<int16_t*>(bytes.data()); }
};

TEST(Group, MonoInt16BlockComesBackAsStereoFloat) {
  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatInt16, 1, kSampleFormatFloat, 2, 44100);
  group.Start(0, true, 0);
  TBlock block;
  const auto input = Int16Ramp(4096);
  // 4096 mono frames of 2 bytes fill 8192 bytes. The same frames come back as 8-byte stereo
  // floats, so the block grows fourfold in place and the buffer must have the output's size from
  // the start.
  std::memcpy(block.bytes.data(), input.data(), 8192);
  int32_t bytes = 8192;
  EXPECT_EQ(0, group.ProcessBlock(block.bytes.data(), bytes));
  ASSERT_EQ(bytes, 32768);
  for (int i = 0; i < 4096; ++i) {
    // Full scale is 32768, so -32768 maps to exactly -1.0 and the largest positive sample stays
    // just below 1.0. Both output channels carry the same mono value.
    const double expected = input[i] / 32768.0;
    ASSERT_NEAR(block.Floats()[2 * i], expected, 1e-11) << i;
    ASSERT_EQ(block.Floats()[2 * i], block.Floats()[2 * i + 1]) << i;
  }
  EXPECT_EQ(group.SamplePosition(), 4096);
}

TEST(Group, StereoInputToMonoOutputAverages) {
  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 1, 48000);
  group.Start(0, true, 0);
  std::vector<float> block = {0.5f, 0.25f, -1.0f, 0.5f, 0.0f, 0.0f};
  // Three stereo frames of 8 bytes go in and three mono floats, 12 bytes, come out. The first is
  // (0.5 + 0.25) / 2 = 0.375 and the second (-1.0 + 0.5) / 2 = -0.25, so the channels are averaged
  // and not summed.
  int32_t bytes = 24;
  EXPECT_EQ(0, group.ProcessBlock(block.data(), bytes));
  ASSERT_EQ(bytes, 12);
  EXPECT_NEAR(block[0], 0.375, 1e-11);
  EXPECT_NEAR(block[1], -0.25, 1e-11);
  EXPECT_NEAR(block[2], 0.0, 1e-11);
}

TEST(Group, BlocksThatAreNotProcessed) {
  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatInt24, 1, kSampleFormatFloat, 2, 44100);
  TBlock block;
  for (size_t i = 0; i < 300; ++i) block.bytes[i] = static_cast<uint8_t>(i);
  const auto input = block.bytes;

  // Stopped: unchanged, in its input format; the position moves by the block's frames.
  int32_t bytes = 300;
  EXPECT_EQ(0, group.ProcessBlock(block.bytes.data(), bytes));
  EXPECT_EQ(bytes, 300);
  EXPECT_EQ(block.bytes, input);
  // A mono 24-bit frame takes 3 bytes, so 300 bytes are 100 frames. The count follows the input
  // format, since a stopped group does not convert the block.
  EXPECT_EQ(group.SamplePosition(), 100);

  // Running, an empty block: nothing comes back and the position stays.
  group.Start(0, true, 4096);
  bytes = 0;
  EXPECT_EQ(0, group.ProcessBlock(block.bytes.data(), bytes));
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(group.SamplePosition(), 4096);

  // Without DirectShow every operation is a no-op.
  DirectShowState = 0;
  bytes = 300;
  EXPECT_EQ(0, group.ProcessBlock(block.bytes.data(), bytes));
  EXPECT_EQ(block.bytes, input);
  EXPECT_EQ(group.SamplePosition(), 4096);
  group.AssignSlot(kGain, "Gain", -1, 0);
  EXPECT_EQ(group.Slot(0), nullptr);
  EXPECT_EQ(group.PluginName(0), "");
  DirectShowState = 1;

  // A group that was never set up passes everything through.
  TTransGraphGroup fresh(0, false);
  bytes = 300;
  EXPECT_EQ(0, fresh.ProcessBlock(block.bytes.data(), bytes));
  EXPECT_EQ(block.bytes, input);
}

TEST(Group, ChainRunsEverySlotInOrderAndReportsTheLastResult) {
  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.AssignSlot(kGain, "Gain", -1, 0);
  // Slot 1 stays empty, so the chain has to step over a gap and still reach slots 2 and 3.
  group.AssignSlot(kStereoOnly, "Swap", -1, 2);
  group.AssignSlot(kSilent, "Silent", -1, 3);
  ASSERT_EQ(group.CountActive(), 3);
  SetGain(group, 0, 0.5);
  group.Start(0, true, 0);

  // 6000 frames: two chunks, 4096 and 1904 frames.
  std::vector<float> block(2 * 6000);
  // Left is 0.25 and right -0.5. Slot 0 halves them to 0.125 and -0.25, then slot 2 swaps them,
  // giving -0.25 on the left. Unequal channels are what make the swap visible.
  for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 ? -0.5f : 0.25f);
  int32_t bytes = static_cast<int32_t>(block.size() * 4);
  // A failing slot does not stop the block: the audio of both chunks still comes back at full
  // length, and the return value is the result of the last slot that ran.
  EXPECT_EQ(E_FAIL, group.ProcessBlock(block.data(), bytes));  // the silent slot is last
  EXPECT_EQ(bytes, 48000);
  for (size_t f = 0; f < 6000; ++f) {
    ASSERT_NEAR(block[2 * f], -0.25, 1e-9) << f;  // halved, then swapped
    ASSERT_NEAR(block[2 * f + 1], 0.125, 1e-9) << f;
  }

  // With slot 3 bypassed, slot 2 is the last one to run and its S_OK becomes the block's result.
  // Two frames, 16 bytes, are enough to show it.
  group.SetSlotBypass(3, true);
  EXPECT_TRUE(group.GetSlotBypass(3));
  bytes = 16;
  EXPECT_EQ(S_OK, group.ProcessBlock(block.data(), bytes));
}

TEST(Group, PluginDeliveringMoreThanItGotStaysInsideTheBlock) {
  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.AssignSlot(kTwice, "Twice", -1, 0);
  ASSERT_NE(group.Slot(0), nullptr);
  group.Start(0, true, 0);

  // 6000 frames: chunks at 0 and 32768, the second one ending where the block ends.
  const auto input = Ramp(2 * 6000, 0.9f);
  const int32_t blockBytes = 48000;
  // The second chunk holds 48000 - 32768 = 15232 bytes. A plug-in that delivers it twice would run
  // up to 15232 bytes past the block, and the 16384 guard bytes are enough to catch all of that.
  std::vector<uint8_t> buffer(blockBytes + 16384, kGuardByte);
  std::memcpy(buffer.data(), input.data(), blockBytes);
  int32_t bytes = blockBytes;
  EXPECT_EQ(S_OK, group.ProcessBlock(buffer.data(), bytes));
  EXPECT_EQ(bytes, blockBytes);
  EXPECT_TRUE(Untouched(buffer.data() + blockBytes, buffer.data() + buffer.size()));
  // Each chunk's first copy fills its room; the second has nowhere to go.
  const auto* out = reinterpret_cast<const float*>(buffer.data());
  for (size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(out[i], input[i], 1e-9) << i;
}

TEST(Group, AssignSlotReplacesAndEmptiesSlots) {
  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.AssignSlot(kGain, "Gain", -1, 1);
  ASSERT_NE(group.Slot(1), nullptr);
  // Bypass and a saved state are put in place first, so that the checks after emptying the slot
  // show them being cleared and not merely unset.
  group.SetSlotBypass(1, true);
  EXPECT_TRUE(group.Slot(1)->Bypass);
  group.CloseSlots();  // keeps a saved state
  EXPECT_FALSE(group.SavedState(1).empty());
  group.OpenSlots();

  group.AssignSlot("", "ignored", 9, 1);
  EXPECT_EQ(group.Slot(1), nullptr);
  EXPECT_EQ(group.DisplayName(1), "None");
  // Emptying a slot stores the id that was passed, although the display name that was passed is
  // replaced by "None".
  EXPECT_EQ(group.PluginId(1), 9);
  EXPECT_FALSE(group.GetSlotBypass(1));
  EXPECT_TRUE(group.SavedState(1).empty());
  EXPECT_EQ(group.CountActive(), 0);

  // A plug-in that cannot be opened leaves the slot cleared.
  group.AssignSlot(ClsidString(testplugins::CLSID_QfTestNoPages), "No Pages", 3, 2);
  EXPECT_EQ(group.Slot(2), nullptr);
  EXPECT_EQ(group.PluginName(2), "");
  EXPECT_EQ(group.DisplayName(2), "None");
  // A failed open also drops the id 3 from the call and leaves -1, unlike the emptied slot above,
  // which kept its 9.
  EXPECT_EQ(group.PluginId(2), -1);
}

TEST(Group, FormatChangeReopensSlotsWithTheirStateAndRestarts) {
  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.AssignSlot(kGain, "Gain", -1, 0);
  // This gain is set in the running plug-in and not saved by the test. SetFormat must therefore
  // take the state from the old instance before closing it and give it to the new one, or the
  // sample below would not come back as 0.25.
  SetGain(group, 0, 0.25);
  group.Start(1234, true, 500);

  group.SetFormat(kSampleFormatFloat, 1, kSampleFormatFloat, 1, 22050);
  ASSERT_NE(group.Slot(0), nullptr);
  EXPECT_TRUE(group.Running());
  EXPECT_EQ(group.StartTime(), 1234);
  EXPECT_EQ(group.SlotFormat().nChannels, 1);
  EXPECT_EQ(group.SlotFormat().nSamplesPerSec, 22050u);
  float sample[1] = {1.0f};
  // One mono float frame is 4 bytes; under the former stereo format it would be half a frame.
  int32_t bytes = 4;
  group.ProcessBlock(sample, bytes);
  EXPECT_NEAR(sample[0], 0.25, 1e-9);

  // Start on a running group only updates the stored values.
  group.Start(99, false, 7);
  EXPECT_EQ(group.StartTime(), 99);
  EXPECT_EQ(group.SamplePosition(), 7);
}

// ---- synth groups ----

TEST(SynthGroup, EmptySlot0GivesTheNearSilencePattern) {
  TTransGraphGroup group(66, true);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.AssignSlot(kGain, "Gain", -1, 1);
  // A gain of 1000 acts as a detector: if slot 1 ran, the 1e-12 samples would come back as 1e-9.
  SetGain(group, 1, 1000.0);
  group.Start(0, true, 0);
  TBlock block;
  int32_t bytes = 32768;
  EXPECT_EQ(0, group.ProcessSynthBlock(block.bytes.data(), bytes));
  // The sign is ignored and the magnitude must match exactly. 4096 stereo frames hold 8192
  // samples.
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(std::fabs(block.Floats()[i]), 1e-12f) << i;
}

TEST(SynthGroup, EffectInSlot0EmptiesTheRingsAndRunsNothing) {
  TTransGraphGroup group(66, true);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.AssignSlot(kGain, "Gain", -1, 0);
  group.AssignSlot(kGain, "Gain", -1, 1);
  ASSERT_FALSE(group.Slot(0)->IsInstrument());
  SetGain(group, 0, 1000.0);
  SetGain(group, 1, 1000.0);
  group.Start(0, true, 0);
  // Posted after Start, which would empty the rings itself. The events have to be gone after the
  // block although no instrument took them; otherwise they would wait for a later block.
  ASSERT_TRUE(group.RingA()->Post(0, 0x7F3C90));
  ASSERT_TRUE(group.RingB()->Post(0, 0x7F3C90));
  TBlock block;
  int32_t bytes = 32768;
  EXPECT_EQ(0, group.ProcessSynthBlock(block.bytes.data(), bytes));
  EXPECT_EQ(std::fabs(block.Floats()[100]), 1e-12f);
  EXPECT_TRUE(group.RingA()->Empty());
  EXPECT_TRUE(group.RingB()->Empty());
}

// Gives each test a stereo 44100 Hz synth group with the test synth in slot 0. The group is left
// stopped, so a test can either start it before posting events or check the stopped case. SetUp
// insists on IsInstrument because a group with a plain effect in slot 0 runs no slot at all.
class DxiSynthGroup : public ::testing::Test {
protected:
  void SetUp() override {
    group_.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
    group_.AssignSlot(kSynth, "Synth", -1, 0);
    ASSERT_NE(group_.Slot(0), nullptr);
    ASSERT_TRUE(group_.Slot(0)->IsInstrument());
  }
  TTransGraphGroup group_{66, true};
  TBlock block_;
};

TEST_F(DxiSynthGroup, LargeBlocksRunIn128FrameSubBlocksWithDueEventsInOrder) {
  group_.Start(0, true, 0);
  // At 44100 Hz sub-block k covers trunc(128k / 44.1) .. trunc(128(k+1) / 44.1) ms.
  group_.RingA()->Post(0, 0x643C90);   // note on: due in sub-block 0
  group_.RingA()->Post(10, 0x0040B0);  // due in sub-block 3, before B's event of equal time
  group_.RingB()->Post(5, 0x004080);   // sub-block 2 (its window ends at 5 in sub-block 1)
  group_.RingB()->Post(10, 0x0001B0);
  int32_t bytes = 32768;
  EXPECT_EQ(S_OK, group_.ProcessSynthBlock(block_.bytes.data(), bytes));
  const auto probe = Probe(group_);
  // 4096 frames / 128 = 32 sub-blocks, and together they must hand the synth the whole block.
  EXPECT_EQ(probe.Blocks, 32);
  EXPECT_EQ(probe.FramesReceived, 4096);
  ASSERT_EQ(probe.EventCount, 4);
  // Events arrive by due time across both rings, so B's event at 5 overtakes A's at 10. For the
  // two at time 10, ring A goes first.
  const LONG messages[] = {0x643C90, 0x004080, 0x0040B0, 0x0001B0};
  const LONG blocks[] = {0, 2, 3, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(probe.EventMessage[i], messages[i]) << i;
    EXPECT_EQ(probe.EventBlock[i], blocks[i]) << i;
    EXPECT_EQ(probe.EventTime[i], 0) << i;  // the queue gets time 0
  }
  EXPECT_EQ(group_.SamplePosition(), 4096);
  // The note-on sounds from sub-block 0 and the note-off silences it from sub-block 2.
  EXPECT_NEAR(block_.Floats()[0], 0.25, 1e-9);
  // Sub-block 2 starts at frame 256, and its left sample has index 512.
  EXPECT_NEAR(block_.Floats()[2 * 128 * 2], 0.0, 1e-9);
}

TEST_F(DxiSynthGroup, EffectDeliveringMoreThanItGotStaysInsideTheBlock) {
  group_.AssignSlot(kTwice, "Twice", -1, 1);
  ASSERT_NE(group_.Slot(1), nullptr);
  group_.Start(0, true, 0);
  // The last 1024-byte sub-block starts at 31744, with 1024 bytes of the block left.
  std::vector<uint8_t> buffer(32768 + 4096, kGuardByte);
  int32_t bytes = 32768;
  EXPECT_EQ(S_OK, group_.ProcessSynthBlock(buffer.data(), bytes));
  EXPECT_EQ(bytes, 32768);
  EXPECT_TRUE(Untouched(buffer.data() + 32768, buffer.data() + buffer.size()));
  // No note sounds: every sub-block, and every copy of one, is the near-silence pattern.
  const auto* out = reinterpret_cast<const float*>(buffer.data());
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(std::fabs(out[i]), 1e-12f) << i;
}

TEST_F(DxiSynthGroup, SmallBlocksTakeRingBThenRingA) {
  group_.Start(0, true, 0);
  group_.RingA()->Post(0, 0x0001B0);
  group_.RingB()->Post(0, 0x0002B0);
  group_.RingA()->Post(20, 0x0003B0);  // not yet due: 256 frames end at 5 ms
  // 2048 bytes are 256 stereo float frames, and the probe shows that the synth gets them as a
  // single block. The order is also unlike that of the large block: ring B's events come first
  // even when ring A holds one of the same time.
  int32_t bytes = 2048;
  EXPECT_EQ(S_OK, group_.ProcessSynthBlock(block_.bytes.data(), bytes));
  const auto probe = Probe(group_);
  EXPECT_EQ(probe.Blocks, 1);
  ASSERT_EQ(probe.EventCount, 2);
  EXPECT_EQ(probe.EventMessage[0], 0x0002B0);
  EXPECT_EQ(probe.EventMessage[1], 0x0001B0);
  // The event at 20 ms must stay in ring A for a later block, since this one ends at trunc(256 /
  // 44.1) = 5 ms.
  EXPECT_FALSE(group_.RingA()->Empty());
}

TEST_F(DxiSynthGroup, StoppedGroupTakesEventsButRunsNoSlot) {
  // Start is left out on purpose. The stopped group still drains the ring and moves its position
  // by 4096 frames, but the synth sees no block and the output is the near-silence pattern.
  group_.RingA()->Post(0, 0x643C90);
  int32_t bytes = 32768;
  EXPECT_EQ(0, group_.ProcessSynthBlock(block_.bytes.data(), bytes));
  EXPECT_EQ(Probe(group_).Blocks, 0);
  EXPECT_TRUE(group_.RingA()->Empty());
  EXPECT_EQ(group_.SamplePosition(), 4096);
  EXPECT_EQ(std::fabs(block_.Floats()[7]), 1e-12f);
}

TEST_F(DxiSynthGroup, PanAndTrimScaleTheOutput) {
  group_.Trim = 6.0;
  group_.Pan = 1.0;
  group_.UpdateMainGains();
  group_.Start(0, true, 0);
  group_.RingA()->Post(0, 0x643C90);
  int32_t bytes = 4096;
  group_.ProcessSynthBlock(block_.bytes.data(), bytes);
  // Full right pan makes the left gain 0, so the sample must be exactly zero. On the right, a trim
  // of 6 gives 10^(6/20) = 10^0.3, about 1.995, which lifts the synth's 0.25 to about 0.499.
  EXPECT_EQ(block_.Floats()[0], 0.0f);
  EXPECT_NEAR(block_.Floats()[1], 0.25 * std::pow(10.0, 0.3), 1e-6);
}

// Trim is in decibels and becomes 10^(trim / 20) on both sides. Pan then lowers just the side it
// turns away from, by a factor of 1 - |pan|. For trim -18 and pan 0.5 the right gain is 10^-0.9,
// about 0.126, and the left is half of that, about 0.063.
TEST(GainLaw, TrimAndPanGiveTheMainGains) {
  struct Case {
    double trim, pan, left, right;
  } cases[] = {
      {0.0, 0.0, 1.0, 1.0},
      {0.0, 1.0, 0.0, 1.0},
      {0.0, -1.0, 1.0, 0.0},
      {18.0, 0.0, std::pow(10.0, 0.9), std::pow(10.0, 0.9)},
      {-18.0, 0.5, 0.5 * std::pow(10.0, -0.9), std::pow(10.0, -0.9)},
      {-18.0, -0.25, std::pow(10.0, -0.9), 0.75 * std::pow(10.0, -0.9)},
  };
  for (const auto& c : cases) {
    TTransGraphGroup group(66, true);
    group.Trim = c.trim;
    group.Pan = c.pan;
    group.UpdateMainGains();
    EXPECT_DOUBLE_EQ(group.MainLeftGain, c.left) << c.trim << " " << c.pan;
    EXPECT_DOUBLE_EQ(group.MainRightGain, c.right) << c.trim << " " << c.pan;
  }
  TTransGraphGroup unity(66, true);
  unity.UpdateMainGains();
  EXPECT_EQ(unity.MainLeftGain, 1.0);  // exactly: no multiplication takes place
  EXPECT_EQ(unity.MainRightGain, 1.0);
  EXPECT_NEAR(std::pow(10.0, 0.9), 7.943, 1e-3);
}

TEST(SynthGroup, FlushPendingEventsPutsSoundingNoteOnsFirstAcrossTheWrap) {
  TTransGraphGroup group(66, true);
  TEventRing& ring = *group.RingA();
  // Equal indices mean an empty ring. Starting this far in lets the five events run across the end
  // of the array, so the reordering has to follow the wrap.
  ring.ReadIndex = ring.WriteIndex = 1022;
  const int32_t messages[] = {0x0040B0, 0x003C90 /* velocity 0 */, 0x643C90, 0x004080, 0x5A3E90};
  for (int32_t m : messages) ASSERT_TRUE(ring.Post(50, m));
  group.FlushPendingEvents();
  // The two note-ons with a velocity above 0 move to the front with time 0. The others keep their
  // order and get time 1. A note-on with velocity 0 acts as a note-off in MIDI, so it stays with
  // them.
  const int32_t expected[] = {0x643C90, 0x5A3E90, 0x0040B0, 0x003C90, 0x004080};
  const int32_t times[] = {0, 0, 1, 1, 1};
  for (int k = 0; k < 5; ++k) {
    const TMfxEvent& e = ring.Events[(1022 + k) % kEventRingSize];
    EXPECT_EQ(e.Message, expected[k]) << k;
    EXPECT_EQ(e.Time, times[k]) << k;
  }
  // Start without resetting flushes; with resetting it empties both rings.
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.Start(0, true, 0);
  EXPECT_TRUE(group.RingA()->Empty());
  // Resetting sets the index back to 0; it does not merely let the read index catch up with the
  // write index.
  EXPECT_EQ(group.RingA()->ReadIndex, 0);
}

// ---- settings ----

TEST(GroupSettings, SaveThenLoadRestoresSlotsStatesAndMixing) {
  TTransGraphGroup source(0, false);
  source.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  source.AssignSlot(kGain, "QF Test Gain", -1, 0);
  source.AssignSlot(kStereoOnly, "QF Test Stereo Only", -1, 2);
  source.SetSlotBypass(2, true);
  SetGain(source, 0, 0.125);
  source.Trim = -6.0;
  source.Pan = 0.5;
  source.Aux1Level = 0.25;
  source.Aux2Level = 0.75;
  // Old contents must not survive: LoadSettings reads the record from its first byte, so these
  // three bytes would spoil it if SaveSettings appended.
  std::vector<uint8_t> record = {1, 2, 3};
  source.SaveSettings(record);
  const size_t stateBytes = source.SavedState(0).size();
  ASSERT_GE(stateBytes, 12u);
  EXPECT_EQ(record.size(), 1384 + stateBytes + 3 * 4);

  TTransGraphGroup target(5, false);
  target.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  target.LoadSettings(record.data(), record.size(), false);
  // With the last argument false the group keeps its own index 5. The load with true further down
  // takes the index stored in the record, which is the source's 0.
  EXPECT_EQ(target.GroupIndex(), 5);
  EXPECT_EQ(target.PluginName(0), kGain);
  EXPECT_EQ(target.DisplayName(0), "QF Test Gain");
  EXPECT_EQ(target.DisplayName(1), "None");
  EXPECT_EQ(target.PluginName(2), kStereoOnly);
  EXPECT_TRUE(target.GetSlotBypass(2));
  EXPECT_TRUE(target.Slot(2)->Bypass);
  EXPECT_EQ(target.CountActive(), 2);
  EXPECT_EQ(target.Trim, -6.0);
  EXPECT_EQ(target.Pan, 0.5);
  EXPECT_EQ(target.Aux1Level, 0.25);
  EXPECT_EQ(target.Aux2Level, 0.75);
  EXPECT_DOUBLE_EQ(target.MainLeftGain, 0.5 * std::pow(10.0, -0.3));
  target.Start(0, true, 0);
  // Unequal channels show whether the bypassed swap ran: it would put -0.125 on the left. The
  // result is also free of the main gains; the left one is about 0.25 here and would give about
  // 0.03.
  float pair[2] = {1.0f, -1.0f};
  int32_t bytes = 8;
  target.ProcessBlock(pair, bytes);
  EXPECT_NEAR(pair[0], 0.125, 1e-9);  // the gain state arrived; the bypassed swap did not run

  target.LoadSettings(record.data(), record.size(), true);
  EXPECT_EQ(target.GroupIndex(), 0);
}

TEST(GroupSettings, RecordsThatCannotBeAppliedAsKinds) {
  TGroupSettings s;
  s.Slots[0] = {"vst", "Lower Case", false, {}};
  s.Slots[1] = {"VST", "Not In Catalogue", true, {}};
  const auto record = EncodeGroupSettings(s);
  std::vector<std::string> asked;
  TGroupHost host;
  // The lookup records each request and finds just the name "Found". It captures the list by
  // reference, so the list is declared before the host, and the host before the group that gets
  // its address.
  host.FindVstPath = [&](bool instrument, const std::string& name, std::string& path) {
    asked.push_back((instrument ? "VSTi:" : "VST:") + name);
    if (name != "Found") return false;
    path = "C:\\nowhere\\synth.dll";
    return true;
  };
  TTransGraphGroup group(1, true, &host);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.LoadSettings(record.data(), record.size(), false);
  // A single request proves two things: the kind "VST" is matched by case, and the instrument flag
  // comes from the entry, since this synth group still asks for a plain VST.
  EXPECT_EQ(asked, (std::vector<std::string>{"VST:Not In Catalogue"}));
  // "vst" was taken as a class ID and failed to open.
  EXPECT_EQ(group.Slot(0), nullptr);
  EXPECT_EQ(group.PluginName(0), "");
  EXPECT_EQ(group.DisplayName(0), "None");
  EXPECT_EQ(group.DisplayName(1), "None");
  EXPECT_EQ(group.PluginName(1), "");
  // What a VSTi entry opens: VstSlot.VstiEntriesOpenFromTheInstrumentList.
}

TEST(GroupSettings, RefusedRecordKeepsWhatTheGroupHad) {
  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  group.AssignSlot(kGain, "Gain", -1, 0);
  group.Trim = 3.0;
  TGroupSettings s;
  s.Slots[0].State = std::vector<uint8_t>(40, 7);
  auto record = EncodeGroupSettings(s);
  // The record begins with its own size as a 32-bit number. Lowering it to 1360 cuts into the 40
  // state bytes of slot 0. Refusal is all or nothing: the plug-in in slot 0 and the Trim of 3.0
  // both stay.
  const int32_t shortSize = 1360;  // ends inside slot 0's state
  std::memcpy(record.data(), &shortSize, 4);
  group.LoadSettings(record.data(), record.size(), false);
  EXPECT_NE(group.Slot(0), nullptr);
  EXPECT_EQ(group.PluginName(0), kGain);
  EXPECT_EQ(group.Trim, 3.0);
  // Here the caller passes 1351 bytes, fewer than the size the record states, and the slot must
  // again survive.
  group.LoadSettings(record.data(), 1351, false);
  EXPECT_NE(group.Slot(0), nullptr);
}

TEST(GroupSettings, LoadingIntoARunningGroupRestartsIt) {
  TTransGraphGroup source(0, false);
  source.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  source.AssignSlot(kGain, "Gain", -1, 3);
  std::vector<uint8_t> record;
  source.SaveSettings(record);

  TTransGraphGroup group(0, false);
  group.SetFormat(kSampleFormatFloat, 2, kSampleFormatFloat, 2, 44100);
  // The group runs with no plug-in in its slots. After the load it must be running again from
  // position 1000, and the newly opened plug-in in slot 3 has to be started along with it.
  group.Start(40, true, 1000);
  group.LoadSettings(record.data(), record.size(), false);
  EXPECT_TRUE(group.Running());
  ASSERT_NE(group.Slot(3), nullptr);
  EXPECT_TRUE(group.Slot(3)->Running());
  EXPECT_EQ(group.SamplePosition(), 1000);
}

}  // namespace
}  // namespace qf::test
