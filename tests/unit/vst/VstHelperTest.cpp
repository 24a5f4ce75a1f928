// A plug-in in a helper process, driven through TVstPlugIn as the slot drives it: the same
// bits and programs as in our process, and faults and hangs that end the helper, not us.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "base/Streams.h"
#include "tests/support/SettingsTag.h"
#include "tests/unit/vst/VstTestSupport.h"
#include "vst/DVstHelperProxy.h"
#include "wire/HelperSection.h"

namespace qf {
namespace {

// Two stereo channels of a signal without simple values.
struct TBlock {
  explicit TBlock(int frames) : in(2, std::vector<float>(frames)), out(2, std::vector<float>(frames)) {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < frames; ++i) {
        in[c][i] = float(std::sin(0.01 * i + c) * 0.7);
        out[c][i] = float(std::cos(0.02 * i)) * 0.1f;  // what an accumulating process adds to
      }
    for (int c = 0; c < 2; ++c) {
      ins[c] = in[c].data();
      outs[c] = out[c].data();
    }
  }
  std::vector<std::vector<float>> in, out;
  float* ins[2];
  float* outs[2];
};

bool ProcessAlive(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

bool WaitProcessGone(DWORD pid, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 20) {
    if (!ProcessAlive(pid)) return true;
    Sleep(20);
  }
  return !ProcessAlive(pid);
}

class VstHelper : public VstHostFixture {
 protected:
  // The helper mode chosen for these plug-ins for the test's length.
  void ChooseHelper(const char* path) {
    ASSERT_TRUE(SetVstHelperChosen(path, true));
    chosen_.push_back(path);
  }
  // A copy of the plug-in with the helper mode chosen: test programs run at once, and another
  // one loading the plug-in itself must still find it in its own process.
  std::string Helped(const char* dll) {
    const std::string base = dll;
    const std::string name = "qfhelped" + std::to_string(copies_.size()) + "_" +
                             base.substr(base.find_last_of("\\/") + 1);
    const std::string copy = OwnCopy(dll, name.c_str());
    ChooseHelper(copy.c_str());
    return copy;
  }
  ~VstHelper() override {
    for (const std::string& p : chosen_) SetVstHelperChosen(p, false);
    for (const std::string& c : copies_) DeleteFileA(c.c_str());
  }
  // A copy of a test plug-in under a name of its own, so that choosing a helper for it touches
  // no other test's plug-in. Deleted at the end (once unloaded).
  std::string OwnCopy(const char* dll, const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string copy = std::string(temp) + name;
    EXPECT_TRUE(CopyFileA(dll, copy.c_str(), FALSE));
    copies_.push_back(copy);
    return copy;
  }
  std::vector<std::string> chosen_, copies_;
};

TEST_F(VstHelper, GainGivesTheBitsItGivesInOurProcess) {
  // Longer than the section carries at once, and a last piece that is no multiple of four.
  constexpr int kFrames = 4096 + 907;
  for (bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "processReplacing" : "process");
    TBlock here(kFrames), there(kFrames);
    TVstPlugIn& own = Activate(QF_VST_PLUGIN_GAIN, 0);
    ASSERT_EQ(own.Helper(), nullptr);
    own.SetParameter(0, 0.37f);
    if (replacing) own.ProcessReplacing(here.ins, here.outs, kFrames);
    else own.Process(here.ins, here.outs, kFrames);
    own.Unload();

    const std::string helpedPath = Helped(QF_VST_PLUGIN_GAIN);
    TVstPlugIn& helped = Activate(helpedPath.c_str(), 1);
    ASSERT_NE(helped.Helper(), nullptr);
    EXPECT_TRUE(helped.Active());
    EXPECT_EQ(helped.uID(), "QfGn");
    EXPECT_EQ(helped.numInputs(), 2);
    EXPECT_EQ(helped.ProgramName(), "Unity");
    helped.SetParameter(0, 0.37f);
    EXPECT_EQ(helped.GetParameter(0), 0.37f);
    if (replacing) helped.ProcessReplacing(there.ins, there.outs, kFrames);
    else helped.Process(there.ins, there.outs, kFrames);
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(0, std::memcmp(here.out[c].data(), there.out[c].data(), kFrames * sizeof(float)));
    const DWORD pid = helped.Helper()->HelperProcessId();
    EXPECT_TRUE(ProcessAlive(pid));
    helped.Unload();
    EXPECT_TRUE(WaitProcessGone(pid, 3000)) << "the helper outlived its plug-in";
    SetVstHelperChosen(helpedPath.c_str(), false);
  }
}

