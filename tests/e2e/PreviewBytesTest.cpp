// Preview, then Process, through real plug-ins (a reverb and an equaliser) whose every bar the
// user moved off the round values, in our process and in a helper: the slots are renewed
// before Process, and the renewed instances must process exactly as the ones the user set,
// byte for byte as Process without a preview, for previews of several lengths.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/HelperSupport.h"
#include "tests/e2e/JobRun.h"
#include "tests/e2e/WindowDriver.h"

namespace qf::e2e {
namespace {

constexpr DWORD kStepMs = 15000;
constexpr size_t kFrames = 3 * 44100;
constexpr char kReverb[] = "MVerb-vst.dll";
constexpr char kEq[] = "3BandEQ-vst.dll";

// Preview lengths in ms; QF_PREVIEW_LENGTHS_MS (a comma list) gives others.
std::vector<int> PreviewLengths() {
  std::vector<int> lengths = {150, 900};
  if (const char* env = std::getenv("QF_PREVIEW_LENGTHS_MS")) {
    lengths.clear();
    std::stringstream list(env);
    for (std::string item; std::getline(list, item, ',');)
      if (!item.empty()) lengths.push_back(std::atoi(item.c_str()));
  }
  return lengths;
}

struct TRunResult {
  Bytes out, ovu, lastGroup;
  bool helperSeen = false;
  std::vector<std::vector<int>> positions;  // of the bars moved, by slot
};

class PreviewBytes : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& d : Dlls()) SetHelperChoice(d, false);
  }

  static std::vector<std::string> Dlls() {
    return {ThirdPartyDll(Is64Bit(), kReverb), ThirdPartyDll(Is64Bit(), kEq)};
  }

  // One start: both plug-ins in fresh slots, every bar moved off the round values through the
  // panel, a preview of that many ms (none at 0) stopped, then Process.
  TRunResult Run(bool helped, int previewMs) {
    TRunResult r;
    for (const std::string& d : Dlls()) EXPECT_TRUE(SetHelperChoice(d, helped));
    TJobFolder job;
    const std::string helper = ThisAppFolder() + HelperName(Is64Bit());
    EXPECT_TRUE(CopyFileA(helper.c_str(), job.Path(HelperName(Is64Bit())).c_str(), FALSE));
    job.WriteBytes("IN.WAV", MakeWave(Signal(kFrames, 13)));
    job.WriteText("INPUT.TXT",
                  Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
    std::string list;
    TGroupFile group;
    for (size_t k = 0; k < Dlls().size(); ++k) {
      list += VstName(Dlls()[k]) + "=" + Dlls()[k] + "\r\n";
      group.Slots[k] = {"VST", VstName(Dlls()[k]), false, {}};
    }
    job.WriteText("VSTPluginList.ini", list);
    job.WriteBytes(kLastGroup, WriteGroupFile(group));

    TQuillfoldRun run(job);
    HWND main = run.WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run.BoxTexts();
    THostWindowControls host;
    if (!main || !FindHostControls(run, host)) {
      ADD_FAILURE() << "no plug-in window";
      return r;
    }
    r.helperSeen = HasProgram(ChildProgramNames(run.ProcessId()), HelperName(Is64Bit()));
    std::vector<HWND> before;
    for (int slot = 0; slot < 2; ++slot) {
      Click(host.editRadio[slot]);
      EXPECT_TRUE(WaitUntil([&] { return IsChecked(host.editRadio[slot]); }, kStepMs));
      const std::vector<HWND> bars = ShownPanelBars(host, before, kStepMs);
      EXPECT_FALSE(bars.empty()) << "no generic panel for slot " << slot + 1;
      WaitSettled(host.form);
      r.positions.emplace_back();
      for (size_t j = 0; j < bars.size(); ++j) {
        const int top = int(SendMessageA(bars[j], TBM_GETRANGEMAX, 0, 0));
        const int position = int((41 + 59 * j + 17 * slot) % size_t(top - 2)) | 1;
        MoveTrackBar(bars[j], position);
        r.positions.back().push_back(position);
      }
      WaitSettled(host.form);
      for (size_t j = 0; j < bars.size(); ++j)
        EXPECT_EQ(int(SendMessageA(bars[j], TBM_GETPOS, 0, 0)), r.positions.back()[j])
            << "slot " << slot + 1 << ", bar " << j << " moved back";
      before = bars;
    }
    if (previewMs > 0) {
      EXPECT_TRUE(run.ClickButton(main, "Preview"));
      EXPECT_TRUE(WaitUntil([&] { return FindChild(main, "Pause") != nullptr; }, kStepMs))
          << "the preview did not start " << run.BoxTexts();
      Sleep(DWORD(previewMs));
      EXPECT_TRUE(run.ClickButton(main, "Stop"));
      EXPECT_TRUE(WaitUntil([&] { return FindChild(main, "Preview") != nullptr; }, kStepMs));
    }
    EXPECT_TRUE(run.BoxTexts().empty()) << run.BoxTexts();
    EXPECT_TRUE(run.ClickButton(main, "Process"));
    EXPECT_TRUE(run.FinishDismissingAll(120000)) << run.BoxTexts();
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_TRUE(run.Boxes().empty()) << run.BoxTexts();
    EXPECT_EQ(job.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    r.out = job.ReadBytes("OUT.WAV").value_or(Bytes{});
    r.ovu = job.ReadBytes("OUT.ovu").value_or(Bytes{});
    r.lastGroup = job.ReadBytes(kLastGroup).value_or(Bytes{});
    // Each value as its bar set it.
    const auto saved = ReadGroupFile(r.lastGroup);
    EXPECT_TRUE(saved.has_value());
    for (size_t k = 0; saved && k < r.positions.size(); ++k)
      for (size_t j = 0; j < r.positions[k].size(); ++j)
        EXPECT_EQ(FxpParameter(saved->Slots[k].State, j), std::optional<float>(float(r.positions[k][j]) / 200.0f))
            << "slot " << k + 1 << ", parameter " << j;
    return r;
  }
};

std::string Hex(const Bytes& b) {
  std::string out = "\n";
  char t[4];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof t, "%02x", c);
    out += t;
  }
  return out;
}

