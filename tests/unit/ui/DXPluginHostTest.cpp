// The plug-in window's track table and processing interface, on a real window, without groups.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "forms/Application.h"
#include "ui/DXPluginHost.h"
#include "vst/DVstHost.h"

namespace qf {
namespace {

// Gives each test a fresh host window. The pointer is only borrowed: TearDown releases the window
// through FreeHostWindow, not by deleting host.
class HostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    host = CreateHostWindow(nullptr, 1);
    ASSERT_NE(host, nullptr);
  }
  void TearDown() override { FreeHostWindow(); }
  TDXPluginHostForm* host = nullptr;
};

TEST_F(HostWindow, TracksStartWithTheirDefaultNamesAndStatuses) {
  struct TCase {
    int track;
    const char* name;
    int channels;
  };
  // The first and last track of each range: 1 to 48 are mono inserts, then aux 49 and 50, outputs
  // 51 to 66 and synths 67 to 82 are stereo.
  const TCase cases[] = {{1, "Track Insert 1", 1},   {48, "Track Insert 48", 1},
                         {49, "Aux 1", 2},            {50, "Aux 2", 2},
                         {51, "Output Insert 1", 2},  {66, "Output Insert 16", 2},
                         {67, "Synth 1", 2},          {82, "Synth 16 (Default)", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    EXPECT_EQ(host->Track(c.track).Name, c.name);
    EXPECT_EQ(host->Track(c.track).Channels, c.channels);
    // Tracks count from 1 and combo items from 0, so the initial track 49 is item 48.
    EXPECT_EQ(host->TrackComboItems()[size_t(c.track - 1)], c.name);
  }
  EXPECT_EQ(host->CurrentTrack(), 49);
  EXPECT_EQ(host->TrackComboIndex(), 48);
  EXPECT_EQ(host->TrackFormat(), 1);
  EXPECT_EQ(host->SampleRate(), 44100);
}

TEST_F(HostWindow, UnavailableTracksAreMarkedAndMonoStaysOffStereoTracks) {
  // The arguments are channels, then track. Zero channels marks the track unavailable, and the
  // suffix depends on the kind of track: an insert shows [MIDI], an output [Unavailable].
  host->SetTrackChannels(0, 5);
  host->SetTrackChannels(0, 60);
  host->SetTrackChannels(1, 49);  // an aux track cannot go mono
  EXPECT_EQ(host->TrackComboItems()[4], "Track Insert 5 [MIDI]");
  EXPECT_EQ(host->TrackComboItems()[59], "Output Insert 10 [Unavailable]");
  EXPECT_EQ(host->Track(49).Channels, 2);
  host->SetTrackName(std::string("Non-Real-Time"), 1);
  EXPECT_EQ(host->TrackComboItems()[0], "Non-Real-Time");
  // The table ends at track 82.
  host->SetTrackName(std::string("ignored"), 83);  // outside the table: nothing
}

TEST_F(HostWindow, ShowingTheShownTrackHidesTheWindowAndAgainShowsIt) {
  host->SetTrackName(std::string("Non-Real-Time"), 1);
  host->ShowTrackWindow(1);
  EXPECT_TRUE(host->Visible());
  EXPECT_EQ(host->CurrentTrack(), 1);
  EXPECT_EQ(host->Caption(), "DirectX/VST Window");
  host->ShowTrackWindow(1);
  EXPECT_FALSE(host->Visible());
  host->ShowTrackWindow(1);
  EXPECT_TRUE(host->Visible());
  // Negative numbers are commands rather than tracks: -1 hides the window and -2 shows it.
  host->ShowTrackWindow(-1);
  EXPECT_FALSE(host->Visible());
  host->ShowTrackWindow(-2);
  EXPECT_TRUE(host->Visible());
}

// Without a group the window converts a block itself: floats, doubled into stereo pairs.
TEST_F(HostWindow, BlockWithoutAGroupBecomesStereoFloats) {
  struct TCase {
    int format;
    int bytesPerSample;
  };
  for (TCase c : {TCase{1, 2}, TCase{2, 3}}) {
    SCOPED_TRACE(c.format);
    host->SetTrackChannels(1, 1);
    host->SetSampleFormats(c.format, c.format, 48000);
    // The block is converted in place, so the buffer is sized for the output: 4096 frames of two
    // 4-byte floats are 32768 bytes, while the input fills only 8192 bytes at 16 bits or 12288 at
    // 24.
    std::vector<float> buffer(8192);
    auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    std::vector<int32_t> samples(4096);
    for (int i = 0; i < 4096; ++i) {
      // Both patterns start at the most negative value, -32768 or -8388608, and step through
      // nearly the whole range, so sign handling is covered too.
      samples[size_t(i)] = (c.format == 1 ? (i * 37) % 65536 - 32768 : (i * 4099) % 16777216 - 8388608);
      for (int k = 0; k < c.bytesPerSample; ++k) {
        // Low byte first and without padding, so a 24-bit sample takes three bytes and its top
        // byte is dropped.
        bytes[i * c.bytesPerSample + k] = uint8_t(uint32_t(samples[size_t(i)]) >> (8 * k));
      }
    }
    // In and out: the call receives the input size in bytes and replaces it with the output size.
    int32_t count = 4096 * c.bytesPerSample;
    EXPECT_TRUE(host->ProcessTrackBlock(buffer.data(), 1, count));
    ASSERT_EQ(count, 32768);
    // Dividing by the magnitude of the lowest value maps that value to exactly -1.0.
    const float scale = c.format == 1 ? 32768.0f : 8388608.0f;
    for (int i = 0; i < 4096; i += 97) {
      EXPECT_EQ(buffer[size_t(2 * i)], float(samples[size_t(i)]) / scale);
      EXPECT_EQ(buffer[size_t(2 * i + 1)], float(samples[size_t(i)]) / scale);
    }
  }
  EXPECT_EQ(host->SampleRate(), 48000);
  // The rate set through the window has to reach the time info that plug-ins read.
  EXPECT_DOUBLE_EQ(host->VstHost()->VstTimeInfo().SampleRate(), 48000.0);
}

TEST_F(HostWindow, TransportDrivesTheVstTimeInfo) {
  TVstTimeInfo& time = host->VstHost()->VstTimeInfo();
  host->StartTransport(0, true, 0);
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(time.Flags().Contains(TVstTimeInfoFlag::vtiTransportPlaying));
  EXPECT_DOUBLE_EQ(time.SamplePos(), 0.0);
  host->AdvanceTime(4096);
  // More than one step of the host's 16-bit advance; the position loops every four beats
  // (88200 frames at 44100 Hz and tempo 120), once here.
  host->AdvanceTime(100000);
  // 104096 frames less one loop of 88200 leaves 15896.
  EXPECT_DOUBLE_EQ(time.SamplePos(), 4096.0 + 100000.0 - 88200.0);
  host->StopTransport(20);
  EXPECT_FALSE(host->Running());
  EXPECT_FALSE(time.Flags().Contains(TVstTimeInfoFlag::vtiTransportPlaying));
  // The third argument is the start position, which replaces the 15896 left by the previous run.
  host->StartTransport(-1, true, 500);
  EXPECT_DOUBLE_EQ(time.SamplePos(), 500.0);
  host->StopTransport(0);
}

TEST_F(HostWindow, VstHostHasTenInstancesAndTheRunsBlockSize) {
  TVstHost& vst = *host->VstHost();
  EXPECT_EQ(vst.VstPlugIns().Count(), 10);
  // An instance without a plug-in still exists and calls itself "None".
  EXPECT_EQ(vst.VstPlugIns()[3].DisplayName(), "None");
  EXPECT_EQ(vst.BlockSize(), 4096);
  EXPECT_EQ(vst.VstVersion(), 2300);
  EXPECT_EQ(vst.ParameterQuantization, 0);
}

}  // namespace
}  // namespace qf
