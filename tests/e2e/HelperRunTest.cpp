// Jobs whose plug-ins run in helper processes, through the real Quillfold.exe: the same bytes
// as in-process (and as the other build in-process, for the other machine's DLLs), and
// faults or hangs that fail the job without taking the program down.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/SettingsTag.h"

namespace qf::e2e {
namespace {

const char* const kHelpersKey = test::gSettingsTag.HelpersKey();
const char* const kHangsKey = test::gSettingsTag.HangsKey();

std::string ThirdParty(const std::string& arch, const std::string& file) {
  return WindowsPath(std::string(QF_THIRD_PARTY_ROOT) + "/" + arch + "/" + file);
}
std::string ThisArch() { return sizeof(void*) == 8 ? "win64" : "win32"; }
std::string OtherArch() { return sizeof(void*) == 8 ? "win32" : "win64"; }

bool SetDword(const char* key, const std::string& name, bool on) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const DWORD one = 1;
  const LONG rc = on ? RegSetValueExA(k, name.c_str(), 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&one), sizeof one)
                     : RegDeleteValueA(k, name.c_str());
  RegCloseKey(k);
  return rc == ERROR_SUCCESS || (!on && rc == ERROR_FILE_NOT_FOUND);
}

bool HasValue(const char* key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  const LONG rc = RegQueryValueExA(k, name.c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

struct TRunOutcome {
  std::optional<Bytes> wave, ovu;
  std::optional<std::string> output;
  std::vector<uint8_t> savedState;  // slot 1's state in the last group at the close
  std::vector<std::string> children;  // programs the run started, seen with its window up
  std::vector<TMessageBox> boxes;
  DWORD exitCode = 0;
  DWORD msToExit = 0;  // from the Process click
};

struct TJobSetup {
  std::string plugin;  // the DLL's Windows path
  bool instrument = false;
  std::vector<uint8_t> state;
  std::string exeFrom;  // a folder holding Quillfold.exe; "" for this build's
  std::vector<std::string> helpersFrom;  // helper programs copied beside it
  size_t frames = 30000;
};

TRunOutcome RunJob(const TJobSetup& s) {
  TRunOutcome r;
  TJobFolder job;
  if (!s.exeFrom.empty()) {
    EXPECT_TRUE(CopyFileA((s.exeFrom + "Quillfold.exe").c_str(), job.Exe().c_str(), FALSE));
  }
  for (const std::string& h : s.helpersFrom)
    EXPECT_TRUE(CopyFileA(h.c_str(), job.Path(h.substr(h.find_last_of("\\/") + 1)).c_str(), FALSE))
        << h;
  job.WriteBytes("IN.WAV", MakeWave(Signal(s.frames)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText(s.instrument ? "VSTiPluginList.ini" : "VSTPluginList.ini",
                VstName(s.plugin) + "=" + s.plugin + "\r\n");
  TGroupFile group;
  group.Slots[0] = {s.instrument ? "VSTi" : "VST", VstName(s.plugin), false, s.state};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));

  TQuillfoldRun run(job);
  EXPECT_TRUE(run.Started());
  HWND main = run.WaitMainWindowReady();
  EXPECT_NE(main, nullptr) << run.BoxTexts();
  r.children = ChildProgramNames(run.ProcessId());
  const DWORD start = GetTickCount();
  if (main) {
    EXPECT_TRUE(run.ClickButton(main, "Process"));
  }
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << "still running; boxes:\n" << run.BoxTexts();
  r.msToExit = GetTickCount() - start;
  r.exitCode = run.ExitCode();
  r.boxes = run.Boxes();
  r.output = job.ReadText("OUTPUT.TXT");
  r.wave = job.ReadBytes("OUT.WAV");
  r.ovu = job.ReadBytes("OUT.ovu");
  if (auto bytes = job.ReadBytes(kLastGroup))
    if (auto saved = ReadGroupFile(*bytes)) r.savedState = saved->Slots[0].State;
  return r;
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The plug-in's program as it saved it, with every parameter moved off the round values.
std::vector<uint8_t> OffGridProgram(std::vector<uint8_t> fxp) {
  if (fxp.size() < 56 || std::memcmp(fxp.data() + 8, "FxCk", 4) != 0) return fxp;
  const uint32_t n = BigEndian32(fxp.data() + 24);
  for (uint32_t k = 0; k < n && 56 + 4 * k + 4 <= fxp.size(); ++k) {
    const float v = 0.31f + 0.0537f * float((k * 7) % 11);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; ++b) fxp[56 + 4 * k + b] = uint8_t(bits >> (24 - 8 * b));
  }
  return fxp;
}

class HelperRun : public ::testing::Test {
 protected:
  void ChooseHelper(const std::string& plugin) {
    ASSERT_TRUE(SetDword(kHelpersKey, plugin, true));
    chosen_.push_back(plugin);
  }
  void TearDown() override {
    for (const std::string& p : chosen_) SetDword(kHelpersKey, p, false);
  }
  std::vector<std::string> chosen_;
};

// The effects; the instrument (silent without notes, which a job's slot never gets) is
// compared with notes in the unit tests.
struct TRealPlugin {
  const char* file;
  bool instrument;
};
const TRealPlugin kRealPlugins[] = {
    {"3BandEQ-vst.dll", false},
    {"3BandSplitter-vst.dll", false},
    {"PingPongPan-vst.dll", false},
    {"MVerb-vst.dll", false},
};

TEST_F(HelperRun, RealPluginsGiveTheSameBytesInAHelperAsInOurProcess) {
  const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
  const std::vector<uint8_t> input = MakeWave(Signal(30000));
  for (const TRealPlugin& p : kRealPlugins) {
    SCOPED_TRACE(p.file);
    TJobSetup setup;
    setup.plugin = ThirdParty(ThisArch(), p.file);
    setup.instrument = p.instrument;
    setup.helpersFrom = {helper};
    // Its own program, as saved at the close, moved off the defaults.
    const TRunOutcome first = RunJob(setup);
    ASSERT_FALSE(first.savedState.empty()) << first.output.value_or("<none>");
    setup.state = OffGridProgram(first.savedState);

    const TRunOutcome here = RunJob(setup);
    EXPECT_FALSE(HasProgram(here.children, ThisHelperName()));
    ChooseHelper(setup.plugin);
    const TRunOutcome there = RunJob(setup);
    SetDword(kHelpersKey, setup.plugin, false);
    EXPECT_TRUE(HasProgram(there.children, ThisHelperName())) << "no helper ran";

    for (const TRunOutcome* r : {&here, &there}) {
      EXPECT_EQ(r->output.value_or("<none>"), kSuccess);
      EXPECT_TRUE(r->boxes.empty()) << r->boxes.front().text;
    }
    ASSERT_TRUE(here.wave && there.wave && here.ovu && there.ovu);
    EXPECT_TRUE(*here.wave == *there.wave);
    EXPECT_TRUE(*here.ovu == *there.ovu);
    if (!p.instrument) {
      EXPECT_FALSE(*here.wave == input) << "the plug-in left the input as it was";
    }
    // The program crosses back at the close as it was loaded.
    EXPECT_EQ(there.savedState, here.savedState);
  }
}

// The other machine's DLL through a helper gives what the other build gives in-process.
TEST_F(HelperRun, OtherMachinePluginsGiveTheOtherBuildsBytes) {
  const std::string otherApp = WindowsPath(QF_OTHER_BUILD_APP) + "\\";
  const std::string otherHelper = otherApp + OtherHelperName();
  if (GetFileAttributesA((otherApp + "Quillfold.exe").c_str()) == INVALID_FILE_ATTRIBUTES ||
      GetFileAttributesA(otherHelper.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "the other build is not at " << otherApp;
  for (const TRealPlugin& p : kRealPlugins) {
    SCOPED_TRACE(p.file);
    TJobSetup own;
    own.plugin = ThirdParty(OtherArch(), p.file);
    own.instrument = p.instrument;
    own.exeFrom = otherApp;
    const TRunOutcome first = RunJob(own);
    ASSERT_FALSE(first.savedState.empty()) << first.output.value_or("<none>");
    own.state = OffGridProgram(first.savedState);
    const TRunOutcome reference = RunJob(own);

    TJobSetup crossed = own;
    crossed.exeFrom.clear();
    crossed.helpersFrom = {otherHelper};
    const TRunOutcome r = RunJob(crossed);
    EXPECT_TRUE(HasProgram(r.children, OtherHelperName()));
    EXPECT_EQ(reference.output.value_or("<none>"), kSuccess);
    EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front().text;
    ASSERT_TRUE(reference.wave && r.wave && reference.ovu && r.ovu);
    EXPECT_TRUE(*reference.wave == *r.wave);
    EXPECT_TRUE(*reference.ovu == *r.ovu);
    EXPECT_EQ(r.savedState, reference.savedState);
  }
}

// A plug-in in a helper that faults or hangs: the job fails through its usual path, the box
// names the plug-in, the program closes normally and no helper is left.
TEST_F(HelperRun, AFaultOrAHangInAHelperFailsTheJobAndNamesThePlugin) {
  const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
  const char* plugins[] = {QF_VST_PLUGIN_CRASHPROCESS, QF_VST_PLUGIN_HEAPCORRUPT,
                           QF_VST_PLUGIN_HANGPROCESS};
  for (const char* plugin : plugins) {
    SCOPED_TRACE(plugin);
    TJobSetup setup;
    setup.plugin = WindowsPath(plugin);
    setup.helpersFrom = {helper};
    ChooseHelper(setup.plugin);
    const TRunOutcome r = RunJob(setup);
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    EXPECT_FALSE(r.wave.has_value());
    EXPECT_FALSE(r.ovu.has_value());
    EXPECT_EQ(r.exitCode, 0u) << "the program did not close normally";
    bool named = false;
    for (const TMessageBox& b : r.boxes) named |= b.text.find(setup.plugin) != std::string::npos;
    EXPECT_TRUE(named) << "no box named the plug-in";
    EXPECT_LT(r.msToExit, 15000u);
    EXPECT_TRUE(HasProgram(r.children, ThisHelperName()));
  }
}

// In-process (no setting made), a process call that never returns: a watchdog ends the job as
// failed and the program with it. The next start offers the plug-in a helper once; taken, the
// same hang then fails the job with the plug-in named, and the program closes normally.
TEST_F(HelperRun, AnInProcessHangEndsTheProgramAndTheNextStartOffersAHelper) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_HANGPROCESS);
  SetDword(kHangsKey, plugin, false);
  chosen_.push_back(plugin);  // the offer taken below sets it
  TJobSetup setup;
  setup.plugin = plugin;
  setup.helpersFrom = {FolderOf(QuillfoldExePath()) + ThisHelperName()};
  const TRunOutcome r = RunJob(setup);
  EXPECT_FALSE(HasProgram(r.children, ThisHelperName()));
  EXPECT_EQ(r.output.value_or("<none>"), kFailure);
  EXPECT_FALSE(r.wave.has_value());
  EXPECT_FALSE(r.ovu.has_value());
  EXPECT_NE(r.exitCode, 0u);
  EXPECT_LT(r.msToExit, 8000u) << "the block limit is 2 s";
  ASSERT_TRUE(HasValue(kHangsKey, plugin));

  TJobFolder job;
  ASSERT_TRUE(CopyFileA(setup.helpersFrom[0].c_str(), job.Path(ThisHelperName()).c_str(), FALSE));
  job.WriteBytes("IN.WAV", MakeWave(Signal(20000)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", VstName(plugin) + "=" + plugin + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", VstName(plugin), false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));
  TQuillfoldRun run(job);
  HWND boxWindow = nullptr;
  auto offer = run.WaitMessageBox(60000, &boxWindow);
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->caption, "Confirm");
  EXPECT_NE(offer->text.find("stopped answering during the last run"), std::string::npos);
  EXPECT_NE(offer->text.find(plugin), std::string::npos) << offer->text;
  SaveScreenshot(boxWindow, "helper-offer");
  ASSERT_TRUE(run.ClickButton(boxWindow, "&Yes"));
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  EXPECT_FALSE(HasValue(kHangsKey, plugin)) << "offered once";
  EXPECT_TRUE(HasValue(kHelpersKey, plugin));
  EXPECT_TRUE(HasProgram(ChildProgramNames(run.ProcessId()), ThisHelperName()));
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  ASSERT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
  EXPECT_EQ(run.ExitCode(), 0u);
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  bool named = false;
  for (const TMessageBox& b : run.Boxes()) named |= b.text.find(plugin) != std::string::npos;
  EXPECT_TRUE(named) << run.BoxTexts();
}

// In-process, a call that never returns anywhere in the run, a block or the resume at a
// file's start: the watchdog ends the job as failed with its own exit code, the outputs gone.
TEST_F(HelperRun, AnInProcessHangInABlockOrAResumeEndsTheJobAsFailed) {
  for (const char* dll : {QF_VST_PLUGIN_HANGPROCESS, QF_VST_PLUGIN_HANGRESUME}) {
    const std::string plugin = WindowsPath(dll);
    SCOPED_TRACE(plugin);
    SetDword(kHangsKey, plugin, false);
    TJobSetup setup;
    setup.plugin = plugin;
    const TRunOutcome r = RunJob(setup);
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    EXPECT_FALSE(r.wave.has_value());
    EXPECT_FALSE(r.ovu.has_value());
    EXPECT_EQ(r.exitCode, 5u) << "the watchdog's code";
    EXPECT_LT(r.msToExit, 60000u);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front().text;
    EXPECT_TRUE(HasValue(kHangsKey, plugin)) << "offered a helper at the next start";
    SetDword(kHangsKey, plugin, false);
  }
}

// However the program ends, its helpers end with it: here it is killed with a slot open.
TEST_F(HelperRun, HelpersEndWithTheProgramHoweverItEnds) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_GAIN);
  ChooseHelper(plugin);
  TJobFolder job;
  const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
  ASSERT_TRUE(CopyFileA(helper.c_str(), job.Path(ThisHelperName()).c_str(), FALSE));
  job.WriteBytes("IN.WAV", MakeWave(Signal(5000)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", VstName(plugin) + "=" + plugin + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", VstName(plugin), false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));
  TQuillfoldRun run(job);
  ASSERT_NE(run.WaitMainWindowReady(), nullptr) << run.BoxTexts();
  const DWORD helperPid = HelperPidOf(run.ProcessId());
  ASSERT_NE(helperPid, 0u) << "no helper ran";
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, helperPid);
  ASSERT_NE(h, nullptr);
  TerminateProcess(run.Process(), 9);
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0) << "the helper outlived the program";
  CloseHandle(h);
}

