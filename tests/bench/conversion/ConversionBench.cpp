// Each block kernel on one block of the run (4096 frames), against memcpy writing the same
// number of bytes in the same benchmark. The "ratio" counter is the kernel's bytes written
// per second over memcpy's. "separate" runs from one buffer into another; "in_place" on the
// run's one shared 32768-byte block buffer (zeros, which stay valid input in every form).
// The kernels run in the build the processor would choose; --kernel_level=plain|sse2|
// ssse3|avx2 measures another.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "audio/SampleConversion.h"

using namespace qf;

namespace {

constexpr int32_t F = kBlockFrames;
constexpr int kCallsPerIteration = 64;

struct alignas(64) Buffers {
  uint8_t a[65536];
  uint8_t b[65536];
  uint8_t out[65536];
  uint8_t out2[65536];
  uint8_t shared[kBlockBufferBytes];
  uint8_t copyFrom[65536];
  uint8_t copyTo[65536];
};

Buffers& Bufs() {
  static Buffers* b = [] {
    auto* p = new Buffers();
    // Realistic sources: floats within full scale, integers spread over their range.
    for (int i = 0; i < 16384; ++i) {
      const float f = float(std::sin(i * 0.01) * 0.9);
      std::memcpy(p->a + 4 * i, &f, 4);
      std::memcpy(p->b + 4 * i, &f, 4);
    }
    std::memset(p->shared, 0, sizeof p->shared);
    std::memset(p->copyFrom, 0x5A, sizeof p->copyFrom);
    return p;
  }();
  return *b;
}

// Integer sources get their own fill so they do not hold float bit patterns.
void FillIntegers(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 197 + (i >> 7));
}

using Clock = std::chrono::steady_clock;

void Measure(benchmark::State& state, size_t outBytes, const std::function<void()>& kernel) {
  Buffers& b = Bufs();
  // Each run starts from zeros: what earlier runs leave in the shared buffer (repeated
  // in-place gains decay into subnormal floats) would time the processor's slow paths.
  std::memset(b.shared, 0, sizeof b.shared);
  double kernelSeconds = 0, copySeconds = 0;
  size_t n = outBytes;
  benchmark::DoNotOptimize(n);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int r = 0; r < kCallsPerIteration; ++r) {
      kernel();
      benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (int r = 0; r < kCallsPerIteration; ++r) {
      std::memcpy(b.copyTo, b.copyFrom, n);
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    const double k = std::chrono::duration<double>(t1 - t0).count();
    kernelSeconds += k;
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(k);
  }
  const double bytes = double(state.iterations()) * kCallsPerIteration * double(outBytes);
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["memcpy_GBps"] = bytes / copySeconds / 1e9;
  state.counters["ratio"] = copySeconds / kernelSeconds;
}

using Conversion = void (*)(const void*, void*, int32_t&);

struct ConversionCase {
  const char* name;
  Conversion fn;
  int32_t inBytes, outBytes;
  bool integerSource;
};

const ConversionCase kConversions[] = {
    {"Int16ToFloat", Int16ToFloat, 2 * F, 4 * F, true},
    {"Int24ToFloat", Int24ToFloat, 3 * F, 4 * F, true},
    {"FloatToInt16", FloatToInt16, 4 * F, 2 * F, false},
    {"FloatToInt24", FloatToInt24, 4 * F, 3 * F, false},
    {"Int24ToInt16", Int24ToInt16, 3 * F, 2 * F, true},
    {"StereoToMonoFloat", StereoToMonoFloat, 8 * F, 4 * F, false},
    {"StereoToMonoInt16", StereoToMonoInt16, 4 * F, 2 * F, true},
    {"MonoToStereo32", MonoToStereo32, 4 * F, 8 * F, false},
    {"MonoToStereoInt16", MonoToStereoInt16, 2 * F, 4 * F, true},
};

