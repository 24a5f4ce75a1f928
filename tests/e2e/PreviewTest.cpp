// Preview through the sound card, heard through the prefix's ALSA file sink: Quillfold.exe
// starts with a saved chain of our test plug-ins, the harness presses Preview, Pause and Stop
// and moves the position bar, and what the sink received is compared, buffer by buffer, with
// what the chain makes of the blocks the preview reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "QfVstTestPlugins.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "testplugins/dxi/DxiTestIds.h"
#include "tests/e2e/ChainJob.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/JobRun.h"
#include "tests/support/ComTestSupport.h"

namespace qf::e2e {
namespace {

using test::CallServerExport;
using test::ClsidString;

constexpr int32_t kFrames = 4096;  // one preview buffer

// The file wave-out plays into: cmake/wine-run points ALSA's default device at it, in the
// Unix home that Wine names in WINEHOMEDIR (as an NT path, "\??\Z:\...").
std::string SinkPath() {
  const char* home = std::getenv("WINEHOMEDIR");
  std::string dir = home ? home : "";
  if (dir.rfind("\\??\\", 0) == 0) dir = dir.substr(4);
  return dir + "\\wave-out.raw";
}

Bytes ReadSink() {
  Bytes out;
  HANDLE h = CreateFileA(SinkPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size)) {
    out.resize(size_t(size.QuadPart));
    DWORD got = 0;
    if (!out.empty() && !ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr)) got = 0;
    out.resize(got);
  }
  CloseHandle(h);
  return out;
}

