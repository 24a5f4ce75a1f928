// Jobs whose DirectX filter runs in a helper process, through the real Quillfold.exe: the same
// bytes and saved state as in-process, the other machine's filter giving what the other build
// gives in-process, and faults or hangs that fail the job without taking the program down.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dxi/DxiTestIds.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/ComTestSupport.h"
#include "tests/support/SettingsTag.h"
#include "tests/support/WindowShot.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// The COM class as a DLL's own registration writes it, in one registry view.
bool RegisterClassIn(REGSAM view, REFCLSID clsid, const std::string& dll) {
  const std::string key = "CLSID\\" + ClsidString(clsid) + "\\InprocServer32";
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                           DWORD(dll.size() + 1)) == ERROR_SUCCESS;
  ok = ok && RegSetValueExA(k, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Both"),
                            5) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

void UnregisterClassIn(REGSAM view, REFCLSID clsid) {
  const std::string key = "CLSID\\" + ClsidString(clsid);
  RegDeleteKeyExA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str(), view, 0);
  RegDeleteKeyExA(HKEY_CLASSES_ROOT, key.c_str(), view, 0);
}

constexpr char kFilterInstances[] = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";
constexpr REGSAM kOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;

// The filter mapper's entry of a class, as our machine's mapper wrote it, copied to the other
// view: what the other machine's registration of the same filter leaves there.
bool CopyMapperEntryToOtherView(REFCLSID clsid) {
  const std::string key = kFilterInstances + ClsidString(clsid);
  HKEY from = nullptr, to = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | kOwnView, &from) != ERROR_SUCCESS)
    return false;
  bool ok = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE | kOtherView,
                            nullptr, &to, nullptr) == ERROR_SUCCESS;
  for (const char* name : {"CLSID", "FriendlyName", "FilterData"}) {
    BYTE data[4096];
    DWORD size = sizeof data, type = 0;
    ok = ok && RegQueryValueExA(from, name, nullptr, &type, data, &size) == ERROR_SUCCESS &&
         RegSetValueExA(to, name, 0, type, data, size) == ERROR_SUCCESS;
  }
  RegCloseKey(from);
  if (to) RegCloseKey(to);
  return ok;
}

void RemoveMapperEntryFromOtherView(REFCLSID clsid) {
  RegDeleteKeyExA(HKEY_CLASSES_ROOT, (kFilterInstances + ClsidString(clsid)).c_str(), kOtherView, 0);
}

struct TDxJob {
  const CLSID* clsid;
  std::string displayName;
  std::vector<uint8_t> state;
  std::string exeFrom;                   // a folder holding Quillfold.exe; "" for this build's
  std::vector<std::string> helpersFrom;  // helper programs copied beside it
};

struct TDxOutcome {
  std::optional<Bytes> wave, ovu;
  std::optional<std::string> output;
  std::vector<uint8_t> savedState;
  std::vector<std::string> children;
  std::vector<TMessageBox> boxes;
  DWORD exitCode = 0;
  DWORD msToExit = 0;
};

// A helper program and the DLL of its DirectX side, copied into a folder.
bool CopyHelper(const std::string& exe, const std::string& folder) {
  const std::string name = exe.substr(exe.find_last_of("\\/") + 1);
  const std::string dll = name.substr(0, name.size() - 4) + "Dx.dll";
  const std::string from = exe.substr(0, exe.size() - name.size());
  return CopyFileA(exe.c_str(), (folder + name).c_str(), FALSE) &&
         CopyFileA((from + dll).c_str(), (folder + dll).c_str(), FALSE);
}

