// Our own VST 3 module: a gain with a separate controller and a class that faults in process.
// They show what the real bundles do not: the connection of two sides, the mono fallback of
// the bus arrangement, the tail, and the guard around process.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "QfVst3TestPlugins.h"
#include "vst/DVst3Instance.h"

namespace qf {
namespace {

int EnvironmentCount(const char* name) {
  char text[16] = "0";
  if (!GetEnvironmentVariableA(name, text, sizeof text)) return 0;
  return std::atoi(text);
}

// Runs one block of a ramp through the instance; the outputs come back flat, channel by channel.
std::vector<float> RunRamp(TVst3Instance& v3, std::vector<float>& ramp) {
  const int32_t frames = 256;
  ramp.resize(frames);
  for (int32_t i = 0; i < frames; ++i) ramp[i] = 0.001f * float(i) - 0.1f;
  std::vector<float> out(size_t(frames) * v3.NumOutputs(), -9.0f);
  std::vector<float*> ins(v3.NumInputs(), ramp.data()), outs;
  for (int32_t c = 0; c < v3.NumOutputs(); ++c) outs.push_back(out.data() + size_t(c) * frames);
  v3.Process(ins.data(), outs.data(), frames);
  return out;
}

void RunGain();

TEST(Vst3TestModule, ListsBothAudioClassesFromTheBundleOrTheFile) {
  for (const char* path : {QF_VST3_TEST_BUNDLE, QF_VST3_TEST_MODULE}) {
    SCOPED_TRACE(path);
    const int inits = EnvironmentCount("QF_VST3_TEST_INITDLL");
    const int exits = EnvironmentCount("QF_VST3_TEST_EXITDLL");
    TVst3Module module;
    ASSERT_NO_THROW(module.Open(path)) << module.LastFault();
    EXPECT_EQ(EnvironmentCount("QF_VST3_TEST_INITDLL"), inits + 1);
    // The controller class is of another category and is no entry.
    ASSERT_EQ(module.Classes().size(), 2u);
    EXPECT_EQ(module.Classes()[0].name, "Qf Gain");
    EXPECT_EQ(module.Classes()[1].name, "Qf Fault");
    EXPECT_EQ(module.Classes()[1].subCategories, "Fx|Tools");
    EXPECT_FALSE(module.Classes()[0].IsInstrument());
    EXPECT_EQ(module.VendorName(), "Quillfold Tests");
    module.Close();
    EXPECT_EQ(EnvironmentCount("QF_VST3_TEST_EXITDLL"), exits + 1);
    EXPECT_EQ(EnvironmentCount("QF_VST3_TEST_INITDLL"), inits + 1);
  }
}

TEST(Vst3TestModule, GainRunsThroughItsSeparateConnectedController) {
  const long live = TComObject::LiveObjects();
  RunGain();
  // The host application, handler, streams and the message are all released again.
  EXPECT_EQ(TComObject::LiveObjects(), live);
}

void RunGain() {
  TVst3Module module;
  module.Open(QF_VST3_TEST_BUNDLE);
  std::vector<uint8_t> component, controller;
  {
    TVst3Instance v3(module);
    ASSERT_NO_THROW(v3.Open(module.FindClass("Qf Gain"), 48000)) << v3.LastFault();
    EXPECT_TRUE(v3.SeparateController());
    EXPECT_EQ(v3.NumInputs(), 2);
    EXPECT_EQ(v3.NumOutputs(), 2);
    ASSERT_EQ(v3.OutputBuses().size(), 1u);
    EXPECT_EQ(v3.OutputBuses()[0].name, "Out");
    EXPECT_TRUE(v3.OutputBuses()[0].main);
    EXPECT_EQ(v3.TailSamples(), 1234u);
    // The component greeted the controller through a message the host made.
    EXPECT_EQ(v3.ParamNormalized(2), 1.0);
    ASSERT_EQ(v3.ParameterCount(), 3);
    EXPECT_EQ(v3.Parameter(0).title, "Gain");
    EXPECT_EQ(v3.Parameter(0).units, "x");
    EXPECT_TRUE(v3.Parameter(1).ReadOnly());
    EXPECT_EQ(v3.Parameter(1).stepCount, 1);
    EXPECT_EQ(v3.ParamDisplay(1, 0.3), "0.60 x");

    std::vector<float> ramp;
    std::vector<float> out = RunRamp(v3, ramp);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ramp[i % ramp.size()]) << i;
    v3.SetParameter(1, 0.3);
    EXPECT_EQ(v3.ParamNormalized(1), 0.3);  // the controller at once
    out = RunRamp(v3, ramp);                 // the processor with the block
    const float g = static_cast<float>(2 * 0.3);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ramp[i % ramp.size()] * g) << i;