int64_t SinkSize() {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(SinkPath().c_str(), GetFileExInfoStandard, &a)) return -1;
  return (int64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// One preview session's sink contents: what Preview played until Pause or Stop.
struct TSession {
  Bytes sink;
  int bytesPerSample = 2;
  size_t Frames() const { return sink.size() / size_t(bytesPerSample); }
  int32_t Sample(size_t frame) const {
    const uint8_t* p = sink.data() + frame * size_t(bytesPerSample);
    if (bytesPerSample == 2) return int16_t(p[0] | (p[1] << 8));
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return v >= 0x800000 ? v - 0x1000000 : v;
  }
};

// The frames of the range the preview reads, block by block from range position `from`:
// whole blocks only, back to the range start when less than a block is left. A range shorter
// than a block plays the block that begins at its start.
std::vector<int32_t> PreviewReads(const std::vector<int32_t>& in, int64_t startFrame, int64_t rangeFrames,
                                  int64_t from, size_t blocks) {
  std::vector<int32_t> out;
  int64_t pos = from;
  for (size_t b = 0; b < blocks; ++b) {
    if (rangeFrames - pos < kFrames) pos = 0;
    for (int64_t k = 0; k < kFrames; ++k) out.push_back(in[size_t(startFrame + pos + k)]);
    pos += kFrames;
  }
  return out;
}

// The sink read against what the chain should give. Wine's ALSA driver writes a lead-in of
// silence whenever its buffer runs dry, so zeros that the expected output does not hold are
// counted as inserted and skipped; nothing else may differ or go missing.
struct TMatch {
  size_t sinkEnd = 0;  // sink frames consumed
  size_t matched = 0;  // expected frames heard
  size_t inserted = 0;
  bool mismatch = false;
};

TMatch MatchSink(const TSession& s, size_t from, const std::vector<int32_t>& expected) {
  TMatch m;
  size_t i = from, j = 0;
  for (; i < s.Frames() && j < expected.size(); ++i) {
    const int32_t v = s.Sample(i);
    if (v == expected[j]) {
      ++j;
    } else if (v == 0) {
      ++m.inserted;
    } else {
      m.mismatch = true;
      break;
    }
  }
  m.sinkEnd = i;
  m.matched = j;
  return m;
}

// The whole sink from `from` on plays `expected` (the sink may end first), at least minFrames.
void ExpectSinkPlays(const TSession& s, const std::vector<int32_t>& expected, size_t minFrames,
                     size_t from = 0) {
  const TMatch m = MatchSink(s, from, expected);
  if (m.mismatch) {
    const size_t j = m.matched;
    ADD_FAILURE() << "buffer " << j / kFrames << " frame " << j % kFrames << ": heard "
                  << s.Sample(m.sinkEnd) << ", expected " << expected[j];
    return;
  }
  EXPECT_EQ(m.sinkEnd, s.Frames()) << "more was heard than the test computed";
  EXPECT_GE(m.matched, minFrames) << "the sink received too little";
}

class PreviewRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  }
  static void TearDownTestSuite() { CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer"); }
  void SetUp() override { DeleteFileA(SinkPath().c_str()); }
  void TearDown() override {
    run_.reset();
    DeleteFileA(SinkPath().c_str());
  }

  // Input file 1 with the given samples and range, the VST list and the last group.
  void WriteJob(const Bytes& wave, const TGroupFile& group, const std::vector<std::string>& extra) {
    job_.WriteBytes("IN.WAV", wave);
    std::vector<std::string> lines = {"INPUT=1=" + job_.Path("IN.WAV"), "OUTPUT=1=" + job_.Path("OUT.WAV")};
    lines.insert(lines.end(), extra.begin(), extra.end());
    job_.WriteText("INPUT.TXT", Lines(lines));
    WriteVstList(job_);
    job_.WriteBytes(kLastGroup, WriteGroupFile(group));
  }

  HWND Start() {
    run_ = std::make_unique<TQuillfoldRun>(job_);
    HWND main = run_->WaitMainWindowReady();
    EXPECT_NE(main, nullptr) << run_->BoxTexts();
    return main;
  }

  // Presses a button of the main window; false when it has no button of that caption.
  bool Press(HWND main, const std::string& caption) { return run_->ClickButton(main, caption); }

  // Waits until the sink holds at least `frames` frames; fails on a message box or a timeout.
  bool WaitHeard(size_t frames, int bytesPerSample) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
      if (SinkSize() >= int64_t(frames) * bytesPerSample) return true;
      if (auto box = run_->WaitMessageBox(20)) {
        ADD_FAILURE() << "message box: " << box->text;
        return false;
      }
    }
    ADD_FAILURE() << "the sink got only " << SinkSize() << " bytes";
    return false;
  }

  // After Pause or Stop: the device closes, so the sink stops growing.
  TSession EndSession(HWND main, int bytesPerSample) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(20)) {
      if (FindChild(main, "Preview")) break;
    }
    int64_t size = -2;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(300)) {
      int64_t now = SinkSize();
      if (now == size) break;
      size = now;
    }
    TSession s;
    s.sink = ReadSink();
    s.bytesPerSample = bytesPerSample;
    // The next session's sink is a new file, not what is left of this one.
    DeleteFileA(SinkPath().c_str());
    return s;
  }

  // Cancel: the job ends without outputs and saves the last group.
  void Finish(HWND main) {
    EXPECT_TRUE(Press(main, "Cancel"));
    EXPECT_TRUE(run_->FinishDismissingAll(60000));
    EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
    EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kFailure);
  }

  TJobFolder job_;
  std::unique_ptr<TQuillfoldRun> run_;
};

// The DirectX gain at 0.5, the VST gain at unity and the VST echo, as the run's chain test has
// them; the echo's state runs on across the loop back to the range start.
TGroupFile EchoChain() {
  TGroupFile group;
  group.Slots[0] = {ClsidString(testplugins::CLSID_QfTestGain), "QF Test Gain", false, DxGainState(0.5)};
  group.Slots[1] = {"VST", VstName(QF_VST_PLUGIN_GAIN), false, {}};
  group.Slots[2] = {"VST", VstName(QF_VST_PLUGIN_ECHO), false, {}};
  return group;
}

std::vector<int32_t> ThroughEchoChain(const std::vector<int32_t>& reads) {
  std::vector<float> y(reads.size());
  std::vector<int32_t> out;
  for (size_t i = 0; i < reads.size(); ++i) {
    const float v = (float(reads[i]) / 32768.0f) * 0.5f;
    y[i] = v + 0.5f * (i >= 100 ? y[i - 100] : 0.0f);
    out.push_back(ToInt16(y[i]));
  }
  return out;
}

