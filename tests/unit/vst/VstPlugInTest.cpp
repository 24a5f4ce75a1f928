/*
 * Takes TVstPlugIn through its life with small test plug-ins: activation, calls while active,
 * Close, Unload and activation again. Activate gives a test a running item, while Item gives one
 * whose file name and activation the test handles itself. Count and Query then show which opcodes
 * and settings arrived, so the tests can check the traffic as well as the returned values. The
 * order matters: Close ends the effect but keeps the module and the counts, and Unload drops those
 * too.
 */
#include <cmath>

#include "tests/unit/vst/VstTestSupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qf {
namespace {

using namespace vst;

using VstPlugIn = VstHostFixture;

TEST_F(VstPlugIn, ActivationOpensOnceAndCopiesTheRecord) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  ASSERT_TRUE(p.Active());
  EXPECT_EQ(p.uID(), "QfGn");
  EXPECT_EQ(p.numInputs(), 2);
  EXPECT_EQ(p.numOutputs(), 2);
  EXPECT_EQ(p.numPrograms(), 2);
  EXPECT_EQ(p.numParams(), 3);
  EXPECT_EQ(p.Version(), 3);
  EXPECT_EQ(p.InitialDelay(), 0);
  EXPECT_EQ(p.PluginVstVersion(), 2400);
  EXPECT_EQ(p.PlugCategory(), TPlugCategory::kpcEffect);
  EXPECT_EQ(p.EffectOptions(), TEffOptions{TEffOption::eoCanReplacing});
  EXPECT_EQ(p.DLLFileName(), QF_VST_PLUGIN_GAIN);
  // The open sequence arrives once, with the process-wide rate and block size.
  EXPECT_EQ(Count(p, effOpen), 1);
  EXPECT_EQ(Count(p, effMainsChanged), 1);
  EXPECT_EQ(Count(p, effSetBypass), 1);
  EXPECT_EQ(Query(p, testvst::kQuerySampleRate), 44100);
  EXPECT_EQ(Query(p, testvst::kQueryBlockSize), 2048);
}

// Whole sets are compared, so an option too many fails just like a missing one. The mono plug-in
// lacks eoCanReplacing, which is why DirectProcessCalls drives it through Process.
TEST_F(VstPlugIn, OptionsMirrorTheFlags) {
  EXPECT_EQ(Activate(QF_VST_PLUGIN_SYNTH, 0).EffectOptions(),
            (TEffOptions{TEffOption::eoCanReplacing, TEffOption::eoIsSynth}));
  EXPECT_EQ(Activate(QF_VST_PLUGIN_CHUNK, 1).EffectOptions(),
            (TEffOptions{TEffOption::eoCanReplacing, TEffOption::eoProgramChunks}));
  EXPECT_EQ(Activate(QF_VST_PLUGIN_MONO, 2).EffectOptions(), TEffOptions{TEffOption::eoCanMono});
}

// The first two cases show that either entry point is enough alone. Only the third, which has
// both, can show which is tried first.
TEST_F(VstPlugIn, EntryPointIsVstPluginMainFirstThenMain) {
  struct {
    const char* path;
    const char* uID;
  } cases[] = {
      {QF_VST_PLUGIN_PLUGINMAINONLY, "QfEo"},
      {QF_VST_PLUGIN_MAINONLY, "QfEo"},
      {QF_VST_PLUGIN_TWOENTRIES, "QfVm"},  // its "main" would give 'QfLm'
  };
  for (const auto& c : cases) {
    TVstPlugIn& p = Item();
    p.SetDLLFileName(c.path);
    EXPECT_NO_THROW(p.SetActive(true)) << c.path;
    EXPECT_TRUE(p.Active()) << c.path;
    EXPECT_EQ(p.uID(), c.uID) << c.path;
    // The same item serves the next case, so the module has to go before another file name is set.
    p.Unload();
  }
}

