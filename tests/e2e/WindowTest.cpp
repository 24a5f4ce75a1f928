// The plug-in window as a user works it: slot combos chosen, a third-party VST DLL added
// through "Add VST Plugin..." and the real file dialog, a slot bypassed, groups saved and loaded
// through their dialogs, then Process. The outputs must equal what the same chain gives when
// restored from a group file, and what the test computes from the input samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "QfVstTestPlugins.h"
#include "engine/GroupSettingsRecord.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/ComTestSupport.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

constexpr char kLastGroup[] = "LastQuillfoldGroup.tgs";
constexpr char kDxGainName[] = "QF Test Gain";
constexpr char kAddVst[] = "Add VST Plugin...";
constexpr DWORD kStepMs = 15000;

std::string ThirdPartyPlugin(const char* file) {
  return WindowsPath(std::string(QF_THIRD_PARTY_PLUGINS) + "/" + file);
}

std::string VstName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return file.substr(0, file.rfind('.'));
}

std::vector<int32_t> Signal(size_t n) {
  std::vector<int32_t> s = TestSignal(n, 16, 11);
  for (auto& v : s) {
    v /= 2;
    if (v == 0) v = 1;
  }
  return s;
}

int32_t ToInt16(float x) {
  if (x > 32767.0f / 32768.0f) return 32767;
  if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 32768.0));
  return -32768;
}

// The test gain filter's persisted state.
std::vector<uint8_t> GainState(double gain) {
  std::vector<uint8_t> s = {'Q', 'F', 'G', 'N', 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(s.data() + 4, &gain, 8);
  return s;
}

// The largest difference between the 16-bit samples of two WAV files of the same layout.
int MaxSampleDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.size() < 44) return 65536;
  int most = 0;
  for (size_t i = 44; i + 1 < a.size(); i += 2) {
    const int x = int16_t(a[i] | a[i + 1] << 8), y = int16_t(b[i] | b[i + 1] << 8);
    most = std::max(most, std::abs(x - y));
  }
  return most;
}

// The output WAV of a whole-file run whose mono float result is y.
Bytes WaveFromFloats(const std::vector<float>& y) {
  std::vector<int32_t> z;
  for (float f : y) z.push_back(ToInt16(f));
  return ExpectedOutput(z, TWaveSpec{}, 0, 0).wave;
}

class HostWindowRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() { CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"); }

  std::vector<int32_t> WriteJob(TJobFolder& job, size_t frames) {
    auto in = Signal(frames);
    job.WriteBytes("IN.WAV", MakeWave(in));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    return in;
  }

  // Starts the program and finds the plug-in window's controls.
  bool Start(TQuillfoldRun& run, THostWindowControls& host) {
    main_ = run.WaitMainWindowReady();
    if (!main_) return false;
    return FindHostControls(run, host);
  }

  // "Add VST Plugin..." in a slot combo, the path typed into the dialog, Open pressed.
  void AddVstThroughDialog(TQuillfoldRun& run, HWND combo, const std::string& path) {
    const auto items = ComboItems(combo);
    ASSERT_FALSE(items.empty());
    ASSERT_EQ(items.back(), kAddVst);
    ASSERT_TRUE(e2e::AddVstThroughDialog(run, combo, path, kStepMs)) << run.BoxTexts();
  }

  static bool WaitComboText(HWND combo, const std::string& text) {
    return WaitUntil([&] { return ComboText(combo) == text; }, kStepMs);
  }
  static bool WaitChecked(HWND button, bool checked) {
    return WaitUntil([&] { return IsChecked(button) == checked; }, kStepMs);
  }

  // Waits until the window has handled what was posted to it.
  static void Settle(const THostWindowControls& host) { WaitSettled(host.form); }

