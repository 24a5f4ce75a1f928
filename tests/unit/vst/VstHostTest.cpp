/*
 * Sends host requests to TVstHost::HostCallback and checks what comes back: the return value, the
 * buffers and structs the host fills, and the dialogs and messages the fixture's ui object
 * records. Requests go in by two routes, straight to the callback with no effect, or through a
 * loaded test plug-in, which lets the host tie them to an instance. Settings made on the fixture's
 * host or on the plug-in beforehand decide the answers, so the order of steps within a test
 * matters. The last two tests use a host of their own to check the transport position and the time
 * record.
 */
#include <cmath>
#include <cstring>

#include "tests/unit/vst/VstTestSupport.h"

namespace qf {
namespace {

using namespace vst;

class VstHostCallback : public VstHostFixture {
 protected:
  VstIntPtr Call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                 void* ptr = nullptr, float opt = 0) {
    return TVstHost::HostCallback(e, opcode, index, value, ptr, opt);
  }
  // Passes a null effect, so the host has no instance to tie the request to.
  VstIntPtr Call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                 float opt = 0) {
    return Call(nullptr, opcode, index, value, ptr, opt);
  }
  // Asks through the plug-in, as it would ask itself.
  VstIntPtr Ask(TVstPlugIn& p, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                void* ptr = nullptr, float opt = 0) {
    // The struct lives on the stack for the whole round trip: the plug-in gets its address, calls
    // the host with its fields, and the host's answer returns as Query's result.
    testvst::TCallHostArgs args{index, value, ptr, opt};
    return Query(p, testvst::kQueryCallHost, opcode, &args);
  }
};

TEST_F(VstHostCallback, VersionIsKnownWhileTheEntryPointRuns) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  // The plug-in asked this while its entry point was still running, before the host had an effect
  // to know it by, so the answer must not depend on a known instance.
  EXPECT_EQ(Query(p, testvst::kQueryHostVersionAtEntry), 2300);
  EXPECT_EQ(Call(audioMasterVersion), 2300);
}

TEST_F(VstHostCallback, CanDoComparesExactly) {
  struct {
    const char* text;
    VstIntPtr answer;
  } cases[] = {{"sendVstMidiEvent", 1}, {"openFileSelector", 0}, {"SizeWindow", 0},
               {"sizeWindow", 1},       {"supplyIdle", 1},       {"supportShell", 0},
               {"editFile", 0},         {"startStopProcess", 1}, {"nothing", 0}};
  for (const auto& c : cases) {
    // The callback takes a non-const void*, which a const char* does not convert to, hence the
    // copy.
    std::string text = c.text;
    EXPECT_EQ(Call(audioMasterCanDo, 0, 0, text.data()), c.answer) << c.text;
  }
  // The set is changed locally and takes effect through SetCanDos; "editFile", refused in the
  // table above, is then answered with 1.
  THostCanDos set = host.CanDos();
  set.Include(THostCanDo::hcdEditFile);
  host.SetCanDos(set);
  std::string editFile = "editFile";
  EXPECT_EQ(Call(audioMasterCanDo, 0, 0, editFile.data()), 1);
  EXPECT_EQ(Call(audioMasterCanDo, 0, 0, nullptr), 0);
}

TEST_F(VstHostCallback, SampleRateFollowsTheTimeRecordAndTheOutputRate) {
  host.VstTimeInfo().SetSampleRate(48000);
  EXPECT_EQ(Call(audioMasterGetSampleRate), 48000);
  // The new rate travels in the float argument. It overrides the reported sample rate but leaves
  // the time record at 48000.
  EXPECT_EQ(Call(audioMasterSetOutputSampleRate, 0, 0, nullptr, 22050), 0);
  EXPECT_EQ(Call(audioMasterGetSampleRate), 22050);
  EXPECT_EQ(host.VstTimeInfo().SampleRate(), 48000);
}

