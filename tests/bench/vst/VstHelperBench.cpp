// The time per 4096-frame stereo block of one VST plug-in in our process and the same plug-in
// in a helper, side by side in one run, for a fast plug-in (our gain) and a slow one (MVerb):
//   back to back: the next block follows at once, so both sides find the other by spinning;
//   after a pause: 20 ms between blocks, so the helper has gone to sleep and must be woken.
// Also what the watchdog's marks cost an in-process block, and a helper's start (load, entry
// point, open).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "base/CallWatch.h"
#include "base/Fpu.h"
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

// One block and the reset the slot does after it, as a VST slot calls the plug-in.
void Block(TVstPlugIn& p, TBuffers& b) {
  p.ProcessReplacing(b.ins, b.outs, kFrames);
  ResetFpu();
}

struct TSideBySide {
  double here, there, added, ratio;  // medians
};

// The same plug-in loaded twice at once, here and in a helper. Each repetition times both in
// turn (the order alternating), so they share the machine's load of the moment; the added time
// and the ratio are the medians of each repetition's own. Back to back, a repetition is a run
// of blocks after one untimed block (the helper may have gone to sleep while the other side
// ran); after a pause, one block after 20 ms of sleep.
TSideBySide Compare(TVstPlugIn& here, TVstPlugIn& there, bool pause, int blocks) {
  TBuffers b;
  for (int i = 0; i < 20; ++i) {
    Block(here, b);
    Block(there, b);
  }
  std::vector<double> h, t, added, ratio;
  auto time = [&](TVstPlugIn& p) {
    if (pause) {
      Sleep(20);
    } else {
      Block(p, b);
    }
    const double t0 = NowUs();
    for (int i = 0; i < blocks; ++i) Block(p, b);
    return (NowUs() - t0) / blocks;
  };
  for (int r = 0; r < kReps; ++r) {
    double a, c;
    if (r % 2) {
      c = time(there);
      a = time(here);
    } else {
      a = time(here);
      c = time(there);
    }
    h.push_back(a);
    t.push_back(c);
    added.push_back(c - a);
    ratio.push_back(c / a);
  }
  return {Median(h), Median(t), Median(added), Median(ratio)};
}

struct TNullUi : IVstHostUi {
  void ShowReport(const std::string&) override {}
  void ShowCheck(const std::string&) override {}
  void* OpenWindow(const TVstWindowRequest&) override { return nullptr; }
  void CloseWindow(void*) override {}
  bool SelectFile(const TVstFileRequest&, std::string&) override { return false; }
  void CloseFileSelector(const std::string&) override {}
};

void CompareSlots(TVstHost& host, const char* label, const std::string& path, int blocks) {
  TVstPlugIn& here = host.VstPlugIns()[0];
  TVstPlugIn& there = host.VstPlugIns()[1];
  SetVstHelperChosen(path, false);
  here.SetDLLFileName(path);
  here.SetActive(true);
  SetVstHelperChosen(path, true);
  there.SetDLLFileName(path);
  there.SetActive(true);
  SetVstHelperChosen(path, false);
  if (here.Helper() || !there.Helper()) {
    std::printf("%s: did not run where asked\n", label);
  } else {
    for (bool pause : {false, true}) {
      const TSideBySide m = Compare(here, there, pause, pause ? 1 : blocks);
      std::printf("%-6s %-13s %9.1f us here, %9.1f us in a helper: %+8.1f us added, x%.3f\n",
                  label, pause ? "after 20 ms:" : "back to back:", m.here, m.there, m.added,
                  m.ratio);
    }
  }
  here.Unload();
  there.Unload();
}

// A helper's start: the process, the section, the plug-in's load, entry point and open.
double StartMs(TVstHost& host, const std::string& path) {
  std::vector<double> starts;
  TVstPlugIn& p = host.VstPlugIns()[1];
  SetVstHelperChosen(path, true);
  for (int r = 0; r < 9; ++r) {
    p.SetDLLFileName(path);
    const double t0 = NowUs();
    p.SetActive(true);
    starts.push_back(NowUs() - t0);
    p.Unload();
  }
  SetVstHelperChosen(path, false);
  return Median(starts) / 1000.0;
}

}  // namespace

int main() {
  TNullUi ui;
  TVstHost host;
  host.SetUi(&ui);
  host.VstPlugIns().Add().SetDisplayName("None");
  host.VstPlugIns().Add().SetDisplayName("None");
  std::string mverb;
#ifdef QF_REAL_PLUGINS_DIR
  mverb = std::string(QF_REAL_PLUGINS_DIR) + "/MVerb-vst.dll";
#endif
  std::printf("per 4096-frame stereo block, medians of %d side-by-side repetitions:\n", kReps);
  CompareSlots(host, "gain", QF_VST_PLUGIN_GAIN, 200);
  if (!mverb.empty()) CompareSlots(host, "MVerb", mverb, 20);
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
  std::printf("helper start (load to open), median of 9: gain %.1f ms", StartMs(host, QF_VST_PLUGIN_GAIN));
  if (!mverb.empty()) std::printf(", MVerb %.1f ms", StartMs(host, mverb));
  std::printf("\n");
  return 0;
}