TDxOutcome RunDxJob(const TDxJob& s) {
  TDxOutcome r;
  TJobFolder job;
  if (!s.exeFrom.empty()) {
    EXPECT_TRUE(CopyFileA((s.exeFrom + "Quillfold.exe").c_str(), job.Exe().c_str(), FALSE));
  }
  for (const std::string& h : s.helpersFrom) EXPECT_TRUE(CopyHelper(h, job.Path(""))) << h;
  job.WriteBytes("IN.WAV", MakeWave(Signal(30000)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TGroupFile group;
  group.Slots[0] = {ClsidString(*s.clsid), s.displayName, false, s.state};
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

// What the gain filter makes of the job's input.
Bytes GainOutput(double gain) {
  std::vector<float> y;
  for (int32_t v : Signal(30000)) y.push_back(float(double(float(v) / 32768.0f) * gain));
  return FromFloats(y).wave;
}

class DxHelperRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_CRASH_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() {
    CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
    CallServerExport(QF_DS_CRASH_DLL, "DllUnregisterServer");
  }
  void Choose(REFCLSID clsid) {
    ASSERT_TRUE(SetHelperChoice(ClsidString(clsid), true));
    chosen_.push_back(ClsidString(clsid));
  }
  void TearDown() override {
    for (const std::string& c : chosen_) SetHelperChoice(c, false);
  }
  std::vector<std::string> chosen_;
};

TEST_F(DxHelperRun, TheGainFilterGivesTheSameBytesInAHelperAsInOurProcess) {
  TDxJob setup{&testplugins::CLSID_QfTestGain, "QF Test Gain", DxGainState(0.41373), "",
               {FolderOf(QuillfoldExePath()) + ThisHelperName()}};
  const TDxOutcome here = RunDxJob(setup);
  EXPECT_FALSE(HasProgram(here.children, ThisHelperName()));
  Choose(testplugins::CLSID_QfTestGain);
  const TDxOutcome there = RunDxJob(setup);
  EXPECT_TRUE(HasProgram(there.children, ThisHelperName())) << "no helper ran";
  for (const TDxOutcome* r : {&here, &there}) {
    EXPECT_EQ(r->output.value_or("<none>"), kSuccess);
    EXPECT_TRUE(r->boxes.empty()) << r->boxes.front().text;
  }
  ASSERT_TRUE(here.wave && there.wave && here.ovu && there.ovu);
  EXPECT_TRUE(*here.wave == *there.wave);
  EXPECT_TRUE(*here.ovu == *there.ovu);
  EXPECT_TRUE(*there.wave == GainOutput(0.41373)) << "not the filter's gain";
  // The state crosses back at the close, into the saved group, as it was loaded.
  EXPECT_EQ(there.savedState, here.savedState);
  EXPECT_EQ(there.savedState, DxGainState(0.41373));
}

// The other machine's build of the filter, registered only in that machine's registry view:
// through its helper it gives what the other build gives with the filter in its own process.
TEST_F(DxHelperRun, TheOtherMachinesFilterGivesTheOtherBuildsBytes) {
  const std::string otherRoot = WindowsPath(QF_OTHER_BUILD_ROOT) + "\\";
  const std::string otherApp = otherRoot + "app\\";
  const std::string otherDll = otherRoot + "testplugins\\dshow\\qf_ds_gain.dll";
  for (const std::string& f : {otherApp + "Quillfold.exe", otherApp + OtherHelperName(), otherDll})
    if (GetFileAttributesA(f.c_str()) == INVALID_FILE_ATTRIBUTES)
      GTEST_SKIP() << "the other build is not complete at " << otherRoot;
  ASSERT_TRUE(CopyMapperEntryToOtherView(testplugins::CLSID_QfTestGain));
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"));
  ASSERT_TRUE(RegisterClassIn(kOtherView, testplugins::CLSID_QfTestGain, otherDll));
  // Each program's own scan lists it: the other build's mapper, and our reading of the
  // other view.
  TDxJob own{&testplugins::CLSID_QfTestGain, "QF Test Gain", DxGainState(0.2917), otherApp, {}};
  const TDxOutcome reference = RunDxJob(own);
  TDxJob crossed = own;
  crossed.exeFrom.clear();
  crossed.helpersFrom = {otherApp + OtherHelperName()};
  const TDxOutcome r = RunDxJob(crossed);
  UnregisterClassIn(kOtherView, testplugins::CLSID_QfTestGain);
  RemoveMapperEntryFromOtherView(testplugins::CLSID_QfTestGain);
  EXPECT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));

  std::string seen;
  for (const std::string& c : r.children) seen += c + " ";
  EXPECT_TRUE(HasProgram(r.children, OtherHelperName())) << seen;
  EXPECT_EQ(reference.output.value_or("<none>"), kSuccess);
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  EXPECT_TRUE(r.boxes.empty()) << r.boxes.front().text;
  ASSERT_TRUE(reference.wave && r.wave && reference.ovu && r.ovu);
  EXPECT_TRUE(*reference.wave == *r.wave);
  EXPECT_TRUE(*reference.ovu == *r.ovu);
  EXPECT_TRUE(*r.wave == GainOutput(0.2917)) << "not the filter's gain";
  EXPECT_EQ(r.savedState, reference.savedState);
  EXPECT_EQ(r.savedState, DxGainState(0.2917));
}