TEST_F(VstHelper, ProcessReplacingSeesTheOutputsTheHostHandsIt) {
  // A plug-in that adds to its outputs in processReplacing: through a helper the second block
  // must not carry the first one's samples.
  constexpr int kFrames = 1500;
  std::vector<std::vector<float>> outputs[2];
  for (int run = 0; run < 2; ++run) {
    if (run == 1) ChooseHelper(QF_VST_PLUGIN_GAINREPLACINGADDS);
    TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAINREPLACINGADDS, run);
    ASSERT_EQ(p.Helper() != nullptr, run == 1);
    p.SetParameter(0, 0.37f);
    for (int block = 0; block < 2; ++block) {
      TBlock b(kFrames);
      for (auto& o : b.out) std::fill(o.begin(), o.end(), 0.0f);  // as the slot hands them
      p.ProcessReplacing(b.ins, b.outs, kFrames);
      outputs[run].insert(outputs[run].end(), b.out.begin(), b.out.end());
    }
    p.Unload();
  }
  ASSERT_EQ(outputs[0].size(), 4u);
  for (size_t c = 0; c < 4; ++c)
    EXPECT_EQ(0, std::memcmp(outputs[0][c].data(), outputs[1][c].data(), kFrames * sizeof(float)))
        << "channel " << c % 2 << " of block " << c / 2;
}

// What the generic panel reads for its bars comes from the values mirrored in the section.
TEST_F(VstHelper, ParameterValuesAreReadWithoutARoundTrip) {
  const std::string copy = OwnCopy(QF_VST_PLUGIN_GAIN, "qfvst_gain_mirror.dll");
  ChooseHelper(copy.c_str());
  TVstPlugIn& helped = Activate(copy.c_str(), 0);
  ASSERT_NE(helped.Helper(), nullptr);
  const uint64_t before = helped.Helper()->CallCount();
  for (int k = 0; k < 100; ++k)
    for (int n = 0; n < 3; ++n) EXPECT_EQ(helped.GetParameter(n), 0.5f);
  EXPECT_EQ(helped.Helper()->CallCount(), before);
  helped.SetParameter(0, 0.3721f);
  EXPECT_EQ(helped.Helper()->CallCount(), before + 1);
  EXPECT_EQ(helped.GetParameter(0), 0.3721f);
  EXPECT_EQ(helped.Helper()->CallCount(), before + 1);
  helped.Unload();
}

