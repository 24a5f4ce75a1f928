// The two machines' builds of one plug-in as the user lists them: adding the other build of a
// listed file name says which entry is chosen and may list it under a name of its own, and the
// Plug-in Modes dialog starts with no row chosen and tells the two entries apart.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/WindowShot.h"

namespace qf::e2e {
namespace {

// Drives the real program through its own windows and checks what it shows, writes and starts. The
// fixture fills a job folder with a wave, INPUT.TXT and the other machine's helper. Each test then
// writes its VSTPluginList.ini before constructing the run, so the program starts with that list.
// From there control goes through window messages and clicks, and the results are read back from
// combo texts, list rows, message boxes, child processes and the ini file. Single waits are
// bounded by kStepMs.
constexpr DWORD kStepMs = 15000;
constexpr char kEq[] = "3BandEQ-vst.dll";

// Gives one string per row in row order. A row too long for the buffer becomes an empty string
// rather than being dropped, so positions still match the list box.
std::vector<std::string> ListItems(HWND list) {
  std::vector<std::string> items;
  const int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    // Asked in wide characters: the ANSI answer does not cross processes here.
    wchar_t w[512] = {};
    // LB_GETTEXTLEN does not count the terminator, so at most 511 characters plus the null fill w
    // exactly; LB_GETTEXT itself takes no buffer size.
    if (SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0) < LRESULT(512))
      SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(w));
    char s[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, w, -1, s, sizeof s, nullptr, nullptr);
    items.push_back(s);
  }
  return items;
}

class PluginListing : public ::testing::Test {
 protected:
  void SetUp() override {
    other_ = OtherAppFolder();
    // A skip in SetUp also keeps the test body from running, so a tree with only one build reports
    // a skip, not a failure.
    if (other_.empty()) GTEST_SKIP() << "the other build is not built";
    ASSERT_TRUE(CopyFileA((other_ + HelperName(!Is64Bit())).c_str(),
                          job_.Path(HelperName(!Is64Bit())).c_str(), FALSE));
    job_.WriteBytes("IN.WAV", MakeWave(Signal(20000)));
    job_.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job_.Path("IN.WAV"), "OUTPUT=1=" + job_.Path("OUT.WAV")}));
  }

  std::string other_;
  TJobFolder job_;
  const std::string mine_ = ThirdPartyDll(Is64Bit(), kEq);
  const std::string theirs_ = ThirdPartyDll(!Is64Bit(), kEq);
  // A 64-bit test program gives "32-bit" here; the text becomes part of the entry name and of the
  // row the tests expect.
  const std::string theirMachine_ = Is64Bit() ? "32-bit" : "64-bit";
};

TEST_F(PluginListing, TheOtherBuildOfAListedNameIsToldOfAndMayBeListedUnderItsOwnName) {
  job_.WriteText("VSTPluginList.ini", VstName(mine_) + "=" + mine_ + "\r\n");
  TQuillfoldRun run(job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host));
  const std::string own = VstName(mine_) + " (" + theirMachine_ + ")";

  // The box names the chosen entry's DLL and the other one; No keeps the listed entry.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    const bool added = AddVstThroughDialog(run, host.slotCombo[0], theirs_, kStepMs);
    // Taken before the assertion, which leaves the test at once on failure.
    if (!added) SaveScreenshot(GetDesktopWindow(), "listing-add-failed");
    ASSERT_TRUE(added) << run.BoxTexts();
    HWND box = nullptr;
    const std::optional<TMessageBox> b = run.WaitMessageBox(kStepMs, &box);
    ASSERT_TRUE(b.has_value()) << "the listed entry was chosen without a word";
    EXPECT_EQ(b->caption, "Plugin Already Listed");
    for (const std::string& part : {mine_, theirs_, "\"" + own + "\"", "\"" + VstName(mine_) + "\" is already listed"})
      EXPECT_NE(b->text.find(part), std::string::npos) << part << " not in:\n" << b->text;
    ASSERT_TRUE(run.ClickButton(box, yes ? "&Yes" : "&No"));
    const std::string chosen = "< VST > " + (yes ? own : VstName(mine_));
    EXPECT_TRUE(WaitUntil([&] { return ComboText(host.slotCombo[0]) == chosen; }, kStepMs))
        << ComboText(host.slotCombo[0]);
  }
  // The exact comparison also covers the No pass: the first line is untouched and a single line
  // was added. A file that cannot be read compares as empty and fails.
  EXPECT_EQ(job_.ReadText("VSTPluginList.ini").value_or(""),
            VstName(mine_) + "=" + mine_ + "\r\n" + own + "=" + theirs_ + "\r\n");
  EXPECT_TRUE(WaitUntil([&] { return HasProgram(ChildProgramNames(run.ProcessId()), HelperName(!Is64Bit())); },
                        kStepMs))
      << "the other build does not run in its helper";

  // The same DLL once more: its own entry, without a word.
  ChooseComboItem(host.slotCombo[0], "None");
  ASSERT_TRUE(WaitUntil([&] { return ComboText(host.slotCombo[0]) == "None"; }, kStepMs));
  WaitSettled(host.form);
  const bool again = AddVstThroughDialog(run, host.slotCombo[0], theirs_, kStepMs);
  if (!again) SaveScreenshot(GetDesktopWindow(), "listing-add-again-failed");
  ASSERT_TRUE(again) << run.BoxTexts();
  EXPECT_TRUE(WaitUntil([&] { return ComboText(host.slotCombo[0]) == "< VST > " + own; }, kStepMs))
      << ComboText(host.slotCombo[0]);
  EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
  test::SaveWindowShot(host.form, "other-build-listed-apart");
  run.CloseWindow(main);
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