// A missing file and a module without an entry point share one text; a wrong magic has its own.
TEST_F(VstPlugIn, ActivationRaisesItsTextsAndLeavesTheItemInactive) {
  struct {
    std::string path;
    const char* text;
  } cases[] = {
      {QF_VST_PLUGIN_NOMAIN, "This is not a valid Vst Plugin!"},
      {std::string(QF_VST_PLUGIN_GAIN) + ".missing", "This is not a valid Vst Plugin!"},
      {QF_VST_PLUGIN_BADMAGIC, "There is no magic in it... failed!"},
  };
  for (const auto& c : cases) {
    TVstPlugIn& p = Item();
    p.SetDLLFileName(c.path);
    try {
      p.SetActive(true);
      // Reached only when nothing was thrown; without it such a case would pass unnoticed.
      ADD_FAILURE() << c.path << " activated";
    } catch (const EVstError& e) {
      EXPECT_STREQ(e.what(), c.text) << c.path;
    }
    EXPECT_FALSE(p.Active()) << c.path;
    // Unload also has to work after a failed activation, when there is no running effect to close.
    p.Unload();
    EXPECT_EQ(p.Effect(), nullptr);
  }
}

// The item has no file name and was never activated. Numbers that could be a real 0 answer -1,
// texts are empty, and parameter values and pin flags are 0.
TEST_F(VstPlugIn, InactiveItemAnswersMinusOneZeroOrEmpty) {
  TVstPlugIn& p = Item();
  EXPECT_EQ(p.ProgramNr(), -1);
  EXPECT_EQ(p.ProgramName(), "");
  EXPECT_EQ(p.VendorString(), "");
  EXPECT_EQ(p.VendorVersion(), -1);
  EXPECT_EQ(p.GetPlugCategory(), -1);
  EXPECT_EQ(p.GetVstVersion(), -1);
  char buffer[64] = {};
  EXPECT_EQ(p.GetProgramNameIndexed(0, 0, buffer), -1);
  std::string name;
  EXPECT_EQ(p.ShellGetNextPlugin(name), 0);
  EXPECT_EQ(p.GetOutputProperties(0).flags, 0);
  EXPECT_EQ(p.GetParameter(0), 0.0f);
  // The raw dispatch answers 0 where ProgramNr answers -1, so its result alone cannot tell an
  // inactive item from program 0.
  EXPECT_EQ(p.VstDispatch(effGetProgram), 0);
}

TEST_F(VstPlugIn, NamesCountWhateverTheAnswerVendorTextsOnlyWithANonZeroOne) {
  TVstPlugIn& gain = Activate(QF_VST_PLUGIN_GAIN, 0);
  EXPECT_EQ(gain.ProgramName(), "Unity");
  EXPECT_EQ(gain.VendorString(), "Quillfold Tests");
  EXPECT_EQ(gain.ProductString(), "Gain");
  EXPECT_EQ(gain.GetParamName(1), "Param 1");
  EXPECT_EQ(gain.GetParamDisplay(0), "0.50");
  TVstPlugIn& mono = Activate(QF_VST_PLUGIN_MONO, 1);
  EXPECT_EQ(mono.ProgramName(), "Mono program");      // answered 1
  // The text is cut to 255 characters, however much the plug-in wrote.
  EXPECT_EQ(mono.GetParamLabel(0), std::string(255, 'L'));  // 300 written, answered 1
  EXPECT_EQ(mono.VendorString(), "");                 // answered 0
}

TEST_F(VstPlugIn, ProgramOperationsReachThePlugIn) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  p.SetProgramNr(1);
  EXPECT_EQ(p.ProgramNr(), 1);
  EXPECT_EQ(p.ProgramName(), "Half");
  p.SetProgramName("Renamed");
  EXPECT_EQ(p.ProgramName(), "Renamed");
  char buffer[256] = {};
  // The current program is 1 and now called "Renamed", so getting "Unity" proves that the name
  // comes from the index and not from the current program.
  EXPECT_EQ(p.GetProgramNameIndexed(-1, 0, buffer), 1);
  EXPECT_STREQ(buffer, "Unity");
  EXPECT_EQ(p.VendorVersion(), 1000);
  EXPECT_EQ(p.CanDo("bypass"), 1);
}