TEST_F(PreviewRun, SixteenBitPreviewPlaysTheChainsOutputLoopingOverTheRange) {
  // Sessions without preview first: what the chain saves when nothing was played, once its
  // states have been through a save and a restore.
  const auto in = Signal(30000);
  WriteJob(MakeWave(in), EchoChain(), {});
  HWND main = nullptr;
  for (int k = 0; k < 2; ++k) {
    main = Start();
    ASSERT_NE(main, nullptr);
    Finish(main);
  }
  const Bytes saved = job_.ReadBytes(kLastGroup).value_or(Bytes{});

  const struct {
    const char* what;
    int64_t start, frames;
  } cases[] = {
      {"three and a half blocks: the first three of them", 1000, 3 * kFrames + 2048},
      {"exactly two blocks: both", 5, 2 * kFrames},
      {"shorter than a block: the block from its start, past its end", 20000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    job_.WriteText("INPUT.TXT",
                   Lines({"INPUT=1=" + job_.Path("IN.WAV"), "OUTPUT=1=" + job_.Path("OUT.WAV"),
                          "STARTFRAME=1=" + std::to_string(c.start),
                          "ENDFRAME=1=" + std::to_string(c.start + c.frames - 1)}));
    job_.WriteBytes(kLastGroup, saved);
    main = Start();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(Press(main, "Preview"));
    ASSERT_TRUE(WaitHeard(8 * kFrames, 2));
    ASSERT_TRUE(Press(main, "Stop"));
    const TSession s = EndSession(main, 2);
    ExpectSinkPlays(s, ThroughEchoChain(PreviewReads(in, c.start, c.frames, 0, 400)), 8 * kFrames);
    Finish(main);
    // Playing changed neither the plug-ins' saved states nor the group.
    EXPECT_EQ(job_.ReadBytes(kLastGroup).value_or(Bytes{}), saved);
  }
}

// The DirectX gain at 0.5 and the VST gain at unity: no state, so every block's output depends
// on its input alone.
TGroupFile GainChain() {
  TGroupFile group;
  group.Slots[0] = {ClsidString(testplugins::CLSID_QfTestGain), "QF Test Gain", false, DxGainState(0.5)};
  group.Slots[1] = {"VST", VstName(QF_VST_PLUGIN_GAIN), false, {}};
  return group;
}

TWaveSpec Wave24() {
  TWaveSpec spec;
  spec.bits = 24;
  return spec;
}

int32_t ToInt24(float x) {
  if (x > 8388607.0f / 8388608.0f) return 8388607;
  if (x >= -1.0f) return int32_t(std::nearbyint(double(x) * 2147483648.0)) >> 8;
  return -8388608;
}

TEST_F(PreviewRun, TwentyFourBitInputPlaysAt24BitOnlyWhenAskedTo) {
  const auto in = TestSignal(12 * kFrames, 24, 3);
  std::vector<int32_t> chain24;
  for (int32_t v : PreviewReads(in, 0, int64_t(in.size()), 0, 400))
    chain24.push_back(ToInt24((float(v) / 8388608.0f) * 0.5f));
  TWaveSpec extensible = Wave24();
  extensible.formatTag = 0xFFFE;
  extensible.fmtTail = ExtensibleTail(24);
  const struct {
    const char* what;
    std::vector<std::string> lines;
    int sinkBytes;
    TWaveSpec spec;
  } cases[] = {
      {"PREVIEW24BIT=TRUE: the chain's 24-bit output", {"PREVIEW24BIT=TRUE"}, 3, Wave24()},
      {"without it: the upper two bytes of each sample", {}, 2, Wave24()},
      {"an extensible file: the device opens as for plain PCM", {}, 2, extensible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteJob(MakeWave(in, c.spec), GainChain(), c.lines);
    HWND main = Start();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(Press(main, "Preview"));
    ASSERT_TRUE(WaitHeard(16 * kFrames, c.sinkBytes));
    ASSERT_TRUE(Press(main, "Stop"));
    const TSession s = EndSession(main, c.sinkBytes);
    std::vector<int32_t> want = chain24;
    if (c.sinkBytes == 2)
      for (auto& v : want) v >>= 8;
    ExpectSinkPlays(s, want, 16 * kFrames);
    Finish(main);
  }
}

// The gain chain's output for the blocks read from range position `from` on.
std::vector<int32_t> GainStream(const std::vector<int32_t>& in, int64_t from, size_t blocks) {
  std::vector<int32_t> out;
  for (int32_t v : PreviewReads(in, 0, int64_t(in.size()), from, blocks))
    out.push_back(ToInt16((float(v) / 32768.0f) * 0.5f));
  return out;
}

// The block-aligned range position whose stream the session's first buffer plays, or -1.
int64_t PlayedFrom(const TSession& s, const std::vector<int32_t>& in) {
  for (int64_t p = 0; p + kFrames <= int64_t(in.size()); p += kFrames) {
    const TMatch m = MatchSink(s, 0, GainStream(in, p, 1));
    if (!m.mismatch && m.matched == size_t(kFrames)) return p;
  }
  return -1;
}

TEST_F(PreviewRun, PauseResumesWhereHearingStoppedAndStopRewinds) {
  const int64_t blocks = 200;
  const auto in = Signal(size_t(blocks * kFrames), 11);
  WriteJob(MakeWave(in), GainChain(), {});
  HWND main = Start();
  ASSERT_NE(main, nullptr);

  ASSERT_TRUE(Press(main, "Preview"));
  ASSERT_TRUE(WaitHeard(40 * kFrames, 2));
  ASSERT_TRUE(Press(main, "Pause"));
  const TSession first = EndSession(main, 2);
  ExpectSinkPlays(first, GainStream(in, 0, size_t(blocks)), 40 * kFrames);
  const int64_t heard = int64_t(MatchSink(first, 0, GainStream(in, 0, size_t(blocks))).matched);

  // Resumed at a buffer already heard, not 16 buffers on where reading had got to.
  ASSERT_TRUE(Press(main, "Preview"));
  ASSERT_TRUE(WaitHeard(8 * kFrames, 2));
  ASSERT_TRUE(Press(main, "Stop"));
  const TSession second = EndSession(main, 2);
  const int64_t resumed = PlayedFrom(second, in);
  ASSERT_GE(resumed, 0) << "the resumed session plays no block of the input";
  EXPECT_LE(resumed, heard);
  EXPECT_LT(heard, resumed + 16 * kFrames);
  ExpectSinkPlays(second, GainStream(in, resumed, size_t(blocks)), 8 * kFrames);

  // Stop while playing rewinds; so does Stop while paused.
  for (const char* how : {"after Stop while playing", "after Pause and Stop"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(Press(main, "Preview"));
    ASSERT_TRUE(WaitHeard(24 * kFrames, 2));
    ASSERT_TRUE(Press(main, "Pause"));
    const TSession s = EndSession(main, 2);
    ExpectSinkPlays(s, GainStream(in, 0, size_t(blocks)), 24 * kFrames);
    ASSERT_TRUE(Press(main, "Stop"));
  }
  Finish(main);
}

TEST_F(PreviewRun, PositionBarAtItsEndStartsTheNextBlockAtTheRangeStart) {
  const int64_t blocks = 200, start = 777;
  const auto in = Signal(size_t(blocks * kFrames + start), 5);
  WriteJob(MakeWave(in), GainChain(), {"STARTFRAME=1=" + std::to_string(start)});
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  HWND bar = nullptr;
  for (const TControlInfo& c : ChildControls(main))
    if (AnsiUpper(c.className) == "SCROLLBAR") bar = c.hwnd;
  ASSERT_NE(bar, nullptr);

  ASSERT_TRUE(Press(main, "Preview"));
  ASSERT_TRUE(WaitHeard(4 * kFrames, 2));
  // The user presses End on the bar: its parent gets the scroll message.
  PostMessageA(main, WM_HSCROLL, MAKEWPARAM(SB_RIGHT, 0), LPARAM(bar));
  PostMessageA(main, WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), LPARAM(bar));
  ASSERT_TRUE(WaitHeard(40 * kFrames, 2));
  // Playing from the start again, the bar follows it there.
  const LRESULT position = SendMessageA(bar, SBM_GETPOS, 0, 0);
  EXPECT_LT(position, 500);
  ASSERT_TRUE(Press(main, "Stop"));
  const TSession s = EndSession(main, 2);

  // What was queued before the seek plays out, then the range start follows.
  std::vector<int32_t> natural;
  for (int32_t v : PreviewReads(in, start, blocks * kFrames, 0, size_t(blocks)))
    natural.push_back(ToInt16((float(v) / 32768.0f) * 0.5f));
  const TMatch before = MatchSink(s, 0, natural);
  ASSERT_TRUE(before.mismatch) << "no jump back to the range start was heard";
  EXPECT_EQ(before.matched % kFrames, 0u) << "the jump came inside a buffer";
  EXPECT_GE(before.matched, 16u * kFrames) << "the buffers queued before the seek were not heard";
  ExpectSinkPlays(s, natural, 8 * kFrames, before.sinkEnd);
  Finish(main);
}

TEST_F(PreviewRun, ProcessDuringPreviewStopsItAndWritesTheExactOutput) {
  const auto in = Signal(20000);
  WriteJob(MakeWave(in), EchoChain(), {});
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(Press(main, "Preview"));
  ASSERT_TRUE(WaitHeard(8 * kFrames, 2));
  ASSERT_TRUE(Press(main, "Process"));
  EXPECT_TRUE(run_->FinishDismissingAll(60000));
  EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
  EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);

  // The chain from a clean start: halved, unity, then y = v + 0.5 y[-100].
  std::vector<float> y(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const float v = (float(in[i]) / 32768.0f) * 0.5f;
    y[i] = v + 0.5f * (i >= 100 ? y[i - 100] : 0.0f);
  }
  const TExpectedOutput want = FromFloats(y);
  auto wave = job_.ReadBytes("OUT.WAV");
  auto ovu = job_.ReadBytes("OUT.ovu");
  ASSERT_TRUE(wave && ovu);
  ASSERT_EQ(wave->size(), want.wave.size());
  const auto differs = std::mismatch(wave->begin(), wave->end(), want.wave.begin());
  EXPECT_TRUE(differs.first == wave->end())
      << "first difference at byte " << (differs.first - wave->begin());
  EXPECT_TRUE(*ovu == want.ovu);
}

// Wine's wave-out refuses a rate of 1 Hz (the format is otherwise sound, and the run takes it).
TEST_F(PreviewRun, DeviceThatCannotOpenShowsItsStringAndProcessStillWorks) {
  const auto in = Signal(5000);
  TWaveSpec spec;
  spec.rate = 1;
  job_.WriteBytes("IN.WAV", MakeWave(in, spec));
  job_.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job_.Path("IN.WAV"), "OUTPUT=1=" + job_.Path("OUT.WAV")}));
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(Press(main, "Preview"));
    HWND box = nullptr;
    auto shown = run_->WaitMessageBox(10000, &box);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->caption, "Error");
    EXPECT_EQ(shown->text, "Could Not Open Wave Device for Input");
    run_->DismissMessageBox(box);
    // Still stopped: the button offers Preview, not Pause.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000 && IsWindow(box); Sleep(20)) {
    }
    EXPECT_NE(FindChild(main, "Preview"), nullptr);
    EXPECT_EQ(FindChild(main, "Pause"), nullptr);
  }
  ASSERT_TRUE(Press(main, "Process"));
  EXPECT_TRUE(run_->FinishDismissingAll(60000));
  EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
  EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
  EXPECT_EQ(job_.ReadBytes("OUT.WAV").value_or(Bytes{}), ExpectedOutput(in, spec, 0, 0).wave);
}

