// The Options button of the plug-in window as a user works it: a DirectX plug-in registered
// through the real file dialog, excluded and included again through the exclusion-list
// dialog, un-registered through the list dialog, a VST entry removed from the catalogue, and
// the diagnostic tool started. Each step is checked in the prefix's registry, the list files
// of the job folder and the slot combos' items.

#include <gtest/gtest.h>

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/e2e/HelperProcesses.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/ComTestSupport.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

// Upper limit for one step. The helpers below post or click a command and then poll for its
// visible effect, because the program under test runs in its own process and reacts in its own
// time.
constexpr DWORD kStepMs = 15000;
// The same name turns up in three shapes: bare in the slot combos and the exclude list, followed
// by "=" and more text in the include list, and as one half of a line in the list files.
constexpr char kDxGainName[] = "QF Test Gain";
constexpr char kOptionsCaption[] = "DX/VST Options";
constexpr char kExcludeCaption[] = "DX Plugin Exclude List";
constexpr char kRegisterCaption[] = "Select a DirectX audio plugin to register";

// The two list files put this on opposite sides: DXPluginList.ini has name=CLSID,
// DXPlugExclude.ini has CLSID=name.
const std::string kGainClsid = ClsidString(testplugins::CLSID_QfTestGain);
const std::string kGainServerKey = "CLSID\\" + kGainClsid + "\\InprocServer32";

// Registered here means that the COM server key can be opened. The filter mapper's entry is not
// looked at, and any failure to open the key counts as not registered.
bool GainRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kGainServerKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// Compares whole strings, unlike SelectItem, which is content with a prefix.
bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::vector<std::string> ListItems(HWND list) {
  std::vector<std::string> items;
  // A window that is not a list box gives 0 or LB_ERR (-1), so the loop does not run and the
  // result is empty, just as for a list without items.
  const int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    wchar_t w[512] = {};
    // LB_GETTEXT is a system message, so Windows carries the text across the process boundary into
    // this buffer. The conversion below makes it comparable with the narrow strings of the tests.
    SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(w));
    char s[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, w, -1, s, sizeof s, nullptr, nullptr);
    items.push_back(s);
  }
  return items;
}

// The two list boxes of the exclusion dialog, include (left) first.
std::pair<HWND, HWND> DualLists(HWND dialog) {
  std::vector<TControlInfo> lists;
  for (const TControlInfo& c : ChildControls(dialog))
    if (c.className == "ListBox") lists.push_back(c);
  // Anything but exactly two list boxes gives a pair of nulls, so that a changed dialog shows up
  // as missing lists instead of two arbitrary ones.
  if (lists.size() != 2) return {nullptr, nullptr};
  // The order in which child windows are enumerated need not be their order on screen, so the left
  // edge decides which list is the include list.
  if (lists[0].bounds.left > lists[1].bounds.left) std::swap(lists[0], lists[1]);
  return {lists[0].hwnd, lists[1].hwnd};
}

// A click on an item: the selection, then the notification to the dialog.
bool SelectItem(HWND list, const std::string& prefix) {
  const auto items = ListItems(list);
  for (size_t i = 0; i < items.size(); ++i) {
    // The first item that starts with the prefix wins. In the include list "QF Test Gain=" finds
    // the gain's line whatever follows the "="; a bare name is enough for lists that show names
    // only.
    if (items[i].rfind(prefix, 0) != 0) continue;
    // LB_SETCURSEL does not make the list box notify its parent, so the LBN_SELCHANGE is sent by
    // hand. It is sent, not posted, so the dialog has handled it before the caller presses a
    // button.
    SendMessageA(list, LB_SETCURSEL, WPARAM(i), 0);
    SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
                 LPARAM(list));
    return true;
  }
  return false;
}

// A hidden window counts as gone too, since a dialog may be hidden before it is destroyed. A null
// handle is gone at once, so callers check the handle first.
bool Gone(HWND w) {
  return WaitUntil([&] { return !IsWindow(w) || !IsWindowVisible(w); }, kStepMs);
}

// The button with this caption of a message box or dialog, pressed.
bool PressIn(HWND window, const std::string& caption) {
  HWND button = FindChild(window, caption);
  if (!button) return false;
  // Posted, because the handler may open a further modal box, and a sent message would not return
  // until that box was closed.
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), LPARAM(button));
  // Success means the window went away. Buttons that leave their dialog open, such as ">" and "<",
  // are therefore pressed with run.ClickButton instead.
  return Gone(window);
}