void RegisterAll() {
  Buffers& b = Bufs();
  auto add = [](const std::string& name, size_t outBytes, std::function<void()> kernel) {
    benchmark::RegisterBenchmark(name.c_str(), [outBytes, kernel](benchmark::State& s) {
      Measure(s, outBytes, kernel);
    })->UseManualTime();
  };
  for (const auto& c : kConversions) {
    if (c.integerSource) FillIntegers(b.b, sizeof b.b);
    const uint8_t* src = c.integerSource ? b.b : b.a;
    add(std::string(c.name) + "/separate", size_t(c.outBytes), [c, src, &b] {
      int32_t n = c.inBytes;
      c.fn(src, b.out, n);
    });
    add(std::string(c.name) + "/in_place", size_t(c.outBytes), [c, &b] {
      int32_t n = c.inBytes;
      c.fn(b.shared, b.shared, n);
    });
  }
  // Two-buffer routines; bytes written counts both outputs.
  add("SplitStereo32/separate", 8 * F, [&b] { int32_t n = 8 * F; SplitStereo32(b.a, b.out, b.out2, n); });
  add("CopyToPair32/separate", 8 * F, [&b] { int32_t n = 4 * F; CopyToPair32(b.a, b.out, b.out2, n); });
  add("JoinStereo32/separate", 8 * F, [&b] { int32_t n = 4 * F; JoinStereo32(b.a, b.b, b.out, n); });
  add("JoinStereo32/over_left", 8 * F, [&b] { int32_t n = 4 * F; JoinStereo32(b.shared, b.b, b.shared, n); });
  add("JoinStereoInt16/separate", 4 * F, [&b] { int32_t n = 2 * F; JoinStereoInt16(b.a, b.b, b.out, n); });
  add("JoinStereoInt24/separate", 6 * F, [&b] { int32_t n = 3 * F; JoinStereoInt24(b.a, b.b, b.out, n); });
  add("MixPairToMonoFloat/separate", 4 * F, [&b] { int32_t n = 4 * F; MixPairToMonoFloat(b.a, b.a + 4 * F, b.out, n); });
  // Gain and mixing: the destination is read and written.
  add("MixAddFloat/separate", 4 * F, [&b] { MixAddFloat(b.a, b.out, 4 * F, 0.5); });
  add("MixMonoToStereoFloat/separate", 8 * F, [&b] { MixMonoToStereoFloat(b.a, b.out, 4 * F, 0.5, 0.25); });
  add("GainStereoFloat/in_place", 8 * F, [&b] { GainStereoFloat(b.shared, b.shared, 8 * F, 0.5, 0.25); });
  // Fills write; the level routines only read (their "bytes" are the bytes read).
  add("FillDenormalGuard/in_place", 8 * F, [&b] { FillDenormalGuard(b.shared, 8 * F); });
  add("AddDenormalGuard/in_place", 8 * F, [&b] { AddDenormalGuard(b.shared, 8 * F); DenormalOffset = 1e-12; });
  add("FillQuietInt16/in_place", 2 * F, [&b] { FillQuietInt16(b.shared, 2 * F); });
  add("FillQuietInt24/in_place", 3 * F, [&b] { FillQuietInt24(b.shared, 3 * F); });
  static int32_t peak;
  add("PeakInt16/read", 2 * F, [&b] { PeakInt16(b.b, 2 * F, peak); benchmark::DoNotOptimize(peak); });
  add("PeakInt24/read", 3 * F, [&b] { PeakInt24(b.b, 3 * F, peak); benchmark::DoNotOptimize(peak); });
  add("PeakFloat/read", 4 * F, [&b] { PeakFloat(b.a, 4 * F, peak); benchmark::DoNotOptimize(peak); });
}

}  // namespace

// Takes --kernel_level=NAME out of the arguments and switches to that build.
bool ChooseLevel(int& argc, char** argv) {
  const std::string flag = "--kernel_level=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, flag.size(), flag) != 0) continue;
    const std::string name = arg.substr(flag.size());
    bool found = false;
    for (TKernelLevel level : {TKernelLevel::Plain, TKernelLevel::Sse2, TKernelLevel::Ssse3, TKernelLevel::Avx2}) {
      if (name != KernelLevelName(level)) continue;
      found = true;
      if (!UseKernelLevel(level)) {
        std::fprintf(stderr, "this processor has no %s\n", name.c_str());
        return false;
      }
    }
    if (!found) {
      std::fprintf(stderr, "unknown kernel level %s\n", name.c_str());
      return false;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  return true;
}

int main(int argc, char** argv) {
  if (!ChooseLevel(argc, argv)) return 2;
  benchmark::AddCustomContext("kernel_level", KernelLevelName(ActiveKernelLevel()));
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