// With QF_SCREENSHOT set to a folder, the window as it is on the screen, as a BMP file there.
void SaveScreenshot(HWND window, const std::string& name) {
  const char* folder = std::getenv("QF_SCREENSHOT");
  if (!folder) return;
  const std::string path = std::string(folder) + "\\" + name + ".bmp";
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD rowBytes = DWORD((w * 3 + 3) & ~3), size = rowBytes * DWORD(h);
  BITMAPFILEHEADER fh{0x4D42, DWORD(sizeof(fh) + sizeof(bi.bmiHeader) + size), 0, 0,
                      DWORD(sizeof(fh) + sizeof(bi.bmiHeader))};
  bi.bmiHeader.biSizeImage = size;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    std::fwrite(bits, 1, size, f);
    std::fclose(f);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

TEST_F(PreviewRun, MeterShowsTheLevelOfWhatIsHeard) {
  const struct {
    const char* what;
    int32_t high, low;
    std::string shown;
  } cases[] = {
      {"full scale: every segment and CLIP", 32767, -32768, std::string(25, 'L') + "P|CLIP"},
      {"half scale: segments 0 to 19", 16384, -16384, std::string(19, 'L') + "P" + std::string(6, 'U') + "|clip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> square(20 * kFrames);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? c.high : c.low;
    job_.WriteBytes("IN.WAV", MakeWave(square));
    job_.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job_.Path("IN.WAV"), "OUTPUT=1=" + job_.Path("OUT.WAV")}));
    HWND main = Start();
    ASSERT_NE(main, nullptr);
    HWND box = MeterBox(main);
    ASSERT_NE(box, nullptr);
    // The screen shows a window's drawing a moment after it was made.
    auto waitShown = [box](const std::string& want) {
      std::string shown;
      for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(20)) {
        shown = MeterShown(box);
        if (shown == want) break;
      }
      return shown;
    };
    const std::string dark = std::string(26, 'U') + "|clip";
    EXPECT_EQ(waitShown(dark), dark);
    ASSERT_TRUE(Press(main, "Preview"));
    EXPECT_EQ(waitShown(c.shown), c.shown);
    SaveScreenshot(main, c.high == 32767 ? "meter-full-scale" : "meter-half-scale");
    // Stop puts the meter out.
    ASSERT_TRUE(Press(main, "Stop"));
    EXPECT_EQ(waitShown(dark), dark);
    Finish(main);
  }
}

