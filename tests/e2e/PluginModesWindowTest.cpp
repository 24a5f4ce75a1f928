// Where plug-ins run, as a user chooses it through the real Quillfold.exe: the "Plug-in Modes"
// dialog of the Options dialog lists the catalogue with each plug-in's mode, OK keeps a change
// in the registry and moves an open slot into a helper, Cancel keeps nothing, and a plug-in of
// the other machine is shown fixed. A plug-in that crashed inside the program is offered a
// helper at the next start.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dxi/DxiTestIds.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/ComTestSupport.h"
#include "tests/e2e/HelperProcesses.h"
#include "tests/support/SettingsTag.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

constexpr DWORD kStepMs = 15000;
const char* const kHelpersKey = test::gSettingsTag.HelpersKey();
const char* const kCrashesKey = test::gSettingsTag.CrashesKey();
constexpr char kOptionsCaption[] = "DX/VST Options";
constexpr char kModesCaption[] = "Plug-in Modes";
constexpr char kDxGainName[] = "QF Test Gain";

const std::string kGainClsid = ClsidString(testplugins::CLSID_QfTestGain);
const std::string kCrashSaveClsid = ClsidString(testplugins::CLSID_QfTestCrashSave);

std::string HelperBesideProgram() {
  const std::string exe = QuillfoldExePath();
  return exe.substr(0, exe.find_last_of("\\/") + 1) + ThisHelperName();
}
std::string OtherMachineDll() {
  return WindowsPath(std::string(QF_THIRD_PARTY_ROOT) + (sizeof(void*) == 8 ? "/win32/" : "/win64/") +
                     "3BandEQ-vst.dll");
}

bool HasValue(const char* key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  const LONG rc = RegQueryValueExA(k, name.c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

void RemoveValue(const char* key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_WRITE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueA(k, name.c_str());
  RegCloseKey(k);
}

std::vector<std::string> ListItems(HWND list) {
  std::vector<std::string> items;
  const int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    // Asked in wide characters: the ANSI answer does not cross processes here.
    wchar_t w[512] = {};
    if (SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0) < LRESULT(512))
      SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(w));
    char s[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, w, -1, s, sizeof s, nullptr, nullptr);
    items.push_back(s);
  }
  return items;
}

// The item that starts with prefix, clicked: the selection, then the notification.
bool SelectItem(HWND list, const std::string& prefix) {
  const auto items = ListItems(list);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].rfind(prefix, 0) != 0) continue;
    SendMessageA(list, LB_SETCURSEL, WPARAM(i), 0);
    SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
                 LPARAM(list));
    return true;
  }
  return false;
}

std::string ItemOf(HWND list, const std::string& prefix) {
  for (const std::string& item : ListItems(list))
    if (item.rfind(prefix, 0) == 0) return item;
  return "<absent>";
}

class PluginModes : public ::testing::Test {
 protected:
  void SetUp() override {
    gain_ = WindowsPath(QF_VST_PLUGIN_GAIN);
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_CRASHSAVE_DLL, "DllRegisterServer"));
    Forget();
  }
  void TearDown() override {
    Forget();
    CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
    CallServerExport(QF_DS_CRASHSAVE_DLL, "DllUnregisterServer");
  }
  void Forget() {
    for (const std::string& name : {gain_, kGainClsid, kCrashSaveClsid, OtherMachineDll(),
                                    WindowsPath(QF_VST_PLUGIN_CRASHPROCESS),
                                    WindowsPath(QF_VST_PLUGIN_ENTRYFAULT)}) {
      RemoveValue(kHelpersKey, name);
      RemoveValue(kCrashesKey, name);
    }
  }

  // A job whose catalogue lists the VST gain, a DLL of the other machine and the plug-ins
  // given, with the last group holding `slot`.
  void WriteJob(TJobFolder& job, const std::string& slot, const std::vector<int32_t>& in) {
    WriteJob(job, TGroupSlot{"VST", VstName(slot), false, {}}, in);
  }
  void WriteJob(TJobFolder& job, const TGroupSlot& slot, const std::vector<int32_t>& in) {
    ASSERT_TRUE(CopyFileA(HelperBesideProgram().c_str(), job.Path(ThisHelperName()).c_str(), FALSE));
    job.WriteBytes("IN.WAV", MakeWave(in));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    std::string list;
    for (const std::string& p : {gain_, OtherMachineDll(), WindowsPath(QF_VST_PLUGIN_CRASHPROCESS),
                                 WindowsPath(QF_VST_PLUGIN_ENTRYFAULT)})
      list += VstName(p) + "=" + p + "\r\n";
    job.WriteText("VSTPluginList.ini", list);
    TGroupFile group;
    group.Slots[0] = slot;
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
  }

  // Options, then "Plug-in Modes...": the modes dialog and its list box and combo.
  HWND OpenModes(TQuillfoldRun& run, const THostWindowControls& host, HWND& list, HWND& combo,
                 const std::string& shot = std::string()) {
    if (!run.ClickButton(host.form, "Options")) return nullptr;
    HWND options = WaitTopWindow(run, kOptionsCaption, kStepMs);
    if (!options) return nullptr;
    if (!shot.empty()) {
      WaitSettled(options);
      Sleep(300);
      SaveScreenshot(options, shot);
    }
    if (!run.ClickButton(options, "Plug-in Modes...")) return nullptr;
    HWND dialog = WaitTopWindow(run, kModesCaption, kStepMs);
    if (!dialog) return nullptr;
    auto lists = Descendants(dialog, "ListBox");
    auto combos = Descendants(dialog, "ComboBox");
    list = lists.empty() ? nullptr : lists[0];
    combo = combos.empty() ? nullptr : combos[0];
    return dialog;
  }
  bool Close(TQuillfoldRun& run, HWND dialog, const std::string& button) {
    return run.ClickButton(dialog, button) &&
           WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kStepMs);
  }

  std::string gain_;
};

