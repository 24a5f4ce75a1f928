// The block timer and the conversions both sides of the bridge share, on their own.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vst/VstAbi.h"
#include "wire/HelperConvert.h"
#include "wire/HelperTimer.h"

namespace qf::helper {
namespace {

// Blocks of the given length, each begun when the last one ended.
void Blocks(TBlockTimer& t, int64_t& now, int64_t micros, int count) {
  // Each End shares its time with the next Begin, and the caller's clock moves on with them, so
  // several calls in a row make one run without a pause.
  for (int i = 0; i < count; ++i) {
    t.Begin(now);
    now += micros;
    t.End(now);
  }
}

TEST(HelperWire, TheBlockLimitAndSpinFollowTheMedianOfTheRecentBlocks) {
  TBlockTimer t;
  EXPECT_EQ(t.LimitMs(), 2000u) << "before any block";
  EXPECT_EQ(t.Begin(0), 200u) << "the shortest spin, no wake-up before the first";
  // Closes the block opened inside the check above; its 10 µs become the first length recorded.
  t.End(10);
  int64_t now = 10;
  Blocks(t, now, 100000, 15);
  EXPECT_EQ(t.LimitMs(), 5000u) << "50 x a median of 100 ms";
  // Lengths are in microseconds, limits in milliseconds. Of the last fifteen blocks eight are now
  // 100 ms and seven 60 s; sorted, the eighth is still 100 ms, so the limit stays 50 x 100 = 5000.
  // One more long block makes the eighth 60 s: 50 x 60000 = 3000000.
  Blocks(t, now, 60000000, 7);
  EXPECT_EQ(t.LimitMs(), 5000u) << "seven long blocks of fifteen leave the median";
  Blocks(t, now, 60000000, 1);
  EXPECT_EQ(t.LimitMs(), 3000000u) << "the eighth moves it";

  // A new timer, so the long blocks above don't weigh on its median. 50 x 40 µs is only 2 ms,
  // which leaves the limit at its floor of 2000.
  TBlockTimer quick;
  now = 0;
  Blocks(quick, now, 40, 15);
  EXPECT_EQ(quick.LimitMs(), 2000u);
  EXPECT_EQ(quick.Begin(now), 200u) << "at least the shortest spin";
  quick.End(now + 40);
  // The 2001 µs since the last End count as a pause. The 60 is one and a half times the 40 µs
  // median.
  EXPECT_EQ(quick.Begin(now + 40 + 2001), 60u + 1000u) << "after a pause, its wake-up on top";
  TBlockTimer slow;
  now = 0;
  // One and a half times 10000 µs would be 15000, so the cap decides.
  Blocks(slow, now, 10000, 15);
  EXPECT_EQ(slow.Begin(now), 3000u) << "never more than the longest spin";
}

TEST(HelperWire, EachRecordCrossesWholeAndBack) {
  using namespace vst;
  // The numbers differ from field to field, so two swapped in the mirror would show. Of the entry
  // points only processReplacing and getParameter are set.
  AEffect plugIn{};
  plugIn.magic = kEffectMagic;
  plugIn.numPrograms = 3, plugIn.numParams = 7, plugIn.numInputs = 1, plugIn.numOutputs = 2;
  plugIn.flags = effFlagsCanReplacing | effFlagsProgramChunks;
  plugIn.initialDelay = 64, plugIn.realQualities = 5, plugIn.offQualities = 6;
  plugIn.ioRatio = 0.5f, plugIn.uniqueID = 0x51464C44, plugIn.version = 1234;
  plugIn.processReplacing = [](AEffect*, float**, float**, VstInt32) {};
  plugIn.getParameter = [](AEffect*, VstInt32) { return 0.0f; };
  TEffectMirror m{};
  MirrorEffect(plugIn, m);
  AEffect forward{};
  // The forwarders offer every entry point, so a null in the proxy can only come from what the
  // mirror says the plug-in lacks.
  forward.dispatcher = [](AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) -> VstIntPtr {
    return 0;
  };
  forward.process = [](AEffect*, float**, float**, VstInt32) {};
  forward.processReplacing = [](AEffect*, float**, float**, VstInt32) {};
  forward.setParameter = [](AEffect*, VstInt32, float) {};
  forward.getParameter = [](AEffect*, VstInt32) { return 1.0f; };
  AEffect proxy{};
  TakeMirror(m, proxy, forward);
  EXPECT_EQ(proxy.magic, plugIn.magic);
  EXPECT_EQ(proxy.numPrograms, 3);
  EXPECT_EQ(proxy.numParams, 7);
  EXPECT_EQ(proxy.numInputs, 1);
  EXPECT_EQ(proxy.numOutputs, 2);
  EXPECT_EQ(proxy.flags, plugIn.flags);
  EXPECT_EQ(proxy.initialDelay, 64);
  EXPECT_EQ(proxy.realQualities, 5);
  EXPECT_EQ(proxy.offQualities, 6);
  EXPECT_EQ(proxy.ioRatio, 0.5f);
  EXPECT_EQ(proxy.uniqueID, plugIn.uniqueID);
  EXPECT_EQ(proxy.version, 1234);
  // The dispatcher is taken though the plug-in's own is null here, unlike process and
  // setParameter.
  EXPECT_EQ(proxy.dispatcher, forward.dispatcher);
  EXPECT_EQ(proxy.process, nullptr) << "the plug-in has none";
  EXPECT_EQ(proxy.processReplacing, forward.processReplacing);
  EXPECT_EQ(proxy.setParameter, nullptr);
  EXPECT_EQ(proxy.getParameter, forward.getParameter);

  // MIDI: every note, in order; system exclusive data stays behind.
  std::vector<VstMidiEvent> notes(3);
  VstEvent sysex{};
  sysex.type = kVstSysExType;
  for (int i = 0; i < 3; ++i) {
    notes[i].type = kVstMidiType;
    notes[i].byteSize = sizeof(VstMidiEvent);
    notes[i].deltaFrames = 10 * i;
    notes[i].midiData[0] = char(0x90), notes[i].midiData[1] = char(60 + i);
  }
  // The system exclusive event stands second, so leaving it out must neither end the list early
  // nor leave a gap.
  struct {  // a VstEvents block of four
    VstInt32 numEvents;
    VstEvent* events[4];
  } events{4, {reinterpret_cast<VstEvent*>(&notes[0]), &sysex, reinterpret_cast<VstEvent*>(&notes[1]),
               reinterpret_cast<VstEvent*>(&notes[2])}};
  std::vector<uint8_t> data(kDataBytes);
  // A four-byte count comes first, then the notes back to back.
  EXPECT_EQ(PackMidiEvents<VstMidiEvent>(events, kVstMidiType, data.data()),
            int32_t(4 + 3 * sizeof(VstMidiEvent)));
  std::vector<VstMidiEvent> got;
  UnpackMidiEvents(data.data(), got);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0, std::memcmp(&got[i], &notes[i], sizeof(VstMidiEvent))) << i;
  // Overwrites the leading count with about a billion, far more notes than the buffer has room
  // for.
  const int32_t lying = 1 << 30;
  std::memcpy(data.data(), &lying, sizeof lying);
  // The vector still holds three notes; the exact size expected next also shows that they are
  // replaced, not added to.
  UnpackMidiEvents(data.data(), got);
  EXPECT_EQ(got.size(), (kDataBytes - 4) / sizeof(VstMidiEvent)) << "no more than data holds";

  struct TFormat {  // a WAVEFORMATEX's fields
    uint16_t wFormatTag, nChannels;
    uint32_t nSamplesPerSec, nAvgBytesPerSec;
    // The values agree with each other: 2 channels x 4 bytes = 8 a frame, x 96000 = 768000 a
    // second.
    uint16_t nBlockAlign, wBitsPerSample, cbSize;
  } format{3, 2, 96000, 768000, 8, 32, 0}, back{};
  const TDxOpenArgs args = DxOpenArgsOf(format, true);
  EXPECT_EQ(args.instrumentAllowed, 1);
  FormatOf(args, back);
  EXPECT_EQ(back.wFormatTag, 3);
  EXPECT_EQ(back.nChannels, 2);
  EXPECT_EQ(back.nSamplesPerSec, 96000u);
  EXPECT_EQ(back.nAvgBytesPerSec, 768000u);
  EXPECT_EQ(back.nBlockAlign, 8);
  EXPECT_EQ(back.wBitsPerSample, 32);
}

}  // namespace
}  // namespace qf::helper