// ---- a preview leaves Process's output as it is

// Reads a big-endian float of an ".fxp" program; writes one.
float FxpParam(const Bytes& fxp, size_t k) {
  const uint8_t* p = fxp.data() + 56 + 4 * k;
  const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
void SetFxpParam(Bytes& fxp, size_t k, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  for (int b = 0; b < 4; ++b) fxp[56 + 4 * k + size_t(b)] = uint8_t(bits >> (24 - 8 * b));
}

std::string ThirdPartyPlugin(const char* file) {
  return WindowsPath(std::string(QF_THIRD_PARTY_PLUGINS) + "/" + file);
}

// The DirectX and DXi plug-ins with a delay line, registered while a test runs.
struct TDelayPlugins {
  TDelayPlugins() { EXPECT_EQ(S_OK, CallServerExport(QF_DXI_DELAY_DLL, "DllRegisterServer")); }
  ~TDelayPlugins() { CallServerExport(QF_DXI_DELAY_DLL, "DllUnregisterServer"); }
};

class PreviewThenProcess : public PreviewRun {
 protected:
  // The job as WriteJob makes it, with MVerb and the drone in the VST list. The window offers
  // track 1 effects only, and adds no instrument to their list itself; a list file written
  // by hand can still name one.
  void WriteChainJob(const Bytes& wave, const TGroupFile& group) {
    WriteJob(wave, group, {});
    job_.WriteText("VSTPluginList.ini",
                   "MVerb-vst=" + ThirdPartyPlugin("MVerb-vst.dll") + "\r\n" +
                       VstName(QF_VST_PLUGIN_DRONE) + "=" + WindowsPath(QF_VST_PLUGIN_DRONE) + "\r\n");
  }

  // Processes the job, after a preview paused once it has played `previewBlocks` buffers
  // (none: no preview); the output WAV and overview bytes.
  std::pair<Bytes, Bytes> Process(int previewBlocks, int bytesPerSample) {
    HWND main = Start();
    if (!main) return {};
    if (previewBlocks > 0) {
      EXPECT_TRUE(Press(main, "Preview"));
      EXPECT_TRUE(WaitHeard(size_t(previewBlocks) * kFrames, bytesPerSample));
      EXPECT_TRUE(Press(main, "Pause"));
      EndSession(main, bytesPerSample);
    }
    EXPECT_TRUE(Press(main, "Process"));
    EXPECT_TRUE(run_->FinishDismissingAll(60000));
    EXPECT_TRUE(run_->Boxes().empty()) << run_->BoxTexts();
    run_.reset();
    EXPECT_EQ(job_.ReadText("OUTPUT.TXT").value_or("<none>"), kSuccess);
    return {job_.ReadBytes("OUT.WAV").value_or(Bytes{}), job_.ReadBytes("OUT.ovu").value_or(Bytes{})};
  }
};

TEST_F(PreviewThenProcess, ProcessWritesTheBytesItWritesWithoutAPreview) {
  TDelayPlugins registered;
  // MVerb as the program captures it at its defaults, then every parameter moved off them.
  TGroupFile mverb;
  mverb.Slots[0] = {"VST", "MVerb-vst", false, {}};
  WriteChainJob(MakeWave(Signal(kFrames)), mverb);
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  Finish(main);
  auto saved = ReadGroupFile(job_.ReadBytes(kLastGroup).value_or(Bytes{}));
  ASSERT_TRUE(saved.has_value());
  Bytes fxp = saved->Slots[0].State;
  ASSERT_GE(fxp.size(), 60u);
  ASSERT_EQ(std::string(fxp.begin() + 8, fxp.begin() + 12), "FxCk");
  const size_t params = (size_t(fxp[24]) << 24) | (size_t(fxp[25]) << 16) | (size_t(fxp[26]) << 8) | fxp[27];
  ASSERT_EQ(fxp.size(), 56 + 4 * params);
  for (size_t k = 0; k < params; ++k) {
    const float v = FxpParam(fxp, k);
    SetFxpParam(fxp, k, v > 0.5f ? v - 0.0371f * float(k % 3 + 1) : v + 0.0293f * float(k % 3 + 1));
  }
  mverb.Slots[0].State = fxp;

  auto single = [](const TGroupSlot& slot) {
    TGroupFile g;
    g.Slots[0] = slot;
    return g;
  };
  // Each keeps the audio of the preview well past the pause's drain of 11 blocks (a second).
  const struct {
    const char* what;
    TGroupFile group;
    int bits;
  } cases[] = {
      {"MVerb, 16-bit", mverb, 16},
      {"MVerb, 24-bit", mverb, 24},
      {"a DirectX delay, three seconds of tail", single(TGroupSlot{ClsidString(testplugins::CLSID_QfTestDelay), "QF Test Delay", false, {}}), 16},
      {"the same delay, 24-bit", single(TGroupSlot{ClsidString(testplugins::CLSID_QfTestDelay), "QF Test Delay", false, {}}), 24},
      {"a VST instrument that never goes quiet", single(TGroupSlot{"VST", VstName(QF_VST_PLUGIN_DRONE), false, {}}), 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWaveSpec spec;
    spec.bits = c.bits;
    const auto in = c.bits == 16 ? Signal(2 * 44100, 3) : TestSignal(2 * 44100, 24, 3);
    const Bytes wave = MakeWave(in, spec);
    WriteChainJob(wave, c.group);
    const auto alone = Process(0, 2);
    ASSERT_GT(alone.first.size(), 44u);
    EXPECT_NE(alone.first, ExpectedOutput(in, spec, 0, 0).wave) << "the chain did nothing";
    WriteChainJob(wave, c.group);
    const auto previewed = Process(20, 2);
    ASSERT_EQ(previewed.first.size(), alone.first.size());
    const auto differs = std::mismatch(previewed.first.begin(), previewed.first.end(), alone.first.begin());
    EXPECT_TRUE(differs.first == previewed.first.end())
        << "first difference at byte " << (differs.first - previewed.first.begin());
    EXPECT_TRUE(previewed.second == alone.second);
  }
}

// Without PREVIEW24BIT the device plays 16 bits; the bytes it hands back count as 24-bit ones.
TEST_F(PreviewRun, TwentyFourBitInputPreviewedAt16BitsResumesWhereHearingStopped) {
  const int64_t blocks = 200;
  const auto in = TestSignal(size_t(blocks * kFrames), 24, 9);
  WriteJob(MakeWave(in, Wave24()), GainChain(), {});
  auto stream = [&](int64_t from) {
    std::vector<int32_t> out;
    for (int32_t v : PreviewReads(in, 0, int64_t(in.size()), from, size_t(blocks)))
      out.push_back(ToInt24((float(v) / 8388608.0f) * 0.5f) >> 8);
    return out;
  };
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(Press(main, "Preview"));
  // Long enough that counting the returned bytes at 16 bits would put the resume a third of
  // the way back, more than the 16 buffers that were queued.
  ASSERT_TRUE(WaitHeard(64 * kFrames, 2));
  ASSERT_TRUE(Press(main, "Pause"));
  const TSession first = EndSession(main, 2);
  ExpectSinkPlays(first, stream(0), 64 * kFrames);
  const int64_t heard = int64_t(MatchSink(first, 0, stream(0)).matched);

  ASSERT_TRUE(Press(main, "Preview"));
  ASSERT_TRUE(WaitHeard(8 * kFrames, 2));
  ASSERT_TRUE(Press(main, "Stop"));
  const TSession second = EndSession(main, 2);
  int64_t resumed = -1;
  for (int64_t p = 0; p + kFrames <= int64_t(in.size()) && resumed < 0; p += kFrames) {
    const std::vector<int32_t> head = stream(p);
    const TMatch m = MatchSink(second, 0, std::vector<int32_t>(head.begin(), head.begin() + kFrames));
    if (!m.mismatch && m.matched == size_t(kFrames)) resumed = p;
  }
  ASSERT_GE(resumed, 0) << "the resumed session starts on no block of the input";
  EXPECT_LE(resumed, heard);
  EXPECT_LT(heard, resumed + 16 * kFrames);
  ExpectSinkPlays(second, stream(resumed), 8 * kFrames);
  Finish(main);
}

// The main window keeps its place, 201, 185, over the plug-in window that opens at 8, 105: the
// meter lies over the plug-in window, and only the order of the two keeps it in sight, at start,
// while the user works in the plug-in window and during preview.
TEST_F(PreviewRun, MainWindowStaysAboveThePluginWindowWithItsMeterInSight) {
  std::vector<int32_t> square(20 * kFrames);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 32767 : -32768;
  job_.WriteBytes("IN.WAV", MakeWave(square));
  job_.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job_.Path("IN.WAV"), "OUTPUT=1=" + job_.Path("OUT.WAV")}));
  HWND main = Start();
  ASSERT_NE(main, nullptr);
  HWND plugins = run_->WaitWindow("DirectX/VST Window", 10000);
  ASSERT_NE(plugins, nullptr);
  HWND box = MeterBox(main);
  ASSERT_NE(box, nullptr);
  RECT m, p, meter, overlap;
  GetWindowRect(main, &m);
  GetWindowRect(plugins, &p);
  GetWindowRect(box, &meter);
  EXPECT_EQ(m.left, 201);
  EXPECT_EQ(m.top, 185);
  EXPECT_EQ(p.left, 8);
  EXPECT_EQ(p.top, 105);
  EXPECT_TRUE(IntersectRect(&overlap, &meter, &p));

  const std::string dark = std::string(26, 'U') + "|clip";
  EXPECT_EQ(MeterSettles(box, dark), dark);
  EXPECT_TRUE(IsAbove(main, plugins));
  SaveScreenshot(GetDesktopWindow(), "windows-at-start");

  // A click on the plug-in window's first edit radio makes it the active window.
  HWND radio = nullptr;
  for (const TControlInfo& panel : ChildControls(plugins))
    for (const TControlInfo& c : ChildControls(panel.hwnd))
      if (!radio && c.className == "Button" &&
          (GetWindowLongA(c.hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_RADIOBUTTON)
        radio = c.hwnd;
  ASSERT_NE(radio, nullptr);
  PostMessageA(radio, BM_CLICK, 0, 0);
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  for (DWORD start = GetTickCount(); GetTickCount() - start < 10000 && gui.hwndActive != plugins; Sleep(20))
    GetGUIThreadInfo(GetWindowThreadProcessId(plugins, nullptr), &gui);
  EXPECT_EQ(gui.hwndActive, plugins);
  EXPECT_TRUE(IsAbove(main, plugins));
  EXPECT_EQ(MeterSettles(box, dark), dark);

  ASSERT_TRUE(Press(main, "Preview"));
  const std::string full = std::string(25, 'L') + "P|CLIP";
  EXPECT_EQ(MeterSettles(box, full), full);
  EXPECT_TRUE(IsAbove(main, plugins));
  SaveScreenshot(GetDesktopWindow(), "windows-during-preview");
  ASSERT_TRUE(Press(main, "Stop"));
  Finish(main);
}

}  // namespace
}  // namespace qf::e2e