TEST_F(VstHostCallback, PlainValueAnswers) {
  host.SetTempo(120);
  EXPECT_EQ(Call(audioMasterTempoAt), 1200000);
  // The tempo is rounded to whole beats before it is scaled by 10000: 120.5 gives 120 and 1200000,
  // not 1205000, while 121.5 gives 122 and 1220000. The time record keeps the unrounded value.
  host.SetTempo(120.5f);
  EXPECT_EQ(Call(audioMasterTempoAt), 1200000);  // halves to even
  host.SetTempo(121.5f);
  EXPECT_EQ(Call(audioMasterTempoAt), 1220000);
  EXPECT_EQ(host.VstTimeInfo().Tempo(), 121.5);
  EXPECT_EQ(Call(audioMasterGetParameterQuantization, 0, 0), 0);
  EXPECT_EQ(Call(audioMasterGetParameterQuantization, 0, -1), 2147483647);
  EXPECT_EQ(Call(audioMasterGetLanguage), 1);
  host.Language = TVstLanguage::kvlJapanese;
  EXPECT_EQ(Call(audioMasterGetLanguage), 6);
  host.SetBlockSize(4096);
  EXPECT_EQ(Call(audioMasterGetBlockSize), 4096);
  host.LatencyInput = 7;
  host.LatencyOutput = 9;
  host.NumAutomatableParameters = 3;
  host.VendorVersion = 12;
  EXPECT_EQ(Call(audioMasterGetInputLatency), 7);
  EXPECT_EQ(Call(audioMasterGetOutputLatency), 9);
  EXPECT_EQ(Call(audioMasterGetNumAutomatableParameters), 3);
  EXPECT_EQ(Call(audioMasterGetVendorVersion), 12);
  // The answer is the address of the host's own record, not of a copy.
  EXPECT_EQ(Call(audioMasterGetTime), reinterpret_cast<VstIntPtr>(host.VstTimeInfo().Record()));
  host.SetPlugInDir("C:\\Plugins");
  EXPECT_STREQ(reinterpret_cast<const char*>(Call(audioMasterGetDirectory)), "C:\\Plugins");
}

TEST_F(VstHostCallback, BlockSizeReachesLoadedPlugIns) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  // Set after activation, so 4096 can reach the plug-in only if the host passes the change on.
  host.SetBlockSize(4096);
  EXPECT_EQ(Query(p, testvst::kQueryBlockSize), 4096);
}

TEST_F(VstHostCallback, VendorAndProductStringsAreCutAt63) {
  host.VendorString = std::string(70, 'v');
  host.ProductString = "Quillfold";
  char buffer[100];
  // With no zero byte in the buffer beforehand, a length of 63 proves that the host wrote the
  // terminator itself: 63 characters and a zero, 64 bytes in all.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(Call(audioMasterGetVendorString, 0, 0, buffer), 0);
  EXPECT_EQ(std::strlen(buffer), 63u);
  EXPECT_EQ(Call(audioMasterGetProductString, 0, 0, buffer), 0);
  EXPECT_STREQ(buffer, "Quillfold");
}

TEST_F(VstHostCallback, AnswersOfTheCallingInstance) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN, 1);
  p.ReplaceOrAccumulate = TReplaceOrAccumulate::roa1Replace;
  p.CurrentProcessLevel = TCurrentProcessLevel::cpl4Offline;
  p.AutomationState = TAutomationState::as2Read;
  EXPECT_EQ(Ask(p, audioMasterWillReplaceOrAccumulate), 1);
  EXPECT_EQ(Ask(p, audioMasterGetCurrentProcessLevel), 4);
  EXPECT_EQ(Ask(p, audioMasterGetAutomationState), 2);
  // The same request gives 0 here although p is set to 1, because the value belongs to the
  // instance and not to the host.
  EXPECT_EQ(Call(audioMasterWillReplaceOrAccumulate), 0);  // no instance
  // Hooks are called for a known instance.
  int32_t edited = -1;
  p.OnAudioMasterBeginEdit = [&](TVstPlugIn& who, int32_t parameter) {
    EXPECT_EQ(&who, &p);
    edited = parameter;
  };
  EXPECT_EQ(Ask(p, audioMasterBeginEdit, 2), 0);
  EXPECT_EQ(edited, 2);
  // For this request 0 means connected, so a pin counts as connected when no hook is set.
  EXPECT_EQ(Ask(p, audioMasterPinConnected, 0, 0), 0);  // no hook
  p.OnAudioMasterPinConnected = [](TVstPlugIn&, int32_t pin, bool isInput) {
    return pin == 1 && isInput;
  };
  // Both the argument and the answer are inverted. Value 0 asks about an input, so the hook
  // returns true and the answer is 0; value 1 asks about an output, so the hook returns false and
  // the answer is 1.
  EXPECT_EQ(Ask(p, audioMasterPinConnected, 1, 0), 0);
  EXPECT_EQ(Ask(p, audioMasterPinConnected, 1, 1), 1);
}