// A filter in a helper that faults or hangs in its Receive: the job fails through its usual
// path, the box names the plug-in, the program closes normally.
TEST_F(DxHelperRun, AFaultOrAHangInAHelperFailsTheJobAndNamesThePlugin) {
  struct Case {
    const CLSID* clsid;
    const char* name;
  } cases[] = {{&testplugins::CLSID_QfTestCrash, "QF Test Crash"},
               {&testplugins::CLSID_QfTestHang, "QF Test Hang"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Choose(*c.clsid);
    const TDxOutcome r = RunDxJob({c.clsid, c.name, {}, "", {FolderOf(QuillfoldExePath()) + ThisHelperName()}});
    EXPECT_EQ(r.output.value_or("<none>"), kFailure);
    EXPECT_FALSE(r.wave.has_value());
    EXPECT_FALSE(r.ovu.has_value());
    EXPECT_EQ(r.exitCode, 0u) << "the program did not close normally";
    bool named = false;
    for (const TMessageBox& b : r.boxes)
      named |= b.text.find(c.name) != std::string::npos &&
               b.text.find(ClsidString(*c.clsid)) != std::string::npos;
    EXPECT_TRUE(named) << "no box named the plug-in";
    EXPECT_LT(r.msToExit, 15000u);
    EXPECT_TRUE(HasProgram(r.children, ThisHelperName()));
  }
}

// In-process (no setting made), a filter whose Receive never returns: the watchdog ends the job
// as failed and the program with it, and records the filter. The next start offers it a
// helper once; taken, the same hang fails the job with the filter named, and the program
// closes normally.
TEST_F(DxHelperRun, AnInProcessHangEndsTheProgramAndTheNextStartOffersAHelper) {
  const std::string clsid = ClsidString(testplugins::CLSID_QfTestHang);
  chosen_.push_back(clsid);  // the offer taken below sets it
  const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
  const TDxOutcome r = RunDxJob({&testplugins::CLSID_QfTestHang, "QF Test Hang", {}, "", {helper}});
  EXPECT_FALSE(HasProgram(r.children, ThisHelperName()));
  EXPECT_EQ(r.output.value_or("<none>"), kFailure);
  EXPECT_FALSE(r.wave.has_value());
  EXPECT_NE(r.exitCode, 0u);
  EXPECT_LT(r.msToExit, 8000u) << "the block limit is 2 s";

  TJobFolder job;
  ASSERT_TRUE(CopyHelper(helper, job.Path("")));
  job.WriteBytes("IN.WAV", MakeWave(Signal(20000)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  TGroupFile group;
  group.Slots[0] = {clsid, "QF Test Hang", false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));
  TQuillfoldRun run(job);
  HWND boxWindow = nullptr;
  auto offer = run.WaitMessageBox(60000, &boxWindow);
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->caption, "Confirm");
  EXPECT_NE(offer->text.find("stopped answering during the last run"), std::string::npos);
  EXPECT_NE(offer->text.find(clsid), std::string::npos) << offer->text;
  ASSERT_TRUE(run.ClickButton(boxWindow, "&Yes"));
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  EXPECT_TRUE(HasProgram(ChildProgramNames(run.ProcessId()), ThisHelperName()));
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  ASSERT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
  EXPECT_EQ(run.ExitCode(), 0u);
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  EXPECT_FALSE(job.Exists("OUT.WAV"));
  bool named = false;
  for (const TMessageBox& b : run.Boxes()) named |= b.text.find(clsid) != std::string::npos;
  EXPECT_TRUE(named) << run.BoxTexts();
}

struct TFrameSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindHelperFrame(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<TFrameSearch*>(p);
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == s->pid || std::strcmp(name, "QuillfoldHelperPageFrame") != 0 || !IsWindowVisible(w))
    return TRUE;
  s->found = w;
  return FALSE;
}

BOOL CALLBACK FindEditIn(HWND w, LPARAM p) {
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  if (_stricmp(name, "Edit") != 0) return TRUE;
  *reinterpret_cast<HWND*>(p) = w;
  return FALSE;
}

