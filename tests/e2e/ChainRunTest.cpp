// Jobs through chains of real plug-ins: Quillfold.exe starts with a saved group in place, the
// harness presses Process, and the outputs are compared with what the chain makes of the
// input; a plug-in that crashes mid-run must leave a failure and no outputs behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "QfVstTestPlugins.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dxi/DxiTestIds.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/support/ComTestSupport.h"
#include "tests/support/SettingsTag.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

class ChainRun : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_CRASH_DLL, "DllRegisterServer"));
  }
  // A crash in the program is remembered for the next start's helper offer; no other run
  // should meet that offer.
  void TearDown() override { ForgetCrashes(); }
  static void ForgetCrashes() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, test::gSettingsTag.CrashesKey(), 0, KEY_WRITE,
                      &key) != ERROR_SUCCESS)
      return;
    for (const std::string& name : {WindowsPath(QF_VST_PLUGIN_CRASHPROCESS),
                                    ClsidString(testplugins::CLSID_QfTestCrash)})
      RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
  }
  static void TearDownTestSuite() {
    CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
    CallServerExport(QF_DS_CRASH_DLL, "DllUnregisterServer");
  }

  // One input file of n frames, the VST list naming our VST plug-ins, and the last group.
  std::vector<int32_t> WriteJob(size_t frames, const TGroupFile& group) {
    auto in = Signal(frames);
    job_->WriteBytes("IN.WAV", MakeWave(in));
    job_->WriteText("INPUT.TXT",
                   Lines({"INPUT=1=" + job_->Path("IN.WAV"), "OUTPUT=1=" + job_->Path("OUT.WAV")}));
    std::string vstList;
    for (const char* p : {QF_VST_PLUGIN_GAIN, QF_VST_PLUGIN_ECHO, QF_VST_PLUGIN_CRASHPROCESS,
                          QF_VST_PLUGIN_BADMAGIC, QF_VST_PLUGIN_CRASHONCLOSE})
      vstList += VstName(p) + "=" + WindowsPath(p) + "\r\n";
    job_->WriteText("VSTPluginList.ini", vstList);
    job_->WriteBytes(kLastGroup, WriteGroupFile(group));
    return in;
  }

  // The group file the program wrote at close, read at the layout's offsets.
  TGroupFile ReadBackLastGroup() {
    auto bytes = job_->ReadBytes(kLastGroup);
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    auto group = ReadGroupFile(*bytes);
    EXPECT_TRUE(group.has_value()) << "the file breaks the layout";
    return group.value_or(TGroupFile{});
  }

  std::unique_ptr<TJobFolder> job_ = std::make_unique<TJobFolder>();
};

TEST_F(ChainRun, DirectXGainVstGainAndEchoGiveTheComputedOutput) {
  TGroupFile group;
  group.Slots[0] = {ClsidString(testplugins::CLSID_QfTestGain), "QF Test Gain", false,
                    DxGainState(0.5)};
  group.Slots[1] = {"VST", VstName(QF_VST_PLUGIN_GAIN), false, {}};  // unity at its defaults
  group.Slots[2] = {"VST", VstName(QF_VST_PLUGIN_ECHO), false, {}};
  const auto in = WriteJob(20000, group);

  TJobResult r = RunJobPressing(*job_, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);

  // Halved, unity, then y = v + 0.5 y[-100]; the echo's tail is drained but not written.
  std::vector<float> y(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const float v = (float(in[i]) / 32768.0f) * 0.5f;
    y[i] = v + 0.5f * (i >= 100 ? y[i - 100] : 0.0f);
  }
  const TExpectedOutput want = FromFloats(y);
  auto wave = job_->ReadBytes("OUT.WAV");
  auto ovu = job_->ReadBytes("OUT.ovu");
  ASSERT_TRUE(wave && ovu);
  EXPECT_EQ(wave->size(), want.wave.size());
  EXPECT_TRUE(*wave == want.wave);
  EXPECT_TRUE(*ovu == want.ovu);

  // Saved again at close: the same chain, now with the VST plug-ins' programs as states.
  const TGroupFile saved = ReadBackLastGroup();
  EXPECT_EQ(saved.Slots[0].Kind, group.Slots[0].Kind);
  EXPECT_EQ(saved.Slots[0].State, DxGainState(0.5));
  EXPECT_EQ(saved.Slots[1].Kind, "VST");
  EXPECT_EQ(saved.Slots[2].DisplayName, VstName(QF_VST_PLUGIN_ECHO));
  EXPECT_FALSE(saved.Slots[2].State.empty());
}