  void PressProcessAndFinish(TQuillfoldRun& run) {
    ASSERT_TRUE(run.ClickButton(main_, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  }

  HWND main_ = nullptr;
};

TEST_F(HostWindowRun, ChainBuiltInTheWindowProcessesAsItsSavedGroupAndAsComputed) {
  TJobFolder job;
  const auto in = WriteJob(job, 12000);
  const std::string eq = ThirdPartyPlugin("3BandEQ-vst.dll");
  const std::string echo = WindowsPath(QF_VST_PLUGIN_ECHO);
  {
    TQuillfoldRun run(job);
    THostWindowControls host;
    ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
    SaveScreenshot(host.form, "window-empty");
    const SIZE empty = ClientSize(host.form);

    ASSERT_TRUE(ChooseComboItem(host.slotCombo[0], kDxGainName));
    EXPECT_TRUE(WaitComboText(host.trackCombo, ">> Non-Real-Time <<"));
    Settle(host);
    EXPECT_EQ(ComboText(host.slotCombo[0]), kDxGainName);
    EXPECT_TRUE(IsChecked(host.editRadio[0]));
    SaveScreenshot(host.form, "window-directx");

    AddVstThroughDialog(run, host.slotCombo[1], eq);
    EXPECT_TRUE(WaitComboText(host.slotCombo[1], "< VST > " + VstName(eq)));
    Settle(host);
    EXPECT_TRUE(IsChecked(host.editRadio[1]));  // choosing in slot 2 moves the edit slot
    SaveScreenshot(host.form, "window-vst");

    AddVstThroughDialog(run, host.slotCombo[2], echo);
    EXPECT_TRUE(WaitComboText(host.slotCombo[2], "< VST > " + VstName(echo)));
    Settle(host);
    EXPECT_EQ(ComboText(host.slotCombo[1]), "< VST > " + VstName(eq));
    EXPECT_EQ(ComboText(host.slotCombo[0]), kDxGainName);

    Click(host.bypassCheck[0]);
    EXPECT_TRUE(WaitChecked(host.bypassCheck[0], true));
    Settle(host);
    EXPECT_GE(ClientSize(host.form).cy, empty.cy);
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
    PressProcessAndFinish(run);
  }
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  // Both DLLs listed, in the order they were added.
  EXPECT_EQ(job.ReadText("VSTPluginList.ini").value_or(""),
            VstName(eq) + "=" + eq + "\r\n" + VstName(echo) + "=" + echo + "\r\n");

  // Slot 1 bypassed, the equaliser flat: y = v + 0.5 y[-100].
  std::vector<float> y(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const float v = float(in[i]) / 32768.0f;
    y[i] = v + 0.5f * (i >= 100 ? y[i - 100] : 0.0f);
  }
  // The equaliser's bands add up to its input only to within float rounding, which the echo's
  // feedback carries on; its settings round trip through normalised parameters.
  const auto out = job.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  EXPECT_LE(MaxSampleDifference(*out, WaveFromFloats(y)), 1);

  TGroupSettings saved;
  const auto last = job.ReadBytes(kLastGroup);
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(DecodeGroupSettings(last->data(), last->size(), saved), TGroupSettingsResult::Ok);
  EXPECT_EQ(saved.Slots[0].Kind, ClsidString(testplugins::CLSID_QfTestGain));
  EXPECT_TRUE(saved.Slots[0].Bypass);
  EXPECT_EQ(saved.Slots[1].Kind, "VST");
  EXPECT_EQ(saved.Slots[1].DisplayName, VstName(eq));
  EXPECT_EQ(saved.Slots[2].DisplayName, VstName(echo));

  // The same chain restored from its group file in a fresh job gives the same bytes.
  TJobFolder again;
  WriteJob(again, 12000);
  again.WriteBytes(kLastGroup, *last);
  again.WriteBytes("VSTPluginList.ini", job.ReadBytes("VSTPluginList.ini").value_or(Bytes{}));
  TJobResult r = RunJobPressing(again, "Process");
  EXPECT_TRUE(r.boxes.empty()) << Texts(r.boxes).front();
  EXPECT_EQ(r.output.value_or("<none>"), kSuccess);
  const auto restored = again.ReadBytes("OUT.WAV");
  ASSERT_TRUE(restored.has_value());
  EXPECT_LE(MaxSampleDifference(*restored, *out), 1);
}

TEST_F(HostWindowRun, SavedGroupLoadsIntoANewRunWithTheSameChainAndOutput) {
  TJobFolder job;
  const auto in = WriteJob(job, 6000);
  const std::string echo = WindowsPath(QF_VST_PLUGIN_ECHO);
  const std::string gain = WindowsPath(QF_VST_PLUGIN_GAIN);
  {
    TQuillfoldRun run(job);
    THostWindowControls host;
    ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
    // Nothing to save yet.
    ASSERT_TRUE(run.ClickButton(host.form, "Save Group"));
    HWND boxWindow = nullptr;
    auto box = run.WaitMessageBox(kStepMs, &boxWindow);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->caption, "Group is Empty");
    EXPECT_EQ(box->text, "No Plugins are assigned to this group, so there is nothing to Save.");
    run.DismissMessageBox(boxWindow);

    AddVstThroughDialog(run, host.slotCombo[1], echo);
    EXPECT_TRUE(WaitComboText(host.slotCombo[1], "< VST > " + VstName(echo)));
    ASSERT_TRUE(ChooseComboItem(host.slotCombo[0], kDxGainName));
    EXPECT_TRUE(WaitComboText(host.slotCombo[0], kDxGainName));
    AddVstThroughDialog(run, host.slotCombo[3], gain);
    EXPECT_TRUE(WaitComboText(host.slotCombo[3], "< VST > " + VstName(gain)));
    Settle(host);
    // The gain's first bar of the generic panel to 150 of 200: the parameter 0.75, gain 1.5.
    std::vector<HWND> bars;
    ASSERT_TRUE(WaitUntil([&] { return !(bars = TrackBars(host.pageControl)).empty(); }, kStepMs));
    MoveTrackBar(bars[0], 150);
    Settle(host);
    SaveScreenshot(host.form, "window-generic-panel");
    Click(host.bypassCheck[0]);
    EXPECT_TRUE(WaitChecked(host.bypassCheck[0], true));
    ASSERT_TRUE(run.ClickButton(host.form, "Save Group"));
    HWND dialog = WaitTopWindow(run, "Save TransGroup Settings As...", kStepMs);
    ASSERT_NE(dialog, nullptr);
    // Another extension is replaced by ".tgs".
    ASSERT_TRUE(ConfirmFileDialog(dialog, job.Path("DX Settings\\chain.grp")));
    Settle(host);
    PressProcessAndFinish(run);
  }
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  const auto record = job.ReadBytes("DX Settings\\chain.tgs");
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(job.Exists("DX Settings\\chain.grp"));
  // Slot 1 bypassed, the echo in slot 2, the gain of 1.5 in slot 4.
  std::vector<float> e(in.size()), y(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const float v = float(in[i]) / 32768.0f;
    e[i] = v + 0.5f * (i >= 100 ? e[i - 100] : 0.0f);
    y[i] = e[i] * (2 * 0.75f);
  }
  const auto out = job.ReadBytes("OUT.WAV");
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == WaveFromFloats(y));

