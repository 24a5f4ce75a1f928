// The plug-in window's groups on tracks: creation and formats by track kind, channel changes,
// group settings records and files, tails flushed at the end of the transport.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "QfVstTestPlugins.h"
#include "audio/SampleConversion.h"
#include "engine/GroupSettingsRecord.h"
#include "engine/TransformGroup.h"
#include "forms/Application.h"
#include "testplugins/vst/TestPluginQueries.h"
#include "vst/DVstHost.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/support/ComTestSupport.h"
#include "ui/DXPluginHost.h"

namespace qf {
namespace {

using test::CallServerExport;
using test::ClsidString;

const std::string kGain = ClsidString(testplugins::CLSID_QfTestGain);

class HostGroups : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer")); }
  static void TearDownTestSuite() { CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"); }
  void SetUp() override {
    Application->Initialize();
    host = CreateHostWindow(nullptr, 1);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(DirectShowState, 1);
  }
  void TearDown() override { FreeHostWindow(); }

  // A record holding the test gain at this gain in slot 0.
  static std::vector<uint8_t> GainRecord(double gain) {
    TGroupSettings s;
    std::vector<uint8_t> state = {'Q', 'F', 'G', 'N', 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(state.data() + 4, &gain, 8);
    s.Slots[0] = {kGain, "QF Test Gain", false, state};
    return EncodeGroupSettings(s);
  }

  TDXPluginHostForm* host = nullptr;
};

TEST_F(HostGroups, GroupsAreSetUpByTheKindOfTheirTrack) {
  host->SetSampleFormats(2, 1, 48000);
  struct TCase {
    int track;
    bool synth;
    int inFormat, inChannels, outFormat;
  } cases[] = {{3, false, 2, 1, 3}, {49, false, 3, 2, 3}, {55, false, 3, 2, 1}, {70, true, 3, 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    ASSERT_TRUE(host->EnsureTrackGroup(c.track));
    TTransGraphGroup* g = host->Track(c.track).Group;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GroupIndex(), c.track - 1);
    EXPECT_EQ(g->SynthGroup(), c.synth);
    EXPECT_EQ(g->InputFormat(), c.inFormat);
    EXPECT_EQ(g->InputChannels(), c.inChannels);
    EXPECT_EQ(g->OutputFormat(), c.outFormat);
    EXPECT_EQ(g->OutputChannels(), 2);
    EXPECT_EQ(g->SampleRate(), 48000);
    EXPECT_EQ(host->TrackComboItems()[size_t(c.track - 1)].rfind(">> ", 0), 0u);
  }
  host->SetTrackChannels(0, 5);
  EXPECT_FALSE(host->EnsureTrackGroup(5));  // an unavailable track gets none
}

TEST_F(HostGroups, ChannelChangesReformatOrFreeTheGroup) {
  host->ApplyGroupSettings(GainRecord(0.5).data(), GainRecord(0.5).size(), false, 2);
  TTransGraphGroup* g = host->Track(2).Group;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(host->GetActivePluginCount(2), 1);
  host->SetTrackChannels(2, 2);
  EXPECT_EQ(g->InputChannels(), 2);
  ASSERT_NE(g->Slot(0), nullptr);  // reopened with its state
  EXPECT_GE(g->SavedState(0).size(), 12u);
  host->SetTrackChannels(0, 2);
  EXPECT_EQ(host->Track(2).Group, nullptr);
  EXPECT_EQ(host->GetActivePluginCount(2), 0);
}

TEST_F(HostGroups, RecordsGoToTheTrackAndComeBack) {
  const auto record = GainRecord(0.25);
  host->ApplyGroupSettings(record.data(), record.size(), false, 1);
  ASSERT_NE(host->Track(1).Group, nullptr);
  EXPECT_EQ(host->Track(1).Group->PluginName(0), kGain);
  const auto back = host->GetGroupSettings(1);
  TGroupSettings s;
  ASSERT_EQ(DecodeGroupSettings(back.data(), back.size(), s), TGroupSettingsResult::Ok);
  EXPECT_EQ(s.Slots[0].Kind, kGain);
  EXPECT_EQ(std::vector<uint8_t>(s.Slots[0].State.begin(), s.Slots[0].State.begin() + 12),
            std::vector<uint8_t>(record.begin() + 1324, record.begin() + 1336));

  // A processing block goes through the running group: 0.25 of the input.
  host->SetTrackChannels(1, 1);
  host->StartTransport(0, true, 0);
  std::vector<float> buffer(8192);
  auto* samples = reinterpret_cast<int16_t*>(buffer.data());
  for (int i = 0; i < 4096; ++i) samples[i] = 16384;
  int32_t count = 8192;
  EXPECT_TRUE(host->ProcessTrackBlock(buffer.data(), 1, count));
  EXPECT_EQ(count, 32768);
  EXPECT_NEAR(buffer[100], 0.125, 1e-9);
  host->StopTransport(0);

  // An empty record frees the group; no record on a track without one does nothing.
  std::vector<uint8_t> empty(1400, 0);
  host->ApplyGroupSettings(empty.data(), empty.size(), false, 1);
  EXPECT_EQ(host->Track(1).Group, nullptr);
  host->ApplyGroupSettings(nullptr, 0, false, 1);
  EXPECT_EQ(host->Track(1).Group, nullptr);
  EXPECT_TRUE(host->GetGroupSettings(1).empty());
}

TEST_F(HostGroups, GroupFilesBelow1352BytesAreNotApplied) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "qf_host_groups_test.tgs";
  auto write = [&](const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  auto record = GainRecord(1.0);
  write(std::vector<uint8_t>(record.begin(), record.begin() + 1351));
  EXPECT_FALSE(host->LoadGroupFile(path, 1));
  EXPECT_EQ(host->Track(1).Group, nullptr);
  write(record);
  EXPECT_TRUE(host->LoadGroupFile(path, 1));
  ASSERT_NE(host->Track(1).Group, nullptr);

  // Saved again, and not at all for a track without a group.
  std::remove(path.c_str());
  EXPECT_TRUE(host->SaveGroupFile(path, 1));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), long(record.size()));
  std::fclose(f);
  EXPECT_FALSE(host->SaveGroupFile(path + ".2", 7));
  std::remove(path.c_str());
  EXPECT_FALSE(host->LoadGroupFile(path, 1));  // missing
}

TEST_F(HostGroups, StopTransportFlushesChainsWithVstPluginsUntilTheyAreQuiet) {
  host->SetTrackChannels(1, 1);
  ASSERT_TRUE(host->EnsureTrackGroup(1));
  TTransGraphGroup* vst = host->Track(1).Group;
  vst->AssignSlot(QF_VST_PLUGIN_ECHO, "echo", 1, 0);
  ASSERT_NE(vst->Slot(0), nullptr);
  ASSERT_TRUE(host->EnsureTrackGroup(2));
  TTransGraphGroup* dx = host->Track(2).Group;
  dx->AssignSlot(kGain, "gain", -1, 0);

  host->StartTransport(0, true, 0);
  for (int track : {1, 2}) {
    std::vector<float> buffer(8192);
    auto* samples = reinterpret_cast<int16_t*>(buffer.data());
    for (int i = 0; i < 4096; ++i) samples[i] = 30000;
    int32_t count = 8192;
    host->ProcessTrackBlock(buffer.data(), track, count);
  }
  host->StopTransport(20);
  // The echo's tail fills one silent block; the next one is quiet and ends the flush.
  EXPECT_EQ(vst->SamplePosition(), 3 * 4096);
  EXPECT_EQ(dx->SamplePosition(), 4096);  // no VST plug-in: no flush
  EXPECT_FALSE(vst->Running());
}

TEST_F(HostGroups, IdleCallsReachSlotPluginsAtMostOncePer10Milliseconds) {
  ASSERT_TRUE(host->EnsureTrackGroup(1));
  host->Track(1).Group->AssignSlot(QF_VST_PLUGIN_GAIN, "gain", 2, 1);
  ASSERT_NE(host->Track(1).Group->Slot(1), nullptr);
  TVstPlugIn& vst = host->VstHost()->VstPlugIns()[2];
  testvst::TCallHostArgs args{};
  vst.VstDispatch(vst::effVendorSpecific, testvst::kQueryCallHost, vst::audioMasterNeedIdle, &args);
  ASSERT_TRUE(vst.NeedsIdle());
  auto idles = [&] { return vst.VstDispatch(vst::effVendorSpecific, testvst::kQueryCount, vst::effIdle); };
  Sleep(20);
  host->IdleUpdate();
  const auto first = idles();
  EXPECT_EQ(first, 1);
  host->IdleUpdate();  // within 10 ms of the last
  EXPECT_EQ(idles(), first);
  Sleep(20);
  host->IdleUpdate();
  EXPECT_EQ(idles(), first + 1);
}

TEST_F(HostGroups, FreeAllGroupsEmptiesTheTable) {
  host->EnsureTrackGroup(1);
  host->EnsureTrackGroup(82);
  host->FreeAllGroups();
  EXPECT_EQ(host->Track(1).Group, nullptr);
  EXPECT_EQ(host->Track(82).Group, nullptr);
  EXPECT_EQ(host->TrackComboItems()[0].rfind(">> ", 0), std::string::npos);
}

// The last group at close: written as the user left the chain, left alone when there never
// was one.
TEST_F(HostGroups, LastGroupIsSavedAsTheUserLeftTheChain) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "qf_host_groups_last.tgs";
  const std::vector<uint8_t> old = GainRecord(0.5);
  auto write = [&](const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  auto read = [&] {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
      std::fclose(f);
    }
    return bytes;
  };

