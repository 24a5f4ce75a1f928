#pragma once
// The benchmarks' clock: the performance counter in seconds since an arbitrary start.

#include <windows.h>

namespace qf::test {

inline double NowSeconds() {
  static const double tick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1.0 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * tick;
}

}  // namespace qf::test