  TJobFolder next;
  WriteJob(next, 6000);
  next.WriteBytes("VSTPluginList.ini", job.ReadBytes("VSTPluginList.ini").value_or(Bytes{}));
  next.MakeFolder("DX Settings");
  next.WriteBytes("DX Settings\\chain.tgs", *record);
  TQuillfoldRun run(next);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  ASSERT_TRUE(run.ClickButton(host.form, "Load Group"));
  HWND dialog = WaitTopWindow(run, "Load TransGroup Settings As...", kStepMs);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(ConfirmFileDialog(dialog, next.Path("DX Settings\\chain.tgs")));
  EXPECT_TRUE(WaitComboText(host.slotCombo[3], "< VST > " + VstName(gain)));
  EXPECT_EQ(ComboText(host.slotCombo[0]), kDxGainName);
  EXPECT_EQ(ComboText(host.slotCombo[1]), "< VST > " + VstName(echo));
  EXPECT_TRUE(IsChecked(host.bypassCheck[0]));
  EXPECT_FALSE(IsChecked(host.bypassCheck[3]));
  PressProcessAndFinish(run);
  EXPECT_EQ(next.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  EXPECT_TRUE(next.ReadBytes("OUT.WAV") == out);
  const auto saved = next.ReadBytes(kLastGroup);
  ASSERT_TRUE(saved.has_value());
  TGroupSettings a, b;
  ASSERT_EQ(DecodeGroupSettings(record->data(), record->size(), a), TGroupSettingsResult::Ok);
  ASSERT_EQ(DecodeGroupSettings(saved->data(), saved->size(), b), TGroupSettingsResult::Ok);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(a.Slots[size_t(k)].Kind, b.Slots[size_t(k)].Kind);
    EXPECT_EQ(a.Slots[size_t(k)].DisplayName, b.Slots[size_t(k)].DisplayName);
    EXPECT_EQ(a.Slots[size_t(k)].Bypass, b.Slots[size_t(k)].Bypass);
  }
  // A restored VST program is renamed "(Edited)"; the DirectX state comes back as it was.
  EXPECT_EQ(a.Slots[0].State, b.Slots[0].State);
}

