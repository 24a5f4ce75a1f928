// The host sequencer and the user outside the tests, for the demo and the benchmark:
//
//   JobDriver make-wave FILE SECONDS       a 16-bit mono 44100 Hz tone (440 Hz, -6 dB)
//   JobDriver run FOLDER [process|cancel]  starts FOLDER\Quillfold.exe, presses the button,
//                                          dismisses every message box and reports them
//
// "run" prints the milliseconds from the press to the program's end, the boxes it saw and
// the program's exit code; it exits 0 when the program ended within the timeout.

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/Harness.h"

using namespace qf::e2e;

namespace {

void Put32(FILE* f, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  fwrite(b, 1, 4, f);
}
void Put16(FILE* f, uint32_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  fwrite(b, 1, 2, f);
}

int MakeWaveFile(const std::string& path, double seconds) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  const uint32_t rate = 44100;
  const uint32_t frames = uint32_t(seconds * rate);
  const uint32_t bytes = frames * 2;
  fwrite("RIFF", 1, 4, f);
  Put32(f, 36 + bytes);
  fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, 1);
  Put32(f, rate);
  Put32(f, rate * 2);
  Put16(f, 2);
  Put16(f, 16);
  fwrite("data", 1, 4, f);
  Put32(f, bytes);
  std::vector<int16_t> block(8192);
  const double step = 2.0 * 3.14159265358979323846 * 440.0 / rate;
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = std::min<uint32_t>(uint32_t(block.size()), frames - done);
    for (uint32_t i = 0; i < n; ++i) block[i] = int16_t(std::lrint(16384.0 * std::sin(step * (done + i))));
    fwrite(block.data(), 2, n, f);
    done += n;
  }
  return fclose(f) == 0 ? 0 : 1;
}

int RunJob(const std::string& folder, const std::string& button, DWORD timeoutMs) {
  TQuillfoldRun run(folder);
  if (!run.Started()) {
    fprintf(stderr, "cannot start Quillfold.exe in %s\n", folder.c_str());
    return 1;
  }
  HWND main = run.WaitMainWindowReady();
  if (!main) {
    fprintf(stderr, "the main window did not come up\n");
  } else {
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    if (!run.ClickButton(main, button)) fprintf(stderr, "no button \"%s\"\n", button.c_str());
    bool ended = run.FinishDismissingAll(timeoutMs);
    QueryPerformanceCounter(&t1);
    printf("pressed: %s\n", button.c_str());
    printf("milliseconds to the end: %.1f\n", 1000.0 * double(t1.QuadPart - t0.QuadPart) / double(freq.QuadPart));
    if (!ended) fprintf(stderr, "Quillfold did not end within %lu ms\n", timeoutMs);
  }
  bool ended = run.FinishDismissingAll(timeoutMs);
  for (const auto& box : run.Boxes()) printf("message box [%s]: %s\n", box.caption.c_str(), box.text.c_str());
  if (!ended) return 1;
  printf("exit code: %lu\n", run.ExitCode());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "make-wave") return MakeWaveFile(WindowsPath(args[1]), atof(args[2].c_str()));
  if ((args.size() == 2 || args.size() == 3) && args[0] == "run") {
    std::string button = args.size() == 3 && args[2] == "cancel" ? "Cancel" : "Process";
    return RunJob(args[1], button, 600000);
  }
  fprintf(stderr, "usage: JobDriver make-wave FILE SECONDS | run FOLDER [process|cancel]\n");
  return 2;
}
