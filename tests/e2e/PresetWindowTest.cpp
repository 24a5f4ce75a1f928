// Presets as a user works them in the plug-in window: DirectX presets saved, loaded and deleted
// through the preset buttons and their dialogs (checked in the prefix's registry and in the
// processed output), VST programs chosen in the program panel, banks and program files saved
// and loaded through the real file dialogs, refused files, and "Rename Pst".

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/ComTestSupport.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

constexpr DWORD kStepMs = 15000;
constexpr char kDxGainName[] = "QF Test Gain";
constexpr char kBadBank[] = "This Bank file is not for this plugin (or file is corrupted)!";
constexpr char kBadPreset[] = "This Preset file is not for this plugin (or file is corrupted)!";

const std::string kPresetKey =
    "software\\DirectShow\\Presets\\" + ClsidString(testplugins::CLSID_QfTestGain);

// ---- registry

struct TValue {
  bool found = false;
  DWORD type = 0;
  Bytes bytes;
};

TValue PresetValue(const std::string& name) {
  TValue v;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kPresetKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return v;
  DWORD size = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.found = true;
    v.bytes.resize(size);
    RegQueryValueExA(key, name.c_str(), nullptr, &v.type, v.bytes.data(), &size);
  }
  RegCloseKey(key);
  return v;
}

Bytes GainState(double gain) {
  Bytes s = {'Q', 'F', 'G', 'N'};
  s.resize(12);
  std::memcpy(s.data() + 4, &gain, 8);
  return s;
}

// ---- program and bank files, by hand from their layout

struct TFx {
  Bytes b;
  TFx& Text(const char* t) {
    b.insert(b.end(), t, t + std::strlen(t));
    return *this;
  }
  TFx& Int(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return *this;
  }
  TFx& Float(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return Int(v);
  }
  TFx& Name(const std::string& n) {
    for (size_t i = 0; i < 28; ++i) b.push_back(i < n.size() && i < 26 ? uint8_t(n[i]) : 0);
    return *this;
  }
  TFx& Program(const char* id, uint32_t version, const std::string& name, std::vector<float> v) {
    Text("CcnK").Int(uint32_t(48 + 4 * v.size())).Text("FxCk").Int(1).Text(id).Int(version);
    Int(uint32_t(v.size())).Name(name);
    for (float f : v) Float(f);
    return *this;
  }
  TFx& BankHeader(const char* id, uint32_t version, uint32_t programs, uint32_t eachParams) {
    Text("CcnK").Int(148 + programs * (56 + 4 * eachParams)).Text("FxBk").Int(1).Text(id);
    Int(version).Int(programs);
    b.resize(b.size() + 128, 0);
    return *this;
  }
};

// ---- the user's steps

std::vector<std::string> ListItems(HWND dialog) {
  std::vector<std::string> items;
  HWND list = FindWindowExA(dialog, nullptr, "ListBox", nullptr);
  const int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    // Asked in wide characters: across processes the ANSI answer came back cut short.
    wchar_t w[512] = {};
    SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(w));
    char s[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, w, -1, s, sizeof s, nullptr, nullptr);
    items.push_back(s);
  }
  return items;
}

void PressKey(HWND control, WPARAM key) {
  PostMessageA(control, WM_KEYDOWN, key, 1);
  PostMessageA(control, WM_KEYUP, key, 0xC0000001);
}

// The item clicked in the list dialog, then Enter.
bool ChooseInList(HWND dialog, const std::string& item) {
  HWND list = FindWindowExA(dialog, nullptr, "ListBox", nullptr);
  const int i = int(SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(item.c_str())));
  if (!list || i < 0) return false;
  SendMessageA(list, LB_SETCURSEL, WPARAM(i), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE), LPARAM(list));
  PressKey(list, VK_RETURN);
  return WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kStepMs);
}

// The name typed over the suggested one, then Enter.
bool EnterName(HWND dialog, const std::string& name) {
  HWND edit = FindWindowExA(dialog, nullptr, "Edit", nullptr);
  if (!edit) return false;
  SendMessageA(edit, WM_SETTEXT, 0, LPARAM(name.c_str()));
  PressKey(edit, VK_RETURN);
  return WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kStepMs);
}