// An entry point that never returns, in a helper: the start's limit ends the helper, the load
// fails and says so, and the program goes on as without the plug-in.
TEST_F(HelperRun, AnEntryPointThatNeverReturnsFailsTheLoadAndTheProgramGoesOn) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_ENTRYHANG);
  ChooseHelper(plugin);
  TJobFolder job;
  const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
  ASSERT_TRUE(CopyFileA(helper.c_str(), job.Path(ThisHelperName()).c_str(), FALSE));
  const std::vector<int32_t> in = Signal(5000);
  job.WriteBytes("IN.WAV", MakeWave(in));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", VstName(plugin) + "=" + plugin + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", VstName(plugin), false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));
  const DWORD start = GetTickCount();
  TQuillfoldRun run(job);
  HWND boxWindow = nullptr;
  auto box = run.WaitMessageBox(40000, &boxWindow);
  const DWORD took = GetTickCount() - start;
  ASSERT_TRUE(box) << run.BoxTexts();
  EXPECT_NE(box->text.find("could not be opened"), std::string::npos) << box->text;
  EXPECT_NE(box->text.find(VstName(plugin)), std::string::npos) << box->text;
  EXPECT_GE(took, 10000u) << "the start's limit is 10 s";
  EXPECT_LT(took, 25000u);
  EXPECT_FALSE(HasProgram(ChildProgramNames(run.ProcessId()), ThisHelperName())) << "the helper is left";
  run.DismissMessageBox(boxWindow);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  ASSERT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(run.ExitCode(), 0u);
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const TExpectedOutput want = ExpectedOutput(in, TWaveSpec{}, 0, 0);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == want.wave) << "the outputs of an empty chain";
  EXPECT_TRUE(job.ReadBytes("OUT.ovu") == want.ovu);
}