TEST_F(PluginModes, TheDialogListsTheCatalogueAndOkMovesAChangedPluginIntoAHelper) {
  TJobFolder job;
  const auto in = Signal(20000);
  WriteJob(job, gain_, in);
  TQuillfoldRun run(job);
  ASSERT_NE(run.WaitMainWindowReady(), nullptr) << run.BoxTexts();
  THostWindowControls host;
  ASSERT_TRUE(FindHostControls(run, host));
  EXPECT_TRUE(HelperPids(run.ProcessId()).empty());

  HWND list = nullptr, combo = nullptr;
  HWND dialog = OpenModes(run, host, list, combo, "options-with-modes");
  ASSERT_NE(dialog, nullptr) << run.BoxTexts();
  ASSERT_TRUE(list && combo);
  const std::string gainItem = VstName(gain_) + " (VST): ";
  const std::string otherItem = VstName(OtherMachineDll()) + " (VST): ";
  const std::string dxItem = std::string(kDxGainName) + " (DirectX): ";
  std::string all;
  for (const std::string& item : ListItems(list)) all += item + "\n";
  SCOPED_TRACE(all);
  EXPECT_EQ(ItemOf(list, gainItem), gainItem + "In-process");
  EXPECT_EQ(ItemOf(list, dxItem), dxItem + "In-process");
  EXPECT_EQ(ItemOf(list, otherItem), otherItem + "Helper, always (built for the other machine)");

  // The other machine's plug-in cannot be changed.
  ASSERT_TRUE(SelectItem(list, otherItem));
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowEnabled(combo); }, kStepMs));
  EXPECT_EQ(ComboText(combo), "Helper");

  // Changed, then Cancel: nothing kept.
  ASSERT_TRUE(SelectItem(list, gainItem));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(combo) != FALSE; }, kStepMs));
  EXPECT_EQ(ComboText(combo), "In-process");
  ASSERT_TRUE(ChooseComboItem(combo, "Helper"));
  EXPECT_TRUE(WaitUntil([&] { return ItemOf(list, gainItem) == gainItem + "Helper"; }, kStepMs));
  ASSERT_TRUE(SelectItem(list, dxItem));
  ASSERT_TRUE(ChooseComboItem(combo, "Helper"));
  EXPECT_TRUE(WaitUntil([&] { return ItemOf(list, dxItem) == dxItem + "Helper"; }, kStepMs));
  WaitSettled(dialog);
  Sleep(300);
  SaveScreenshot(dialog, "plugin-modes-dialog");
  ASSERT_TRUE(Close(run, dialog, "Cancel"));
  EXPECT_FALSE(HasValue(kHelpersKey, gain_));
  EXPECT_FALSE(HasValue(kHelpersKey, kGainClsid));
  EXPECT_TRUE(HelperPids(run.ProcessId()).empty());

  // Changed again, then OK: kept, and the open slot now runs in a helper.
  dialog = OpenModes(run, host, list, combo);
  ASSERT_NE(dialog, nullptr) << run.BoxTexts();
  EXPECT_EQ(ItemOf(list, gainItem), gainItem + "In-process") << "Cancel kept a change";
  ASSERT_TRUE(SelectItem(list, gainItem));
  ASSERT_TRUE(ChooseComboItem(combo, "Helper"));
  ASSERT_TRUE(SelectItem(list, dxItem));
  ASSERT_TRUE(ChooseComboItem(combo, "Helper"));
  EXPECT_TRUE(WaitUntil([&] { return ItemOf(list, dxItem) == dxItem + "Helper"; }, kStepMs));
  ASSERT_TRUE(Close(run, dialog, "OK"));
  // The plug-in window keeps the choices once the dialog has gone.
  EXPECT_TRUE(WaitUntil([&] { return HasValue(kHelpersKey, gain_); }, kStepMs));
  EXPECT_TRUE(WaitUntil([&] { return HasValue(kHelpersKey, kGainClsid); }, kStepMs));
  EXPECT_FALSE(HasValue(kHelpersKey, OtherMachineDll())) << "a fixed entry is never written";
  EXPECT_TRUE(WaitUntil([&] { return !HelperPids(run.ProcessId()).empty(); }, kStepMs));

  // The job runs through the helper and gives the gain's unity output.
  HWND main = run.WaitMainWindowReady();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(run.ClickButton(main, "Process"));
  ASSERT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const TExpectedOutput want = ExpectedOutput(in, TWaveSpec{}, 0, 0);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == want.wave);
  EXPECT_TRUE(job.ReadBytes("OUT.ovu") == want.ovu);
}

