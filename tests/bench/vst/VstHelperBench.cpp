// The time per 4096-frame stereo block of one VST plug-in in our process and the same plug-in
// in a helper, side by side in one run, for a fast plug-in (our gain) and a slow one (MVerb):
//   back to back: the next block follows at once, so both sides find the other by spinning;
//   after a pause: 20 ms between blocks, so the helper has gone to sleep and must be woken.
// Also what the watchdog's marks cost an in-process block.
// Medians over repetitions; and a helper's start (load, entry point, open).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "base/CallWatch.h"
#include "vst/DVstHelperProxy.h"
#include "vst/DVstHost.h"
#include "tests/support/BenchClock.h"

using namespace qf;

namespace {

constexpr int kFrames = 4096;
constexpr int kReps = 21;

double NowUs() { return qf::test::NowSeconds() * 1e6; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TBuffers {
  TBuffers() : in(2, std::vector<float>(kFrames)), out(2, std::vector<float>(kFrames)) {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < kFrames; ++i) in[c][i] = float(std::sin(0.013 * i + c)) * 0.5f;
    for (int c = 0; c < 2; ++c) {
      ins[c] = in[c].data();
      outs[c] = out[c].data();
    }
  }
  std::vector<std::vector<float>> in, out;
  float* ins[2];
  float* outs[2];
};

// Median time of one block: back to back (callsPerRep blocks a repetition), or each after a
// pause.
double BlockMicros(TVstPlugIn& p, bool pause, int callsPerRep) {
  TBuffers b;
  for (int i = 0; i < 20; ++i) p.ProcessReplacing(b.ins, b.outs, kFrames);  // warm up
  std::vector<double> t;
  for (int r = 0; r < kReps; ++r) {
    if (pause) {
      Sleep(20);
      const double t0 = NowUs();
      p.ProcessReplacing(b.ins, b.outs, kFrames);
      t.push_back(NowUs() - t0);
    } else {
      const double t0 = NowUs();
      for (int i = 0; i < callsPerRep; ++i) p.ProcessReplacing(b.ins, b.outs, kFrames);
      t.push_back((NowUs() - t0) / callsPerRep);
    }
  }
  return Median(t);
}

struct TNullUi : IVstHostUi {
  void ShowReport(const std::string&) override {}
  void ShowCheck(const std::string&) override {}
  void* OpenWindow(const TVstWindowRequest&) override { return nullptr; }
  void CloseWindow(void*) override {}
  bool SelectFile(const TVstFileRequest&, std::string&) override { return false; }
  void CloseFileSelector(const std::string&) override {}
};

void Compare(TVstHost& host, const char* label, const std::string& path, int callsPerRep) {
  TVstPlugIn& p = host.VstPlugIns()[0];
  double here[2], there[2];
  for (int helped = 0; helped < 2; ++helped) {
    SetVstHelperChosen(path, helped != 0);
    p.SetDLLFileName(path);
    p.SetActive(true);
    if ((p.Helper() != nullptr) != (helped != 0)) {
      std::printf("%s: did not run where asked\n", label);
      SetVstHelperChosen(path, false);
      return;
    }
    double* into = helped ? there : here;
    into[0] = BlockMicros(p, false, callsPerRep);
    into[1] = BlockMicros(p, true, 1);
    p.Unload();
  }
  SetVstHelperChosen(path, false);
  std::printf("%-8s back to back: %9.1f us here, %9.1f us in a helper, %+8.1f us added\n", label,
              here[0], there[0], there[0] - here[0]);
  std::printf("%-8s after 20 ms:  %9.1f us here, %9.1f us in a helper, %+8.1f us added\n", label,
              here[1], there[1], there[1] - here[1]);
}

}  // namespace

int main() {
  TNullUi ui;
  TVstHost host;
  host.SetUi(&ui);
  host.VstPlugIns().Add().SetDisplayName("None");
  Compare(host, "gain", QF_VST_PLUGIN_GAIN, 200);
#ifdef QF_REAL_PLUGINS_DIR
  Compare(host, "MVerb", std::string(QF_REAL_PLUGINS_DIR) + "/MVerb-vst.dll", 20);
#endif
  // What the in-process path pays per block for the run's watchdog.
  {
    const std::string who = "x";
    std::vector<double> t;
    for (int r = 0; r < kReps; ++r) {
      const double t0 = NowUs();
      for (int i = 0; i < 10000; ++i) {
        TCallWatch::Run().Enter(&who);
        TCallWatch::Run().Leave();
      }
      t.push_back((NowUs() - t0) / 10000);
    }
    std::printf("the run's watch around one in-process block: %.0f ns\n", Median(t) * 1000);
  }
  // A helper's start: the process, the section, the plug-in's load, entry point and open.
  std::vector<double> starts;
  SetVstHelperChosen(QF_VST_PLUGIN_GAIN, true);
  TVstPlugIn& p = host.VstPlugIns()[0];
  for (int r = 0; r < 9; ++r) {
    p.SetDLLFileName(QF_VST_PLUGIN_GAIN);
    const double t0 = NowUs();
    p.SetActive(true);
    starts.push_back(NowUs() - t0);
    p.Unload();
  }
  SetVstHelperChosen(QF_VST_PLUGIN_GAIN, false);
  std::printf("helper start (gain, load to open): %.1f ms median\n", Median(starts) / 1000.0);
  return 0;
}