// An editor whose open never returns: the helper gives up on the editor before the host's
// limit for an editor's open, and the plug-in goes on processing.
TEST_F(VstHelper, AnEditorOpenThatNeverReturnsCostsOnlyTheEditor) {
  const std::string copy = OwnCopy(QF_VST_PLUGIN_EDITOR, "qfvst_editor_hang.dll");
  ChooseHelper(copy.c_str());
  TVstPlugIn& helped = Activate(copy.c_str(), 0);
  ASSERT_NE(helped.Helper(), nullptr);
  ASSERT_EQ(helped.VstDispatch(vst::effVendorSpecific, testvst::kQueryEditorHang, vst::effEditOpen), 1);
  HWND window = CreateWindowExA(0, "STATIC", "container", WS_POPUP | WS_VISIBLE, 10, 10, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const DWORD start = GetTickCount();
  helped.EditOpen(window);
  const DWORD took = GetTickCount() - start;
  EXPECT_FALSE(helped.EditVisible());
  EXPECT_TRUE(helped.EditorLost());
  EXPECT_TRUE(helped.Helper()->Alive()) << helped.Helper()->StopReason();
  EXPECT_LT(took, TVstHelperProxy::kEditorOpenTimeoutMs);
  EXPECT_EQ(helped.EditIdle(), 0);
  TBlock block(4096);
  helped.ProcessReplacing(block.ins, block.outs, 4096);
  for (int c = 0; c < 2; ++c)
    EXPECT_EQ(0, std::memcmp(block.in[c].data(), block.out[c].data(), 4096 * sizeof(float)));
  helped.CloseEdit();
  EXPECT_TRUE(helped.Helper()->Alive());
  DestroyWindow(window);
  helped.Unload();
}

// A fault on the editor's thread of the helper is caught and reported as any other: the helper
// ends, named, and we go on.
TEST_F(VstHelper, AFaultInTheEditorEndsTheHelperWithItsReason) {
  const std::string copy = OwnCopy(QF_VST_PLUGIN_EDITOR, "qfvst_editor_fault.dll");
  ChooseHelper(copy.c_str());
  TVstPlugIn& helped = Activate(copy.c_str(), 0);
  ASSERT_NE(helped.Helper(), nullptr);
  ASSERT_EQ(helped.VstDispatch(vst::effVendorSpecific, testvst::kQueryEditorFault, vst::effEditOpen), 1);
  HWND window = CreateWindowExA(0, "STATIC", "container", WS_POPUP | WS_VISIBLE, 10, 10, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
  const DWORD pid = helped.Helper()->HelperProcessId();
  helped.EditOpen(window);
  EXPECT_FALSE(helped.EditVisible());
  EXPECT_FALSE(helped.Helper()->Alive());
  EXPECT_NE(helped.Helper()->StopReason().find("faulted"), std::string::npos)
      << helped.Helper()->StopReason();
  EXPECT_TRUE(WaitProcessGone(pid, 3000));
  DestroyWindow(window);
  helped.Unload();
}

TEST_F(VstHelper, ProgramsAndBanksRoundTripAsInOurProcess) {
  // Parameter programs: the bank of the plug-in here and there, byte for byte.
  TMemoryStream bankHere, bankThere, program;
  TVstPlugIn& own = Activate(QF_VST_PLUGIN_GAIN, 0);
  own.SetProgramNr(1);
  own.SetParameter(1, 0.125f);
  own.SaveBankToStream(bankHere);
  own.Unload();
  const std::string helped1 = Helped(QF_VST_PLUGIN_GAIN);
  TVstPlugIn& helped = Activate(helped1.c_str(), 1);
  ASSERT_NE(helped.Helper(), nullptr);
  helped.SetProgramNr(1);
  helped.SetParameter(1, 0.125f);
  helped.SaveBankToStream(bankThere);
  EXPECT_EQ(bankHere.Bytes(), bankThere.Bytes());
  bankThere.SetPosition(0);
  helped.SetParameter(1, 0.75f);
  helped.LoadBankFromStream(bankThere);
  EXPECT_EQ(helped.GetParameter(1), 0.125f);

  // A chunk larger than the shared section's argument area goes through a section of its own.
  const std::string helped2 = Helped(QF_VST_PLUGIN_CHUNK);
  TVstPlugIn& chunky = Activate(helped2.c_str(), 2);
  ASSERT_NE(chunky.Helper(), nullptr);
  std::string big = "P:";
  for (int i = 0; big.size() < 200000; ++i) big += char('a' + i % 26);
  EXPECT_EQ(chunky.SetChunk(big.data(), int32_t(big.size()), true), 1);
  void* data = nullptr;
  const int32_t size = chunky.GetChunk(&data, true);
  ASSERT_EQ(size, int32_t(big.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(data), size_t(size)), big);
  chunky.SaveProgramToStream(program);
  program.SetPosition(0);
  chunky.SetChunk("P:small", 7, true);
  chunky.LoadProgramFromStream(program);
  EXPECT_EQ(chunky.GetChunk(&data, true), int32_t(big.size()));
}

// What the plug-in asks of its host crosses back: the host's answers and its hooks.
TEST_F(VstHelper, HostRequestsAreAnsweredFromInsideTheHelper) {
  const std::string helped3 = Helped(QF_VST_PLUGIN_GAIN);
  host.VstTimeInfo().SetSampleRate(48000);
  TVstPlugIn& p = Activate(helped3.c_str());
  ASSERT_NE(p.Helper(), nullptr);
  // Asked while its entry point ran, before the host knew of it; and what the open sequence
  // told it.
  EXPECT_EQ(Query(p, testvst::kQueryHostVersionAtEntry), 2300);
  EXPECT_EQ(Query(p, testvst::kQuerySampleRate), 48000);
  EXPECT_EQ(Query(p, testvst::kQueryBlockSize), host.BlockSize());
  EXPECT_EQ(Count(p, vst::effOpen), 1);
}

#ifdef QF_REAL_PLUGINS_DIR
// A real instrument in a helper: its notes cross as MIDI events and it plays the same samples
// as in our process, block by block (a note on in the first, a note off in the third).
TEST_F(VstHelper, RealInstrumentPlaysTheSameSamplesInAHelper) {
  const std::string kars = std::string(QF_REAL_PLUGINS_DIR) + "\\Kars-vst.dll";
  std::string helped;
  auto play = [&](int slot) {
    TVstPlugIn& p = Activate(slot == 0 ? kars.c_str() : helped.c_str(), slot);
    EXPECT_EQ(p.numOutputs(), 1);
    std::vector<float> out(4096), all;
    float* outs[2] = {out.data(), out.data()};
    float* ins[2] = {out.data(), out.data()};
    for (int block = 0; block < 4; ++block) {
      vst::VstMidiEvent note{};
      note.type = vst::kVstMidiType;
      note.byteSize = sizeof note;
      note.deltaFrames = 1234;
      note.midiData[0] = char(block == 2 ? 0x80 : 0x90);
      note.midiData[1] = 57;
      note.midiData[2] = 101;
      vst::VstEvents events{};
      events.numEvents = block == 0 || block == 2 ? 1 : 0;
      events.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
      if (events.numEvents) p.ProcessEvents(&events);
      p.ProcessReplacing(ins, outs, 4096);
      all.insert(all.end(), out.begin(), out.end());
    }
    const bool inHelper = p.Helper() != nullptr;
    p.Unload();
    EXPECT_EQ(inHelper, slot == 1);
    return all;
  };
  const std::vector<float> here = play(0);
  helped = Helped(kars.c_str());
  const std::vector<float> there = play(1);
  ASSERT_EQ(here.size(), there.size());
  EXPECT_EQ(0, std::memcmp(here.data(), there.data(), here.size() * sizeof(float)));
  float peak = 0;
  for (float v : here) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f) << "the notes were not heard";
}
#endif

TEST_F(VstHelper, AFaultOrAHangEndsTheHelperAndNamesThePlugin) {
  struct Case {
    const char* what;
    const char* path;
    int goodBlocks;  // blocks it processes before it fails
    const char* reason;
  } cases[] = {
      {"fault in processReplacing", QF_VST_PLUGIN_CRASHPROCESS, 0, "access violation"},
      {"heap overrun that faults a block later", QF_VST_PLUGIN_HEAPCORRUPT, 1, "access violation"},
      {"endless loop in processReplacing", QF_VST_PLUGIN_HANGPROCESS, 0, "did not answer within"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string helped5 = Helped(c.path);
    TVstPlugIn& p = Activate(helped5.c_str());
    ASSERT_NE(p.Helper(), nullptr);
    const DWORD pid = p.Helper()->HelperProcessId();
    TBlock block(4096);
    for (int i = 0; i < c.goodBlocks; ++i) p.ProcessReplacing(block.ins, block.outs, 4096);
    const DWORD start = GetTickCount();
    try {
      p.ProcessReplacing(block.ins, block.outs, 4096);
      ADD_FAILURE() << "the block returned";
    } catch (const EVstError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(helped5.c_str()), std::string::npos) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    EXPECT_LT(GetTickCount() - start, 4000u);
    EXPECT_TRUE(WaitProcessGone(pid, 3000));
    // What is left answers nothing and unloads quietly.
    EXPECT_EQ(p.ProgramName(), "");
    EXPECT_EQ(p.GetParameter(0), 0.0f);
    p.Unload();
    EXPECT_EQ(p.Helper(), nullptr);
  }
}

// Faults outside a block cost the helper only: one in the entry point fails the load as an
// invalid plug-in (the fault kept for the message); one on the plug-in's own thread while it
// closes ends its helper quietly. A plug-in opened afterwards runs as before.
TEST_F(VstHelper, FaultsInTheEntryPointOrTheCloseCostOnlyTheHelper) {
  const std::string helped6 = Helped(QF_VST_PLUGIN_ENTRYFAULT);
  TVstPlugIn& entry = Item(0);
  entry.SetDLLFileName(helped6.c_str());
  try {
    entry.SetActive(true);
    ADD_FAILURE() << "a faulting entry point activated";
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "This is not a valid Vst Plugin!");
  }
  EXPECT_NE(entry.LastFault().find("access violation"), std::string::npos) << entry.LastFault();
  entry.Unload();

  const std::string helped7 = Helped(QF_VST_PLUGIN_CRASHONCLOSE);
  TVstPlugIn& closing = Activate(helped7.c_str(), 1);
  ASSERT_NE(closing.Helper(), nullptr);
  const DWORD pid = closing.Helper()->HelperProcessId();
  closing.Unload();
  EXPECT_TRUE(WaitProcessGone(pid, 3000));

  const std::string helped8 = Helped(QF_VST_PLUGIN_GAIN);
  TVstPlugIn& after = Activate(helped8.c_str(), 2);
  ASSERT_NE(after.Helper(), nullptr);
  TBlock block(512);
  after.ProcessReplacing(block.ins, block.outs, 512);
  EXPECT_EQ(block.out[0], block.in[0]) << "unity gain at its defaults";
}

// An open that never returns ends the helper after the dispatcher's limit; the item is left
// answering nothing, and the first block says why, naming the plug-in.
TEST_F(VstHelper, AnOpenThatNeverReturnsEndsTheHelperAfterFiveSeconds) {
  const std::string helped9 = Helped(QF_VST_PLUGIN_HANGOPEN);
  TVstPlugIn& p = Item(0);
  p.SetDLLFileName(helped9.c_str());
  const DWORD start = GetTickCount();
  try {
    p.SetActive(true);
  } catch (const EVstError&) {
  }
  const DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 4900u);
  EXPECT_LT(took, 8000u);
  ASSERT_NE(p.Helper(), nullptr);
  EXPECT_FALSE(p.Helper()->Alive());
  EXPECT_NE(p.Helper()->StopReason().find("did not answer within 5"), std::string::npos)
      << p.Helper()->StopReason();
  TBlock block(256);
  try {
    p.ProcessReplacing(block.ins, block.outs, 256);
    ADD_FAILURE() << "a block of a stopped helper returned";
  } catch (const EVstError& e) {
    EXPECT_NE(std::string(e.what()).find(helped9.c_str()), std::string::npos) << e.what();
  }
  p.Unload();
}