// The user picks the gain filter, chosen for a helper, in the plug-in window: its page opens
// in the helper's frame over the window's sheet area, takes what the user types, and Process
// and the saved group carry it.
TEST_F(DxHelperRun, ThePageOfAFilterInAHelperTakesWhatTheUserTypes) {
  Choose(testplugins::CLSID_QfTestGain);
  TJobFolder job;
  const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
  ASSERT_TRUE(CopyHelper(helper, job.Path("")));
  job.WriteBytes("IN.WAV", MakeWave(Signal(30000)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  {
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr);
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host)) << run.BoxTexts();
    ChooseComboItem(host.slotCombo[0], "QF Test Gain");
    HWND frame = nullptr, edit = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          TFrameSearch s{run.ProcessId(), nullptr};
          EnumWindows(FindHelperFrame, reinterpret_cast<LPARAM>(&s));
          frame = s.found;
          if (frame) EnumChildWindows(frame, FindEditIn, reinterpret_cast<LPARAM>(&edit));
          return edit != nullptr;
        },
        10000));
    EXPECT_TRUE(HasProgram(ChildProgramNames(run.ProcessId()), ThisHelperName()));
    EXPECT_EQ(GetWindow(frame, GW_OWNER), host.form);
    // Laid over the page control's sheet area.
    RECT pages, client;
    GetWindowRect(host.pageControl, &pages);
    GetClientRect(frame, &client);
    MapWindowPoints(frame, nullptr, reinterpret_cast<POINT*>(&client), 2);
    EXPECT_GE(client.left, pages.left);
    EXPECT_GE(client.top, pages.top);
    EXPECT_LE(client.left, pages.right);
    WaitSettled(host.form);
    EXPECT_EQ(TextOf(edit), "1");
    SendMessageA(edit, EM_SETSEL, 0, -1);
    for (char c : std::string("0.5")) SendMessageA(edit, WM_CHAR, WPARAM(c), 1);
    EXPECT_EQ(TextOf(edit), "0.5");
    Sleep(200);
    test::SaveWindowShot(GetDesktopWindow(), "e2e-directx-page-in-helper");
    ASSERT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  }
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const auto out = job.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == GainOutput(0.5));
  const auto saved = job.ReadBytes(kLastGroup);
  ASSERT_TRUE(saved.has_value());
  const auto group = ReadGroupFile(*saved);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->Slots[0].State, DxGainState(0.5));
}