  // No chain yet, and a record of another version refused: the file stays.
  write(old);
  EXPECT_FALSE(host->SaveLastGroupFile(path, 1));
  auto newer = GainRecord(2.0);
  newer[4] = 2;
  host->ApplyGroupSettings(newer.data(), newer.size(), false, 1);
  EXPECT_EQ(host->Track(1).Group, nullptr);
  EXPECT_FALSE(host->SaveLastGroupFile(path, 1));
  EXPECT_EQ(read(), old);

  // A chain emptied by the user: an empty chain is saved, and restores as none.
  host->ApplyGroupSettings(old.data(), old.size(), false, 1);
  ASSERT_NE(host->Track(1).Group, nullptr);
  EXPECT_FALSE(host->SetSlotPlugin(1, 1, 0));  // "None" in the only filled slot
  ASSERT_EQ(host->Track(1).Group, nullptr);
  EXPECT_TRUE(host->SaveLastGroupFile(path, 1));
  const auto saved = read();
  EXPECT_EQ(saved, EncodeGroupSettings([] {
              TGroupSettings empty;
              for (auto& slot : empty.Slots) slot.DisplayName = "None";
              return empty;
            }()));
  EXPECT_TRUE(host->LoadGroupFile(path, 1));
  EXPECT_EQ(host->Track(1).Group, nullptr);
  std::remove(path.c_str());
}

