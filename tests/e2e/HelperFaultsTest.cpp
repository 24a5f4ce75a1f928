// Test plug-ins that fault or hang in a helper process, each restored from the last group and
// processed through the real Quillfold.exe: the job fails through its usual path with the
// plug-in named, the program neither hangs nor dies, and the saved group keeps the slot and
// its last settings. The fault in process, the endless loop in process and the heap overrun
// are HelperRunTest's.

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"

namespace qf::e2e {
namespace {

enum class TEnds {
  Failed,     // the slot stops before Process, which it then holds back: the user closes, and
              // the job ends "Success=FALSE", no outputs, a box naming the plug-in and why
  LeftEmpty,  // as in-process: the start names it and leaves its slot empty; the job runs without
  Succeeded,  // the fault comes after the job is done: its success and outputs stand
};

struct TFaultCase {
  const char* what;
  const char* plugin;
  TEnds ends;
  const char* reason;  // in the box that names the plug-in
};

const TFaultCase kCases[] = {
    {"a fault in its entry point", QF_VST_PLUGIN_ENTRYFAULT, TEnds::LeftEmpty, "left empty"},
    {"a fault in effOpen", QF_VST_PLUGIN_CRASHOPEN, TEnds::Failed, "faulted"},
    {"an endless loop in effOpen", QF_VST_PLUGIN_HANGOPEN, TEnds::Failed, "did not answer"},
    {"a fault as its editor opens", QF_VST_PLUGIN_EDITORFAULTOPEN, TEnds::Failed, "faulted"},
    {"a fault in its editor's idle call", QF_VST_PLUGIN_EDITORFAULTIDLE, TEnds::Failed, "faulted"},
    // A helper's state is taken as soon as its group is loaded, so that a reopen has it.
    {"a fault in its state's chunk", QF_VST_PLUGIN_FAULTY, TEnds::Failed, "faulted"},
    {"a fault in a thread of its own as it is closed", QF_VST_PLUGIN_CRASHONCLOSE,
     TEnds::Succeeded, ""},
};

// Process pressed with a slot whose helper stopped: held back with a box naming the plug-in
// (the user answers it and closes the window), or failed by the run when the stop is met only
// during it. Either way the program ends.
bool FinishWithAStoppedSlot(TQuillfoldRun& run, HWND main, std::vector<TMessageBox>& seen) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
    if (!run.Running()) return true;
    HWND box = nullptr;
    const std::optional<TMessageBox> b = run.WaitMessageBox(500, &box);
    if (!b) continue;
    seen.push_back(*b);
    run.DismissMessageBox(box);
    if (b->caption == "Plugin Stopped" && IsWindow(main)) run.CloseWindow(main);
  }
  return run.FinishDismissingAll(1000);
}

bool WaitUntilEnabled(HWND window) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(20))
    if (IsWindowEnabled(window)) return true;
  return false;
}

class HelperFaults : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& p : chosen_) SetHelperChoice(p, false);
  }
  // Each case with its DLL in this folder (of the test plug-ins of one build) and the helper
  // program of that machine beside Quillfold.exe.
  void RunCases(const std::string& pluginFolder, const std::string& appFolder, bool helper64);
  std::vector<std::string> chosen_;
};