// The file name field of an open or save dialog.
std::string FileNameField(HWND dialog) {
  HWND name = GetDlgItem(dialog, 0x47c);
  if (name) {
    if (HWND edit = FindWindowExA(name, nullptr, "Edit", nullptr)) name = edit;
  } else {
    name = GetDlgItem(dialog, 0x480);
  }
  wchar_t w[512] = {};
  if (name) SendMessageW(name, WM_GETTEXT, 512, LPARAM(w));
  char s[1024] = {};
  WideCharToMultiByte(CP_ACP, 0, w, -1, s, sizeof s, nullptr, nullptr);
  return s;
}

struct TPresetPanel {
  HWND combo = nullptr;
  HWND upDown = nullptr;
};

TPresetPanel PanelControls(const THostWindowControls& host) {
  TPresetPanel p;
  p.combo = FindWindowExA(host.presetPanel, nullptr, "ComboBox", nullptr);
  p.upDown = FindWindowExA(host.presetPanel, nullptr, "msctls_updown32", nullptr);
  return p;
}

// A click on the left (back) or right (on) arrow of a horizontal up-down.
void ClickArrow(HWND upDown, bool forward) {
  RECT r{};
  GetClientRect(upDown, &r);
  const LPARAM at = MAKELPARAM(forward ? r.right * 3 / 4 : r.right / 4, r.bottom / 2);
  PostMessageA(upDown, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageA(upDown, WM_LBUTTONUP, 0, at);
}

class PresetWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() { CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"); }
  void SetUp() override { RegDeleteKeyA(HKEY_CURRENT_USER, kPresetKey.c_str()); }
  void TearDown() override { RegDeleteKeyA(HKEY_CURRENT_USER, kPresetKey.c_str()); }

  std::vector<int32_t> WriteJob(TJobFolder& job, size_t frames) {
    auto in = TestSignal(frames, 16, 5);
    for (auto& v : in) v /= 4;  // room for a gain of 2
    job.WriteBytes("IN.WAV", MakeWave(in));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    return in;
  }
  bool Start(TQuillfoldRun& run, THostWindowControls& host) {
    main_ = run.WaitMainWindowReady();
    return main_ && FindHostControls(run, host);
  }
  void AddVst(TQuillfoldRun& run, HWND combo, const std::string& path) {
    ASSERT_TRUE(AddVstThroughDialog(run, combo, path, kStepMs)) << run.BoxTexts();
  }
  // A preset button, and the top window it opens.
  HWND Press(TQuillfoldRun& run, const THostWindowControls& host, const std::string& button,
             const std::string& opens) {
    EXPECT_TRUE(run.ClickButton(host.form, button)) << button;
    HWND w = WaitTopWindow(run, opens, kStepMs);
    EXPECT_NE(w, nullptr) << opens << " " << run.BoxTexts();
    return w;
  }
  // A list dialog's item chosen, from the button that opens it.
  void LoadDirectX(TQuillfoldRun& run, const THostWindowControls& host, const std::string& item) {
    HWND list = Press(run, host, "Load Preset", "Load Preset");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(ChooseInList(list, item)) << item;
    WaitSettled(host.form);
  }
  // A message box: its caption and text, dismissed.
  std::string Box(TQuillfoldRun& run) {
    HWND w = nullptr;
    auto box = run.WaitMessageBox(kStepMs, &w);
    if (!box) return "<no box>";
    run.DismissMessageBox(w);
    return box->caption + ": " + box->text;
  }
  void Process(TQuillfoldRun& run) {
    ASSERT_TRUE(run.ClickButton(main_, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  }
  static bool WaitComboText(HWND combo, const std::string& text) {
    return WaitUntil([&] { return ComboText(combo) == text; }, kStepMs);
  }

  HWND main_ = nullptr;
};

// Mono 16-bit samples through a gain, as the chain converts them.
Bytes ScaledWave(const std::vector<int32_t>& in, float gain) {
  std::vector<int32_t> out;
  for (int32_t v : in) {
    const float y = float(v) / 32768.0f * gain;
    out.push_back(y > 32767.0f / 32768.0f ? 32767 : y < -1.0f ? -32768 : int32_t(std::nearbyint(double(y) * 32768.0)));
  }
  return ExpectedOutput(out, TWaveSpec{}, 0, 0).wave;
}

TEST_F(PresetWindow, DirectXPresetSavedLoadedAndDeletedThroughTheButtons) {
  TJobFolder job;
  const auto in = WriteJob(job, 9000);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();

  // Nothing to save in an empty slot.
  ASSERT_TRUE(run.ClickButton(host.form, "Save Preset"));
  EXPECT_EQ(Box(run), "No Plugin Selected: No Plugin is selected, so there is nothing to Save.");

  ASSERT_TRUE(ChooseComboItem(host.slotCombo[0], kDxGainName));
  ASSERT_TRUE(WaitComboText(host.slotCombo[0], kDxGainName));
  WaitSettled(host.form);

  // Delete Preset without registry presets: an empty list, nothing deleted.
  HWND list = Press(run, host, "Delete Preset", "Delete Preset");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(ListItems(list).empty());
  PressKey(FindWindowExA(list, nullptr, "ListBox", nullptr), VK_RETURN);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(list); }, kStepMs));

  // A built-in preset loads without the registry: still no key.
  LoadDirectX(run, host, "Double");
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, kPresetKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);

  HWND name = Press(run, host, "Save Preset", "Save Preset");
  ASSERT_NE(name, nullptr);
  SaveScreenshot(name, "preset-name-dialog");
  ASSERT_TRUE(EnterName(name, "Loud"));
  ASSERT_TRUE(WaitUntil([] { return PresetValue("Loud").found; }, kStepMs));
  const TValue loud = PresetValue("Loud");
  EXPECT_EQ(loud.type, DWORD(REG_BINARY));
  EXPECT_EQ(loud.bytes, GainState(2.0));

  // Another gain typed on the property page, then the preset back; the registry lists
  // before the built-in ones.
  HWND edit = WaitDescendant(host.pageControl, "Edit", kStepMs);
  ASSERT_NE(edit, nullptr);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  for (char c : std::string("0.5")) SendMessageA(edit, WM_CHAR, WPARAM(c), 1);
  EXPECT_EQ(TextOf(edit), "0.5");
  list = Press(run, host, "Load Preset", "Load Preset");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ListItems(list), (std::vector<std::string>{"Loud", "Unity", "Half", "Double"}));
  SaveScreenshot(list, "load-preset-list");
  ASSERT_TRUE(ChooseInList(list, "Loud"));
  WaitSettled(host.form);
  // The open page shows the loaded gain, so nothing typed earlier is applied over it.
  EXPECT_TRUE(WaitUntil([&] { return TextOf(edit) == "2"; }, kStepMs)) << TextOf(edit);

  // Delete removes it and keeps the key.
  HWND deleting = Press(run, host, "Delete Preset", "Delete Preset");
  ASSERT_NE(deleting, nullptr);
  const std::vector<std::string> one = {"Loud"};
  EXPECT_EQ(ListItems(deleting), one);
  ASSERT_TRUE(ChooseInList(deleting, "Loud"));
  EXPECT_TRUE(WaitUntil([] { return !PresetValue("Loud").found; }, kStepMs));
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kPresetKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  if (key) RegCloseKey(key);
  EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();

  Process(run);
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  // The loaded preset's gain of 2 made the output.
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == ScaledWave(in, 2.0f));
}