// A stop names what the helper was doing: the dispatcher opcode or the block's function.
TEST_F(VstHelper, AStopNamesTheOperationThatHungOrFaulted) {
  struct Case {
    const char* path;
    bool inBlock;           // else in the open
    const char* reason;     // the start of StopReason
    const char* operation;
  } cases[] = {
      {QF_VST_PLUGIN_HANGOPEN, false, "it did not answer within 5.00 s", "effOpen"},
      {QF_VST_PLUGIN_HANGPROCESS, true, "it did not answer within 2.00 s", "processReplacing"},
      {QF_VST_PLUGIN_CRASHPROCESS, true, "it faulted: access violation", "processReplacing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + std::string(" ") + c.reason);
    const std::string helped = Helped(c.path);
    TVstPlugIn& p = Item(0);
    p.SetDLLFileName(helped.c_str());
    try {
      p.SetActive(true);
    } catch (const EVstError&) {
    }
    ASSERT_NE(p.Helper(), nullptr);
    std::string told;
    TBlock block(4096);
    try {
      p.ProcessReplacing(block.ins, block.outs, 4096);
      ADD_FAILURE() << "a block of a stopped helper returned";
    } catch (const EVstError& e) {
      told = e.what();
    }
    TVstHelperProxy* helper = p.Helper();
    EXPECT_FALSE(helper->Alive());
    EXPECT_EQ(helper->StopReason().rfind(c.reason, 0), 0u) << helper->StopReason();
    EXPECT_EQ(helper->StopOperation(), c.operation);
    EXPECT_EQ(helper->StopText(), helper->StopReason() + " during " + c.operation);
    EXPECT_NE(told.find("(" + helper->StopText() + "): "), std::string::npos) << told;
    p.Unload();
  }
}

// A helper of another build refuses our section; the load fails naming both layout versions
// rather than as a helper that merely ended.
TEST_F(VstHelper, AHelperOfAnotherBuildIsToldApartByItsLayoutVersion) {
  const std::string helped = Helped(QF_VST_PLUGIN_GAIN);
  const std::string other = std::to_string(helper::kLayoutVersion + 7);
  SetEnvironmentVariableA("QF_HELPER_LAYOUT_VERSION", other.c_str());
  TVstPlugIn& p = Item(0);
  p.SetDLLFileName(helped.c_str());
  const DWORD start = GetTickCount();
  EXPECT_THROW(p.SetActive(true), EVstError);
  SetEnvironmentVariableA("QF_HELPER_LAYOUT_VERSION", nullptr);
  EXPECT_LT(GetTickCount() - start, 4000u) << "the refusal waited for a limit";
  EXPECT_EQ(p.LastFault(), "Vst helper: a helper of another build refused the section (its "
                           "layout version " + other + ", the program's " +
                           std::to_string(helper::kLayoutVersion) + ")");
  p.Unload();
  // The same plug-in with a helper of this build loads.
  TVstPlugIn& again = Activate(helped.c_str(), 1);
  ASSERT_NE(again.Helper(), nullptr);
  EXPECT_TRUE(again.Helper()->Alive());
}

TEST_F(VstHelper, AMissingHelperProgramFailsTheLoadAsAnInvalidPlugin) {
  // The other machine's helper is not beside this test program.
  const bool is64 = ProgramMachine() == TPeMachine::x86_64;
  const std::string other = ExeFolder() + (is64 ? "QuillfoldHelper32.exe" : "QuillfoldHelper64.exe");
  if (FileExists(other)) GTEST_SKIP() << "the other machine's helper is present";
  // Our own test plug-ins of this machine are the only DLLs we have; a copy with its machine
  // field changed stands for the other machine's build.
  const std::string copy = ExeFolder() + "qf_other_machine_gain.dll";
  ASSERT_TRUE(CopyFileA(std::string(QF_VST_PLUGIN_GAIN).substr(2).c_str(), copy.c_str(), FALSE) ||
              CopyFileA(QF_VST_PLUGIN_GAIN, copy.c_str(), FALSE));
  {
    HANDLE f = CreateFileA(copy.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    uint8_t header[0x400];
    DWORD got = 0;
    ReadFile(f, header, sizeof header, &got, nullptr);
    uint32_t pe = 0;
    std::memcpy(&pe, header + 0x3C, 4);
    const uint16_t machine = is64 ? 0x014C : 0x8664;
    SetFilePointer(f, LONG(pe + 4), nullptr, FILE_BEGIN);
    DWORD put = 0;
    WriteFile(f, &machine, 2, &put, nullptr);
    CloseHandle(f);
  }
  TVstPlugIn& p = Item();
  p.SetDLLFileName(copy);
  try {
    p.SetActive(true);
    ADD_FAILURE() << "activated without a helper";
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "This is not a valid Vst Plugin!");
  }
  EXPECT_NE(p.LastFault().find(is64 ? "QuillfoldHelper32.exe" : "QuillfoldHelper64.exe"),
            std::string::npos)
      << p.LastFault();
  p.Unload();
  DeleteFileA(copy.c_str());
}

}  // namespace
}  // namespace qf
