// Preview pressed while a plug-in of the chain has stopped in its helper: the user is told why
// nothing plays, as Process tells, and the preview does not start.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/e2e/HelperProcesses.h"

namespace qf::e2e {
namespace {

// Kills the helper of a one-slot chain restored from the last group, answers the box that reports
// the stop, then presses Preview twice and reads the box each press raises. The helper choice, the
// helper's copy and the group must be in place before the program starts.
constexpr char kStoppedCaption[] = "Plugin Stopped";

TEST(HelperPreview, PreviewWithAStoppedSlotSaysWhyNothingPlays) {
  const std::string plugin = WindowsPath(QF_VST_PLUGIN_GAIN);
  ASSERT_TRUE(SetHelperChoice(plugin, true));
  // A failed ASSERT returns from the test at once, so a destructor takes the choice back out of
  // the user's registry. Declared before the run, it is destroyed after it.
  struct TUndo {
    std::string p;
    ~TUndo() { SetHelperChoice(p, false); }
  } undo{plugin};
  TJobFolder job;
  // The + 1 keeps the separator: "C:\a\Quillfold.exe" gives "C:\a\" before the helper's name is
  // added.
  const std::string helper =
      QuillfoldExePath().substr(0, QuillfoldExePath().find_last_of("\\/") + 1) + ThisHelperName();
  ASSERT_TRUE(CopyFileA(helper.c_str(), job.Path(ThisHelperName()).c_str(), FALSE)) << helper;
  job.WriteBytes("IN.WAV", MakeWave(Signal(30000)));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", VstName(plugin) + "=" + plugin + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", VstName(plugin), false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));

  TQuillfoldRun run(job);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host));
  // The pid is 0 until the snapshot lists a helper, and the kill needs a real one.
  ASSERT_TRUE(WaitUntil([&] { return HelperPidOf(run.ProcessId()) != 0; }, 10000));
  ASSERT_TRUE(KillProcess(HelperPidOf(run.ProcessId())));
  HWND box = nullptr;
  // Taken here, or the first Preview's wait could pick up this box instead of its own.
  std::optional<TMessageBox> b = run.WaitMessageBox(15000, &box);
  ASSERT_TRUE(b.has_value()) << "the stop was not told";
  run.DismissMessageBox(box);

  // The second press shows that the refusal is repeated, not told once.
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    ASSERT_TRUE(run.ClickButton(main, "Preview"));
    b = run.WaitMessageBox(15000, &box);
    ASSERT_TRUE(b.has_value()) << "Preview said nothing";
    EXPECT_EQ(b->caption, kStoppedCaption);
    EXPECT_NE(b->text.find("nothing can be previewed"), std::string::npos) << b->text;
    EXPECT_NE(b->text.find("\"" + VstName(plugin) + "\""), std::string::npos) << b->text;
    run.DismissMessageBox(box);
    EXPECT_NE(FindChild(main, "Preview"), nullptr) << "the preview started";
    EXPECT_EQ(FindChild(main, "Pause"), nullptr) << "the preview started";
  }
  EXPECT_TRUE(run.ClickButton(main, "Cancel"));
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
  // The boxes answered by hand above are not counted here, so this means that closing raised no
  // further one.
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
}

}  // namespace
}  // namespace qf::e2e
