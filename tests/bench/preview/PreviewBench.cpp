// Preview refills in the real Quillfold.exe: a job of 16-bit mono 44100 Hz plays through the
// prefix's sound sink (which Wine's ALSA file device consumes faster than real time), and the
// CPU time of the main window's thread, where every returned buffer is read, run through
// track 1's chain, converted and requeued, is set against the buffers the sink received.
// Given as milliseconds per refill and as a fraction of one buffer's playing time (4096 frames
// at 44100 Hz, 92.9 ms), for no chain and for a chain of four of our test plug-ins (DirectX
// gain, VST gain, VST echo, DirectX gain), beside what the platform's parts of it cost the same
// way: a bare wave-out loop, and the position bar's step and redraw (which under Wine outweighs
// the refill). Medians of REPEAT measuring windows (default 5).
// Run it by hand, on a display or under xvfb-run:
//   cmake/wine-run <build>/tests/bench/preview/bench_preview.exe
#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "testplugins/dshow/TestPluginIds.h"
#include "tests/e2e/GroupFile.h"
#include "tests/e2e/Harness.h"
#include "tests/support/ComTestSupport.h"

using namespace qf::e2e;
using qf::test::CallServerExport;
using qf::test::ClsidString;

namespace {

constexpr double kBufferMs = 4096.0 * 1000.0 / 44100.0;
constexpr DWORD kWindowMs = 2000;

std::string SinkPath() {
  const char* home = std::getenv("WINEHOMEDIR");
  std::string dir = home ? home : "";
  if (dir.rfind("\\??\\", 0) == 0) dir = dir.substr(4);
  return dir + "\\wave-out.raw";
}

int64_t SinkBytes() {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(SinkPath().c_str(), GetFileExInfoStandard, &a)) return 0;
  return (int64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// User plus kernel time of a thread, in milliseconds.
double ThreadCpuMs(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return -1;
  auto ms = [](const FILETIME& t) {
    return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

std::string VstName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return file.substr(0, file.rfind('.'));
}

std::vector<uint8_t> DxGainState(double gain) {
  std::vector<uint8_t> s = {'Q', 'F', 'G', 'N', 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(s.data() + 4, &gain, 8);
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds of main-thread time per refill while Preview plays, one value per window.
std::vector<double> RefillTimes(const TGroupFile* group, int windows, int* peak) {
  TJobFolder job;
  job.WriteBytes("IN.WAV", MakeWave(TestSignal(60 * 44100, 16, 3)));
  job.WriteText("INPUT.TXT", Lines({"INPUT=1=" + job.Path("IN.WAV"), "OUTPUT=1=" + job.Path("OUT.WAV")}));
  std::string vstList;
  for (const char* p : {QF_VST_PLUGIN_GAIN, QF_VST_PLUGIN_ECHO})
    vstList += VstName(p) + "=" + WindowsPath(p) + "\r\n";
  job.WriteText("VSTPluginList.ini", vstList);
  if (group) job.WriteBytes("LastQuillfoldGroup.tgs", WriteGroupFile(*group));

  std::vector<double> out;
  TQuillfoldRun run(job);
  HWND main = run.WaitMainWindowReady();
  if (!main) {
    std::fprintf(stderr, "Quillfold did not come up: %s\n", run.BoxTexts().c_str());
    return out;
  }
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, GetWindowThreadProcessId(main, nullptr));
  const double idle0 = ThreadCpuMs(thread);
  Sleep(kWindowMs);
  std::printf("    (idle main thread: %.3f ms per second)\n", (ThreadCpuMs(thread) - idle0) * 1000.0 / kWindowMs);
  DeleteFileA(SinkPath().c_str());
  run.ClickButton(main, "Preview");
  Sleep(1000);  // the first 16 buffers and the start-up are not refills
  for (int w = 0; w < windows; ++w) {
    const double cpu0 = ThreadCpuMs(thread);
    const int64_t bytes0 = SinkBytes();
    Sleep(kWindowMs);
    const double cpu = ThreadCpuMs(thread) - cpu0;
    const double buffers = double(SinkBytes() - bytes0) / (4096.0 * 2.0);
    if (buffers > 0 && cpu >= 0) out.push_back(cpu / buffers);
  }
  run.ClickButton(main, "Stop");
  Sleep(500);
  // The chain was really there: its first gain quarters what the echo can at most double.
  *peak = 0;
  HANDLE sink = CreateFileA(SinkPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (sink != INVALID_HANDLE_VALUE) {
    std::vector<int16_t> heard(1 << 18);
    DWORD got = 0;
    if (ReadFile(sink, heard.data(), DWORD(heard.size() * 2), &got, nullptr))
      for (DWORD i = 0; i < got / 2; ++i) *peak = std::max(*peak, std::abs(int(heard[i])));
    CloseHandle(sink);
  }
  run.ClickButton(main, "Cancel");
  run.FinishDismissingAll(30000);
  CloseHandle(thread);
  DeleteFileA(SinkPath().c_str());
  return out;
}

// The platform's own share: a bare loop keeping 16 buffers queued on the same device (prepare,
// write, unprepare and the wake-ups), in this thread's CPU milliseconds per buffer.
double BareWaveOutMs() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 88200;
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT device;
  if (waveOutOpen(&device, WAVE_MAPPER, &f, DWORD_PTR(done), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    CloseHandle(done);
    return -1;
  }
  std::vector<std::vector<int16_t>> buffers(16, std::vector<int16_t>(4096, 1000));
  std::vector<WAVEHDR> headers(16);
  auto queue = [&](size_t b) {
    headers[b] = WAVEHDR{};
    headers[b].lpData = reinterpret_cast<LPSTR>(buffers[b].data());
    headers[b].dwBufferLength = 8192;
    waveOutPrepareHeader(device, &headers[b], sizeof(WAVEHDR));
    waveOutWrite(device, &headers[b], sizeof(WAVEHDR));
  };
  for (size_t b = 0; b < 16; ++b) queue(b);
  HANDLE self = GetCurrentThread();
  Sleep(1000);
  const double cpu0 = ThreadCpuMs(self);
  int refills = 0;
  for (DWORD start = GetTickCount(); GetTickCount() - start < kWindowMs;) {
    WaitForSingleObject(done, 100);
    for (size_t b = 0; b < 16; ++b) {
      if (!(headers[b].dwFlags & WHDR_DONE)) continue;
      waveOutUnprepareHeader(device, &headers[b], sizeof(WAVEHDR));
      queue(b);
      ++refills;
    }
  }
  const double cpu = ThreadCpuMs(self) - cpu0;
  waveOutReset(device);
  for (WAVEHDR& h : headers) waveOutUnprepareHeader(device, &h, sizeof(WAVEHDR));
  waveOutClose(device);
  CloseHandle(done);
  DeleteFileA(SinkPath().c_str());
  return refills > 0 ? cpu / refills : -1;
}

// The other platform share: a scroll bar of the position bar's size moved by one step and
// redrawn, as the bar follows playback once per buffer.
double BarStepMs() {
  HWND form = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "bench", WS_POPUP | WS_VISIBLE, 0, 0,
                              385, 93, nullptr, nullptr, nullptr, nullptr);
  HWND bar = CreateWindowExA(0, "SCROLLBAR", nullptr, WS_CHILD | WS_VISIBLE | SBS_HORZ, 80, 34, 297,
                             16, form, nullptr, nullptr, nullptr);
  auto pump = [] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  pump();
  HANDLE self = GetCurrentThread();
  const int steps = 400;
  const double cpu0 = ThreadCpuMs(self);
  for (int i = 0; i < steps; ++i) {
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_POS | SIF_PAGE, 0, 1001, 0, i % 1000, 0};
    SetScrollInfo(bar, SB_CTL, &si, TRUE);
    pump();
  }
  const double cpu = ThreadCpuMs(self) - cpu0;
  DestroyWindow(form);
  return cpu / steps;
}

}  // namespace

int main() {
  const int windows = std::getenv("REPEAT") ? std::max(1, std::atoi(std::getenv("REPEAT"))) : 5;
  if (CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer") != S_OK) {
    std::fprintf(stderr, "cannot register the DirectX test gain\n");
    return 1;
  }
  TGroupFile four;
  four.Slots[0] = {ClsidString(qf::testplugins::CLSID_QfTestGain), "QF Test Gain", false, DxGainState(0.25)};
  four.Slots[1] = {"VST", VstName(QF_VST_PLUGIN_GAIN), false, {}};
  four.Slots[2] = {"VST", VstName(QF_VST_PLUGIN_ECHO), false, {}};
  four.Slots[3] = {ClsidString(qf::testplugins::CLSID_QfTestGain), "QF Test Gain", false, DxGainState(1.0)};

  std::printf("preview refill, main-thread CPU per buffer (median of %d windows of %lu ms)\n", windows,
              static_cast<unsigned long>(kWindowMs));
  int status = 0;
  const struct {
    const char* what;
    const TGroupFile* group;
  } chains[] = {{"no chain", nullptr}, {"four slots (DX gain, VST gain, VST echo, DX gain)", &four}};
  for (const auto& c : chains) {
    int peak = 0;
    const std::vector<double> t = RefillTimes(c.group, windows, &peak);
    if (t.empty() || (c.group && peak > 16500)) {
      std::fprintf(stderr, "%s: nothing measured, or the chain did not play (peak %d)\n", c.what, peak);
      status = 1;
      continue;
    }
    const double ms = Median(t);
    std::printf("  %-52s %8.3f ms  %.4f of the buffer's %.1f ms\n", c.what, ms, ms / kBufferMs, kBufferMs);
  }
  const double bare = BareWaveOutMs();
  const double bar = BarStepMs();
  std::printf("  %-52s %8.3f ms  %.4f\n", "of which the platform's wave-out alone", bare, bare / kBufferMs);
  std::printf("  %-52s %8.3f ms  %.4f\n", "and a step of the position bar, redrawn", bar, bar / kBufferMs);
  CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
  return status;
}