// Cancel while a block waits on a filter that never returns: the run ends within about a
// second, as failed, and the program closes normally; also when each file is one short block,
// which takes no step of the progress bar.
TEST_F(DxHelperRun, CancelEndsARunWaitingOnAHungFilter) {
  Choose(testplugins::CLSID_QfTestHang);
  const struct {
    const char* what;
    int files;
    size_t frames;
  } cases[] = {
      {"a long file", 1, 44100 * 20},
      {"two files of 40 frames", 2, 40},
      {"a file of 3 s", 1, 44100 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
    ASSERT_TRUE(CopyHelper(helper, job.Path("")));
    std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(c.files)};
    for (int n = 1; n <= c.files; ++n) {
      const std::string k = std::to_string(n);
      job.WriteBytes("IN" + k + ".WAV", MakeWave(Signal(c.frames)));
      lines.push_back("INPUT=" + k + "=" + job.Path("IN" + k + ".WAV"));
      lines.push_back("OUTPUT=" + k + "=" + job.Path("OUT" + k + ".WAV"));
    }
    job.WriteText("INPUT.TXT", Lines(lines));
    TGroupFile group;
    group.Slots[0] = {ClsidString(testplugins::CLSID_QfTestHang), "QF Test Hang", false, {}};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    ASSERT_TRUE(run.ClickButton(main, "Process"));
    HWND progress = run.WaitWindow("Progress", 30000);
    ASSERT_NE(progress, nullptr);
    Sleep(300);  // the first block is now waiting on the helper
    const DWORD clicked = GetTickCount();
    ASSERT_TRUE(run.ClickButton(progress, "Cancel"));
    HWND boxWindow = nullptr;
    auto box = run.WaitMessageBox(30000, &boxWindow);
    const DWORD took = GetTickCount() - clicked;
    ASSERT_TRUE(box) << run.BoxTexts();
    EXPECT_EQ(box->text, "Processing failed or was cancelled by User.");
    EXPECT_LT(took, 1200u);
    RecordProperty(std::string("msFromCancelToTheBox ") + c.what, int(took));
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

// Measurements, run by hand (--gtest_also_run_disabled_tests): the gain filter's helper stopped
// by the system at a few moments of a job of many files, Cancel 300 ms after each.
TEST_F(DxHelperRun, DISABLED_MeasureCancelWithTheHelperStoppedAtAFewMoments) {
  Choose(testplugins::CLSID_QfTestGain);
  const int files = 50;
  const size_t frames = 44100 * 20;
  const std::string helper = FolderOf(QuillfoldExePath()) + ThisHelperName();
  struct TRow {
    DWORD at = 0, msToBox = 0;
    bool signalled = false, pressed = false;
    std::string output, box;
  };
  // stopAt: ms after the progress window; none for a run to its end, whose length is returned.
  auto runJob = [&](std::optional<DWORD> stopAt, TRow& row) {
    TJobFolder job;
    EXPECT_TRUE(CopyHelper(helper, job.Path("")));
    std::vector<std::string> lines = {"NUMBEROFINPUTFILES=" + std::to_string(files)};
    job.WriteBytes("IN.WAV", MakeWave(Signal(frames)));
    for (int n = 1; n <= files; ++n) {
      const std::string k = std::to_string(n);
      lines.push_back("INPUT=" + k + "=" + job.Path("IN.WAV"));
      lines.push_back("OUTPUT=" + k + "=" + job.Path("OUT" + k + ".WAV"));
    }
    job.WriteText("INPUT.TXT", Lines(lines));
    TGroupFile group;
    group.Slots[0] = {ClsidString(testplugins::CLSID_QfTestGain), "QF Test Gain", false,
                      DxGainState(0.5)};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr);
    EXPECT_TRUE(HasProgram(ChildProgramNames(run.ProcessId()), ThisHelperName()));
    if (!main || !run.ClickButton(main, "Process")) return DWORD(0);
    HWND progress = run.WaitWindow("Progress", 30000);
    const DWORD start = GetTickCount();
    if (stopAt && progress) {
      Sleep(*stopAt);
      row.signalled = SignalJobHelpers(job, ThisHelperName(), "STOP") == 1;
      Sleep(300);
      const DWORD clicked = GetTickCount();
      row.pressed = run.ClickButton(progress, "Cancel");
      HWND boxWindow = nullptr;
      auto box = run.WaitMessageBox(30000, &boxWindow);
      row.msToBox = GetTickCount() - clicked;
      row.box = box ? box->text : "no box";
      if (row.signalled) SignalJobHelpers(job, ThisHelperName(), "CONT");
      if (box) run.DismissMessageBox(boxWindow);
    }
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    const DWORD span = GetTickCount() - start;
    row.output = job.ReadText("OUTPUT.TXT").value_or("<none>");
    return span;
  };
  TRow plain;
  const DWORD span = runJob(std::nullopt, plain);
  EXPECT_EQ(plain.output, kSuccess);
  std::printf("a job of %d files lasts %lu ms\nmoment ms | Cancel to the box ms | result\n", files,
              static_cast<unsigned long>(span));
  std::vector<DWORD> took;
  for (int k = 0; k < 6; ++k) {
    TRow row;
    // The press, 300 ms after the stop, comes before the job's end (span holds the close).
    row.at = DWORD(uint64_t(std::max<DWORD>(span * 8 / 10, 400) - 400) * uint64_t(k) / 5);
    runJob(row.at, row);
    EXPECT_TRUE(row.signalled);
    EXPECT_TRUE(row.pressed);
    EXPECT_NE(row.output, kSuccess) << row.at;
    EXPECT_EQ(row.output, kFailure) << row.at;
    EXPECT_EQ(row.box, "Processing failed or was cancelled by User.");
    EXPECT_LT(row.msToBox, 1000u);
    took.push_back(row.msToBox);
    std::printf("%9lu | %20lu | %s / %s\n", static_cast<unsigned long>(row.at),
                static_cast<unsigned long>(row.msToBox),
                row.output == kSuccess   ? "Success=TRUE"
                : row.output == kFailure ? "Success=FALSE"
                                         : "none",
                row.box.c_str());
  }
  std::sort(took.begin(), took.end());
  std::printf("median %lu ms, max %lu ms\n", static_cast<unsigned long>(took[took.size() / 2]),
              static_cast<unsigned long>(took.back()));
}

}  // namespace
}  // namespace qf::e2e