TEST_F(VstHostCallback, IdleRequestsArmTheIdleCall) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  // Until the plug-in has asked for idle time, Idle() sends it no effIdle.
  EXPECT_EQ(p.Idle(), 0);
  EXPECT_EQ(Count(p, effIdle), 0);
  EXPECT_EQ(Ask(p, audioMasterNeedIdle), 0);
  EXPECT_TRUE(p.NeedsIdle());
  p.Idle();
  EXPECT_EQ(Count(p, effIdle), 1);
  // With this set, the request alone leads to an effIdle; the count rises to 2 without a call to
  // Idle() here.
  host.ManageIdleAutomaticly = true;
  Ask(p, audioMasterNeedIdle);
  EXPECT_EQ(Count(p, effIdle), 2);
}

TEST_F(VstHostCallback, SizeWindowResizesTheContainerExceptForTwoVendors) {
  struct {
    const char* vendor;
    VstIntPtr answer;
    int width;
  } cases[] = {{"Quillfold Tests", 1, 400}, {"Big DaSh Audio", 0, 100}, {"wusik", 0, 100}};
  for (const auto& c : cases) {
    TVstPlugIn& p = Activate(QF_VST_PLUGIN_EDITOR);
    std::string vendor = c.vendor;
    // The vendor changes after activation, so a name read while loading would not give the
    // expected answers.
    Query(p, testvst::kQuerySetVendor, 0, vendor.data());
    TFakeContainer container;
    EXPECT_EQ(Ask(p, audioMasterSizeWindow, 400, 300), 0) << "no container yet";
    p.SetEditorContainer(&container);
    EXPECT_EQ(Ask(p, audioMasterSizeWindow, 400, 300), c.answer) << c.vendor;
    // A refused request must leave the container at its initial width of 100.
    EXPECT_EQ(container.width, c.width) << c.vendor;
    // The container is local to this round, so the plug-in must let go of it before it is
    // destroyed.
    p.SetEditorContainer(nullptr);
    p.Unload();
  }
}

TEST_F(VstHostCallback, UnknownRequestsShowTheCheckWarning) {
  // The text lists opcode, index, value and the float argument. The float is printed with up to 15
  // significant digits, so 0.1f shows its rounding error while 0.5f stays short.
  struct {
    VstInt32 opcode, index;
    VstIntPtr value;
    float opt;
    const char* text;
  } cases[] = {{5, 0, 0, 0, "Check: 5 - 0 - 0 - 0"},
               {49, 0, 0, 0, "Check: 49 - 0 - 0 - 0"},
               {60, 2, -3, 0.5f, "Check: 60 - 2 - -3 - 0.5"},
               {77, 1, 1, 0.1f, "Check: 77 - 1 - 1 - 0.100000001490116"}};
  for (const auto& c : cases) {
    ui.checks.clear();
    EXPECT_EQ(Call(c.opcode, c.index, c.value, nullptr, c.opt), 0);
    ASSERT_EQ(ui.checks.size(), 1u) << c.text;
    EXPECT_EQ(ui.checks[0], c.text);
  }
  ui.checks.clear();
  for (VstInt32 quiet : {9, 21, 31, 36, 40, 47, 48}) EXPECT_EQ(Call(quiet), 0);
  EXPECT_TRUE(ui.checks.empty());
  EXPECT_TRUE(ui.reports.empty());
}

// A plug-in asking on every block must not stop a run with a box per call.
TEST_F(VstHostCallback, EachPlugInsUnknownQuestionIsShownOnce) {
  TVstPlugIn& gain = Activate(QF_VST_PLUGIN_GAIN, 0);
  TVstPlugIn& again = Activate(QF_VST_PLUGIN_GAIN, 1);
  TVstPlugIn& echo = Activate(QF_VST_PLUGIN_ECHO, 2);
  // The host remembers questions by DLL and opcode, not by instance or arguments. The steps build
  // on each other: opcode 60 from echo is shown although gain has asked it, since echo is another
  // DLL. Reordering them changes which ones show a box.
  struct {
    TVstPlugIn* asker;
    VstInt32 opcode, index;
    const char* shown;  // nullptr: no box
  } steps[] = {{&gain, 60, 1, "Check: 60 - 1 - 0 - 0"},
               {&gain, 60, 2, nullptr},  // the same question with other arguments
               {&again, 60, 3, nullptr},  // another instance of the same DLL
               {&gain, 61, 0, "Check: 61 - 0 - 0 - 0"},
               {&echo, 60, 4, "Check: 60 - 4 - 0 - 0"},
               {&gain, 5, 0, "Check: 5 - 0 - 0 - 0"},
               {&gain, 5, 0, nullptr}};
  for (const auto& s : steps) {
    ui.checks.clear();
    EXPECT_EQ(Ask(*s.asker, s.opcode, s.index), 0);
    EXPECT_EQ(ui.checks, s.shown ? std::vector<std::string>{s.shown} : std::vector<std::string>{})
        << s.opcode << " - " << s.index;
  }
}