void HelperFaults::RunCases(const std::string& pluginFolder, const std::string& appFolder,
                            bool helper64) {
  const std::vector<int32_t> in = Signal(30000);
  const std::string helperName = HelperName(helper64);
  for (const TFaultCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.plugin;
    const std::string plugin = pluginFolder + file.substr(file.find_last_of("\\/") + 1);
    ASSERT_TRUE(SetHelperChoice(plugin, true));
    chosen_.push_back(plugin);

    TJobFolder job;
    ASSERT_TRUE(CopyFileA((appFolder + helperName).c_str(), job.Path(helperName).c_str(), FALSE));
    job.WriteBytes("IN.WAV", MakeWave(in));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    job.WriteText("VSTPluginList.ini", VstName(plugin) + "=" + plugin + "\r\n");
    TGroupFile group;
    group.Slots[0] = {"VST", VstName(plugin), false, {}};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));

    TQuillfoldRun run(job);
    ASSERT_TRUE(run.Started());
    std::vector<TMessageBox> startBoxes;
    const DWORD started = GetTickCount();
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    const bool helperRan = HasProgram(ChildProgramNames(run.ProcessId()), helperName);
    // What the start said, read and answered before Process can be pressed.
    HWND box = nullptr;
    while (auto found = run.WaitMessageBox(1500, &box)) {
      startBoxes.push_back(*found);
      run.DismissMessageBox(box);
    }
    ASSERT_TRUE(WaitUntilEnabled(main)) << run.BoxTexts();
    Sleep(300);  // an editor's idle calls come from the window's timer
    ASSERT_TRUE(run.ClickButton(main, "Process"));
    if (c.ends == TEnds::Failed)
      ASSERT_TRUE(FinishWithAStoppedSlot(run, main, startBoxes)) << "still running; boxes:\n"
                                                     << run.BoxTexts();
    else
      ASSERT_TRUE(run.FinishDismissingAll(60000)) << "still running; boxes:\n" << run.BoxTexts();
    const DWORD took = GetTickCount() - started;

    EXPECT_EQ(run.ExitCode(), 0u) << "the program did not close normally";
    EXPECT_LT(took, 30000u);
    if (c.ends != TEnds::Failed) {
      if (c.ends == TEnds::Succeeded) {
        EXPECT_TRUE(helperRan) << "no helper ran";
      }
      EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
      EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
      // Both pass the input through, as the empty slot does.
      const TExpectedOutput want = ExpectedOutput(in, TWaveSpec{}, 0, 0);
      EXPECT_TRUE(job.ReadBytes("OUT.WAV") == want.wave);
      EXPECT_TRUE(job.ReadBytes("OUT.ovu") == want.ovu);
      const auto saved = ReadGroupFile(job.ReadBytes(kLastGroup).value_or(Bytes{}));
      ASSERT_TRUE(saved.has_value());
      if (c.ends == TEnds::LeftEmpty) {
        ASSERT_EQ(startBoxes.size(), 1u);
        EXPECT_NE(startBoxes[0].text.find(c.reason), std::string::npos) << startBoxes[0].text;
        EXPECT_NE(startBoxes[0].text.find(VstName(plugin)), std::string::npos) << startBoxes[0].text;
      } else {
        EXPECT_TRUE(startBoxes.empty()) << startBoxes[0].text;
        EXPECT_EQ(saved->Slots[0].DisplayName, VstName(plugin)) << "the slot was not kept";
      }
      continue;
    }
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure) << run.BoxTexts();
    EXPECT_FALSE(job.Exists("OUT.WAV"));
    EXPECT_FALSE(job.Exists("OUT.ovu"));
    // The helper's own report of its fault, not the end of a process that Wine's debugger saw.
    bool named = false;
    std::vector<TMessageBox> boxes = startBoxes;
    boxes.insert(boxes.end(), run.Boxes().begin(), run.Boxes().end());
    for (const TMessageBox& b : boxes)
      named |= b.text.find(VstName(plugin)) != std::string::npos &&
               b.text.find(c.reason) != std::string::npos;
    EXPECT_TRUE(named) << run.BoxTexts() << (startBoxes.empty() ? "" : startBoxes[0].text);
    // The chain the user built outlives the plug-in's helper.
    const auto saved = ReadGroupFile(job.ReadBytes(kLastGroup).value_or(Bytes{}));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->Slots[0].DisplayName, VstName(plugin)) << "the slot was not kept";
  }
}

TEST_F(HelperFaults, FaultsAndHangsInAHelperFailTheJobAndNameThePlugin) {
  RunCases(FolderOf(WindowsPath(QF_VST_PLUGIN_GAIN)), ThisAppFolder(), Is64Bit());
}