// Cancel while a block waits on a helper whose plug-in never returns: the run ends as a
// cancelled run within a second, well before the block's own time limit would, and the hung
// helper is ended with it.
TEST_F(HelperRun, CancelEndsARunWaitingOnAHungHelper) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_HANGPROCESS);
  ChooseHelper(plugin);
  const struct {
    const char* what;
    int files;
    size_t frames;
  } cases[] = {
      {"a long file", 1, 44100 * 20},
      // Each file one short block, which takes no step of the progress bar.
      {"two files of 40 frames", 2, 40},
      {"a file of 3 s", 1, 44100 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
    ASSERT_TRUE(CopyFileA(helper.c_str(), job.Path(ThisHelperName()).c_str(), FALSE));
    std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(c.files)};
    for (int n = 1; n <= c.files; ++n) {
      const std::string k = std::to_string(n);
      job.WriteBytes("IN" + k + ".WAV", MakeWave(Signal(c.frames)));
      lines.push_back("INPUT=" + k + "=" + job.Path("IN" + k + ".WAV"));
      lines.push_back("OUTPUT=" + k + "=" + job.Path("OUT" + k + ".WAV"));
    }
    job.WriteText("INPUT.TXT", Lines(lines));
    job.WriteText("VSTPluginList.ini", VstName(plugin) + "=" + plugin + "\r\n");
    TGroupFile group;
    group.Slots[0] = {"VST", VstName(plugin), false, {}};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    ASSERT_TRUE(run.ClickButton(main, "Process"));
    HWND progress = run.WaitWindow("Progress", 30000);
    ASSERT_NE(progress, nullptr);
    Sleep(300);  // the first block is now waiting on the helper
    ASSERT_TRUE(HasProgram(ChildProgramNames(run.ProcessId()), ThisHelperName()));
    const DWORD clicked = GetTickCount();
    ASSERT_TRUE(run.ClickButton(progress, "Cancel"));
    HWND boxWindow = nullptr;
    auto box = run.WaitMessageBox(30000, &boxWindow);
    const DWORD took = GetTickCount() - clicked;
    ASSERT_TRUE(box) << run.BoxTexts();
    EXPECT_EQ(box->text, "Processing failed or was cancelled by User.");
    EXPECT_LT(took, 1000u);
    RecordProperty(std::string("msFromCancelToTheBox ") + c.what, int(took));
    EXPECT_FALSE(HasProgram(ChildProgramNames(run.ProcessId()), ThisHelperName()))
        << "the hung helper is left running";
    run.DismissMessageBox(boxWindow);
    ASSERT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
    for (int n = 1; n <= c.files; ++n) {
      const std::string k = std::to_string(n);
      EXPECT_FALSE(job.Exists("OUT" + k + ".WAV")) << k;
      EXPECT_FALSE(job.Exists("OUT" + k + ".ovu")) << k;
    }
  }
}