// Both entries share a name, so each row is expected to carry machine and path, unlike the plain
// "(VST): " rows that PluginModesWindowTest.cpp expects for names listed once.
TEST_F(PluginListing, PluginModesStartsWithNoRowChosenAndTellsANameListedTwiceApart) {
  // Two lines of one name, as a list of an earlier version or a hand may hold them.
  job_.WriteText("VSTPluginList.ini",
                 VstName(mine_) + "=" + mine_ + "\r\n" + VstName(theirs_) + "=" + theirs_ + "\r\n");
  TQuillfoldRun run(job_);
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host));
  ASSERT_TRUE(run.ClickButton(host.form, "Options"));
  HWND options = WaitTopWindow(run, "DX/VST Options", kStepMs);
  ASSERT_NE(options, nullptr);
  ASSERT_TRUE(run.ClickButton(options, "Plug-in Modes..."));
  HWND dialog = WaitTopWindow(run, "Plug-in Modes", kStepMs);
  ASSERT_NE(dialog, nullptr);
  const std::vector<HWND> lists = Descendants(dialog, "ListBox"), combos = Descendants(dialog, "ComboBox");
  ASSERT_TRUE(!lists.empty() && !combos.empty());
  WaitSettled(dialog);
  // LB_ERR is the list box's answer for no selection; it must be read before anything selects a
  // row.
  EXPECT_EQ(SendMessageA(lists[0], LB_GETCURSEL, 0, 0), LB_ERR) << "a row is chosen";
  EXPECT_EQ(ComboIndex(combos[0]), -1);
  EXPECT_FALSE(IsWindowEnabled(combos[0]));
  const std::vector<std::string> items = ListItems(lists[0]);
  std::string all;
  for (const std::string& item : items) all += item + "\n";
  const std::string myMachine = Is64Bit() ? "64-bit" : "32-bit";
  // Compares whole rows, so the mode at the end has to match as well as the name and path.
  auto listed = [&](const std::string& item) {
    for (const std::string& i : items)
      if (i == item) return true;
    return false;
  };
  EXPECT_TRUE(listed(VstName(mine_) + " (VST, " + myMachine + ", " + mine_ + "): In-process")) << all;
  EXPECT_TRUE(listed(VstName(theirs_) + " (VST, " + theirMachine_ + ", " + theirs_ +
                     "): Helper, always (built for the other machine)"))
      << all;
  // Whole on the screen, though centred on the small plug-in window at its edge.
  RECT r{};
  GetWindowRect(dialog, &r);
  // The right and bottom edges are exclusive: on a screen 1920 wide, a right edge of 1920 still
  // fits.
  EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= GetSystemMetrics(SM_CXSCREEN) &&
              r.bottom <= GetSystemMetrics(SM_CYSCREEN))
      << r.left << ", " << r.top << " .. " << r.right << ", " << r.bottom;
  Sleep(300);
  test::SaveWindowShot(dialog, "plugin-modes-listed-twice");
  ASSERT_TRUE(run.ClickButton(dialog, "Cancel"));
  // A dialog that is hidden but not destroyed counts as closed too.
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kStepMs));
  if (IsWindow(options) && IsWindowVisible(options)) {
    ASSERT_TRUE(run.ClickButton(options, "Cancel"));
  }
  run.CloseWindow(main);
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

}  // namespace
}  // namespace qf::e2e