    component = v3.ComponentState();
    controller = v3.ControllerState();

    // An edit in the plug-in's own editor comes through the handler we gave its controller.
    std::vector<std::pair<vst3::ParamID, double>> edits;
    v3.OnEdit = [&](vst3::ParamID id, double value) { edits.emplace_back(id, value); };
    vst3::IComponentHandler* handler = v3.Handler();
    handler->beginEdit(1);
    handler->performEdit(1, 0.4);
    handler->endEdit(1);
    EXPECT_EQ(edits, (std::vector<std::pair<vst3::ParamID, double>>{{1, 0.4}}));
    out = RunRamp(v3, ramp);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ramp[i % ramp.size()] * 0.8f) << i;

    // Its unit info names the programs, not the parameter's own texts.
    EXPECT_EQ(v3.ProgramNames(), (std::vector<std::string>{"Quiet", "Unity", "Loud"}));
    EXPECT_EQ(v3.ParamDisplay(3, 1.0), "P2");
    ASSERT_TRUE(v3.SelectProgram(2));
    EXPECT_EQ(v3.ParamNormalized(1), 1.0);  // the controller follows at once
    out = RunRamp(v3, ramp);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ramp[i % ramp.size()] * 2.0f) << i;
  }
  double saved = 0;
  ASSERT_EQ(component.size(), sizeof saved);
  std::memcpy(&saved, component.data(), sizeof saved);
  EXPECT_EQ(saved, 0.3);
  ASSERT_EQ(controller.size(), 1u);
  EXPECT_EQ(controller[0], 1);  // one edit

  TVst3Instance fresh(module);
  fresh.Open(0, 48000);
  fresh.SetState(component, controller);
  EXPECT_EQ(fresh.ParamNormalized(1), 0.3);  // the controller learnt the component's state
  EXPECT_EQ(fresh.ComponentState(), component);
  EXPECT_EQ(fresh.ControllerState(), controller);
}

TEST(Vst3TestModule, FaultInProcessIsCaughtAndReported) {
  TVst3Module module;
  module.Open(QF_VST3_TEST_MODULE);
  TVst3Instance v3(module);
  ASSERT_NO_THROW(v3.Open(module.FindClass("Qf Fault"), 44100)) << v3.LastFault();
  EXPECT_FALSE(v3.SeparateController());
  // It refuses stereo; mono is what it gets.
  EXPECT_EQ(v3.NumInputs(), 1);
  EXPECT_EQ(v3.NumOutputs(), 1);
  std::vector<float> ramp;
  EXPECT_EQ(RunRamp(v3, ramp), ramp);

  v3.SetParameter(1, 1.0);
  try {
    RunRamp(v3, ramp);
    ADD_FAILURE() << "no fault";
  } catch (const EVstError& e) {
    EXPECT_STREQ(e.what(), "Processing failed!");
  }
  EXPECT_EQ(v3.LastFault().rfind("Vst3 process: access violation (0xC0000005)", 0), 0u)
      << v3.LastFault();
  // The faulted plug-in is not asked to process again; it closes, and the module goes on.
  EXPECT_THROW(RunRamp(v3, ramp), EVstError);
  v3.Close();
  TVst3Instance gain(module);
  ASSERT_NO_THROW(gain.Open(module.FindClass("Qf Gain"), 44100));
  const std::vector<float> out = RunRamp(gain, ramp);
  EXPECT_EQ(out.size(), 2 * ramp.size());
}