// A job of files through one plug-in in a helper, Cancel pressed once the run is under way:
// what the run then showed and left.
struct TCancelJob {
  std::string plugin;  // the DLL's Windows path
  std::string helper;  // the helper program copied beside Quillfold.exe
  int files = 1;
  size_t frames = 44100;
};

struct TCancelOutcome {
  bool pressed = false;  // the progress window was there to take the press
  std::optional<TMessageBox> box;  // the first box after the press
  DWORD msFromCancelToTheBox = 0;
  std::string output;
  bool outputsLeft = false;
  bool helperLeftAtTheBox = false;
  DWORD exitCode = 0;
};

// beforeCancel runs once the progress window is up, with the job folder; the press follows.
TCancelOutcome CancelJob(const TCancelJob& c,
                         const std::function<void(const TJobFolder&)>& beforeCancel,
                         const std::function<void(const TJobFolder&)>& afterTheBox = {}) {
  TCancelOutcome r;
  TJobFolder job;
  const std::string helperName = c.helper.substr(c.helper.find_last_of("\\/") + 1);
  EXPECT_TRUE(CopyFileA(c.helper.c_str(), job.Path(helperName).c_str(), FALSE)) << c.helper;
  std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(c.files)};
  job.WriteBytes("IN.WAV", MakeWave(Signal(c.frames)));  // every file reads the same one
  for (int n = 1; n <= c.files; ++n) {
    const std::string k = std::to_string(n);
    lines.push_back("INPUT=" + k + "=" + job.Path("IN.WAV"));
    lines.push_back("OUTPUT=" + k + "=" + job.Path("OUT" + k + ".WAV"));
  }
  job.WriteText("INPUT.TXT", Lines(lines));
  job.WriteText("VSTPluginList.ini", VstName(c.plugin) + "=" + c.plugin + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", VstName(c.plugin), false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));
  TQuillfoldRun run(job);
  HWND main = run.WaitMainWindowReady();
  EXPECT_NE(main, nullptr) << run.BoxTexts();
  EXPECT_TRUE(HasProgram(ChildProgramNames(run.ProcessId()), helperName)) << "no helper ran";
  if (!main || !run.ClickButton(main, "Process")) return r;
  HWND progress = run.WaitWindow("Progress", 30000);
  EXPECT_NE(progress, nullptr);
  if (!progress) return r;
  beforeCancel(job);
  const DWORD clicked = GetTickCount();
  r.pressed = run.ClickButton(progress, "Cancel");
  HWND boxWindow = nullptr;
  r.box = run.WaitMessageBox(30000, &boxWindow);
  r.msFromCancelToTheBox = GetTickCount() - clicked;
  if (r.box) r.helperLeftAtTheBox = HasProgram(ChildProgramNames(run.ProcessId()), helperName);
  if (afterTheBox) afterTheBox(job);
  if (r.box) run.DismissMessageBox(boxWindow);
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
  r.exitCode = run.ExitCode();
  r.output = job.ReadText("OUTPUT.TXT").value_or("<none>");
  for (int n = 1; n <= c.files; ++n)
    for (const char* ext : {".WAV", ".ovu"})
      r.outputsLeft |= job.Exists("OUT" + std::to_string(n) + ext);
  return r;
}