TEST_F(PresetWindow, VstProgramsBankRoundTripRefusedFilesAndRename) {
  TJobFolder job;
  const auto in = WriteJob(job, 9000);
  const std::string gain = WindowsPath(QF_VST_PLUGIN_GAIN);
  // A program for this plug-in (gain x0.25), a truncated bank, another plug-in's program.
  job.WriteBytes("quarter.fxp", TFx().Program("QfGn", 3, "Quarter", {0.125f, 0.5f, 0.5f}).b);
  TFx cut;
  cut.BankHeader("QfGn", 3, 2, 3).Program("QfGn", 3, "A", {0.1f, 0.1f, 0.1f});
  cut.b.resize(cut.b.size() + 20);
  job.WriteBytes("cut.fxb", cut.b);
  job.WriteBytes("other.fxp", TFx().Program("QfEc", 1, "Echo", {}).b);
  {
    TQuillfoldRun run(job);
    THostWindowControls host;
    ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
    AddVst(run, host.slotCombo[0], gain);
    ASSERT_TRUE(WaitComboText(host.slotCombo[0], "< VST > qfvst_gain"));
    WaitSettled(host.form);
    ASSERT_TRUE(IsWindowVisible(host.presetPanel));
    EXPECT_NE(FindChild(host.form, "Rename Pst"), nullptr);
    const TPresetPanel panel = PanelControls(host);
    ASSERT_NE(panel.combo, nullptr);
    ASSERT_NE(panel.upDown, nullptr);
    EXPECT_EQ(ComboItems(panel.combo), (std::vector<std::string>{"001: Unity", "002: Half"}));
    EXPECT_EQ(ComboIndex(panel.combo), 0);
    SaveScreenshot(host.form, "vst-program-panel");

    // The second program in the combo, then back with the up-down.
    ChooseComboItem(panel.combo, 1);
    ASSERT_TRUE(WaitComboText(panel.combo, "002: Half"));
    ClickArrow(panel.upDown, false);
    EXPECT_TRUE(WaitComboText(panel.combo, "001: Unity"));
    ClickArrow(panel.upDown, false);  // at the start: stays
    WaitSettled(host.form);
    EXPECT_EQ(ComboText(panel.combo), "001: Unity");

    // Save Bank, then a program file into program 1 changes the gain.
    HWND save = Press(run, host, "Save Bank", "Save a VST Preset Bank");
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(ConfirmFileDialog(save, job.Path("bank.fxb")));
    ASSERT_TRUE(WaitUntil([&] { return job.Exists("bank.fxb"); }, kStepMs));
    WaitSettled(host.form);
    EXPECT_EQ(ComboText(panel.combo), "001: Unity");  // saving changed nothing

    HWND replace = Press(run, host, "Load Preset", "Select Preset To Replace");
    ASSERT_NE(replace, nullptr);
    ASSERT_TRUE(ChooseInList(replace, "001: Unity"));
    HWND open = WaitTopWindow(run, "Select a Preset", kStepMs);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(ConfirmFileDialog(open, job.Path("quarter.fxp")));
    EXPECT_TRUE(WaitComboText(panel.combo, "001: Quarter"));

    // Refused files: their message, and the program list as it was.
    for (const char* file : {"cut.fxb"}) {
      HWND bank = Press(run, host, "Load Bank", "Select a VST Bank");
      ASSERT_NE(bank, nullptr);
      ASSERT_TRUE(ConfirmFileDialog(bank, job.Path(file)));
      EXPECT_EQ(Box(run), std::string("Load Preset Error: ") + kBadBank) << file;
      EXPECT_EQ(ComboItems(panel.combo), (std::vector<std::string>{"001: Quarter", "002: Half"}));
    }
    replace = Press(run, host, "Load Preset", "Select Preset To Replace");
    ASSERT_NE(replace, nullptr);
    ASSERT_TRUE(ChooseInList(replace, "002: Half"));
    open = WaitTopWindow(run, "Select a Preset", kStepMs);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(ConfirmFileDialog(open, job.Path("other.fxp")));
    EXPECT_EQ(Box(run), std::string("Load Preset Error: ") + kBadPreset);
    EXPECT_EQ(ComboItems(panel.combo), (std::vector<std::string>{"001: Quarter", "002: Half"}));
    EXPECT_EQ(ComboIndex(panel.combo), 0);

    // The saved bank brings back both programs.
    HWND bank = Press(run, host, "Load Bank", "Select a VST Bank");
    ASSERT_NE(bank, nullptr);
    ASSERT_TRUE(ConfirmFileDialog(bank, job.Path("bank.fxb")));
    EXPECT_TRUE(WaitComboText(panel.combo, "001: Unity"));
    EXPECT_EQ(ComboItems(panel.combo), (std::vector<std::string>{"001: Unity", "002: Half"}));

    // Save Preset offers the program's name and writes the current program.
    HWND savePreset = Press(run, host, "Save Preset", "Save a VST Preset");
    ASSERT_NE(savePreset, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return FileNameField(savePreset) == "Unity.fxp"; }, kStepMs))
        << FileNameField(savePreset);
    ASSERT_TRUE(ConfirmFileDialog(savePreset, job.Path("unity.fxp")));
    EXPECT_TRUE(WaitUntil([&] { return job.Exists("unity.fxp"); }, kStepMs));

    // "Rename Pst" on the other program copies the current settings into it.
    HWND rename = Press(run, host, "Rename Pst", "Select Preset To Rename");
    ASSERT_NE(rename, nullptr);
    ASSERT_TRUE(ChooseInList(rename, "002: Half"));
    HWND name = WaitTopWindow(run, "Rename VST Preset", kStepMs);
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(EnterName(name, "Copied"));
    EXPECT_TRUE(WaitComboText(panel.combo, "002: Copied"));
    EXPECT_EQ(ComboItems(panel.combo), (std::vector<std::string>{"001: Unity", "002: Copied"}));
    Process(run);
  }
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  // Program 2 runs with program 1's unity gain.
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == ScaledWave(in, 1.0f));
  // The bank as the layout has it: two programs of three values.
  TFx expected;
  expected.BankHeader("QfGn", 3, 2, 3);
  expected.Program("QfGn", 3, "Unity", {0.5f, 0.5f, 0.5f}).Program("QfGn", 3, "Half", {0.25f, 0.5f, 1.0f});
  EXPECT_TRUE(job.ReadBytes("bank.fxb") == expected.b);
  EXPECT_TRUE(job.ReadBytes("unity.fxp") == TFx().Program("QfGn", 3, "Unity", {0.5f, 0.5f, 0.5f}).b);
}