// A fault inside the program, during Process (the run ends as a crash ends it) or caught by a
// guard outside it (a VST entry point at the start, a DirectX filter saving its settings), is
// offered a helper once at the next start; Yes keeps the helper mode.
TEST_F(PluginModes, APluginThatCrashedInTheProgramIsOfferedAHelperAtTheNextStart) {
  struct TCase {
    const char* what;
    std::string plugin;  // the DLL, or the filter's class
    TGroupSlot slot;
    bool process;   // the crash comes in Process, else before the close
    bool unopened;  // the slot cannot open
  } cases[] = {
      {"VST fault in processReplacing", WindowsPath(QF_VST_PLUGIN_CRASHPROCESS),
       {"VST", VstName(QF_VST_PLUGIN_CRASHPROCESS), false, {}}, true, false},
      {"VST fault in the entry point", WindowsPath(QF_VST_PLUGIN_ENTRYFAULT),
       {"VST", VstName(QF_VST_PLUGIN_ENTRYFAULT), false, {}}, false, true},
      {"DirectX fault saving its settings", kCrashSaveClsid,
       {kCrashSaveClsid, "QF Test Crash Save", false, {}}, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TJobFolder job;
      WriteJob(job, c.slot, Signal(10000));
      TQuillfoldRun run(job);
      HWND main = run.WaitMainWindowReady();
      ASSERT_NE(main, nullptr) << run.BoxTexts();
      if (c.process) {
        ASSERT_TRUE(run.ClickButton(main, "Process"));
      } else if (c.unopened) {
        HWND box = nullptr;
        auto unopened = run.WaitMessageBox(kStepMs, &box);
        ASSERT_TRUE(unopened.has_value());
        EXPECT_NE(unopened->text.find("could not be opened"), std::string::npos) << unopened->text;
        run.DismissMessageBox(box);
        run.CloseWindow(main);
      } else {
        run.CloseWindow(main);
      }
      ASSERT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
      EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
      if (c.process) {
        EXPECT_EQ(run.ExitCode(), 3u);
      }
      EXPECT_TRUE(HasValue(kCrashesKey, c.plugin));
      EXPECT_FALSE(HasValue(kHelpersKey, c.plugin));
    }
    TJobFolder job;
    WriteJob(job, gain_, Signal(10000));
    TQuillfoldRun run(job);
    HWND boxWindow = nullptr;
    auto offer = run.WaitMessageBox(60000, &boxWindow);
    ASSERT_TRUE(offer.has_value()) << "no offer";
    EXPECT_EQ(offer->caption, "Confirm");
    EXPECT_NE(offer->text.find("crashed inside the program during the last run"), std::string::npos)
        << offer->text;
    EXPECT_NE(offer->text.find(c.plugin), std::string::npos) << offer->text;
    EXPECT_NE(offer->text.find(c.slot.DisplayName), std::string::npos) << offer->text;
    if (c.process) SaveScreenshot(boxWindow, "helper-offer-crash");
    ASSERT_TRUE(run.ClickButton(boxWindow, "&Yes"));
    ASSERT_NE(run.WaitMainWindowReady(), nullptr) << run.BoxTexts();
    EXPECT_TRUE(HasValue(kHelpersKey, c.plugin));
    EXPECT_FALSE(HasValue(kCrashesKey, c.plugin)) << "offered once";
    run.CloseWindow(run.WaitMainWindowReady());
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  }
}

}  // namespace
}  // namespace qf::e2e
