// Preview refills in the real Quillfold.exe: a job of 16-bit mono 44100 Hz plays through the
// prefix's sound sink (which Wine's ALSA file device consumes faster than real time), and the
// CPU time of the main window's thread, where every returned buffer is read, run through
// track 1's chain, converted and requeued, is set against the buffers the sink received.
// Given as milliseconds per refill and as a fraction of one buffer's playing time (4096 frames
// at 44100 Hz, 92.9 ms), for no chain and for a chain of four of our test plug-ins (DirectX
// gain, VST gain, VST echo, DirectX gain). Medians of REPEAT measuring windows (default 5).
// Run it by hand, on a display or under xvfb-run:
//   cmake/wine-run <build>/tests/bench/preview/bench_preview.exe
#include <windows.h>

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
std::vector<double> RefillTimes(const TGroupFile* group, int windows) {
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
  run.ClickButton(main, "Cancel");
  run.FinishDismissingAll(30000);
  CloseHandle(thread);
  DeleteFileA(SinkPath().c_str());
  return out;
}

}  // namespace

int main() {
  const int windows = std::getenv("REPEAT") ? std::max(1, std::atoi(std::getenv("REPEAT"))) : 5;
  if (CallServerExport(QF_DS_GAIN_DLL, "DllRegisterServer") != S_OK) {
    std::fprintf(stderr, "cannot register the DirectX test gain\n");
    return 1;
  }
  TGroupFile four;
  four.Slots[0] = {ClsidString(qf::testplugins::CLSID_QfTestGain), "QF Test Gain", false, DxGainState(0.5)};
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
    const std::vector<double> t = RefillTimes(c.group, windows);
    if (t.empty()) {
      status = 1;
      continue;
    }
    const double ms = Median(t);
    std::printf("  %-52s %8.3f ms  %.4f of the buffer's %.1f ms\n", c.what, ms, ms / kBufferMs, kBufferMs);
  }
  CallServerExport(QF_DS_GAIN_DLL, "DllUnregisterServer");
  return status;
}
