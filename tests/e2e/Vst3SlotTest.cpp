// The real bundles as VST 3 plug-ins in the real Quillfold.exe, against their VST 2 builds:
// each effect alone in slot 1, at its defaults and with every parameter off the round values,
// and a chain of them, restored from the last group. The output is the VST 2 build's byte for
// byte, and the last group written at the close is the one the run started from.

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

// "Add VST Plugin..." takes the module inside a bundle and a single-file module: the class is
// listed by its own name with the module's path and its id, chosen in the slot, and processed.
TEST(Vst3Slot, AddingAModuleListsItsClassByName) {
  const std::string machine = Is64Bit() ? "x86_64-win" : "x86-win";
  TJobFolder job;
  const std::string inBundle = Bundle("PingPongPan") + "\\Contents\\" + machine + "\\PingPongPan.vst3";
  const std::string single = job.Path("Solo.vst3");
  ASSERT_TRUE(CopyFileA(inBundle.c_str(), single.c_str(), FALSE));
  TVst3Module module;
  module.Open(inBundle);
  const TVst3ClassInfo info = module.Classes().at(0);
  module.Close();
  job.WriteBytes("IN.WAV", MakeWave(Signal(20000, 3)));
  job.WriteText("INPUT.TXT",
                Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  {
    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    ASSERT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    ASSERT_TRUE(FindHostControls(run, host));
    for (const std::string& path : {inBundle, single}) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(AddVstThroughDialog(run, host.slotCombo[0], path, 20000)) << run.BoxTexts();
      EXPECT_TRUE(WaitUntil([&] { return ComboText(host.slotCombo[0]) == "< VST > " + info.name; },
                            20000))
          << ComboText(host.slotCombo[0]) << run.BoxTexts();
    }
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
    EXPECT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(60000)) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  }
  // The second module's class has the first one's name: the entry listed first stands.
  EXPECT_EQ(job.ReadText("VSTPluginList.ini").value_or("<none>"),
            info.name + "=" + Vst3EntryValue(inBundle, info.cid) + "\r\n");
  EXPECT_FALSE(job.Exists("VSTiPluginList.ini"));
}

}  // namespace
}  // namespace qf::e2e
