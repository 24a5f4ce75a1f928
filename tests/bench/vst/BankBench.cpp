// A bank of 10000 one-parameter programs loaded and saved through a VST slot, with its generic
// panel shown and without one, and one program change with the panel shown (which refreshes
// it). Medians of repetitions (QueryPerformanceCounter), in milliseconds.
// Run it by hand: cmake/wine-run <build>/tests/bench/vst/bench_vst_bank.exe
#include <windows.h>
#include <mmreg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "QfVstTestPlugins.h"
#include "audio/SampleConversion.h"
#include "base/Streams.h"
#include "engine/TransformGraph.h"
#include "engine/TransformGroup.h"
#include "forms/Forms.h"
#include "vst/DVstHost.h"
#include "tests/support/BenchClock.h"

using namespace qf;

namespace {

constexpr int kPrograms = 10000;
constexpr int kReps = 7;

double NowMs() { return qf::test::NowSeconds() * 1e3; }

// The first call of op is an untimed warm-up. Each of the kReps timings is then the mean over
// callsPerRep calls, and the result is the middle one after sorting: with 7 repetitions, index 3.
// An odd kReps keeps a true middle value.
double Median(int callsPerRep, const std::function<void()>& op) {
  op();
  std::vector<double> t;
  for (int r = 0; r < kReps; ++r) {
    const double t0 = NowMs();
    for (int i = 0; i < callsPerRep; ++i) op();
    t.push_back((NowMs() - t0) / callsPerRep);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Integers are written high byte first, whatever the host's order. A size field leaves out the 8
// bytes of its own tag and size: the bank header is 28 + 128 = 156 bytes, hence 148, and a program
// is 28 + 28 + 4 = 60 bytes, hence 52. A change to either layout must change these numbers too.
std::vector<uint8_t> Bank(uint32_t id, uint32_t version) {
  std::vector<uint8_t> b;
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  };
  auto text = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  text("CcnK"), be32(148 + kPrograms * 60), text("FxBk"), be32(1), be32(id), be32(version), be32(kPrograms);
  b.resize(b.size() + 128, 0);
  for (int p = 0; p < kPrograms; ++p) {
    text("CcnK"), be32(52), text("FxCk"), be32(1), be32(id), be32(version), be32(1);
    // Zeroed first, so the full 28 bytes can be copied with nothing undefined after the text; the
    // longest name, "P9999", fits easily.
    char name[28] = {};
    std::snprintf(name, sizeof name, "P%d", p);
    b.insert(b.end(), name, name + 28);
    // Runs from 0.0037 (p = 0) to 0.9637 (p = 96) and then repeats, so neighbouring programs
    // differ and the values stay between 0 and 1.
    const float v = static_cast<float>((p % 97 + 0.37) / 100);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    be32(bits);
  }
  return b;
}

}  // namespace

int main() {
  TVstHost host;
  for (int i = 0; i < 10; ++i) host.VstPlugIns().Add().SetDisplayName("None");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  DirectShowState = 1;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 32;
  format.nBlockAlign = 8;
  format.nAvgBytesPerSec = 44100 * 8;
  auto slot = std::make_unique<TTransGraph>(QF_VST_PLUGIN_PROGRAMS10000, "Bank", format, false, 1, &host);
  if (!slot->HasPlugin()) {
    std::printf("the test plug-in did not open\n");
    return 1;
  }
  TVstPlugIn& vst = *slot->VstInstance();
  // The id and version come from the opened plug-in, so the bank's headers match it.
  const std::vector<uint8_t> bank = Bank(static_cast<uint32_t>(vst.Effect()->uniqueID),
                                         static_cast<uint32_t>(vst.Effect()->version));
  TMemoryStream in;
  in.WriteBuffer(bank.data(), static_cast<int64_t>(bank.size()));
  TMemoryStream out;
  auto load = [&] { vst.LoadBankFromStream(in); };
  auto save = [&] { vst.SaveBankToStream(out); };

  // Must be timed before the panel below exists.
  const double loadBare = Median(1, load), saveBare = Median(1, save);

  TForm form;
  TPageControl pages(&form);
  slot->PrepareEditor(&pages);
  pages.SetBounds(8, 8, slot->EditorWidth + 8, slot->EditorHeight + 32);
  form.SetClientSize(slot->EditorWidth + 24, slot->EditorHeight + 48);
  form.Show();
  slot->ShowEditor();
  // Handles the messages already queued by showing the form, so they don't fall into the timings.
  Application->ProcessMessages();
  const double loadShown = Median(1, load), saveShown = Median(1, save);
  // Averaged over 1000 calls per repetition, since one call is short against the clock reads
  // around it.
  const double refresh = Median(1000, [&] { vst.SetProgramNr(0); });
  slot->HideEditor();
  // Read before slot.reset(), as vst refers to the slot's plug-in.
  const int params = vst.numParams();
  // The slot goes while COM is still initialised and the form still exists.
  slot.reset();
  CoUninitialize();

  std::printf("bank of %d programs, %d parameter(s), ms (median of %d)\n", kPrograms, params, kReps);
  std::printf("  load, no panel         %9.2f\n", loadBare);
  std::printf("  load, panel shown      %9.2f\n", loadShown);
  std::printf("  save, no panel         %9.2f\n", saveBare);
  std::printf("  save, panel shown      %9.2f\n", saveShown);
  std::printf("  one program change     %9.4f\n", refresh);
  return 0;
}