TEST_F(PresetWindow, ProgramListsAreNumberedAndOneProgramLoadsWithoutAsking) {
  TJobFolder job;
  WriteJob(job, 3000);
  job.WriteBytes("echo.fxp", TFx().Program("QfEc", 1, "Loaded", {}).b);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  const TPresetPanel panel = [&] {
    AddVst(run, host.slotCombo[0], WindowsPath(QF_VST_PLUGIN_PROGRAMS120));
    WaitSettled(host.form);
    return PanelControls(host);
  }();
  ASSERT_NE(panel.combo, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ComboItems(panel.combo).size() == 120; }, kStepMs));
  auto items = ComboItems(panel.combo);
  EXPECT_EQ(items.front(), "001: Program 1");
  EXPECT_EQ(items[98], "099: Program 99");
  EXPECT_EQ(items.back(), "120: Program 120");

  AddVst(run, host.slotCombo[1], WindowsPath(QF_VST_PLUGIN_PROGRAMS1000));
  ASSERT_TRUE(WaitUntil([&] { return ComboItems(panel.combo).size() == 1000; }, kStepMs));
  items = ComboItems(panel.combo);
  EXPECT_EQ(items[998], "999: Program 999");
  EXPECT_EQ(items.back(), "1000: Program 1000");
  // The up-down reaches the last program and stops there.
  ChooseComboItem(panel.combo, 998);
  ASSERT_TRUE(WaitComboText(panel.combo, "999: Program 999"));
  ClickArrow(panel.upDown, true);
  EXPECT_TRUE(WaitComboText(panel.combo, "1000: Program 1000"));
  ClickArrow(panel.upDown, true);
  WaitSettled(host.form);
  EXPECT_EQ(ComboText(panel.combo), "1000: Program 1000");

  // The echo has one program: the open dialog comes at once.
  AddVst(run, host.slotCombo[2], WindowsPath(QF_VST_PLUGIN_ECHO));
  ASSERT_TRUE(WaitUntil([&] { return ComboItems(panel.combo).size() == 1; }, kStepMs));
  HWND open = Press(run, host, "Load Preset", "Select a Preset");
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(ConfirmFileDialog(open, job.Path("echo.fxp")));
  EXPECT_TRUE(WaitComboText(panel.combo, "001: Loaded"));
  EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
  run.CloseWindow(main_);
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
}