const char* const kCancelled = "Processing failed or was cancelled by User.";

void ExpectCancelled(const TCancelOutcome& r) {
  EXPECT_TRUE(r.pressed) << "no progress window to press Cancel in";
  ASSERT_TRUE(r.box.has_value());
  EXPECT_EQ(r.box->text, kCancelled);
  EXPECT_LT(r.msFromCancelToTheBox, 1000u);
  EXPECT_EQ(r.output, kFailure);
  EXPECT_FALSE(r.outputsLeft);
  EXPECT_EQ(r.exitCode, 0u);
}

// The test plug-in of this build, or of the other build ("" when that is not built).
std::string TestPluginOf(bool other, const std::string& name) {
  if (!other) return WindowsPath(FolderOf(QF_VST_PLUGIN_HANGPROCESS) + "qfvst_" + name + ".dll");
  if (OtherAppFolder().empty()) return "";
  const std::string dll =
      WindowsPath(std::string(QF_OTHER_BUILD_ROOT) + "/testplugins/vst/qfvst_" + name + ".dll");
  return GetFileAttributesA(dll.c_str()) == INVALID_FILE_ATTRIBUTES ? "" : dll;
}

std::string HelperFor(bool other) {
  return other ? OtherAppFolder() + OtherHelperName() : FolderOf(QuillfoldExePath()) + ThisHelperName();
}