TEST_F(HostWindowRun, SlotEdgeCasesAsTheUserMeetsThem) {
  TJobFolder job;
  const auto in = WriteJob(job, 3000);
  const std::string eq = ThirdPartyPlugin("3BandEQ-vst.dll");
  // A group naming a plug-in the catalogue does not list, in slot 2, and the gain at 0.5.
  TGroupSettings group;
  group.Slots[1] = {"VST", "not-in-the-catalogue", false, {}};
  group.Slots[2] = {ClsidString(testplugins::CLSID_QfTestGain), kDxGainName, false,
                    GainState(0.5)};
  job.WriteBytes(kLastGroup, EncodeGroupSettings(group));
  job.WriteText("VSTPluginList.ini", VstName(eq) + "=" + eq + "\r\n");

  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  // The start names the slot it could not open, in a box the main window owns (it may have
  // been dismissed already while the windows came up).
  std::optional<TMessageBox> startBox;
  if (!run.Boxes().empty()) {
    startBox = run.Boxes().front();
  } else {
    HWND startBoxWindow = nullptr;
    startBox = run.WaitMessageBox(kStepMs, &startBoxWindow);
    if (startBox) run.DismissMessageBox(startBoxWindow);
  }
  ASSERT_TRUE(startBox.has_value());
  EXPECT_EQ(startBox->text,
            "A plug-in of the last group could not be opened; its slot is left empty:\n\n"
            "not-in-the-catalogue");
  EXPECT_TRUE(WaitComboText(host.slotCombo[2], kDxGainName));
  EXPECT_EQ(ComboText(host.slotCombo[1]), "None");

  // Adding a listed DLL again selects its entry and leaves the list as it was.
  AddVstThroughDialog(run, host.slotCombo[3], eq);
  EXPECT_TRUE(WaitComboText(host.slotCombo[3], "< VST > " + VstName(eq)));
  Settle(host);
  EXPECT_TRUE(IsChecked(host.editRadio[3]));
  const SIZE withPlugin = ClientSize(host.form);
  EXPECT_EQ(job.ReadText("VSTPluginList.ini").value_or(""), VstName(eq) + "=" + eq + "\r\n");

  // A DLL that is no VST plug-in: its message, and the slot keeps what it had.
  AddVstThroughDialog(run, host.slotCombo[3], WindowsPath(QF_DS_GAIN_DLL));
  HWND boxWindow = nullptr;
  auto box = run.WaitMessageBox(kStepMs, &boxWindow);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->caption, "Not a valid VST Plugin");
  EXPECT_EQ(box->text, WindowsPath(QF_DS_GAIN_DLL) + " is not a valid VST plugin!");
  run.DismissMessageBox(boxWindow);
  EXPECT_TRUE(WaitComboText(host.slotCombo[3], "< VST > " + VstName(eq)));

  // "None" in the filled slots: the last one frees the group and the window shrinks.
  ChooseComboItem(host.slotCombo[3], 0);
  EXPECT_TRUE(WaitComboText(host.slotCombo[3], "None"));
  Settle(host);
  EXPECT_EQ(ComboText(host.trackCombo), ">> Non-Real-Time <<");
  ChooseComboItem(host.slotCombo[2], 0);
  EXPECT_TRUE(WaitComboText(host.trackCombo, "Non-Real-Time"));
  Settle(host);
  EXPECT_TRUE(IsChecked(host.editRadio[0]));
  const SIZE emptied = ClientSize(host.form);
  EXPECT_LT(emptied.cy, withPlugin.cy);
  EXPECT_FALSE(IsWindowVisible(host.pageControl));

  run.CloseWindow(main_);
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  // The chain as the user left it: the gain taken out, the slot that did not open kept.
  TGroupSettings left;
  for (auto& slot : left.Slots) slot.DisplayName = "None";
  left.Slots[1] = group.Slots[1];
  EXPECT_TRUE(job.ReadBytes(kLastGroup) == EncodeGroupSettings(left));

  // The next start brings back no plug-in the user removed: the input comes out unchanged.
  // Process is pressed once the start's box is gone, as a user can.
  TQuillfoldRun next(job);
  const HWND nextMain = next.WaitMainWindowReady();
  ASSERT_NE(nextMain, nullptr) << next.BoxTexts();
  std::vector<std::string> texts = Texts(next.Boxes());
  if (texts.empty()) {
    HWND boxWindow = nullptr;
    if (auto box = next.WaitMessageBox(kStepMs, &boxWindow)) {
      texts.push_back(box->text);
      next.DismissMessageBox(boxWindow);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "A plug-in of the last group could not be opened; its slot is left "
                       "empty:\n\nnot-in-the-catalogue"}));
  THostWindowControls again;
  ASSERT_TRUE(FindHostControls(next, again));
  for (HWND combo : again.slotCombo) EXPECT_EQ(ComboText(combo), "None");
  const size_t boxesBefore = next.Boxes().size();
  ASSERT_TRUE(next.ClickButton(nextMain, "Process"));
  EXPECT_TRUE(next.FinishDismissingAll(60000)) << next.BoxTexts();
  EXPECT_EQ(next.Boxes().size(), boxesBefore) << next.BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == ExpectedOutput(in, TWaveSpec{}, 0, 0).wave);
}