// Real third-party plug-ins: a bank saved and loaded back leaves the output byte for byte.
TEST_F(PresetWindow, ThirdPartyBanksRoundTripToTheSameOutput) {
  const char* plugins[] = {"3BandEQ-vst.dll", "PingPongPan-vst.dll", "MVerb-vst.dll"};
  auto chain = [&](bool banks, Bytes (&saved)[3][2]) {
    TJobFolder job;
    WriteJob(job, 20000);
    {
      TQuillfoldRun run(job);
      THostWindowControls host;
      EXPECT_TRUE(Start(run, host)) << run.BoxTexts();
      for (int k = 0; k < 3; ++k) {
        AddVst(run, host.slotCombo[k + 1],
               WindowsPath(std::string(QF_THIRD_PARTY_PLUGINS) + "/" + plugins[k]));
        WaitSettled(host.form);
        if (!banks) continue;
        const std::string file = "bank" + std::to_string(k);
        HWND save = Press(run, host, "Save Bank", "Save a VST Preset Bank");
        EXPECT_TRUE(save && ConfirmFileDialog(save, job.Path(file + "a.fxb")));
        HWND load = Press(run, host, "Load Bank", "Select a VST Bank");
        EXPECT_TRUE(load && ConfirmFileDialog(load, job.Path(file + "a.fxb")));
        WaitSettled(host.form);
        save = Press(run, host, "Save Bank", "Save a VST Preset Bank");
        EXPECT_TRUE(save && ConfirmFileDialog(save, job.Path(file + "b.fxb")));
        EXPECT_TRUE(WaitUntil([&] { return job.Exists(file + "b.fxb"); }, kStepMs));
        saved[k][0] = job.ReadBytes(file + "a.fxb").value_or(Bytes{});
        saved[k][1] = job.ReadBytes(file + "b.fxb").value_or(Bytes{});
      }
      EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
      Process(run);
    }
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    return job.ReadBytes("OUT.WAV").value_or(Bytes{});
  };
  Bytes saved[3][2], unused[3][2];
  const Bytes plain = chain(false, unused);
  const Bytes roundTrip = chain(true, saved);
  ASSERT_GT(plain.size(), 44u);
  EXPECT_TRUE(plain == roundTrip);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(plugins[k]);
    EXPECT_GE(saved[k][0].size(), 156u);
    EXPECT_EQ(saved[k][0], saved[k][1]);
  }
}