// Slots whose plug-ins do not open keep their entries, state and bypass included, until the
// user changes them; the group saves them as they were read, also after it was freed.
TEST_F(HostGroups, SlotsThatCouldNotOpenAreSavedAsTheyWereRead) {
  TGroupSettings s;
  s.Slots[0] = {kGain, "QF Test Gain", false, {'Q', 'F', 'G', 'N', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}};
  s.Slots[1] = {"{0BADF00D-0000-4000-8000-000000000000}", "Uninstalled", true, {1, 2, 3}};
  s.Slots[2] = {"VST", "not-in-the-catalogue", true, {}};
  s.Slots[3].DisplayName = "None";
  s.Pan = 0.25;
  const auto record = EncodeGroupSettings(s);
  ASSERT_TRUE(host->ApplyGroupSettings(record.data(), record.size(), false, 1));
  TTransGraphGroup* g = host->Track(1).Group;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(host->UnopenedPlugins(1), (std::vector<std::string>{"Uninstalled", "not-in-the-catalogue"}));
  EXPECT_FALSE(g->GetSlotBypass(1));
  EXPECT_FALSE(g->GetSlotBypass(2));
  EXPECT_EQ(host->GetGroupSettings(1), record);

  // Emptied by the window, not by the user: still kept. The last plug-in taken out frees the
  // group; its next group and the save at close still hold the two entries.
  g->EmptySlot(1);
  EXPECT_FALSE(host->SetSlotPlugin(1, 1, 0));
  EXPECT_EQ(host->Track(1).Group, nullptr);
  TGroupSettings expected = s;
  expected.Slots[0] = {"", "None", false, {}};
  expected.Pan = 0.0;
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "qf_host_groups_kept.tgs";
  ASSERT_TRUE(host->SaveLastGroupFile(path, 1));
  std::vector<uint8_t> saved(EncodeGroupSettings(expected).size() + 1);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  saved.resize(std::fread(saved.data(), 1, saved.size(), f));
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(saved, EncodeGroupSettings(expected));

  // The user's choice in a kept slot replaces its entry.
  ASSERT_TRUE(host->EnsureTrackGroup(1));
  host->Track(1).Group->AssignSlot(std::string(), "None", -1, 2);
  TGroupSettings now;
  const auto back = host->GetGroupSettings(1);
  ASSERT_EQ(DecodeGroupSettings(back.data(), back.size(), now), TGroupSettingsResult::Ok);
  EXPECT_EQ(now.Slots[1].Kind, s.Slots[1].Kind);
  EXPECT_EQ(now.Slots[1].State, s.Slots[1].State);
  EXPECT_EQ(now.Slots[2].Kind, "");
}

}  // namespace
}  // namespace qf