// Cancel while a plug-in in a helper hangs anywhere a run waits on it: in the resume at a
// file's start, in a question asked there, in the drain of a file's tail, in a block; in a
// helper of this machine and with the other machine's DLL in its own helper.
TEST_F(HelperRun, CancelIsHeardWithinASecondWhereverAHelperHangs) {
  const struct {
    const char* plugin;
    int files;
    size_t frames;
  } cases[] = {
      {"hangresume", 1, 44100 * 3},
      {"hangcando", 1, 44100 * 3},
      // One short block, then the drain hangs: no later file's start sees the Cancel.
      {"hangdrain", 1, 40},
      {"hangprocess", 2, 40},
  };
  for (bool other : {false, true}) {
    for (const auto& c : cases) {
      if (!other && std::strcmp(c.plugin, "hangprocess") == 0) continue;  // CancelEnds... above
      const std::string plugin = TestPluginOf(other, c.plugin);
      if (plugin.empty()) {
        std::printf("the other build is not at %s: skipped %s\n", QF_OTHER_BUILD_ROOT, c.plugin);
        continue;
      }
      SCOPED_TRACE(plugin);
      ChooseHelper(plugin);
      const TCancelOutcome r =
          CancelJob({plugin, HelperFor(other), c.files, c.frames}, [](const TJobFolder&) {
            Sleep(300);  // the run now waits on the hung call
          });
      ExpectCancelled(r);
      EXPECT_FALSE(r.helperLeftAtTheBox) << "the hung helper is left running";
      RecordProperty(std::string("msFromCancelToTheBox ") + (other ? "other " : "") + c.plugin,
                     int(r.msFromCancelToTheBox));
    }
  }
}