// Reactivating after Close needs no new file name. A count of 1 and not 2 shows that the plug-in's
// counters started afresh.
TEST_F(VstPlugIn, CloseKeepsTheDllAndTheNextActivationLoadsAgain) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  p.Close();
  EXPECT_FALSE(p.Active());
  EXPECT_TRUE(p.ModuleLoaded());
  EXPECT_EQ(p.Effect(), nullptr);
  EXPECT_EQ(p.numInputs(), 2);  // the counts stay until Unload
  p.SetActive(true);
  ASSERT_TRUE(p.Active());
  EXPECT_EQ(Count(p, effOpen), 1);  // a fresh plug-in object, opened once
}

// The counts go to -1 and not 0, which keeps "nothing loaded" apart from a plug-in that has no
// inputs or programs.
TEST_F(VstPlugIn, UnloadResetsTheCounts) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  p.Unload();
  EXPECT_FALSE(p.Active());
  EXPECT_FALSE(p.ModuleLoaded());
  EXPECT_EQ(p.Effect(), nullptr);
  EXPECT_EQ(p.numInputs(), -1);
  EXPECT_EQ(p.numOutputs(), -1);
  EXPECT_EQ(p.numPrograms(), -1);
  EXPECT_EQ(p.numParams(), -1);
  EXPECT_EQ(p.Version(), -1);
  EXPECT_EQ(p.InitialDelay(), -1);
  EXPECT_EQ(p.uID(), "");
  EXPECT_TRUE(p.EffectOptions().Empty());
}

TEST_F(VstPlugIn, ShellIsAskedForItsNamesUntilItAnswersZero) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_SHELL);
  ASSERT_TRUE(p.Active());
  // Activation itself does the asking: two names and then the zero that ends the loop make three
  // calls.
  EXPECT_EQ(Count(p, effShellGetNextPlugin), 3);
  // Four zero characters, not an empty string: the id is 0 but still has its four places, unlike
  // the "" left by Unload.
  EXPECT_EQ(p.uID(), std::string(4, '\0'));
  EXPECT_EQ(p.PlugCategory(), TPlugCategory::kpcShell);
}

TEST_F(VstPlugIn, DirectProcessCalls) {
  TVstPlugIn& gain = Activate(QF_VST_PLUGIN_GAIN, 0);
  float l[4] = {0.5f, -0.25f, 1, 0}, r[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  // Left unset on purpose of the order below: ProcessReplacing has to overwrite them before
  // Process can add to them.
  float ol[4], orr[4];
  float* in[2] = {l, r};
  float* out[2] = {ol, orr};
  gain.SetParameter(0, 0.25f);  // gain 0.5
  EXPECT_EQ(gain.GetParameter(0), 0.25f);
  gain.ProcessReplacing(in, out, 4);
  // 0.5 * 0.5 = 0.25 on the left, and 0.4 * 0.5 = 0.2 for the last right sample.
  EXPECT_EQ(ol[0], 0.25f);
  EXPECT_EQ(orr[3], 0.2f);
  gain.Process(in, out, 4);  // adds
  // 0.25 was already there and another 0.5 * 0.5 is added, giving 0.5.
  EXPECT_EQ(ol[0], 0.5f);

  TVstPlugIn& mono = Activate(QF_VST_PLUGIN_MONO, 1);
  float m[2] = {0.25f, 1}, mo[2] = {1, 1};
  float* min[1] = {m};
  float* mout[1] = {mo};
  mono.Process(min, mout, 2);
  // The outputs start at 1 and end as 1 less the input: 1 - 0.25 = 0.75, then 1 - 1 = 0.
  EXPECT_EQ(mo[0], 0.75f);
  EXPECT_EQ(mo[1], 0.0f);
}

// A single 1 goes in on the left and returns halved every 100 samples: 1, 0.5, 0.25. These are
// exact in binary, so plain equality works. The silent right side shows that the channels do not
// mix.
TEST_F(VstPlugIn, EchoLeavesADecayingTail) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_ECHO);
  std::vector<float> inL(300, 0), inR(300, 0), outL(300), outR(300);
  inL[0] = 1;
  float* in[2] = {inL.data(), inR.data()};
  float* out[2] = {outL.data(), outR.data()};
  p.ProcessReplacing(in, out, 300);
  EXPECT_EQ(outL[0], 1.0f);
  EXPECT_EQ(outL[100], 0.5f);
  EXPECT_EQ(outL[200], 0.25f);
  EXPECT_EQ(outR[100], 0.0f);
  EXPECT_GT(p.VstDispatch(effGetTailSize), 0);
}

