// ".vstpreset" files of live instances: a real bundle set off the round values and our module
// with a separate controller that keeps state of its own; each written, read into a fresh
// instance, written again byte for byte. A preset of another plug-in changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <windows.h>

#include "QfVst3TestPlugins.h"
#include "base/Platform.h"
#include "tests/unit/vst/Vst3TestSupport.h"
#include "vst/DVst3Instance.h"
#include "vst/DVst3Preset.h"

namespace qf {
namespace {

std::string TempPath(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

TVst3Preset PresetOf(TVst3Instance& v3) {
  TVst3Preset p;
  p.classId = v3.ClassInfo().cid;
  p.component = v3.ComponentState();
  p.controller = v3.ControllerState();
  return p;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return m.Bytes();
}

// A block of silence, so the processor has taken every value it was sent.
void ProcessBlock(TVst3Instance& v3) {
  std::vector<std::vector<float>> in(v3.NumInputs(), std::vector<float>(512)),
      out(v3.NumOutputs(), std::vector<float>(512));
  std::vector<float*> ins, outs;
  for (auto& c : in) ins.push_back(c.data());
  for (auto& c : out) outs.push_back(c.data());
  v3.Process(ins.data(), outs.data(), 512);
}

TEST(Vst3PresetFile, BothStatesOfASeparateControllerComeBackThroughTheFile) {
  TVst3Module module;
  ASSERT_NO_THROW(module.Open(QF_VST3_TEST_MODULE)) << module.LastFault();
  TVst3Instance first(module);
  first.Open(0, 48000);
  ASSERT_TRUE(first.SeparateController());
  first.SetParameter(1, 0.3);
  ProcessBlock(first);
  const TVst3Preset saved = PresetOf(first);
  ASSERT_FALSE(saved.controller.empty());
  const std::string path = TempPath("qf_gain_test.vstpreset"), again = TempPath("qf_gain_again.vstpreset");
  SaveVst3PresetFile(path, saved);

  TVst3Instance fresh(module);
  fresh.Open(0, 48000);
  const TVst3Preset loaded = LoadVst3PresetFile(path, fresh.ClassInfo().cid);
  EXPECT_EQ(loaded.component, saved.component);
  EXPECT_EQ(loaded.controller, saved.controller);
  fresh.SetState(loaded.component, loaded.controller);
  EXPECT_EQ(fresh.ParamNormalized(1), 0.3);  // the controller learnt the component's state
  SaveVst3PresetFile(again, PresetOf(fresh));
  EXPECT_EQ(FileBytes(again), FileBytes(path));
  for (const std::string& p : {path, again}) EXPECT_TRUE(DeleteFileAt(p));
}

#ifdef QF_REAL_VST3_DIR

TEST(Vst3PresetReal, SavedLoadedIntoAFreshInstanceAndSavedAgainIsTheSameFile) {
  TVst3Module module;
  ASSERT_NO_THROW(module.Open(RealVst3Bundle("MVerb"))) << module.LastFault();
  TVst3Instance first(module);
  first.Open(0, 44100);
  std::vector<std::pair<vst3::ParamID, double>> set;
  for (int32_t i = 0; i < first.ParameterCount(); ++i) {
    const TVst3ParamInfo& info = first.Parameter(i);
    if (info.ReadOnly() || info.ProgramChange() || info.stepCount != 0) continue;
    const double v = std::fmod(0.1234567 + 0.2718281 * (i + 1), 0.97) + 0.01;
    first.SetParameter(info.id, v);
    set.emplace_back(info.id, v);
  }
  ASSERT_GE(set.size(), 5u);
  ProcessBlock(first);
  const std::string path = TempPath("qf_mverb_test.vstpreset"), again = TempPath("qf_mverb_again.vstpreset");
  SaveVst3PresetFile(path, PresetOf(first));

  TVst3Instance fresh(module);
  fresh.Open(0, 44100);
  // Not already equal by chance: the fresh one sits at the defaults.
  EXPECT_NE(fresh.ComponentState(), first.ComponentState());
  const TVst3Preset loaded = LoadVst3PresetFile(path, fresh.ClassInfo().cid);
  fresh.SetState(loaded.component, loaded.controller);
  for (const auto& [id, v] : set)
    EXPECT_NEAR(fresh.ParamNormalized(id), first.ParamNormalized(id), 1e-6) << "parameter " << id;
  ProcessBlock(fresh);
  SaveVst3PresetFile(again, PresetOf(fresh));
  EXPECT_EQ(FileBytes(again), FileBytes(path));
  std::printf("MVerb preset: %zu bytes, component %zu, controller %zu\n", FileBytes(path).size(),
              loaded.component.size(), loaded.controller.size());

  // A preset of another plug-in is refused before the instance sees any of it.
  TVst3Module other;
  ASSERT_NO_THROW(other.Open(RealVst3Bundle("3BandEQ"))) << other.LastFault();
  TVst3Instance eq(other);
  eq.Open(0, 44100);
  const std::string eqPath = TempPath("qf_eq_test.vstpreset");
  SaveVst3PresetFile(eqPath, PresetOf(eq));
  const std::vector<uint8_t> before = fresh.ComponentState();
  try {
    LoadVst3PresetFile(eqPath, fresh.ClassInfo().cid);
    ADD_FAILURE() << "another plug-in's preset was read";
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "preset file not for this plugin!");
  }
  EXPECT_EQ(fresh.ComponentState(), before);
  for (const std::string& p : {path, again, eqPath}) EXPECT_TRUE(DeleteFileAt(p));
}

#endif

}  // namespace
}  // namespace qf