void EndProcesses(const std::vector<DWORD>& ids) {
  for (DWORD pid : ids) {
    // SYNCHRONIZE is needed for the wait below. A process that has already ended may no longer
    // open and is then skipped.
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
      TerminateProcess(p, 0);
      // TerminateProcess only starts the end of the process. Without the wait its image file could
      // still be in use, and DiagnosticToolFallsBackToTheOldPathOrSaysItIsMissing deletes such a
      // file afterwards.
      WaitForSingleObject(p, 5000);
      CloseHandle(p);
    }
  }
}

// The gain filter's registration belongs to the whole prefix, not to a job folder, so it would
// leak from one test into the next. Both ends of a test remove it; a test that wants the filter
// present at start registers it before it creates its TQuillfoldRun.
class OptionsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is ignored, since there may be nothing to remove. What counts is the state, which
    // the next line asserts.
    CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
    ASSERT_FALSE(GainRegistered());
  }
  // Runs after a failed ASSERT as well, and after the test body's own objects, the run among them,
  // have been destroyed.
  void TearDown() override { CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"); }

  void WriteJob(TJobFolder& job) {
    // RemovingTheEditSlotsVstPluginClosesItsEditorArea builds this signal again with the same
    // arguments to work out the expected output, so the two calls must stay in step.
    job.WriteBytes("IN.WAV", MakeWave(TestSignal(4000, 16, 3)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  }
  bool Start(TQuillfoldRun& run, THostWindowControls& host) {
    return run.WaitMainWindowReady() && FindHostControls(run, host);
  }
  // The Options dialog opened and one of its buttons pressed.
  bool Choose(TQuillfoldRun& run, const THostWindowControls& host, const std::string& button,
              const std::string& shot = std::string()) {
    // True from this method means that the button was pressed and the Options dialog closed, not
    // that the chosen action is finished. Callers wait for the action's own window or effect.
    if (!run.ClickButton(host.form, "Options")) return false;
    HWND dialog = WaitTopWindow(run, kOptionsCaption, kStepMs);
    if (!dialog) return false;
    if (!shot.empty()) {
      // Only for the picture: the dialog must have finished painting before it is captured.
      WaitSettled(dialog);
      Sleep(300);
      SaveScreenshot(dialog, shot);
    }
    return run.ClickButton(dialog, button) && Gone(dialog);
  }
  // The next message box: "caption: text", and the button pressed.
  std::string Answer(TQuillfoldRun& run, const std::string& button) {
    HWND w = nullptr;
    auto box = run.WaitMessageBox(kStepMs, &w);
    // A text that no expected message equals, so a box that never came fails the caller's
    // comparison readably.
    if (!box) return "<no box>";
    // Pressing also waits for the box to go, so a following Answer cannot pick up the same box
    // again. The text was read beforehand and stays usable.
    EXPECT_TRUE(PressIn(w, button)) << box->text;
    return box->caption + ": " + box->text;
  }
  // The exclusion dialog, past its note.
  HWND OpenExclusionDialog(TQuillfoldRun& run, const THostWindowControls& host) {
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. If
    // a step fails the result may be null, which callers assert against.
    EXPECT_TRUE(Choose(run, host, "Edit DX Exclusion List..."));
    EXPECT_EQ(Answer(run, "OK"),
              "Note: For safety, please load KRV with a new empty sequence before editing the "
              "Exclusion List.");
    return WaitTopWindow(run, kExcludeCaption, kStepMs);
  }
  static bool WaitComboHas(HWND combo, const std::string& item, bool present) {
    // Polls for presence or absence. A combo that is already in the wanted state passes at once,
    // so this marks the end of a rescan only where the rescan changes the item.
    return WaitUntil([&] { return Contains(ComboItems(combo), item) == present; }, kStepMs);
  }
};

// One run goes through the filter's whole life, and each stage starts from the state the one
// before left: registered, excluded, included, un-registered. A stage cannot be moved or dropped
// on its own.
TEST_F(OptionsWindow, RegisterExcludeIncludeAndUnregisterTheGainFilter) {
  TJobFolder job;
  WriteJob(job);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  // Without this the later wait for the item could be met by an entry that was there from the
  // start.
  ASSERT_FALSE(Contains(ComboItems(host.slotCombo[0]), kDxGainName));

  // Registered through the file dialog; the rescan lists it.
  ASSERT_TRUE(Choose(run, host, "Register a New DX Plugin...", "options-dialog"));
  HWND open = WaitTopWindow(run, kRegisterCaption, kStepMs);
  ASSERT_NE(open, nullptr) << run.BoxTexts();
  ASSERT_TRUE(ConfirmFileDialog(open, WindowsPath(QF_DS_GAIN_DLL)));
  ASSERT_TRUE(WaitComboHas(host.slotCombo[0], kDxGainName, true)) << run.BoxTexts();
  EXPECT_TRUE(GainRegistered());
  const std::string gainLine = std::string(kDxGainName) + "=" + kGainClsid + "\r\n";
  EXPECT_NE(job.ReadText("DXPluginList.ini").value_or("").find(gainLine), std::string::npos);
  // No further wait: once the first slot offers the filter, the other three are expected to offer
  // it too.
  for (int k = 1; k < 4; ++k) EXPECT_TRUE(Contains(ComboItems(host.slotCombo[k]), kDxGainName));

  // Excluded.
  HWND dual = OpenExclusionDialog(run, host);
  ASSERT_NE(dual, nullptr) << run.BoxTexts();
  auto [include, exclude] = DualLists(dual);
  ASSERT_NE(include, nullptr);
  ASSERT_TRUE(SelectItem(include, std::string(kDxGainName) + "="));
  ASSERT_TRUE(run.ClickButton(dual, ">"));
  ASSERT_TRUE(WaitUntil([&] { return Contains(ListItems(exclude), kDxGainName); }, kStepMs));
  // Here the false result is the check: no line for the filter is left to select, so it was moved
  // and not copied.
  EXPECT_FALSE(SelectItem(include, std::string(kDxGainName) + "="));
  WaitSettled(dual);
  Sleep(300);
  SaveScreenshot(dual, "exclusion-dialog");
  ASSERT_TRUE(PressIn(dual, "OK"));
  ASSERT_TRUE(WaitComboHas(host.slotCombo[0], kDxGainName, false)) << run.BoxTexts();
  // The whole file is compared, so the excluded filter must be its only line.
  EXPECT_EQ(job.ReadText("DXPlugExclude.ini").value_or(""),
            kGainClsid + "=" + kDxGainName + "\r\n");
  EXPECT_EQ(job.ReadText("DXPluginList.ini").value_or("").find(gainLine), std::string::npos);
  // Exclusion takes the filter out of the program's catalogue only; its COM registration has to
  // survive.
  EXPECT_TRUE(GainRegistered());

  // Included again.
  dual = OpenExclusionDialog(run, host);
  ASSERT_NE(dual, nullptr) << run.BoxTexts();
  // The dialog was opened anew, so its list boxes are new windows and the earlier handles are of
  // no use.
  std::tie(include, exclude) = DualLists(dual);
  ASSERT_TRUE(SelectItem(exclude, kDxGainName));
  ASSERT_TRUE(run.ClickButton(dual, "<"));
  ASSERT_TRUE(WaitUntil([&] { return ListItems(exclude).empty(); }, kStepMs));
  ASSERT_TRUE(PressIn(dual, "OK"));
  ASSERT_TRUE(WaitComboHas(host.slotCombo[0], kDxGainName, true)) << run.BoxTexts();
  // The fallback text tells an empty file from a missing one: after the last exclusion is taken
  // back the file must still exist, with nothing in it.
  EXPECT_EQ(job.ReadText("DXPlugExclude.ini").value_or("<none>"), "");

  // Un-registered through the list dialog.
  ASSERT_TRUE(Choose(run, host, "Un-Register a DX Plugin..."));
  HWND w = nullptr;
  // Waited for directly instead of through Answer, because caption and text are checked apart and
  // the box must stay open until PressIn.
  auto warning = run.WaitMessageBox(kStepMs, &w);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->caption, "Warning");
  // 468 characters in English, below the cut at 500.
  EXPECT_EQ(warning->text,
            "Please load KRV with a new empty sequence before UnRegistering plugins.\r\n\r\n"
            "BE CAREFUL-- Do not UnRegister DX Plugins you are not familiar with.\r\n\r\n"
            "Some Odd-Named plugins are owned by DirectX or other applications.\r\n"
            "UnRegistering such hidden plugins could cause DirectX or applications to "
            "malfunction.\r\n\r\n"
            "It may be risky to use KRV for UnRegistering Cakewalk plugins.\r\n\r\n"
            "If the plugin has an UnInstall option, you can remove it using Control Panel- "
            "Add/Remove Programs.");
  ASSERT_TRUE(PressIn(w, "OK"));
  HWND list = WaitTopWindow(run, "Un-Register DX Plugin", kStepMs);
  ASSERT_NE(list, nullptr) << run.BoxTexts();
  HWND box = FindWindowExA(list, nullptr, "ListBox", nullptr);
  ASSERT_TRUE(SelectItem(box, kDxGainName));
  ASSERT_TRUE(PressIn(list, "Un-Register"));
  // Two boxes follow one another: the question, and after OK the report of the result. Each must
  // be answered for the next step to come up.
  EXPECT_EQ(Answer(run, "OK"), "Confirm: Are you sure you want to Un-Register \"QF Test Gain\"?");
  EXPECT_EQ(Answer(run, "OK"), "Success: Plugin was successfully Un-Registered.");
  ASSERT_TRUE(WaitComboHas(host.slotCombo[0], kDxGainName, false)) << run.BoxTexts();
  EXPECT_FALSE(GainRegistered());
  EXPECT_EQ(job.ReadText("DXPluginList.ini").value_or("").find(gainLine), std::string::npos);

  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

TEST_F(OptionsWindow, RefusedRegistrationsChangeNothing) {
  TJobFolder job;
  WriteJob(job);
  job.WriteText("NOTADLL.dll", "plain text, not a module");
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  // An optional, so the comparison at the end also covers the file's existence: if it was missing
  // here it must still be missing then.
  const auto before = job.ReadBytes("DXPluginList.ini");
  const auto items = ComboItems(host.slotCombo[0]);

  // Not a module; a module without the export; one that faults in it; Cancel in the dialog.
  for (const std::string& file : {job.Path("NOTADLL.dll"), WindowsPath(QF_VST_PLUGIN_GAIN),
                                   WindowsPath(QF_DS_FAULTREG_DLL)}) {
    ASSERT_TRUE(Choose(run, host, "Register a New DX Plugin..."));
    HWND open = WaitTopWindow(run, kRegisterCaption, kStepMs);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(ConfirmFileDialog(open, file));
    EXPECT_EQ(Answer(run, "OK"),
              "Failed to Register: Could not register this file. It may not be a DirectX audio "
              "plugin.") << file;
  }
  ASSERT_TRUE(Choose(run, host, "Register a New DX Plugin..."));
  HWND open = WaitTopWindow(run, kRegisterCaption, kStepMs);
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(PressIn(open, "Cancel"));

  // "Save Default DXi Synths" and Cancel close the dialog and do nothing.
  ASSERT_TRUE(Choose(run, host, "Save Default DXi Synths"));
  ASSERT_TRUE(Choose(run, host, "Cancel"));
  // The un-register warning answered with Cancel.
  ASSERT_TRUE(Choose(run, host, "Un-Register a DX Plugin..."));
  // Only the caption is compared; the full wording is checked in
  // RegisterExcludeIncludeAndUnregisterTheGainFilter.
  EXPECT_EQ(Answer(run, "Cancel").rfind("Warning: ", 0), 0u);

  // Time for a late effect to show, since there is no event to wait for when nothing is supposed
  // to happen.
  Sleep(500);
  EXPECT_FALSE(run.WaitMessageBox(500)) << run.BoxTexts();
  EXPECT_EQ(job.ReadBytes("DXPluginList.ini"), before);
  EXPECT_FALSE(job.Exists("DXPlugExclude.ini"));
  // Compares the items with their order, so a reshuffled list would fail as well.
  EXPECT_EQ(ComboItems(host.slotCombo[0]), items);
  // Still usable.
  ASSERT_TRUE(Choose(run, host, "Scan for New DX Plugins..."));
  EXPECT_TRUE(WaitUntil([&] { return ComboItems(host.slotCombo[0]) == items; }, kStepMs));
  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

TEST_F(OptionsWindow, CancelAfterManyMovesLeavesTheExclusionFileAndStaleLinesStay) {
  // Registered before the program starts, so that its first scan already lists the filter and the
  // file dialog is not needed.
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  TJobFolder job;
  WriteJob(job);
  // A filter no longer installed, and a line that a rewrite would keep as it is.
  const std::string file = "{00000000-0000-0000-0000-00000000AB12}=Long Gone Filter\r\n";
  job.WriteText("DXPlugExclude.ini", file);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();

  HWND dual = OpenExclusionDialog(run, host);
  ASSERT_NE(dual, nullptr) << run.BoxTexts();
  auto [include, exclude] = DualLists(dual);
  // An excluded filter that is not installed is still shown, by the name stored in its line.
  EXPECT_EQ(ListItems(exclude), std::vector<std::string>{"Long Gone Filter"});
  // Each round takes the filter across and back. Waiting for the list after every click keeps the
  // next selection from acting on the old contents.
  for (int move = 0; move < 3; ++move) {
    ASSERT_TRUE(SelectItem(include, std::string(kDxGainName) + "="));
    ASSERT_TRUE(run.ClickButton(dual, ">"));
    ASSERT_TRUE(WaitUntil([&] { return Contains(ListItems(exclude), kDxGainName); }, kStepMs));
    ASSERT_TRUE(SelectItem(exclude, kDxGainName));
    ASSERT_TRUE(run.ClickButton(dual, "<"));
    ASSERT_TRUE(WaitUntil([&] { return !Contains(ListItems(exclude), kDxGainName); }, kStepMs));
  }
  // Moving the stale entry as well leaves the exclude list empty. OK would now change the file, so
  // an unchanged file shows that Cancel discards the moves.
  ASSERT_TRUE(SelectItem(exclude, "Long Gone Filter"));
  ASSERT_TRUE(run.ClickButton(dual, "<"));
  ASSERT_TRUE(WaitUntil([&] { return ListItems(exclude).empty(); }, kStepMs));
  ASSERT_TRUE(PressIn(dual, "Cancel"));
  EXPECT_EQ(job.ReadText("DXPlugExclude.ini").value_or(""), file);
  EXPECT_TRUE(Contains(ComboItems(host.slotCombo[0]), kDxGainName));

  // OK keeps the stale line beside the new one, sorted.
  dual = OpenExclusionDialog(run, host);
  ASSERT_NE(dual, nullptr) << run.BoxTexts();
  std::tie(include, exclude) = DualLists(dual);
  ASSERT_TRUE(SelectItem(include, std::string(kDxGainName) + "="));
  ASSERT_TRUE(run.ClickButton(dual, ">"));
  // Two entries: the stale one, which came back because the cancelled dialog wrote nothing, and
  // the gain just moved.
  ASSERT_TRUE(WaitUntil([&] { return ListItems(exclude).size() == 2; }, kStepMs));
  ASSERT_TRUE(PressIn(dual, "OK"));
  ASSERT_TRUE(WaitComboHas(host.slotCombo[0], kDxGainName, false)) << run.BoxTexts();
  EXPECT_EQ(job.ReadText("DXPlugExclude.ini").value_or(""),
            file + kGainClsid + "=" + kDxGainName + "\r\n");

  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

TEST_F(OptionsWindow, RemovedVstEntriesLeaveTheListFile) {
  TJobFolder job;
  WriteJob(job);
  const std::string gain = WindowsPath(QF_VST_PLUGIN_GAIN);
  const std::string mono = WindowsPath(QF_VST_PLUGIN_MONO);
  job.WriteText("VSTPluginList.ini", "qfvst_gain=" + gain + "\r\nqfvst_mono=" + mono + "\r\n");
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  // The "< VST > " prefix belongs to the slot combos only; the removal list and the file use the
  // bare entry name.
  ASSERT_TRUE(Contains(ComboItems(host.slotCombo[0]), "< VST > qfvst_gain"));

  // "@" stands for the path of the mono plug-in, which is known only at run time. Removing the
  // first entry leaves "qfvst_mono=" and that path; removing the last deletes the file, whereas an
  // emptied DXPlugExclude.ini stays as an empty file.
  const struct {
    const char* entry;
    const char* fileAfter;  // nullptr: no file
  } steps[] = {{"qfvst_gain", "qfvst_mono=@\r\n"}, {"qfvst_mono", nullptr}};
  for (const auto& step : steps) {
    ASSERT_TRUE(Choose(run, host, "Remove VST Plugin (from list)..."));
    HWND list = WaitTopWindow(run, "Select Plugin To Remove From List", kStepMs);
    ASSERT_NE(list, nullptr) << run.BoxTexts();
    ASSERT_TRUE(SelectItem(FindWindowExA(list, nullptr, "ListBox", nullptr), step.entry));
    ASSERT_TRUE(PressIn(list, "Remove"));
    const std::string item = std::string("< VST > ") + step.entry;
    ASSERT_TRUE(WaitComboHas(host.slotCombo[0], item, false)) << step.entry;
    if (step.fileAfter) {
      std::string expected = step.fileAfter;
      expected.replace(expected.find('@'), 1, mono);
      EXPECT_EQ(job.ReadText("VSTPluginList.ini").value_or(""), expected);
    } else {
      EXPECT_FALSE(job.Exists("VSTPluginList.ini"));
    }
  }
  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

TEST_F(OptionsWindow, DiagnosticToolStartsWithoutWaiting) {
  TJobFolder job;
  WriteJob(job);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  ASSERT_TRUE(Choose(run, host, "Run DirectX Diagnostic Tool..."));
  std::vector<DWORD> tools;
  // The condition also stores what it found, so the ids from the last poll are at hand for
  // EndProcesses.
  EXPECT_TRUE(WaitUntil([&] { return !(tools = HelperPids(run.ProcessId(), "dxdiag.exe")).empty(); }, kStepMs));
  // The window answers while the tool runs.
  DWORD_PTR answer = 0;
  // WM_NULL does nothing but needs the window's thread to fetch messages. An answer within two
  // seconds shows that the program is not blocked on the tool it started.
  EXPECT_TRUE(SendMessageTimeoutA(host.form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer));
  EXPECT_FALSE(run.WaitMessageBox(500)) << run.BoxTexts();
  // The tool is a process of its own and would otherwise outlive the test.
  EndProcesses(tools);
  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

// A second filter mapper entry under the gain filter's friendly name; no server behind it.
constexpr CLSID kGainTwin = {
    0x5A1F0001, 0x7C3E, 0x4E8B, {0x9D, 0x2A, 0x0F, 0x51, 0xA0, 0x00, 0x00, 0xFE}};

// Adds or removes a filter mapper entry without touching the COM server keys. With the defaults
// that is the twin, which has no server; AFilterNamedWithEqualsIsListedWholeAndUnregistered passes
// the gain's own CLSID to give it another name.
HRESULT WithMapper(bool add, const CLSID& clsid = kGainTwin, const wchar_t* name = L"QF Test Gain") {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    if (add) {
      static const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
      REGFILTERPINS pins[2] = {};
      pins[0].strName = const_cast<LPWSTR>(L"Input");
      pins[0].clsConnectsToFilter = &GUID_NULL;
      pins[0].nMediaTypes = 1;
      pins[0].lpMediaType = types;
      pins[1] = pins[0];
      pins[1].strName = const_cast<LPWSTR>(L"Output");
      pins[1].bOutput = TRUE;
      REGFILTER2 rf = {};
      rf.dwVersion = 1;
      // This merit keeps the entry out of automatic graph building, so other code does not try to
      // create a filter that may have no server.
      rf.dwMerit = MERIT_DO_NOT_USE;
      rf.cPins = 2;
      rf.rgPins = pins;
      hr = mapper->RegisterFilter(clsid, name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                  &rf);
    } else {
      hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, clsid);
    }
    mapper->Release();
  }
  // Only a successful CoInitializeEx, S_FALSE included, may be balanced. If the thread already has
  // COM in another mode, the call fails but the mapper can still be used.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

TEST_F(OptionsWindow, OfTwoEffectsWithOneNameBothAreOfferedAndTheFirstIsExcluded) {
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  ASSERT_EQ(S_OK, WithMapper(true));
  // The fixture's TearDown knows only the gain, so this guard removes the twin, also when an
  // ASSERT leaves the test early. It is declared before the run and is thus destroyed after the
  // program has ended.
  struct TTwinGone {
    ~TTwinGone() { WithMapper(false); }
  } twinGone;
  TJobFolder job;
  WriteJob(job);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();

  HWND dual = OpenExclusionDialog(run, host);
  ASSERT_NE(dual, nullptr) << run.BoxTexts();
  auto [include, exclude] = DualLists(dual);
  std::vector<std::string> twins;
  for (const std::string& item : ListItems(include))
    if (item.rfind(std::string(kDxGainName) + "=", 0) == 0) twins.push_back(item);
  // Both lines begin with "QF Test Gain=" and differ in what follows; twins[1] is the one listed
  // second.
  ASSERT_EQ(twins.size(), 2u);
  // The second one chosen; the first one listed goes.
  const int second = int(SendMessageA(include, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(twins[1].c_str())));
  // Set by index, because SelectItem would stop at the first of the two lines.
  SendMessageA(include, LB_SETCURSEL, WPARAM(second), 0);
  SendMessageA(dual, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(include), LBN_SELCHANGE), LPARAM(include));
  ASSERT_TRUE(run.ClickButton(dual, ">"));
  ASSERT_TRUE(WaitUntil([&] { return Contains(ListItems(exclude), kDxGainName); }, kStepMs));
  // The line that was selected is still there, so the move went by name and took the first match.
  EXPECT_TRUE(Contains(ListItems(include), twins[1]));
  ASSERT_TRUE(PressIn(dual, "OK"));
  EXPECT_TRUE(WaitUntil([&] { return job.ReadText("DXPlugExclude.ini").value_or("") ==
                                     kGainClsid + "=" + kDxGainName + "\r\n"; }, kStepMs));
  // The twin stays in the catalogue under the name, once the catalogue is written again.
  std::string list;
  // The combos offer the name before and after, so they cannot show when the catalogue was
  // rewritten; the file is polled instead. Both halves must hold in one reading: the gain's CLSID
  // gone and the twin's line present. The last text read is kept for the failure message.
  EXPECT_TRUE(WaitUntil([&] {
    list = job.ReadText("DXPluginList.ini").value_or("");
    return list.find(kGainClsid) == std::string::npos &&
           list.find(std::string(kDxGainName) + "=" + ClsidString(kGainTwin)) != std::string::npos;
  }, kStepMs)) << list;
  EXPECT_TRUE(WaitUntil([&] { return Contains(ComboItems(host.slotCombo[0]), kDxGainName); }, kStepMs));

  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

// The prefix's own diagnostic tool moved aside for a test, and put back.
class THiddenDiagnosticTool {
 public:
  THiddenDiagnosticTool() {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    path_ = std::string(system) + "\\dxdiag.exe";
    aside_ = path_ + ".aside";
    // A rename within the system folder. The result is kept so that the destructor puts back only
    // what was really moved.
    moved_ = MoveFileA(path_.c_str(), aside_.c_str()) != 0;
  }
  ~THiddenDiagnosticTool() {
    if (moved_) MoveFileA(aside_.c_str(), path_.c_str());
    // Only a test puts one there (the test checks it is absent first).
    DeleteFileA(kOldTool);
  }
  static constexpr const char* kOldTool = "C:\\WINDOWS\\SYSTEM\\DXDIAG.EXE";
  bool Moved() const { return moved_; }
  const std::string& Aside() const { return aside_; }

 private:
  std::string path_, aside_;
  bool moved_ = false;
};

TEST_F(OptionsWindow, DiagnosticToolFallsBackToTheOldPathOrSaysItIsMissing) {
  const std::string oldTool = THiddenDiagnosticTool::kOldTool;
  // Must come before the guard below is created: the guard's destructor deletes a file at this
  // path, and a file that was there before the test would be lost.
  ASSERT_EQ(GetFileAttributesA(oldTool.c_str()), INVALID_FILE_ATTRIBUTES);
  // Created before the run, so the tool is put back only after the program has ended.
  THiddenDiagnosticTool hidden;
  ASSERT_TRUE(hidden.Moved()) << GetLastError();
  TJobFolder job;
  WriteJob(job);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();

  ASSERT_TRUE(Choose(run, host, "Run DirectX Diagnostic Tool..."));
  EXPECT_EQ(Answer(run, "OK"),
            "File Path Error: Could not find Windows DirectX application- DXDIAG.EXE");
  EXPECT_TRUE(HelperPids(run.ProcessId(), "dxdiag.exe").empty());

  // The tool at the old place is started from there.
  CreateDirectoryA("C:\\WINDOWS\\SYSTEM", nullptr);
  // Copied from the set-aside file, as the normal path is empty for this test. TRUE makes the copy
  // fail if something is already there.
  ASSERT_TRUE(CopyFileA(hidden.Aside().c_str(), oldTool.c_str(), TRUE));
  ASSERT_TRUE(Choose(run, host, "Run DirectX Diagnostic Tool..."));
  std::vector<DWORD> tools;
  EXPECT_TRUE(WaitUntil([&] { return !(tools = HelperPids(run.ProcessId(), "DXDIAG.EXE")).empty(); }, kStepMs))
      << run.BoxTexts();
  // The started copy must have ended before the guard's destructor deletes its file.
  EndProcesses(tools);
  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

// The edit slot's VST plug-in removed from the list: its slot empties and the editor area
// closes with it, as choosing "None" does; nothing of its program panel is left to press.
TEST_F(OptionsWindow, RemovingTheEditSlotsVstPluginClosesItsEditorArea) {
  TJobFolder job;
  WriteJob(job);
  const std::string gain = WindowsPath(QF_VST_PLUGIN_GAIN);
  job.WriteText("VSTPluginList.ini", "qfvst_gain=" + gain + "\r\n");
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  // The form's size with no editor open, the measure for the check after the removal.
  const SIZE empty = ClientSize(host.form);
  ASSERT_TRUE(ChooseComboItem(host.slotCombo[0], "< VST > qfvst_gain"));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(host.presetPanel) != FALSE; }, kStepMs));
  WaitSettled(host.form);
  // These checks show that the editor and its program panel were really there, so their absence
  // later means something.
  ASSERT_FALSE(TrackBars(host.pageControl).empty());
  ASSERT_NE(FindChild(host.form, "Rename Pst"), nullptr);

  ASSERT_TRUE(Choose(run, host, "Remove VST Plugin (from list)..."));
  HWND list = WaitTopWindow(run, "Select Plugin To Remove From List", kStepMs);
  ASSERT_NE(list, nullptr) << run.BoxTexts();
  ASSERT_TRUE(SelectItem(FindWindowExA(list, nullptr, "ListBox", nullptr), "qfvst_gain"));
  ASSERT_TRUE(PressIn(list, "Remove"));
  ASSERT_TRUE(WaitComboHas(host.slotCombo[0], "< VST > qfvst_gain", false)) << run.BoxTexts();
  WaitSettled(host.form);
  Sleep(300);
  SaveScreenshot(host.form, "vst-entry-removed-from-edit-slot");
  EXPECT_EQ(ComboText(host.slotCombo[0]), "None");
  EXPECT_FALSE(IsWindowVisible(host.presetPanel));
  EXPECT_FALSE(IsWindowVisible(host.pageControl));
  EXPECT_TRUE(TrackBars(host.pageControl).empty());
  EXPECT_EQ(FindChild(host.form, "Rename Pst"), nullptr);
  // A button that must remain. It shows that the form still has its controls and that only the
  // program panel went.
  EXPECT_NE(FindChild(host.form, "Delete Preset"), nullptr);
  const SIZE after = ClientSize(host.form);
  EXPECT_EQ(after.cx, empty.cx);
  EXPECT_EQ(after.cy, empty.cy);
  EXPECT_FALSE(job.Exists("VSTPluginList.ini"));

  // The run goes on without the plug-in.
  ASSERT_TRUE(run.ClickButton(run.WaitMainWindowReady(), "Process"));
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  // With the slot empty the samples must come through as they would without any plug-in.
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") ==
              ExpectedOutput(TestSignal(4000, 16, 3), TWaveSpec{}, 0, 0).wave);
}

// The same after a rescan: the edit slot's DirectX plug-in excluded takes its property page
// with it.
TEST_F(OptionsWindow, ExcludingTheEditSlotsDirectXPluginClosesItsPage) {
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  TJobFolder job;
  WriteJob(job);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  const SIZE empty = ClientSize(host.form);
  ASSERT_TRUE(ChooseComboItem(host.slotCombo[0], kDxGainName));
  // The edit field stands for the property page; once it exists the page has been built.
  ASSERT_NE(WaitDescendant(host.pageControl, "Edit", kStepMs), nullptr);
  WaitSettled(host.form);

  HWND dual = OpenExclusionDialog(run, host);
  ASSERT_NE(dual, nullptr) << run.BoxTexts();
  auto [include, exclude] = DualLists(dual);
  ASSERT_TRUE(SelectItem(include, std::string(kDxGainName) + "="));
  ASSERT_TRUE(run.ClickButton(dual, ">"));
  ASSERT_TRUE(WaitUntil([&] { return Contains(ListItems(exclude), kDxGainName); }, kStepMs));
  ASSERT_TRUE(PressIn(dual, "OK"));
  ASSERT_TRUE(WaitComboHas(host.slotCombo[0], kDxGainName, false)) << run.BoxTexts();
  WaitSettled(host.form);
  EXPECT_EQ(ComboText(host.slotCombo[0]), "None");
  EXPECT_FALSE(IsWindowVisible(host.pageControl));
  // The page's window has to be destroyed, not just hidden along with the page control.
  EXPECT_TRUE(Descendants(host.pageControl, "Edit").empty());
  const SIZE after = ClientSize(host.form);
  EXPECT_EQ(after.cx, empty.cx);
  EXPECT_EQ(after.cy, empty.cy);
  EXPECT_FALSE(run.WaitMessageBox(300)) << run.BoxTexts();

  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

// A filter whose friendly name holds "=" is listed whole and can be un-registered.
TEST_F(OptionsWindow, AFilterNamedWithEqualsIsListedWholeAndUnregistered) {
  ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  // Same CLSID, new friendly name. The server DLL stays registered, so un-registering can still go
  // through it.
  ASSERT_EQ(S_OK, WithMapper(true, testplugins::CLSID_QfTestGain, L"QF Gain=Half"));
  TJobFolder job;
  WriteJob(job);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();

  ASSERT_TRUE(Choose(run, host, "Un-Register a DX Plugin..."));
  EXPECT_EQ(Answer(run, "OK").rfind("Warning: ", 0), 0u);
  HWND list = WaitTopWindow(run, "Un-Register DX Plugin", kStepMs);
  ASSERT_NE(list, nullptr) << run.BoxTexts();
  HWND box = FindWindowExA(list, nullptr, "ListBox", nullptr);
  EXPECT_TRUE(Contains(ListItems(box), "QF Gain=Half"));
  // A name cut at its first "=" would appear as "QF Gain".
  EXPECT_FALSE(Contains(ListItems(box), "QF Gain"));
  ASSERT_TRUE(SelectItem(box, "QF Gain=Half"));
  ASSERT_TRUE(PressIn(list, "Un-Register"));
  EXPECT_EQ(Answer(run, "OK"), "Confirm: Are you sure you want to Un-Register \"QF Gain=Half\"?");
  EXPECT_EQ(Answer(run, "OK"), "Success: Plugin was successfully Un-Registered.");
  EXPECT_FALSE(GainRegistered());

  run.CloseWindow(run.WaitMainWindowReady());
  EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
}

}  // namespace
}  // namespace qf::e2e