// The job's helper stopped by the system (SIGSTOP), and let go on (SIGCONT) once released, at
// the latest when this ends: nothing is left stopped.
class TStoppedHelpers {
 public:
  TStoppedHelpers(const TJobFolder& job, std::string helper) : job_(job), helper_(std::move(helper)) {}
  int Stop() { return stopped_ = SignalJobHelpers(job_, helper_, "STOP"); }
  void Release() {
    if (stopped_ > 0) SignalJobHelpers(job_, helper_, "CONT");
    stopped_ = 0;
  }
  ~TStoppedHelpers() { Release(); }

 private:
  const TJobFolder& job_;
  std::string helper_;
  int stopped_ = 0;
};

// A helper stopped by the system at a moment of a job of several files, Cancel 300 ms later:
// the run never reports a success, and hears Cancel within a second.
struct TStopAtMoment {
  bool signalled = false;
  DWORD msToStop = 0;  // what sending the signal took
  TCancelOutcome run;
};

TStopAtMoment StopHelperThenCancel(const std::string& plugin, const std::string& helper,
                                   int files, size_t frames, DWORD stopAfterMs) {
  TStopAtMoment m;
  const std::string helperName = helper.substr(helper.find_last_of("\\/") + 1);
  std::optional<TStoppedHelpers> stopped;
  m.run = CancelJob(
      {plugin, helper, files, frames},
      [&](const TJobFolder& job) {
        Sleep(stopAfterMs);
        stopped.emplace(job, helperName);
        const DWORD asked = GetTickCount();
        const int n = stopped->Stop();
        m.msToStop = GetTickCount() - asked;
        m.signalled = n == 1;
        if (!m.signalled)
          std::printf("signalled %d helpers of %s in %lu ms\n", n, job.Dir().c_str(),
                      static_cast<unsigned long>(m.msToStop));
        Sleep(300);
      },
      [&](const TJobFolder&) {
        if (stopped) stopped->Release();
      });
  return m;
}

// A real reverb, whose blocks take long enough that a job of a few files is still at work
// when the helper is stopped (our gain plug-in runs a job at thousands of times real time).
std::string SlowPlugin() { return ThirdParty(ThisArch(), "MVerb-vst.dll"); }

TEST_F(HelperRun, CancelIsHeardWithinASecondWhileTheHelperIsStopped) {
  const std::string plugin = SlowPlugin();
  ChooseHelper(plugin);
  const TStopAtMoment m =
      StopHelperThenCancel(plugin, HelperFor(false), 20, 44100 * 10, 300);
  EXPECT_TRUE(m.signalled) << "the helper's Linux process was not found";
  EXPECT_NE(m.run.output, kSuccess);
  ExpectCancelled(m.run);
  RecordProperty("msFromCancelToTheBox", int(m.run.msFromCancelToTheBox));
}