// The other machine's builds of the same plug-ins, in the other machine's helper.
TEST_F(HelperFaults, TheOtherMachinesFaultyPluginsFailTheJobTheSameWay) {
  const std::string other = OtherAppFolder();
  if (other.empty()) GTEST_SKIP() << "the other build is not at " << QF_OTHER_BUILD_APP;
  const std::string build = FolderOf(other.substr(0, other.size() - 1));  // above its app folder
  RunCases(build + "testplugins\\vst\\", other, !Is64Bit());
}

// A real plug-in restored from the last group with its own settings, whose helper process is
// ended from outside before Process (as a crash the helper could not report ends it): the job
// does not succeed and the plug-in is named, and the group saved at the close keeps the
// settings it was restored with, not what a dead helper would answer.
TEST_F(HelperFaults, AHelperThatDiedLeavesTheLastStateInTheSavedGroup) {
  const std::string reverb = ThirdPartyDll(Is64Bit(), "MVerb-vst.dll");
  auto runJob = [&](const Bytes& state, bool killHelper) {
    TJobFolder job;
    EXPECT_TRUE(CopyFileA((ThisAppFolder() + HelperName(Is64Bit())).c_str(),
                          job.Path(HelperName(Is64Bit())).c_str(), FALSE));
    job.WriteBytes("IN.WAV", MakeWave(Signal(20000)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    job.WriteText("VSTPluginList.ini", VstName(reverb) + "=" + reverb + "\r\n");
    TGroupFile group;
    group.Slots[0] = {"VST", VstName(reverb), false, state};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run.BoxTexts();
    if (killHelper) {
      DWORD helper = 0;
      HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
      PROCESSENTRY32 e{};
      e.dwSize = sizeof e;
      for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e))
        if (e.th32ParentProcessID == run.ProcessId()) helper = e.th32ProcessID;
      CloseHandle(snap);
      HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, helper);
      EXPECT_NE(h, nullptr) << "no helper ran";
      if (h) {
        TerminateProcess(h, 9);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
      }
    }
    if (main) {
      EXPECT_TRUE(run.ClickButton(main, "Process"));
    }
    std::vector<TMessageBox> boxes;
    if (killHelper)
      EXPECT_TRUE(FinishWithAStoppedSlot(run, main, boxes)) << run.BoxTexts();
    else
      EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), killHelper ? kFailure : kSuccess)
        << run.BoxTexts();
    if (killHelper) {
      bool named = false;
      boxes.insert(boxes.end(), run.Boxes().begin(), run.Boxes().end());
      for (const TMessageBox& b : boxes) named |= b.text.find(VstName(reverb)) != std::string::npos;
      EXPECT_TRUE(named) << run.BoxTexts();
    }
    const auto saved = ReadGroupFile(job.ReadBytes(kLastGroup).value_or(Bytes{}));
    return saved ? saved->Slots[0].State : Bytes{};
  };
  ASSERT_TRUE(SetHelperChoice(reverb, true));
  chosen_.push_back(reverb);
  // Its own program record, every value moved off the round ones.
  Bytes state = runJob({}, false);
  ASSERT_GE(state.size(), 60u);
  ASSERT_TRUE(std::equal(state.begin() + 8, state.begin() + 12, "FxCk"));
  for (size_t at = 56, k = 0; at + 4 <= state.size(); at += 4, ++k) {
    const float v = 0.2113f + 0.0731f * float(k);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; ++b) state[at + size_t(b)] = uint8_t(bits >> (24 - 8 * b));
  }
  // What the plug-in makes of those values (it keeps some of them in steps of its own), as a
  // run whose helper lives saves them.
  const Bytes lived = runJob(state, false);
  const Bytes kept = runJob(state, true);
  // A restored program is renamed "(Edited)"; the values are what matter.
  ASSERT_EQ(kept.size(), state.size());
  ASSERT_EQ(lived.size(), state.size());
  EXPECT_TRUE(std::equal(lived.begin() + 56, lived.end(), kept.begin() + 56));
}

}  // namespace
}  // namespace qf::e2e