TEST_F(VstPlugIn, InstrumentPinsAndEvents) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_SYNTH);
  EXPECT_EQ(p.numOutputs(), 4);
  EXPECT_EQ(p.PlugCategory(), TPlugCategory::kpcSynth);
  VstPinProperties pin0 = p.GetOutputProperties(0), pin1 = p.GetOutputProperties(1);
  EXPECT_STREQ(pin0.label, "Synth Out 1");
  // Only the first pin of the pair carries the stereo flag; its partner is merely active.
  EXPECT_EQ(pin0.flags, kVstPinIsActive | kVstPinIsStereo);
  EXPECT_EQ(pin1.flags, kVstPinIsActive);
  EXPECT_EQ(p.CanDo("receiveVstMidiEvent"), 1);

  VstMidiEvent note{};
  note.type = kVstMidiType;
  note.byteSize = sizeof note;
  // A MIDI note-on, key 60 at velocity 127. The cast is needed because 0x90 does not fit a signed
  // char.
  note.midiData[0] = static_cast<char>(0x90);
  note.midiData[1] = 60;
  note.midiData[2] = 127;
  VstEvents events{};
  events.numEvents = 1;
  // The list holds generic event pointers; the type field tells the plug-in that this one is a
  // MIDI event.
  events.events[0] = reinterpret_cast<VstEvent*>(&note);
  EXPECT_EQ(p.ProcessEvents(&events), 1);
  float o[4][2];
  float* out[4] = {o[0], o[1], o[2], o[3]};
  // The instrument gets no input buffers at all. The events have to be delivered first, or there
  // is no note to sound.
  p.ProcessReplacing(nullptr, out, 2);
  // Output n, counted from 1, carries n * 127 / 508: 0.25 on the first and 1.0 on the fourth, so
  // swapped outputs would show.
  EXPECT_FLOAT_EQ(o[0][0], 127 / 508.0f);
  EXPECT_FLOAT_EQ(o[3][1], 4 * 127 / 508.0f);
}

TEST_F(VstPlugIn, EditorRectOpenAndCloseWithTheItem) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_EDITOR);
  EXPECT_TRUE(p.EffectOptions().Contains(TEffOption::eoHasEditor));
  // The rectangle is available before the editor opens, so a container can be sized first.
  ERect r = p.EditGetRect();
  EXPECT_EQ(r.bottom, 200);
  EXPECT_EQ(r.right, 320);
  TVstPlugIn::TRect g = p.GetEditRect();
  EXPECT_EQ(g.right, 320);
  EXPECT_EQ(g.bottom, 200);
  EXPECT_EQ(p.EditIdle(), 0);  // not open yet
#ifdef _WIN32
  HWND parent = CreateWindowExA(0, "STATIC", "container", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  p.EditOpen(parent);
  // The plug-in must have put its own window inside the container.
  EXPECT_NE(GetWindow(parent, GW_CHILD), nullptr);
#else
  p.EditOpen(nullptr);
#endif
  ASSERT_TRUE(p.EditVisible());
  EXPECT_EQ(p.EditIdle(), 1);
  // Closing the item has to take the editor with it, while the container still exists; EditClose
  // is not called here.
  p.Close();
  EXPECT_FALSE(p.EditVisible());
#ifdef _WIN32
  EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
  DestroyWindow(parent);
#endif
  EXPECT_EQ(Activate(QF_VST_PLUGIN_GAIN, 1).EditGetRect().right, 0);  // no rectangle given
}

}  // namespace
}  // namespace qf
