// Our VST 3 test module faulting or hanging in each of its calls, restored from the last group
// and processed through the real Quillfold.exe, in our process and in a helper: each ends as
// the VST 2 test plug-in that faults in the same place does, the same job result, outputs, exit
// code, boxes (with the plug-in's own name in place of the other's) and note of a crash or hang
// for the next start, where the helper offer names the plug-in.

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QfVst3TestPlugins.h"
#include "QfVstTestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"
#include "vst/DVst3Module.h"
#include "vst/Vst3Entry.h"

namespace qf::e2e {
namespace {

const char* const kHangsKey = test::gSettingsTag.HangsKey();

struct TFaultRow {
  const char* fault;  // QF_VST3_TEST_FAULT for the module
  const char* vst2;   // the VST 2 test plug-in that faults in the same place
};

const TFaultRow kRows[] = {
    {"InitDll", QF_VST_PLUGIN_ENTRYFAULT},
    {"GetPluginFactory", QF_VST_PLUGIN_ENTRYFAULT},
    {"createInstance", QF_VST_PLUGIN_ENTRYFAULT},  // where a VST 2 entry makes its effect
    {"initialize", QF_VST_PLUGIN_CRASHOPEN},
    {"process", QF_VST_PLUGIN_CRASHPROCESS},
    {"attached", QF_VST_PLUGIN_EDITORFAULTOPEN},
    {"processHang", QF_VST_PLUGIN_HANGPROCESS},
};

// What a run came to, with the plug-in's name and list value written as "<plug-in>".
struct TOutcome {
  std::string output;
  bool wave = false;
  bool ovu = false;
  DWORD exitCode = 0;
  std::vector<std::string> boxes;
  std::string noted;  // what the run kept for the helper offer at the next start
};

// Names and fault addresses, which differ between the two builds, left out.
std::string Neutral(std::string text, const std::vector<std::string>& names) {
  for (size_t at = 0; (at = text.find(" at 0x", at)) != std::string::npos;) {
    size_t end = at + 6;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    text.replace(at, end - at, " at <address>");
    ++at;
  }
  for (const std::string& name : names)
    for (size_t at; !name.empty() && (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), "<plug-in>");
  return text;
}

bool HasValue(const char* key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  const bool has =
      RegQueryValueExA(k, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(k);
  return has;
}

void DeleteValue(const char* key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_WRITE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueA(k, name.c_str());
  RegCloseKey(k);
}

// One job with the plug-in of this list entry in slot 1, Process pressed, every box answered;
// a slot held back after its helper stopped is given up by closing the window.
TOutcome RunOnce(const std::string& name, const std::string& listValue, bool helper,
                 const std::vector<std::string>& names, bool keepNotes = false) {
  TOutcome o;
  // What earlier runs of the same plug-in left (a crash or hang to offer a helper for) would
  // change what the start asks.
  DeleteValue(kHangsKey, listValue);
  DeleteValue(test::gSettingsTag.CrashesKey(), listValue);
  TJobFolder job;
  if (helper) {
    EXPECT_TRUE(SetHelperChoice(listValue, true));
    EXPECT_TRUE(CopyFileA((ThisAppFolder() + HelperName(Is64Bit())).c_str(),
                          job.Path(HelperName(Is64Bit())).c_str(), FALSE));
  }
  job.WriteBytes("IN.WAV", MakeWave(Signal(30000)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", name + "=" + listValue + "\r\n");
  TGroupFile group;
  group.Slots[0] = {"VST", name, false, {}};
  job.WriteBytes(kLastGroup, WriteGroupFile(group));
  {
    TQuillfoldRun run(job);
    EXPECT_TRUE(run.Started());
    std::vector<TMessageBox> seen;
    HWND main = run.WaitMainWindowReady();
    HWND box = nullptr;
    while (main && run.Running()) {
      auto found = run.WaitMessageBox(1500, &box);
      if (!found) break;
      seen.push_back(*found);
      run.DismissMessageBox(box);
    }
    for (DWORD start = GetTickCount(); main && run.Running() && !IsWindowEnabled(main) &&
                                       GetTickCount() - start < 10000;)
      Sleep(20);
    Sleep(300);
    if (main && run.Running()) {
      EXPECT_TRUE(run.ClickButton(main, "Process"));
    }
    for (DWORD start = GetTickCount(); run.Running() && GetTickCount() - start < 60000;) {
      auto found = run.WaitMessageBox(500, &box);
      if (!found) continue;
      seen.push_back(*found);
      run.DismissMessageBox(box);
      if (found->caption == "Plugin Stopped" && IsWindow(main)) run.CloseWindow(main);
    }
    EXPECT_TRUE(run.FinishDismissingAll(5000)) << "still running; boxes:\n" << run.BoxTexts();
    for (const TMessageBox& b : run.Boxes()) seen.push_back(b);
    o.exitCode = run.ExitCode();
    for (const TMessageBox& b : seen) o.boxes.push_back(Neutral(b.caption + ": " + b.text, names));
  }
  o.output = job.ReadText("OUTPUT.TXT").value_or("<none>");
  o.wave = job.Exists("OUT.WAV");
  o.ovu = job.Exists("OUT.ovu");
  if (helper) SetHelperChoice(listValue, false);
  if (HasValue(kHangsKey, listValue)) o.noted += "hang";
  if (HasValue(test::gSettingsTag.CrashesKey(), listValue)) o.noted += "crash";
  if (keepNotes) return o;
  DeleteValue(kHangsKey, listValue);
  DeleteValue(test::gSettingsTag.CrashesKey(), listValue);
  return o;
}

std::string GainEntryValue() {
  const std::string module = WindowsPath(QF_VST3_TEST_MODULE);
  TVst3Module probe;
  probe.Open(module);
  const int gain = probe.FindClass("Qf Gain");
  const std::string value =
      gain < 0 ? "" : Vst3EntryValue(module, probe.Classes()[size_t(gain)].cid);
  probe.Close();
  return value;
}

// One line of the table the test prints: the result, the outputs and the boxes' captions.
std::string Brief(const TOutcome& o) {
  std::string s = o.output.find("Success=TRUE") != std::string::npos ? "TRUE" : "FALSE";
  s += std::string(o.wave ? " out" : " no-out") + " exit=" + std::to_string(o.exitCode);
  if (!o.noted.empty()) s += " noted=" + o.noted;
  for (const std::string& b : o.boxes) s += " [" + b.substr(0, b.find(':')) + "]";
  return s;
}

std::string Describe(const TOutcome& o) {
  std::string s = o.output + " wave=" + std::to_string(o.wave) + " ovu=" +
                  std::to_string(o.ovu) + " exit=" + std::to_string(o.exitCode) +
                  " noted=" + o.noted;
  for (const std::string& b : o.boxes) s += "\n  box " + b;
  return s;
}

TEST(Vst3Faults, EachFaultEndsAsTheVst2PluginThatFaultsThereDoes) {
  const std::string module = WindowsPath(QF_VST3_TEST_MODULE);
  const std::string value = GainEntryValue();
  ASSERT_FALSE(value.empty());

  std::string table;
  std::map<std::pair<std::string, bool>, TOutcome> vst2;  // each VST 2 plug-in runs once a mode
  for (bool helper : {false, true}) {
    for (const TFaultRow& row : kRows) {
      const std::string name =
          std::string(row.fault) + (helper ? " in a helper" : " in our process");
      SCOPED_TRACE(name);
      const std::string dll = WindowsPath(row.vst2);
      auto known = vst2.find({dll, helper});
      if (known == vst2.end())
        known = vst2.emplace(std::pair{dll, helper},
                             RunOnce(VstName(dll), dll, helper, {dll, VstName(dll)})).first;
      const TOutcome& want = known->second;
      SetEnvironmentVariableA("QF_VST3_TEST_FAULT", row.fault);
      const TOutcome got = RunOnce("Qf Gain", value, helper, {value, module, "Qf Gain"});
      SetEnvironmentVariableA("QF_VST3_TEST_FAULT", nullptr);
      EXPECT_EQ(Describe(got), Describe(want));
      table += name + " | VST 2: " + Brief(want) + " | VST 3: " + Brief(got) +
               (Describe(got) == Describe(want) ? "" : " | DIFFERS") + "\n";
      for (std::string b : want.boxes) {
        for (size_t at = 0; (at = b.find('\n', at)) != std::string::npos; at += 5)
          b.insert(at + 1, "    ");
        table += "    " + b + "\n";
      }
    }
  }
  std::printf("%s", table.c_str());
}

// What a fault in our process leaves brings the offer of a helper at the next start, naming
// the plug-in; Yes runs it in one from then on.
TEST(Vst3Faults, AFaultInOurProcessIsOfferedAHelperAtTheNextStart) {
  const std::string module = WindowsPath(QF_VST3_TEST_MODULE);
  const std::string value = GainEntryValue();
  ASSERT_FALSE(value.empty());
  SetEnvironmentVariableA("QF_VST3_TEST_FAULT", "initialize");
  const TOutcome faulted = RunOnce("Qf Gain", value, false, {}, true);
  SetEnvironmentVariableA("QF_VST3_TEST_FAULT", nullptr);
  EXPECT_EQ(faulted.noted, "crash");
  {
    TJobFolder job;
    job.WriteBytes("IN.WAV", MakeWave(Signal(20000)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    job.WriteText("VSTPluginList.ini", "Qf Gain=" + value + "\r\n");
    TQuillfoldRun run(job);
    HWND box = nullptr;
    const auto offer = run.WaitMessageBox(60000, &box);
    ASSERT_TRUE(offer.has_value()) << "no offer";
    EXPECT_EQ(offer->caption, "Confirm");
    EXPECT_NE(offer->text.find("crashed inside the program during the last run"), std::string::npos)
        << offer->text;
    EXPECT_NE(offer->text.find("\n\nQf Gain " + module), std::string::npos) << offer->text;
    ASSERT_TRUE(run.ClickButton(box, "&Yes"));
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    EXPECT_TRUE(HasValue(kHelperChoiceKey, value));
    EXPECT_FALSE(HasValue(test::gSettingsTag.CrashesKey(), value)) << "offered once";
    run.CloseWindow(main);
    EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
  }
  SetHelperChoice(value, false);
  DeleteValue(test::gSettingsTag.CrashesKey(), value);
}

// "Add VST Plugin..." with a module of two audio classes: both are listed, in the list file
// by name with the module and their ids, and in the slot combo.
TEST(Vst3Faults, AModuleOfTwoClassesListsBoth) {
  const std::string module = WindowsPath(QF_VST3_TEST_MODULE);
  TVst3Module probe;
  probe.Open(module);
  std::string want;
  std::vector<std::string> names;
  for (const TVst3ClassInfo& c : probe.Classes()) {
    want += c.name + "=" + Vst3EntryValue(module, c.cid) + "\r\n";
    names.push_back(c.name);
  }
  probe.Close();
  ASSERT_EQ(names.size(), 2u);
  TJobFolder job;
  job.WriteBytes("IN.WAV", MakeWave(Signal(20000)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  {
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host));
    ASSERT_TRUE(AddVstThroughDialog(run, host.slotCombo[0], module, 20000)) << run.BoxTexts();
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::vector<std::string> items = ComboItems(host.slotCombo[0]);
          int found = 0;
          for (const std::string& item : items)
            for (const std::string& n : names) found += item == "< VST > " + n;
          return found == 2;
        },
        20000))
        << run.BoxTexts();
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
    run.CloseWindow(main);
    EXPECT_TRUE(run.FinishDismissingAll(30000)) << run.BoxTexts();
  }
  EXPECT_EQ(job.ReadText("VSTPluginList.ini").value_or("<none>"), want);
}

}  // namespace
}  // namespace qf::e2e