// The last group names plug-ins that no longer open: a class no longer registered, a VST
// plug-in gone from the catalogue, one whose DLL fails to load. Each is named in a box the main
// window owns, so Process cannot be pressed before the user knows; the job then runs with
// what opened, and the group saved at close still names them.
TEST_F(ChainRun, SlotsThatNoLongerOpenAreNamedBeforeProcessCanBePressed) {
  TGroupFile group;
  group.Slots[0] = {"{0BADF00D-0000-4000-8000-000000000000}", "Uninstalled", false, {}};
  group.Slots[1] = {"VST", "not-in-the-catalogue", true, {}};
  group.Slots[2] = {ClsidString(testplugins::CLSID_QfTestGain), "QF Test Gain", false,
                    DxGainState(0.25)};
  group.Slots[3] = {"VST", VstName(QF_VST_PLUGIN_BADMAGIC), false, {}};
  const auto in = WriteJob(5000, group);

  TQuillfoldRun run(*job_);
  HWND main = run.WaitWindow(kMainCaption, 60000);
  ASSERT_NE(main, nullptr);
  const std::vector<std::string> named = {"Uninstalled", "not-in-the-catalogue",
                                          VstName(QF_VST_PLUGIN_BADMAGIC)};
  for (const std::string& name : named) {
    HWND box = nullptr;
    auto shown = run.WaitMessageBox(30000, &box);
    ASSERT_TRUE(shown.has_value()) << "no box for " << name;
    EXPECT_EQ(shown->caption, "Error");
    EXPECT_EQ(shown->text,
              "A plug-in of the last group could not be opened; its slot is left empty:\n\n" + name);
    EXPECT_EQ(GetWindow(box, GW_OWNER), main);
    EXPECT_FALSE(IsWindowEnabled(main)) << "Process could be pressed under the box";
    run.DismissMessageBox(box);
  }
  ASSERT_EQ(run.WaitMainWindowReady(), main);
  EXPECT_TRUE(IsWindowEnabled(main));
  EXPECT_TRUE(run.ClickButton(main, "Process"));
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job_->ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  std::vector<float> y;
  for (int32_t s : in) y.push_back((float(s) / 32768.0f) * 0.25f);
  auto wave = job_->ReadBytes("OUT.WAV");
  ASSERT_TRUE(wave);
  EXPECT_TRUE(*wave == FromFloats(y).wave);

  // None of those slots was touched: saved again, the group is the one read, byte for byte,
  // so each plug-in comes back once it opens again.
  EXPECT_TRUE(job_->ReadBytes(kLastGroup) == WriteGroupFile(group));
}

TEST_F(ChainRun, ClosingWithTheCloseBoxStillSavesTheLastGroup) {
  TGroupFile group;
  group.Slots[3] = {"VST", VstName(QF_VST_PLUGIN_GAIN), true, {}};
  group.Pan = -0.5;
  WriteJob(5000, group);
  TQuillfoldRun run(*job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  run.CloseWindow(main);
  EXPECT_TRUE(run.FinishDismissingAll(60000));
  EXPECT_EQ(job_->ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  const TGroupFile saved = ReadBackLastGroup();
  EXPECT_EQ(saved.Slots[3].Kind, "VST");
  EXPECT_TRUE(saved.Slots[3].Bypass);
  EXPECT_FALSE(saved.Slots[3].State.empty());  // the program as the plug-in gave it at close
  EXPECT_EQ(saved.Pan, -0.5);
}

TEST_F(ChainRun, PluginCrashingInItsProcessCallFailsTheJobAndLeavesNoOutputs) {
  struct Case {
    const char* what;
    TGroupSlot slot;
  } cases[] = {
      {"VST faulting in processReplacing", {"VST", VstName(QF_VST_PLUGIN_CRASHPROCESS), false, {}}},
      {"DirectShow filter faulting in Receive",
       {ClsidString(testplugins::CLSID_QfTestCrash), "QF Test Crash", false, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetCrashes();
    job_ = std::make_unique<TJobFolder>();
    TGroupFile group;
    group.Slots[1] = c.slot;
    WriteJob(10000, group);
    TJobResult r = RunJobPressing(*job_, "Process");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    EXPECT_FALSE(job_->Exists("OUT.WAV"));
    EXPECT_FALSE(job_->Exists("OUT.ovu"));
  }
}

// A plug-in that crashes only when it is freed at the close, after OUTPUT.TXT said
// "Success=TRUE": the crash ends the process, but the finished job keeps its success and its
// outputs.
TEST_F(ChainRun, CrashAfterASuccessfulProcessKeepsTheSuccess) {
  TGroupFile group;
  group.Slots[1] = {"VST", VstName(QF_VST_PLUGIN_CRASHONCLOSE), false, {}};
  const auto in = WriteJob(5000, group);
  TQuillfoldRun run(*job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  ASSERT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(run.ExitCode(), 3u) << "the crash at the close ends the process";
  EXPECT_EQ(job_->ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  // The plug-in passes audio through, so the outputs are those of an empty chain.
  TExpectedOutput want = ExpectedOutput(in, TWaveSpec{}, 0, 0);
  EXPECT_TRUE(job_->ReadBytes("OUT.WAV") == want.wave);
  EXPECT_TRUE(job_->ReadBytes("OUT.ovu") == want.ovu);
}

// A click sent from another thread runs the job inside a sent message, where Wine swallows a
// fault at the window-procedure boundary before any last-chance filter could see it.
TEST_F(ChainRun, PluginCrashingUnderASentClickStillFailsTheJob) {
  job_ = std::make_unique<TJobFolder>();
  TGroupFile group;
  group.Slots[1] = {"VST", VstName(QF_VST_PLUGIN_CRASHPROCESS), false, {}};
  WriteJob(10000, group);
  TQuillfoldRun run(*job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  HWND process = FindChild(main, "Process");
  ASSERT_NE(process, nullptr);
  DWORD_PTR ignored;
  SendMessageTimeoutA(process, BM_CLICK, 0, 0, SMTO_NORMAL, 60000, &ignored);
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << "still running; boxes so far:\n"
                                               << run.BoxTexts();
  EXPECT_EQ(job_->ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  EXPECT_FALSE(job_->Exists("OUT.WAV"));
  EXPECT_FALSE(job_->Exists("OUT.ovu"));
}

}  // namespace
}  // namespace qf::e2e