DWORD Median(std::vector<DWORD> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Measurements, run by hand (--gtest_also_run_disabled_tests): a helper stopped at 30 moments
// spread over a job of 50 files, Cancel 300 ms after each.
TEST_F(HelperRun, DISABLED_MeasureCancelWithTheHelperStoppedAt30Moments) {
  const std::string plugin = SlowPlugin();
  ChooseHelper(plugin);
  const int files = 50;
  const size_t frames = 44100 * 4;
  // How long the job lasts when nothing stops it, from the progress window to the end.
  DWORD span = 0;
  {
    TJobFolder job;
    ASSERT_TRUE(CopyFileA(HelperFor(false).c_str(), job.Path(ThisHelperName()).c_str(), FALSE));
    std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(files)};
    job.WriteBytes("IN.WAV", MakeWave(Signal(frames)));
    for (int n = 1; n <= files; ++n) {
      const std::string k = std::to_string(n);
      lines.push_back("INPUT=" + k + "=" + job.Path("IN.WAV"));
      lines.push_back("OUTPUT=" + k + "=" + job.Path("OUT" + k + ".WAV"));
    }
    job.WriteText("INPUT.TXT", Lines(lines));
    job.WriteText("VSTPluginList.ini", VstName(plugin) + "=" + plugin + "\r\n");
    TGroupFile group;
    group.Slots[0] = {"VST", VstName(plugin), false, {}};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(run.ClickButton(main, "Process"));
    ASSERT_NE(run.WaitWindow("Progress", 30000), nullptr);
    const DWORD start = GetTickCount();
    ASSERT_TRUE(run.FinishDismissingAll(60000));
    span = GetTickCount() - start;
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  }
  std::printf("a job of %d files lasts %lu ms\nmoment ms | Cancel to the box ms | result\n", files,
              static_cast<unsigned long>(span));
  std::vector<DWORD> took;
  for (int k = 0; k < 30; ++k) {
    // The last moment leaves the job a few files, so that the stop finds it at work.
    const DWORD at = DWORD(uint64_t(span) * 9 / 10 * uint64_t(k) / 30);
    const TStopAtMoment m = StopHelperThenCancel(plugin, HelperFor(false), files, frames, at);
    EXPECT_TRUE(m.signalled);
    EXPECT_NE(m.run.output, kSuccess) << at;
    ExpectCancelled(m.run);
    took.push_back(m.run.msFromCancelToTheBox);
    std::printf("%9lu | %20lu | %s%s\n", static_cast<unsigned long>(at),
                static_cast<unsigned long>(m.run.msFromCancelToTheBox),
                m.run.output == kSuccess ? "Success=TRUE" : m.run.output == kFailure ? "Success=FALSE" : "none",
                m.run.box ? (" / " + m.run.box->text).c_str() : " / no box");
  }
  std::printf("median %lu ms, max %lu ms\n", static_cast<unsigned long>(Median(took)),
              static_cast<unsigned long>(*std::max_element(took.begin(), took.end())));
}

// Measurements, run by hand: Cancel on a block that never returns, 20 runs of each job, in a
// helper of this machine and with the other machine's DLL.
TEST_F(HelperRun, DISABLED_MeasureCancelOnAHungBlock20Times) {
  const struct {
    const char* what;
    int files;
    size_t frames;
  } jobs[] = {{"two files of 40 frames", 2, 40}, {"a file of 3 s", 1, 44100 * 3}};
  for (bool other : {false, true}) {
    const std::string plugin = TestPluginOf(other, "hangprocess");
    if (plugin.empty()) continue;
    ChooseHelper(plugin);
    for (const auto& j : jobs) {
      std::vector<DWORD> took;
      int failed = 0;
      for (int k = 0; k < 20; ++k) {
        const TCancelOutcome r = CancelJob({plugin, HelperFor(other), j.files, j.frames},
                                           [](const TJobFolder&) { Sleep(300); });
        ExpectCancelled(r);
        failed += r.output == kFailure && !r.outputsLeft;
        took.push_back(r.msFromCancelToTheBox);
      }
      std::printf("%s, %s: %d of 20 Success=FALSE without outputs; Cancel to the box median %lu "
                  "ms, max %lu ms\n",
                  other ? "other machine's DLL" : "this machine's", j.what, failed,
                  static_cast<unsigned long>(Median(took)),
                  static_cast<unsigned long>(*std::max_element(took.begin(), took.end())));
    }
  }
}

}  // namespace
}  // namespace qf::e2e
