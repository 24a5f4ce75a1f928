// The real bundles as VST 3 plug-ins in the real Quillfold.exe, against their VST 2 builds:
// each effect alone in slot 1, at its defaults and with every parameter off the round values,
// and a chain of them, restored from the last group. The output is the VST 2 build's byte for
// byte, and the last group written at the close is the one the run started from.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "QfVst3TestPlugins.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/Vst3Support.h"
#include "tests/e2e/WindowDriver.h"
#include "vst/DVst3Effect.h"
#include "vst/DVst3Instance.h"
#include "vst/DVst3Module.h"
#include "vst/Vst3Entry.h"

namespace qf::e2e {
namespace {

constexpr const char* kEffects[] = {"3BandEQ", "3BandSplitter", "PingPongPan", "MVerb"};

// One plug-in's settings in both formats: values off the round grid on which the two wrappers'
// arithmetic agrees (for others they land a float step apart, which is the wrappers' doing),
// as a VST 2 program record and as the VST 3 slot's chunk record, made here by hand.
struct TSettings {
  std::string listValue;  // the VST 3 entry's value
  Bytes vst2, vst3;       // program records; empty at the defaults
};

TSettings MakeSettings(const std::string& name, bool offGrid) {
  TSettings s;
  TVst3Module module;
  module.Open(Bundle(name));
  const vst3::TTuid cid = module.Classes().at(0).cid;
  s.listValue = Vst3EntryValue(Bundle(name), cid);
  if (!offGrid) return s;
  std::vector<float> values;
  {
    TVst3Instance v3(module);
    v3.Open(0, 44100);
    if (v3.ProgramParameter() >= 0) v3.SelectProgram(0);
    const std::vector<std::string> programs = v3.ProgramNames();
    std::vector<vst3::ParamID> ids;
    for (int32_t i = 0; i < v3.ParameterCount(); ++i) {
      const TVst3ParamInfo& p = v3.Parameter(i);
      if (!p.Hidden() && !p.ReadOnly() && !p.ProgramChange()) ids.push_back(p.id);
    }
    for (size_t j = 0; j < ids.size(); ++j) {
      const float lo = static_cast<float>(v3.NormalizedToPlain(ids[j], 0));
      const float hi = static_cast<float>(v3.NormalizedToPlain(ids[j], 1));
      float v = static_cast<float>(std::fmod(0.1234567 + 0.2718281 * double(j + 1), 0.97) + 0.01);
      while (Vst2Plain(v, lo, hi) != Vst3Plain(v, lo, hi)) v = std::nextafter(v, 1.0f);
      values.push_back(v);
      v3.SetParameter(ids[j], v);
    }
    // One silent block takes the values to the processor, whose state then holds them.
    std::vector<float> zeros(4096, 0.0f), sink(size_t(std::max(v3.NumOutputs(), 1)) * 4096);
    std::vector<float*> ins(size_t(std::max(v3.NumInputs(), 1)), zeros.data()), outs;
    for (int32_t c = 0; c < v3.NumOutputs(); ++c) outs.push_back(sink.data() + size_t(c) * 4096);
    v3.Process(ins.data(), outs.data(), 4096);
    const Bytes chunk = TVst3Effect::StateChunk(v3.ComponentState(), v3.ControllerState());
    s.vst3.assign({'C', 'c', 'n', 'K'});
    PutBE32(s.vst3, uint32_t(52 + chunk.size()));
    for (char c : std::string("FPCh")) s.vst3.push_back(uint8_t(c));
    PutBE32(s.vst3, 1);
    PutBE32(s.vst3, uint32_t(TVst3Effect::UniqueIdOf(cid)));
    PutBE32(s.vst3, 1);
    PutBE32(s.vst3, uint32_t(values.size()));
    PutName(s.vst3, programs.empty() ? std::string() : programs[0]);
    PutBE32(s.vst3, uint32_t(chunk.size()));
    s.vst3.insert(s.vst3.end(), chunk.begin(), chunk.end());
  }
  s.vst2 = Vst2ProgramRecord(Vst2Dll(name), values);
  return s;
}

struct TRun {
  Bytes out, lastGroup;
  std::vector<std::string> children;  // programs the run started, seen with its window up
};

// One start on the last group with the VST list given, Process pressed; what the run wrote.
// The helper programs given are copied beside the program.
TRun RunJob(const std::string& vstList, const Bytes& lastGroup,
            const std::vector<std::string>& helpers = {}) {
  TJobFolder job;
  for (const std::string& h : helpers)
    EXPECT_TRUE(CopyFileA(h.c_str(), job.Path(h.substr(h.find_last_of("\\/") + 1)).c_str(), FALSE))
        << h;
  job.WriteBytes("IN.WAV", MakeWave(Signal(40000, 5)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", vstList);
  job.WriteBytes(kLastGroup, lastGroup);
  TRun r;
  {
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run.BoxTexts();
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
    r.children = ChildProgramNames(run.ProcessId());
    EXPECT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  }
  r.out = job.ReadBytes("OUT.WAV").value_or(Bytes{});
  r.lastGroup = job.ReadBytes(kLastGroup).value_or(Bytes{});
  return r;
}

Bytes GroupOf(const std::vector<std::pair<std::string, Bytes>>& slots) {
  TGroupFile group;
  for (size_t k = 0; k < slots.size(); ++k)
    group.Slots[k] = {"VST", slots[k].first, false, slots[k].second};
  return WriteGroupFile(group);
}

TEST(Vst3Slot, EachEffectGivesItsVst2BuildsBytesAtDefaultsAndOffTheGrid) {
  for (const char* name : kEffects) {
    Bytes defaults;
    for (const bool offGrid : {false, true}) {
      SCOPED_TRACE(std::string(name) + (offGrid ? ", off the grid" : ", at its defaults"));
      const TSettings s = MakeSettings(name, offGrid);
      ASSERT_EQ(s.vst2.empty(), !offGrid);
      const Bytes group2 = GroupOf({{name, s.vst2}});
      const Bytes group3 = GroupOf({{name, s.vst3}});
      const TRun vst2 = RunJob(std::string(name) + "=" + Vst2Dll(name) + "\r\n", group2);
      const TRun vst3 = RunJob(std::string(name) + "=" + s.listValue + "\r\n", group3);
      ASSERT_GT(vst2.out.size(), 44u);
      EXPECT_TRUE(vst3.out == vst2.out) << "sizes " << vst3.out.size() << ", " << vst2.out.size();
      if (offGrid) {
        EXPECT_FALSE(vst3.out == defaults) << "the settings changed nothing";
        EXPECT_TRUE(vst3.lastGroup == group3)
            << "sizes " << vst3.lastGroup.size() << ", " << group3.size();
      } else {
        defaults = vst3.out;
      }
    }
  }
}

// Four VST 3 effects in a chain, each off the grid: the VST 2 chain's bytes,
// and the last group of one run gives the next run the same output and comes back unchanged.
TEST(Vst3Slot, AChainComesBackFromItsGroupByteForByte) {
  std::string list2, list3;
  std::vector<std::pair<std::string, Bytes>> slots2, slots3;
  for (const char* name : {"3BandEQ", "PingPongPan", "MVerb", "3BandSplitter"}) {
    const TSettings s = MakeSettings(name, true);
    list2 += std::string(name) + "=" + Vst2Dll(name) + "\r\n";
    list3 += std::string(name) + "=" + s.listValue + "\r\n";
    slots2.push_back({name, s.vst2});
    slots3.push_back({name, s.vst3});
  }
  const Bytes group3 = GroupOf(slots3);
  const TRun vst2 = RunJob(list2, GroupOf(slots2));
  const TRun first = RunJob(list3, group3);
  ASSERT_GT(first.out.size(), 44u);
  EXPECT_TRUE(first.out == vst2.out);
  EXPECT_TRUE(first.lastGroup == group3) << "sizes " << first.lastGroup.size() << ", " << group3.size();
  const TRun second = RunJob(list3, first.lastGroup);
  EXPECT_TRUE(second.out == first.out);
  EXPECT_TRUE(second.lastGroup == first.lastGroup);
}

// In a helper, by the user's choice and for the other machine's module of the bundle: the
// same bytes as the VST 2 build in our process, and the state back as it was given.
TEST(Vst3Slot, InAHelperAndAsTheOtherMachinesModuleGivesTheSameBytes) {
  const std::string other = OtherAppFolder();
  const std::string otherMachine = Is64Bit() ? "x86-win" : "x86_64-win";
  for (const char* name : kEffects) {
    SCOPED_TRACE(name);
    const TSettings s = MakeSettings(name, true);
    const TRun vst2 = RunJob(std::string(name) + "=" + Vst2Dll(name) + "\r\n", GroupOf({{name, s.vst2}}));
    const Bytes group3 = GroupOf({{name, s.vst3}});
    ASSERT_TRUE(SetHelperChoice(s.listValue, true));
    const TRun chosen = RunJob(std::string(name) + "=" + s.listValue + "\r\n", group3,
                               {ThisAppFolder() + HelperName(Is64Bit())});
    SetHelperChoice(s.listValue, false);
    EXPECT_TRUE(HasProgram(chosen.children, HelperName(Is64Bit())));
    EXPECT_TRUE(chosen.out == vst2.out);
    EXPECT_TRUE(chosen.lastGroup == group3);
    if (other.empty()) continue;  // the other build is not there to lend its helper
    TVst3Module module;
    module.Open(Bundle(name));
    const std::string otherModule =
        Bundle(name) + "\\Contents\\" + otherMachine + "\\" + name + ".vst3";
    const std::string value = Vst3EntryValue(otherModule, module.Classes().at(0).cid);
    module.Close();
    const TRun across = RunJob(std::string(name) + "=" + value + "\r\n", group3,
                            {other + HelperName(!Is64Bit())});
    EXPECT_TRUE(HasProgram(across.children, HelperName(!Is64Bit())));
    EXPECT_TRUE(across.out == vst2.out);
    EXPECT_TRUE(across.lastGroup == group3);
  }
}

// Answers the next message box of the run with the button given (IDYES, IDNO, IDOK) and
// says what it was, or "<no box>".
std::string AnswerBox(TQuillfoldRun& run, int button) {
  HWND w = nullptr;
  const auto box = run.WaitMessageBox(60000, &w);
  if (!box) return "<no box>";
  PostMessageA(w, WM_COMMAND, WPARAM(button), 0);
  WaitUntil([&] { return !IsWindow(w) || !IsWindowVisible(w); }, 20000);
  return box->caption + ": " + box->text;
}

// "Add VST Plugin..." takes the module inside a bundle, a single-file module and a bundle that
// holds only the other machine's module, which a helper lists: each class is listed by its own
// name with the module's path and its id. A class whose name is listed already asks as a DLL
// of a listed name does; a module whose factory faults is refused, in our process and in the
// helper. The other machine's class, chosen in the slot, runs in a helper and gives the bytes
// of this machine's module.
TEST(Vst3Slot, AddingAModuleListsItsClassByName) {
  const std::string machine = Is64Bit() ? "x86_64-win" : "x86-win";
  const std::string otherMachine = Is64Bit() ? "x86-win" : "x86_64-win";
  const std::string otherApp = OtherAppFolder();
  TJobFolder job;
  const std::string inBundle = Bundle("PingPongPan") + "\\Contents\\" + machine + "\\PingPongPan.vst3";
  const std::string single = job.Path("Solo.vst3");
  ASSERT_TRUE(CopyFileA(inBundle.c_str(), single.c_str(), FALSE));
  const std::string broken = job.Path("GetPluginFactory-Broken.vst3");
  ASSERT_TRUE(CopyFileA(WindowsPath(QF_VST3_TEST_MODULE).c_str(), broken.c_str(), FALSE));
  // The other machine's module alone in a bundle of its own, and its build of our test module
  // named to fault, beside the helper that lists them.
  const std::string across = job.Path("Across.vst3") + "\\Contents\\" + otherMachine + "\\Across.vst3";
  const std::string farBroken = job.Path("GetPluginFactory-Far.vst3");
  if (!otherApp.empty()) {
    job.MakeFolder("Across.vst3");
    job.MakeFolder("Across.vst3\\Contents");
    job.MakeFolder("Across.vst3\\Contents\\" + otherMachine);
    const std::string from = Bundle("PingPongPan") + "\\Contents\\" + otherMachine + "\\PingPongPan.vst3";
    ASSERT_TRUE(CopyFileA(from.c_str(), across.c_str(), FALSE));
    const std::string farModule = otherApp + "..\\testplugins\\vst3\\QfTestModule.vst3";
    ASSERT_TRUE(CopyFileA(farModule.c_str(), farBroken.c_str(), FALSE)) << farModule;
    const std::string helper = otherApp + HelperName(!Is64Bit());
    ASSERT_TRUE(CopyFileA(helper.c_str(), job.Path(HelperName(!Is64Bit())).c_str(), FALSE));
  }
  TVst3Module module;
  module.Open(inBundle);
  const TVst3ClassInfo info = module.Classes().at(0);
  module.Close();
  const std::string own = info.name + (Is64Bit() ? " (32-bit)" : " (64-bit)");
  job.WriteBytes("IN.WAV", MakeWave(Signal(40000, 5)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  {
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host));
    const HWND combo = host.slotCombo[0];
    auto shows = [&](const std::string& name) {
      return WaitUntil([&] { return ComboText(combo) == "< VST > " + name; }, 20000);
    };
    ASSERT_TRUE(AddVstThroughDialog(run, combo, inBundle, 20000)) << run.BoxTexts();
    EXPECT_TRUE(shows(info.name)) << ComboText(combo) << run.BoxTexts();
    // The same class name from another module: the user is asked, and "No" keeps the entry.
    ASSERT_TRUE(AddVstThroughDialog(run, combo, single, 20000));
    const std::string asked = AnswerBox(run, IDNO);
    EXPECT_EQ(asked.rfind("Plugin Already Listed: \"" + info.name + "\" is already listed", 0), 0u)
        << asked;
    EXPECT_TRUE(shows(info.name)) << ComboText(combo);
    std::vector<std::string> refused{broken};
    if (!otherApp.empty()) refused.push_back(farBroken);
    for (const std::string& path : refused) {
      ASSERT_TRUE(AddVstThroughDialog(run, combo, path, 20000));
      EXPECT_EQ(AnswerBox(run, IDOK), "Not a valid VST Plugin: " + path + " is not a valid VST plugin!");
    }
    if (!otherApp.empty()) {
      // "Yes" lists the other machine's class under a name that says its machine.
      ASSERT_TRUE(AddVstThroughDialog(run, combo, across, 20000));
      const std::string second = AnswerBox(run, IDYES);
      EXPECT_NE(second.find("\"" + own + "\"?"), std::string::npos) << second;
      EXPECT_TRUE(shows(own)) << ComboText(combo) << run.BoxTexts();
      EXPECT_TRUE(WaitUntil([&] {
        return HasProgram(ChildProgramNames(run.ProcessId()), HelperName(!Is64Bit()));
      }, 20000));
      // The Plug-in Modes dialog shows the other machine's class as one that always runs in a
      // helper, and this machine's as in our process.
      ASSERT_TRUE(run.ClickButton(host.form, "Options"));
      HWND options = WaitTopWindow(run, "DX/VST Options", 20000);
      ASSERT_TRUE(options && run.ClickButton(options, "Plug-in Modes..."));
      HWND modes = WaitTopWindow(run, "Plug-in Modes", 20000);
      ASSERT_NE(modes, nullptr);
      const std::vector<HWND> lists = Descendants(modes, "ListBox");
      ASSERT_FALSE(lists.empty());
      std::vector<std::string> items;
      const int n = int(SendMessageA(lists[0], LB_GETCOUNT, 0, 0));
      for (int i = 0; i < n; ++i) {
        wchar_t w[512] = {};  // asked in wide characters: the ANSI answer does not cross here
        if (SendMessageW(lists[0], LB_GETTEXTLEN, WPARAM(i), 0) < LRESULT(512))
          SendMessageW(lists[0], LB_GETTEXT, WPARAM(i), LPARAM(w));
        char text[1024] = {};
        WideCharToMultiByte(CP_ACP, 0, w, -1, text, sizeof text, nullptr, nullptr);
        items.push_back(text);
      }
      auto item = [&](const std::string& name) {
        for (const std::string& i : items)
          if (i.rfind(name + " (VST): ", 0) == 0) return i.substr(name.size() + 8);
        return std::string("<none>");
      };
      EXPECT_EQ(item(own), "Helper, always (built for the other machine)");
      EXPECT_EQ(item(info.name), "In-process");
      ASSERT_TRUE(run.ClickButton(modes, "Cancel"));
      EXPECT_TRUE(WaitUntil([&] { return !IsWindow(modes) || !IsWindowVisible(modes); }, 20000));
    }
    EXPECT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  }
  std::string listed = info.name + "=" + Vst3EntryValue(inBundle, info.cid) + "\r\n";
  if (!otherApp.empty()) listed += own + "=" + Vst3EntryValue(across, info.cid) + "\r\n";
  EXPECT_EQ(job.ReadText("VSTPluginList.ini").value_or("<none>"), listed);
  EXPECT_FALSE(job.Exists("VSTiPluginList.ini"));
  const TRun here = RunJob(info.name + "=" + Vst3EntryValue(inBundle, info.cid) + "\r\n",
                           GroupOf({{info.name, {}}}));
  ASSERT_GT(here.out.size(), 44u);
  EXPECT_TRUE(job.ReadBytes("OUT.WAV").value_or(Bytes{}) == here.out);
}

// The preset commands of a VST 3 slot, as the user gives them: values set off the grid on the
// generic panel and saved with Save Preset (the name typed without its extension) as a
// ".vstpreset", which leaves the output as it is without the save; loaded into a fresh run, in
// our process and in a helper, it gives the output of the run that set them, and is saved
// again byte for byte. A damaged file and one of another class are refused and change
// nothing; the bank and rename buttons are shown disabled.
TEST(Vst3Slot, APresetFileComesBackByteForByteInAHelperAndBanksAreRefused) {
  const TSettings s = MakeSettings("MVerb", false);
  TJobFolder job;
  ASSERT_TRUE(CopyFileA((ThisAppFolder() + HelperName(Is64Bit())).c_str(),
                        job.Path(HelperName(Is64Bit())).c_str(), FALSE));
  job.WriteBytes("IN.WAV", MakeWave(Signal(40000, 5)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  job.WriteText("VSTPluginList.ini", "MVerb=" + s.listValue + "\r\n");
  struct TStep {
    std::vector<int> positions;  // where the panel's bars end up
    Bytes out;
  };
  // One start, in a helper or in our process: the bars set (or not), a first save, the files
  // loaded with the refusal each should meet (none: it loads), the last save, Process.
  auto run = [&](bool helper, bool setBars, const std::string& firstSave,
                 const std::vector<std::pair<std::string, std::string>>& loads,
                 const std::string& save) {
    TStep r;
    struct THelperChosen {
      std::string value;
      ~THelperChosen() { SetHelperChoice(value, false); }
    } chosen{s.listValue};
    EXPECT_TRUE(SetHelperChoice(s.listValue, helper));
    job.WriteBytes(kLastGroup, GroupOf({{"MVerb", {}}}));
    TQuillfoldRun quillfold(job);
    HWND main = quillfold.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << quillfold.BoxTexts();
    THostWindowControls host;
    if (!main || !FindHostControls(quillfold, host)) {
      ADD_FAILURE() << "no plug-in window";
      return r;
    }
    EXPECT_EQ(HasProgram(ChildProgramNames(quillfold.ProcessId()), HelperName(Is64Bit())), helper);
    Click(host.editRadio[0]);
    const std::vector<HWND> bars = ShownPanelBars(host, {}, 30000);
    EXPECT_FALSE(bars.empty()) << "no generic panel";
    WaitSettled(host.form);
    for (const char* caption : {"Load Bank", "Save Bank", "Rename Pst"}) {
      HWND button = FindChild(host.form, caption);
      EXPECT_TRUE(button && !IsWindowEnabled(button)) << caption;
    }
    auto positions = [&] {
      std::vector<int> p;
      for (HWND bar : bars) p.push_back(int(SendMessageA(bar, TBM_GETPOS, 0, 0)));
      return p;
    };
    if (setBars) {
      for (size_t j = 0; j < bars.size(); ++j) {
        const int top = int(SendMessageA(bars[j], TBM_GETRANGEMAX, 0, 0));
        MoveTrackBar(bars[j], int((41 + 59 * j) % size_t(top - 2)) | 1);
      }
      WaitSettled(host.form);
    }
    auto savePreset = [&](const std::string& name) {
      EXPECT_TRUE(quillfold.ClickButton(host.form, "Save Preset"));
      HWND dialog = WaitTopWindow(quillfold, "Save a VST Preset", 20000);
      EXPECT_TRUE(dialog && ConfirmFileDialog(dialog, job.Path(name))) << quillfold.BoxTexts();
      EXPECT_TRUE(WaitUntil([&] { return job.Exists(name + ".vstpreset"); }, 20000)) << name;
    };
    if (!firstSave.empty()) savePreset(firstSave);
    for (const auto& [file, refusal] : loads) {
      SCOPED_TRACE(file);
      const std::vector<int> before = positions();
      EXPECT_TRUE(quillfold.ClickButton(host.form, "Load Preset"));
      HWND open = WaitTopWindow(quillfold, "Select a Preset", 20000);
      EXPECT_TRUE(open && ConfirmFileDialog(open, job.Path(file))) << quillfold.BoxTexts();
      if (!refusal.empty()) {
        HWND w = nullptr;
        const auto box = quillfold.WaitMessageBox(20000, &w);
        EXPECT_EQ(box ? box->text : "<no box>", refusal);
        if (box) quillfold.DismissMessageBox(w);
        EXPECT_EQ(positions(), before) << "a refused file changed the panel";
      }
      WaitSettled(host.form);
    }
    if (!save.empty()) savePreset(save);
    r.positions = positions();
    SaveScreenshot(host.form, "vst3-preset-" + save);
    EXPECT_TRUE(quillfold.BoxTexts().empty()) << quillfold.BoxTexts();
    EXPECT_TRUE(quillfold.ClickButton(main, "Process"));
    EXPECT_TRUE(quillfold.FinishDismissingAll(60000)) << quillfold.BoxTexts();
    EXPECT_EQ(quillfold.ExitCode(), 0u);
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    r.out = job.ReadBytes("OUT.WAV").value_or(Bytes{});
    return r;
  };
  // Saved where the values are still on their way to the processor, in a helper.
  const TStep set = run(true, true, "", {}, "first");
  const TStep unsaved = run(false, true, "", {}, "");
  ASSERT_GT(set.out.size(), 44u);
  EXPECT_TRUE(unsaved.out == set.out) << "the save changed what the plug-in plays";
  const Bytes first = job.ReadBytes("first.vstpreset").value_or(Bytes{});
  ASSERT_GT(first.size(), 48u);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "VST3");
  EXPECT_EQ(std::string(first.begin() + 8, first.begin() + 40),
            s.listValue.substr(s.listValue.size() - 32));
  // The same file cut short, and whole but for another class.
  job.WriteBytes("cut.vstpreset", Bytes(first.begin(), first.end() - 9));
  Bytes other = first;
  const std::string eq = MakeSettings("3BandEQ", false).listValue;
  std::copy(eq.end() - 32, eq.end(), other.begin() + 8);
  job.WriteBytes("other.vstpreset", other);
  const TStep inOurs = run(
      false, false, "plain",
      {{"cut.vstpreset", "This Preset file is not for this plugin (or file is corrupted)!"},
       {"other.vstpreset", "This Preset file is for another plugin!"},
       {"first.vstpreset", ""}},
      "second");
  const TStep inHelper = run(true, false, "", {{"first.vstpreset", ""}}, "third");
  EXPECT_FALSE(job.ReadBytes("plain.vstpreset").value_or(Bytes{}) == first)
      << "the bars changed nothing";
  for (const auto& [step, saved] : {std::pair<const TStep*, const char*>{&inOurs, "second"},
                                    {&inHelper, "third"}}) {
    SCOPED_TRACE(saved);
    EXPECT_TRUE(job.ReadBytes(std::string(saved) + ".vstpreset").value_or(Bytes{}) == first);
    EXPECT_EQ(step->positions, set.positions);
    EXPECT_TRUE(step->out == set.out);
  }
}

}  // namespace
}  // namespace qf::e2e