// The controller's view lives in a window of ours; its request for a size reaches the host,
// and a fault in it costs the plug-in only its view.
TEST(Vst3TestModule, ViewAttachesToOurWindowAndAsksForItsSize) {
  HWND parent = CreateWindowExA(0, "STATIC", "Qf View Parent", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  TVst3Module module;
  module.Open(QF_VST3_TEST_MODULE);
  TVst3Instance v3(module);
  v3.Open(module.FindClass("Qf Gain"), 44100);
  std::vector<std::pair<int, int>> asked;
  v3.OnViewResize = [&](int w, int h) {
    asked.emplace_back(w, h);
    return true;
  };
  ASSERT_TRUE(v3.OpenView(parent)) << v3.LastFault();
  EXPECT_TRUE(v3.ViewOpen());
  HWND child = FindWindowExA(parent, nullptr, "STATIC", "Qf Gain View");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{320, 240}}));
  EXPECT_EQ(v3.ViewSize().right, 320);  // told its new size
  RECT r{};
  GetClientRect(child, &r);
  EXPECT_EQ(r.right, 320);
  EXPECT_FALSE(v3.OpenView(parent));  // one view at a time
  v3.CloseView();
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(v3.ViewOpen());

  // A refused request leaves the view its first size.
  v3.OnViewResize = [](int, int) { return false; };
  ASSERT_TRUE(v3.OpenView(parent));
  EXPECT_EQ(v3.ViewSize().right, 300);
  v3.CloseView();

  SetEnvironmentVariableA("QF_VST3_TEST_FAULT", "attached");
  EXPECT_FALSE(v3.OpenView(parent));
  SetEnvironmentVariableA("QF_VST3_TEST_FAULT", nullptr);
  EXPECT_EQ(v3.LastFault().rfind("Vst3 view attached: access violation", 0), 0u) << v3.LastFault();
  EXPECT_FALSE(v3.ViewOpen());
  std::vector<float> ramp;
  const std::vector<float> out = RunRamp(v3, ramp);
  EXPECT_EQ(out.size(), 2 * ramp.size());
  v3.Close();
  DestroyWindow(parent);
}

// A fault on the way in fails the load with the message of VST 2's loads and names the call.
TEST(Vst3TestModule, FaultsOnTheWayInFailTheLoad) {
  struct TCase {
    const char* call;
    const char* fault;
    bool ofInstance;  // the module opened; making the instance failed
  };
  for (const TCase& c : {TCase{"InitDll", "Vst3 InitDll: access violation", false},
                         TCase{"GetPluginFactory", "Vst3 GetPluginFactory: access violation", false},
                         TCase{"createInstance", "Vst3 createInstance: access violation", true},
                         TCase{"initialize", "Vst3 component initialize: access violation", true}}) {
    SCOPED_TRACE(c.call);
    SetEnvironmentVariableA("QF_VST3_TEST_FAULT", c.call);
    TVst3Module module;
    TVst3Instance v3(module);
    try {
      module.Open(QF_VST3_TEST_MODULE);
      v3.Open(0, 44100);
      ADD_FAILURE() << "no fault";
    } catch (const EVstError& e) {
      EXPECT_STREQ(e.what(), "Loading failed!");
    }
    SetEnvironmentVariableA("QF_VST3_TEST_FAULT", nullptr);
    const std::string& fault = c.ofInstance ? v3.LastFault() : module.LastFault();
    EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
    EXPECT_EQ(module.IsOpen(), c.ofInstance);
    EXPECT_FALSE(v3.IsOpen());
  }
}

}  // namespace
}  // namespace qf