// Load Group with files the program cannot use, as the user meets them: each is named in a box,
// the chain stays as it was, and the window goes on working.
TEST_F(HostWindowRun, LoadGroupNamesFilesItCannotReadAndPluginsItCannotLoad) {
  TJobFolder job;
  const auto in = WriteJob(job, 3000);
  job.MakeFolder("DX Settings");
  TGroupSettings withStates;
  withStates.Slots[0] = {ClsidString(testplugins::CLSID_QfTestGain), kDxGainName, false,
                         GainState(0.5)};
  Bytes truncated = EncodeGroupSettings(withStates);
  truncated.resize(truncated.size() - 20);
  Bytes newer = EncodeGroupSettings(withStates);
  newer[4] = 2;
  Bytes garbage(2000);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919u >> 3);
  const struct {
    const char* file;
    Bytes bytes;
  } unreadable[] = {
      {"truncated.tgs", truncated},
      {"newer.tgs", newer},
      {"garbage.tgs", garbage},
      {"short.tgs", Bytes(1351, 0)},
  };
  for (const auto& u : unreadable) job.WriteBytes(std::string("DX Settings\\") + u.file, u.bytes);
  // Bypassed slots whose plug-ins this folder lacks around the gain, which opens.
  TGroupSettings missing;
  missing.Slots[0] = {"VST", "not-in-the-catalogue", true, {}};
  missing.Slots[1] = withStates.Slots[0];
  missing.Slots[2] = {"{0BADF00D-0000-4000-8000-000000000000}", "Uninstalled", true, {1, 2, 3}};
  job.WriteBytes("DX Settings\\missing.tgs", EncodeGroupSettings(missing));

  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  auto loadGroup = [&](const std::string& path) -> std::optional<TMessageBox> {
    if (!run.ClickButton(host.form, "Load Group")) return std::nullopt;
    HWND dialog = WaitTopWindow(run, "Load TransGroup Settings As...", kStepMs);
    if (!dialog || !ConfirmFileDialog(dialog, path)) return std::nullopt;
    HWND boxWindow = nullptr;
    auto box = run.WaitMessageBox(kStepMs, &boxWindow);
    if (box) run.DismissMessageBox(boxWindow);
    return box;
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.file);
    const std::string path = job.Path(std::string("DX Settings\\") + u.file);
    const auto box = loadGroup(path);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->caption, "Error");
    EXPECT_EQ(box->text,
              "The group file cannot be read; it is damaged or was written by another version:"
              "\n\n" + path);
    Settle(host);
    for (HWND combo : host.slotCombo) EXPECT_EQ(ComboText(combo), "None");
  }

  const auto box = loadGroup(job.Path("DX Settings\\missing.tgs"));
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->caption, "Error");
  EXPECT_EQ(box->text,
            "A plug-in of the group is not in this folder's plug-in list or could not be opened; "
            "its slot is left empty:\n\nnot-in-the-catalogue\nUninstalled");
  EXPECT_TRUE(WaitComboText(host.slotCombo[1], kDxGainName));
  Settle(host);
  EXPECT_EQ(ComboText(host.slotCombo[0]), "None");
  EXPECT_EQ(ComboText(host.slotCombo[2]), "None");
  EXPECT_FALSE(IsChecked(host.bypassCheck[0])) << "a bypass box ticked on an empty slot";
  EXPECT_FALSE(IsChecked(host.bypassCheck[2])) << "a bypass box ticked on an empty slot";
  SaveScreenshot(host.form, "window-group-with-missing-plugins");
  PressProcessAndFinish(run);
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  std::vector<float> y;
  for (int32_t v : in) y.push_back((float(v) / 32768.0f) * 0.5f);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV") == WaveFromFloats(y));
}

// A list file that cannot be read or rewritten ends the run through the application's error
// handler: the job fails instead of going on without a catalogue.
TEST_F(HostWindowRun, UnusableListFileEndsTheRunAsAFailure) {
  struct TCase {
    const char* what;
    const char* file;
    bool locked;  // held open without sharing, so it cannot be read; else a folder in its place
  } cases[] = {{"unreadable", "DXPluginList.ini", true},
               {"unwritable", "DXiPluginList.ini", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJobFolder job;
    WriteJob(job, 3000);
    const std::string path = job.Path(c.file);
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (c.locked) {
      job.WriteText(c.file, "None=\r\nRawPlugCount=1\r\n");
      lock = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    } else {
      job.MakeFolder(c.file);  // the rescan that a missing DirectX list starts cannot write here
    }
    TQuillfoldRun run(job);
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    if (!c.locked) RemoveDirectoryA(path.c_str());
    ASSERT_FALSE(run.Boxes().empty());
    EXPECT_EQ(run.Boxes().front().caption, "Quillfold");
    EXPECT_NE(run.Boxes().front().text.find(c.file), std::string::npos) << run.Boxes().front().text;
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  }
}

}  // namespace
}  // namespace qf::e2e