// ---- the generic panel and the program list over values off the panel's grid

// The values of a parameter-form program record, or of program p of a parameter-form bank.
std::vector<float> RecordValues(const Bytes& b, size_t at) {
  std::vector<float> v;
  if (b.size() < at + 56) return v;
  const uint32_t n = uint32_t(b[at + 24]) << 24 | uint32_t(b[at + 25]) << 16 |
                     uint32_t(b[at + 26]) << 8 | b[at + 27];
  for (size_t j = 0; j < n && at + 60 + 4 * j <= b.size(); ++j) {
    const size_t o = at + 56 + 4 * j;
    const uint32_t bits = uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3];
    float f;
    std::memcpy(&f, &bits, 4);
    v.push_back(f);
  }
  return v;
}
std::vector<float> BankValues(const Bytes& bank, int program, int params) {
  return RecordValues(bank, 156 + size_t(program) * (56 + 4 * size_t(params)));
}

// A real reverb with values off the bars' grid (odd multiples of 1 / 128), first restored from
// the last group, then from a program file and a bank: showing its panel, the bars following
// a program chosen in the combo and a bank change none of them, and the output is that of a
// run that restores the last values and never shows the panel.
TEST_F(PresetWindow, GenericPanelOfARealPluginChangesNoValueNorTheOutput) {
  const std::string mverb = WindowsPath(std::string(QF_THIRD_PARTY_PLUGINS) + "/MVerb-vst.dll");
  constexpr int kParams = 9;
  auto offGrid = [](int set) {
    std::vector<float> v;
    for (int j = 0; j < kParams; ++j) v.push_back(float(16 * set + 2 * j + 1) / 128.0f);
    return v;
  };
  const std::vector<float> restored = offGrid(0), preset = offGrid(1), banked = offGrid(2);
  TFx bank;
  bank.BankHeader("MVrb", 1, 1, kParams).Program("MVrb", 1, "Banked", banked);
  struct TRun {
    Bytes out, stateAtClose, bankShown, bankAfterPreset, bankAfterBank;
  };
  auto runJob = [&](const std::vector<float>& fromGroup, bool showPanel) {
    TRun r;
    TJobFolder job;
    WriteJob(job, 20000);
    job.WriteText("VSTPluginList.ini", VstName(mverb) + "=" + mverb + "\r\n");
    TGroupFile group;
    group.Slots[1] = {"VST", VstName(mverb), false, TFx().Program("MVrb", 1, "Group", fromGroup).b};
    job.WriteBytes(kLastGroup, WriteGroupFile(group));
    job.WriteBytes("preset.fxp", TFx().Program("MVrb", 1, "Preset", preset).b);
    job.WriteBytes("banked.fxb", bank.b);
    {
      TQuillfoldRun run(job);
      THostWindowControls host;
      EXPECT_TRUE(Start(run, host)) << run.BoxTexts();
      EXPECT_TRUE(WaitComboText(host.slotCombo[1], "< VST > " + VstName(mverb)))
          << ComboText(host.slotCombo[1]);
      WaitSettled(host.form);
      if (showPanel) {
        auto saveBank = [&](const std::string& file) {
          HWND save = Press(run, host, "Save Bank", "Save a VST Preset Bank");
          EXPECT_TRUE(save && ConfirmFileDialog(save, job.Path(file)));
          EXPECT_TRUE(WaitUntil([&] { return job.Exists(file); }, kStepMs));
          WaitSettled(host.form);
          return job.ReadBytes(file).value_or(Bytes{});
        };
        Click(host.editRadio[1]);
        EXPECT_TRUE(WaitUntil([&] { return int(TrackBars(host.pageControl).size()) == kParams; }, kStepMs));
        WaitSettled(host.form);
        SaveScreenshot(host.form, "mverb-generic-panel");
        r.bankShown = saveBank("shown.fxb");
        // A program file (one program: no question which), whose values the bars follow,
        // then its program chosen in the combo.
        std::vector<HWND> bars = TrackBars(host.pageControl);
        EXPECT_EQ(SendMessageA(bars.at(0), TBM_GETPOS, 0, 0), 2);  // 1 / 128
        HWND open = Press(run, host, "Load Preset", "Select a Preset");
        EXPECT_TRUE(open && ConfirmFileDialog(open, job.Path("preset.fxp")));
        WaitSettled(host.form);
        EXPECT_EQ(SendMessageA(bars.at(0), TBM_GETPOS, 0, 0), 27);  // 17 / 128
        const TPresetPanel panel = PanelControls(host);
        EXPECT_EQ(ComboItems(panel.combo).size(), 1u);
        ChooseComboItem(panel.combo, 0);
        WaitSettled(host.form);
        EXPECT_EQ(SendMessageA(bars.at(0), TBM_GETPOS, 0, 0), 27);
        r.bankAfterPreset = saveBank("preset.fxb");
        HWND load = Press(run, host, "Load Bank", "Select a VST Bank");
        EXPECT_TRUE(load && ConfirmFileDialog(load, job.Path("banked.fxb")));
        WaitSettled(host.form);
        EXPECT_EQ(SendMessageA(bars.at(0), TBM_GETPOS, 0, 0), 52);  // 33 / 128
        r.bankAfterBank = saveBank("again.fxb");
      }
      EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
      Process(run);
    }
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    r.out = job.ReadBytes("OUT.WAV").value_or(Bytes{});
    const auto saved = ReadGroupFile(job.ReadBytes(kLastGroup).value_or(Bytes{}));
    EXPECT_TRUE(saved.has_value());
    if (saved) r.stateAtClose = saved->Slots[1].State;
    return r;
  };
  const TRun plain = runJob(banked, false);
  const TRun shown = runJob(restored, true);
  // The plug-in keeps these values exactly: the run that never showed the panel saves them.
  EXPECT_EQ(RecordValues(plain.stateAtClose, 0), banked);
  ASSERT_GT(plain.out.size(), 44u);
  EXPECT_TRUE(shown.out == plain.out);
  EXPECT_EQ(RecordValues(shown.stateAtClose, 0), banked);
  EXPECT_EQ(BankValues(shown.bankShown, 0, kParams), restored);
  EXPECT_EQ(BankValues(shown.bankAfterPreset, 0, kParams), preset);
  // The bank saved after the load is the bank loaded (names and version aside: the plug-in's).
  ASSERT_EQ(shown.bankAfterBank.size(), bank.b.size());
  EXPECT_TRUE(std::equal(bank.b.begin(), bank.b.begin() + 20, shown.bankAfterBank.begin()));
  EXPECT_TRUE(std::equal(bank.b.begin() + 24, bank.b.begin() + 28, shown.bankAfterBank.begin() + 24));
  EXPECT_EQ(BankValues(shown.bankAfterBank, 0, kParams), banked);
}