// The first sample frame where two outputs differ, and how many differ.
std::string Difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + ", " + std::to_string(b.size());
  size_t first = a.size(), count = 0;
  for (size_t i = 44; i + 1 < a.size(); i += 2)
    if (a[i] != b[i] || a[i + 1] != b[i + 1]) {
      if (first == a.size()) first = i;
      ++count;
    }
  return std::to_string(count) + " samples differ, the first at byte " + std::to_string(first);
}

TEST_F(PreviewBytes, ProcessAfterAPreviewWritesTheBytesOfProcessWithoutOne) {
  for (const std::string& d : Dlls())
    if (GetFileAttributesA(d.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << d << " is not there";
  for (bool helped : {false, true}) {
    SCOPED_TRACE(helped ? "in a helper" : "in our process");
    const TRunResult plain = Run(helped, 0);
    EXPECT_EQ(plain.helperSeen, helped);
    ASSERT_GT(plain.out.size(), 44u);
    for (int ms : PreviewLengths()) {
      SCOPED_TRACE("a preview of " + std::to_string(ms) + " ms");
      const TRunResult previewed = Run(helped, ms);
      EXPECT_TRUE(previewed.out == plain.out) << Difference(previewed.out, plain.out);
      EXPECT_TRUE(previewed.ovu == plain.ovu);
      // The renewed instance's program is named "(Edited)", as a restored one is; its values
      // are the ones the user set.
      const auto a = ReadGroupFile(previewed.lastGroup), b = ReadGroupFile(plain.lastGroup);
      ASSERT_TRUE(a && b);
      for (int k = 0; k < 2; ++k) {
        const Bytes& x = a->Slots[k].State;
        const Bytes& y = b->Slots[k].State;
        ASSERT_GT(y.size(), 56u) << "slot " << k + 1;
        EXPECT_TRUE(x.size() == y.size() && std::equal(x.begin(), x.begin() + 28, y.begin()) &&
                    std::equal(x.begin() + 56, x.end(), y.begin() + 56))
            << "slot " << k + 1 << ": the saved values differ at byte "
            << (std::mismatch(x.begin(), x.begin() + std::min(x.size(), y.size()), y.begin()).first - x.begin())
            << " of " << x.size() << ", " << y.size() << Hex(x) << Hex(y);
      }
    }
  }
}

}  // namespace
}  // namespace qf::e2e