TEST_F(VstHostCallback, PreviousPlugAndOpenWindowShowTheReport) {
  EXPECT_EQ(Call(audioMasterGetPreviousPlug), 0);
  EXPECT_EQ(ui.reports.size(), 1u);
  VstWindow w{};
  std::strcpy(w.title, "Plug-in panel");
  w.xPos = 10;
  w.yPos = 20;
  w.width = 300;
  w.height = 200;
  w.style = 1;
  // The answer is 0 even though the window was opened; success shows in winHandle, which started
  // as null and is filled in by the host.
  EXPECT_EQ(Call(audioMasterOpenWindow, 0, 0, &w), 0);
  ASSERT_EQ(ui.windows.size(), 1u);
  EXPECT_EQ(ui.windows[0].title, "Plug-in panel");
  EXPECT_EQ(ui.windows[0].width, 300);
  EXPECT_EQ(ui.windows[0].style, 1);
  EXPECT_NE(w.winHandle, nullptr);
  EXPECT_EQ(ui.reports.size(), 2u);
  EXPECT_NE(ui.reports[1].find("audioMasterOpenWindow"), std::string::npos);
}

TEST_F(VstHostCallback, FileSelectorShowsTheDialogAndHandsBackThePath) {
  VstFileType types[2] = {};
  std::strcpy(types[0].name, "Banks");
  std::strcpy(types[0].dosType, "fxb");
  std::strcpy(types[1].name, "Programs");
  std::strcpy(types[1].dosType, "fxp");
  // Room for 15 characters and a zero, less than the 24 characters of the path chosen below.
  char own[16];
  char initial[] = "C:\\Presets";
  VstFileSelect s{};
  s.command = kVstFileLoad;
  s.nbFileTypes = 2;
  s.fileTypes = types;
  std::strcpy(s.title, "Load a bank");
  s.initialPath = initial;
  s.returnPath = own;
  s.sizeReturnPath = sizeof own;
  ui.answer = "C:\\Presets\\long name.fxb";
  // While the dialog is open a second request is refused.
  ui.duringSelect = [&] {
    VstFileSelect inner{};
    EXPECT_EQ(Call(audioMasterOpenFileSelector, 0, 0, &inner), 0);
  };
  EXPECT_EQ(Call(audioMasterOpenFileSelector, 0, 0, &s), 1);
  ASSERT_EQ(ui.files.size(), 1u);
  EXPECT_EQ(ui.files[0].title, "Load a bank");
  EXPECT_EQ(ui.files[0].initialPath, "C:\\Presets");
  // Each file type adds "name (*.ext)|*.ext|", so the filter ends with a bar.
  EXPECT_EQ(ui.files[0].filter, "Banks (*.fxb)|*.fxb|Programs (*.fxp)|*.fxp|");
  // This field goes in as the buffer's capacity, 16, and comes back as the length of the full
  // path, 24, even though the path was cut to 15 characters. It must not be taken as the number of
  // characters in the buffer.
  EXPECT_EQ(s.sizeReturnPath, static_cast<VstInt32>(ui.answer.size()));
  EXPECT_STREQ(own, "C:\\Presets\\long");  // never past the plug-in's buffer
  EXPECT_EQ(s.nbReturnPath, 1);

  // Without a buffer the host lends one until the selector is closed.
  ui.duringSelect = nullptr;
  VstFileSelect lent{};
  lent.command = kVstFileSave;
  std::strcpy(lent.title, "Save");
  EXPECT_EQ(Call(audioMasterOpenFileSelector, 0, 0, &lent), 1);
  ASSERT_NE(lent.returnPath, nullptr);
  EXPECT_EQ(std::string(lent.returnPath), ui.answer);
  // Closing takes the lent buffer back and clears the pointer, so the path has to be read before
  // this call.
  EXPECT_EQ(Call(audioMasterCloseFileSelector, 0, 0, &lent), 0);
  EXPECT_EQ(lent.returnPath, nullptr);

  EXPECT_EQ(Call(audioMasterOpenFileSelector, 0, 0, nullptr), 0);
  ui.answer.clear();  // cancelled
  VstFileSelect cancelled{};
  // A cancelled dialog still answers 1; the plug-in can tell by nbReturnPath being 0.
  EXPECT_EQ(Call(audioMasterOpenFileSelector, 0, 0, &cancelled), 1);
  EXPECT_EQ(cancelled.nbReturnPath, 0);
  EXPECT_EQ(cancelled.sizeReturnPath, 0);
}