// Plug-ins that give no program names by index, listed by selecting each program: one keeps
// edits per program, one loads the stored values over the current program's edits. Listing
// them again leaves every program and the edits the user made as they were.
TEST_F(PresetWindow, ListingProgramsBySelectingEachChangesNoProgram) {
  TJobFolder job;
  const auto in = WriteJob(job, 9000);
  const std::vector<std::string> names = {"001: Soft", "002: Hard", "003: Wide"};
  Bytes bank;
  {
    TQuillfoldRun run(job);
    THostWindowControls host;
    ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
    const TPresetPanel panel = PanelControls(host);
    ASSERT_NE(panel.combo, nullptr);
    // Each: added, its second program chosen and its gain bar moved to 60 (0.3).
    std::vector<HWND> earlierBars;
    for (int k : {0, 1}) {
      SCOPED_TRACE(k);
      const std::string dll = k == 0 ? QF_VST_PLUGIN_PROGRAMWALK : QF_VST_PLUGIN_WORKINGCOPY;
      AddVst(run, host.slotCombo[k], WindowsPath(dll));
      ASSERT_TRUE(WaitComboText(host.slotCombo[k], "< VST > " + VstName(dll)));
      // Both list the same names: its own panel and list are the ones on its first program.
      ASSERT_TRUE(WaitUntil([&] {
        const std::vector<HWND> now = TrackBars(host.pageControl);
        if (now.size() != 2 || std::find(earlierBars.begin(), earlierBars.end(), now[0]) != earlierBars.end())
          return false;
        return ComboItems(panel.combo) == names && ComboText(panel.combo) == "001: Soft";
      }, kStepMs)) << ComboText(panel.combo);
      WaitSettled(host.form);
      ChooseComboItem(panel.combo, 1);
      ASSERT_TRUE(WaitComboText(panel.combo, "002: Hard"));
      WaitSettled(host.form);
      std::vector<HWND> bars = TrackBars(host.pageControl);
      ASSERT_EQ(bars.size(), 2u);
      earlierBars = bars;
      EXPECT_EQ(SendMessageA(bars[0], TBM_GETPOS, 0, 0), 86);  // 0.4321
      MoveTrackBar(bars[0], 60);
      WaitSettled(host.form);
      if (k == 0) SaveScreenshot(host.form, "program-walk-generic-panel");
      if (k == 0) {
        // On to the third program with the up-down and back: the bars follow each.
        ClickArrow(panel.upDown, true);
        ASSERT_TRUE(WaitComboText(panel.combo, "003: Wide"));
        EXPECT_TRUE(WaitUntil([&] { return SendMessageA(bars[0], TBM_GETPOS, 0, 0) == 20; }, kStepMs));
        ClickArrow(panel.upDown, false);
        ASSERT_TRUE(WaitComboText(panel.combo, "002: Hard"));
        EXPECT_TRUE(WaitUntil([&] { return SendMessageA(bars[0], TBM_GETPOS, 0, 0) == 60; }, kStepMs));
      }
    }
    // Back to the first: listed again.
    Click(host.editRadio[0]);
    ASSERT_TRUE(WaitUntil([&] { return IsChecked(host.editRadio[0]); }, kStepMs));
    WaitSettled(host.form);
    EXPECT_EQ(ComboItems(panel.combo), names);
    EXPECT_EQ(ComboText(panel.combo), "002: Hard");
    HWND save = Press(run, host, "Save Bank", "Save a VST Preset Bank");
    ASSERT_TRUE(save && ConfirmFileDialog(save, job.Path("walk.fxb")));
    ASSERT_TRUE(WaitUntil([&] { return job.Exists("walk.fxb"); }, kStepMs));
    bank = job.ReadBytes("walk.fxb").value_or(Bytes{});
    // And the second, whose edit lives only while its program stays current.
    Click(host.editRadio[1]);
    ASSERT_TRUE(WaitUntil([&] { return IsChecked(host.editRadio[1]); }, kStepMs));
    WaitSettled(host.form);
    EXPECT_EQ(ComboText(panel.combo), "002: Hard");
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
    Process(run);
  }
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  EXPECT_EQ(BankValues(bank, 0, 2), (std::vector<float>{0.3333f, 0.1234f}));
  EXPECT_EQ(BankValues(bank, 1, 2), (std::vector<float>{0.3f, 0.7771f}));
  EXPECT_EQ(BankValues(bank, 2, 2), (std::vector<float>{0.0987f, 0.0555f}));
  // Both gains at 2 x 0.3.
  const float g = 2 * 0.3f;
  std::vector<int32_t> expected;
  for (int32_t v : in) expected.push_back(ToInt16(float(v) / 32768.0f * g * g));
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == ExpectedOutput(expected, TWaveSpec{}, 0, 0).wave);
}

}  // namespace
}  // namespace qf::e2e
