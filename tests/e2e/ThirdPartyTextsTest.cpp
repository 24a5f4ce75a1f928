// Real third-party plug-ins' own texts in the plug-in window: the generic panel's parameter
// names, values and labels and the program combo's names, as the plug-in itself gives them to
// a host that asks it directly; "Rename Pst" on one of them; and an instrument offered for an
// effect slot, which is refused with a message and leaves the window to go on with.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "vst/VstAbi.h"

namespace qf::e2e {
namespace {

using namespace qf::vst;

constexpr DWORD kStepMs = 15000;

std::string ThirdParty(const char* file) {
  return WindowsPath(std::string(QF_THIRD_PARTY_PLUGINS) + "/" + file);
}

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// What a plug-in says of itself when asked directly, in this process, at its defaults: each
// parameter's name, label and display (the panel shows them without moving any value), and
// the program names.
struct TOwnTexts {
  std::vector<std::string> names, labels, displays, programs;
};

VstIntPtr QF_VSTCALL PlainHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == 1 ? 2300 : 0;  // audioMasterVersion
}

TOwnTexts AskThePlugIn(const std::string& dll) {
  TOwnTexts t;
  HMODULE module = LoadLibraryA(dll.c_str());
  if (!module) return t;
  auto entry = reinterpret_cast<VstEntryProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
  AEffect* e = entry ? entry(&PlainHost) : nullptr;
  if (e) {
    auto call = [e](VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                    float opt = 0) { return e->dispatcher(e, opcode, index, value, ptr, opt); };
    auto text = [&](VstInt32 opcode, VstInt32 index) {
      char buffer[512] = {};
      call(opcode, index, 0, buffer);
      return std::string(buffer, strnlen(buffer, 255));
    };
    call(effOpen);
    call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(effSetBlockSize, 0, 4096);
    for (VstInt32 n = 0; n < e->numParams; ++n) {
      t.names.push_back(text(effGetParamName, n));
      t.labels.push_back(text(effGetParamLabel, n));
      t.displays.push_back(text(effGetParamDisplay, n));
    }
    for (VstInt32 k = 0; k < e->numPrograms; ++k) {
      call(effSetProgram, 0, k);
      t.programs.push_back(text(effGetProgramName, 0));
    }
    call(effClose);
  }
  FreeLibrary(module);
  return t;
}

std::vector<std::string> StaticTexts(HWND window) {
  std::vector<std::string> texts;
  for (HWND w : Descendants(window, "Static")) texts.push_back(TextOf(w));
  return texts;
}

bool Has(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

class ThirdPartyTexts : public ::testing::Test {
 protected:
  void WriteJob(TJobFolder& job) {
    job.WriteBytes("IN.WAV", MakeWave(TestSignal(6000, 16, 9)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  }
  bool Start(TQuillfoldRun& run, THostWindowControls& host) {
    main_ = run.WaitMainWindowReady();
    return main_ && FindHostControls(run, host);
  }
  HWND ProgramCombo(const THostWindowControls& host) {
    return FindWindowExA(host.presetPanel, nullptr, "ComboBox", nullptr);
  }
  static void PressKey(HWND control, WPARAM key) {
    PostMessageA(control, WM_KEYDOWN, key, 1);
    PostMessageA(control, WM_KEYUP, key, 0xC0000001);
  }
  HWND main_ = nullptr;
};

TEST_F(ThirdPartyTexts, GenericPanelAndProgramComboShowThePlugInsOwnTexts) {
  TJobFolder job;
  WriteJob(job);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  const struct {
    const char* dll;
    int slot;
    const char* shot;
  } plugins[] = {{"3BandEQ-vst.dll", 1, "third-party-3bandeq-panel"},
                 {"MVerb-vst.dll", 2, "third-party-mverb-panel"}};
  for (const auto& p : plugins) {
    SCOPED_TRACE(p.dll);
    const TOwnTexts own = AskThePlugIn(ThirdParty(p.dll));
    ASSERT_FALSE(own.names.empty());
    ASSERT_TRUE(AddVstThroughDialog(run, host.slotCombo[p.slot], ThirdParty(p.dll), kStepMs))
        << run.BoxTexts();
    ASSERT_TRUE(WaitUntil([&] { return TrackBars(host.pageControl).size() == own.names.size(); },
                          kStepMs));
    WaitSettled(host.form);
    const std::vector<std::string> shown = StaticTexts(host.pageControl);
    for (size_t n = 0; n < own.names.size(); ++n) {
      SCOPED_TRACE("parameter " + std::to_string(n));
      EXPECT_FALSE(own.names[n].empty());
      EXPECT_TRUE(Has(shown, "Parameter " + std::to_string(n) + ": " + own.names[n]));
      EXPECT_FALSE(own.displays[n].empty());
      EXPECT_TRUE(Has(shown, " Value: " + own.displays[n] + "    <" + Trimmed(own.labels[n]) + ">"));
    }
    std::vector<std::string> programs;
    for (size_t k = 0; k < own.programs.size(); ++k) {
      char number[16];
      std::snprintf(number, sizeof number, "%03d: ", int(k + 1));
      programs.push_back(number + own.programs[k]);
    }
    EXPECT_FALSE(own.programs.empty() || own.programs[0].empty());
    EXPECT_EQ(ComboItems(ProgramCombo(host)), programs);
    Sleep(300);
    SaveScreenshot(host.form, p.shot);
  }

  // "Rename Pst" on the current program: the combo shows the new name.
  ASSERT_TRUE(run.ClickButton(host.form, "Rename Pst"));
  if (HWND select = WaitTopWindow(run, "Select Preset To Rename", 3000)) {
    PressKey(FindWindowExA(select, nullptr, "ListBox", nullptr), VK_RETURN);
  }
  HWND name = WaitTopWindow(run, "Rename VST Preset", kStepMs);
  ASSERT_NE(name, nullptr) << run.BoxTexts();
  HWND edit = FindWindowExA(name, nullptr, "Edit", nullptr);
  ASSERT_NE(edit, nullptr);
  SendMessageA(edit, WM_SETTEXT, 0, LPARAM("Renamed Here"));
  PressKey(edit, VK_RETURN);
  EXPECT_TRUE(WaitUntil([&] { return ComboText(ProgramCombo(host)) == "001: Renamed Here"; },
                        kStepMs))
      << ComboText(ProgramCombo(host));
  WaitSettled(host.form);
  Sleep(300);
  SaveScreenshot(host.form, "third-party-program-renamed");
  EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
  run.CloseWindow(main_);
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
}

// An instrument chosen through "Add VST Plugin..." in an effect slot: a message names it, the
// catalogue stays as it was, and the slot takes an effect afterwards.
TEST_F(ThirdPartyTexts, InstrumentOfferedForAnEffectSlotIsRefusedWithAMessage) {
  TJobFolder job;
  WriteJob(job);
  TQuillfoldRun run(job);
  THostWindowControls host;
  ASSERT_TRUE(Start(run, host)) << run.BoxTexts();
  const auto items = ComboItems(host.slotCombo[1]);
  const std::string kars = ThirdParty("Kars-vst.dll");

  ChooseComboItem(host.slotCombo[1], int(items.size()) - 1);
  HWND open = WaitTopWindow(run, "Select a VST plugin", kStepMs);
  ASSERT_NE(open, nullptr) << run.BoxTexts();
  ASSERT_TRUE(ConfirmFileDialog(open, kars));
  HWND w = nullptr;
  auto box = run.WaitMessageBox(kStepMs, &w);
  ASSERT_TRUE(box.has_value());
  SaveScreenshot(w, "instrument-in-effect-slot");
  EXPECT_EQ(box->caption, "Plugin Not Supported");
  EXPECT_EQ(box->text, kars + " is a VST instrument (VSTi), not an effect, so it cannot be used "
                              "in this slot.");
  run.DismissMessageBox(w);
  WaitSettled(host.form);
  EXPECT_EQ(ComboText(host.slotCombo[1]), "None");
  EXPECT_EQ(ComboItems(host.slotCombo[1]), items);
  EXPECT_FALSE(job.Exists("VSTPluginList.ini"));
  EXPECT_FALSE(job.Exists("VSTiPluginList.ini"));

  // The same slot then takes an effect, and the job runs.
  ASSERT_TRUE(AddVstThroughDialog(run, host.slotCombo[1], ThirdParty("3BandEQ-vst.dll"), kStepMs))
      << run.BoxTexts();
  EXPECT_TRUE(WaitUntil([&] { return ComboText(host.slotCombo[1]) == "< VST > 3BandEQ-vst"; },
                        kStepMs))
      << ComboText(host.slotCombo[1]);
  ASSERT_TRUE(run.ClickButton(main_, "Process"));
  EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
  EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
}

}  // namespace
}  // namespace qf::e2e