TEST_F(VstHostCallback, CloseFileSelectorClosesTheDialogWithItsTitle) {
  VstFileSelect s{};
  std::strcpy(s.title, "Pick");
  ui.answer = "x";
  // Both close requests arrive while the dialog is open. The selector titled "Other" matches no
  // open dialog, so a single close is recorded.
  ui.duringSelect = [&] {
    VstFileSelect other{};
    std::strcpy(other.title, "Other");
    Call(audioMasterCloseFileSelector, 0, 0, &other);
    Call(audioMasterCloseFileSelector, 0, 0, &s);
  };
  Call(audioMasterOpenFileSelector, 0, 0, &s);
  EXPECT_EQ(ui.closedSelectors, std::vector<std::string>{"Pick"});
}

TEST(VstTimeInfo, AdvancePositionWrapsAfterFourBeats) {
  TVstHost host;
  // The tempo starts at 0 and has to be set, since the length of a beat in samples depends on it.
  host.VstTimeInfo().SetTempo(120);
  host.VstTimeInfo().SetSamplePos(86000);
  // At 120 beats a minute and 44100 Hz a beat is 22050 samples and four are 88200, so 86000 + 4096
  // = 90096 wraps to 1896. The second advance stays below the limit and just adds 100.
  host.AdvancePosition(4096);
  EXPECT_EQ(host.VstTimeInfo().SamplePos(), 1896);
  EXPECT_EQ(host.VstTimeInfo().PpqPos(), 1896 / 44100.0 * 2);
  host.AdvancePosition(100);
  EXPECT_EQ(host.VstTimeInfo().SamplePos(), 1996);
}

TEST(VstTimeInfo, InitialValuesFlagsAndChangeHook) {
  TVstHost host;
  TVstTimeInfo& t = host.VstTimeInfo();
  EXPECT_EQ(t.SampleRate(), 44100);
  EXPECT_EQ(t.Tempo(), 0);
  EXPECT_EQ(t.TimeSigNumerator(), 4);
  EXPECT_EQ(t.SmpteFrameRate(), 1);
  EXPECT_EQ(t.Record()->flags, 0xFF00);
  EXPECT_EQ(TimeInfoFlagBits({TVstTimeInfoFlag::vtiTransportPlaying, TVstTimeInfoFlag::vtiClockValid}),
            2 | 32768);
  EXPECT_EQ(TimeInfoFlagsFromBits(64), TVstTimeInfoFlags{TVstTimeInfoFlag::vtiAutomationWriting});
  int changes = 0;
  t.OnChange = [&] { ++changes; };
  t.SetTimeSigNumerator(4);  // same value: no change
  t.SetTimeSigNumerator(3);
  host.StartTransport(1000);
  // Starting adds the playing bit, 2, to the initial flags, and stopping removes that bit alone.
  EXPECT_EQ(t.Record()->flags, 0xFF00 | 2);
  EXPECT_EQ(t.SamplePos(), 1000);
  host.StopTransport();
  EXPECT_EQ(t.Record()->flags, 0xFF00);
  // One change comes from the new time signature. The other three come from the transport:
  // starting sets the position and the flags, and stopping sets the flags again.
  EXPECT_EQ(changes, 4);
  TVstTimeInfo copy;
  copy.Assign(t);
  // Compares the whole record byte for byte, so fields this test does not name are covered too.
  EXPECT_EQ(std::memcmp(copy.Record(), t.Record(), sizeof(VstTimeInfo)), 0);
}

}  // namespace
}  // namespace qf
