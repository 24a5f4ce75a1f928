#include "audio/SampleConversion.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace qf {

double DenormalOffset = 1e-12;
int16_t QuietValue = 1;

namespace {

// Samples are read and written through memcpy: buffers come unaligned and typeless.
inline float LoadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
inline uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline int16_t LoadI16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StoreI16(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }
inline int32_t LoadI24(const uint8_t* p) {
  uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  return int32_t(u << 8) >> 8;
}
inline void StoreI24(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

// Rounds to nearest, ties to even, for |v| < 2^23 (in the default rounding mode); larger
// floats are integers already and pass through.
inline float RoundToInteger(float v) {
  const float shift = std::copysign(8388608.0f, v);
  const float rounded = (v + shift) - shift;
  return std::fabs(v) < 8388608.0f ? rounded : v;
}

inline bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

inline const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
inline uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// Kernels run on disjoint buffers. When the caller's buffers overlap, the units go through
// small local copies one chunk at a time, so every chunk is read in full before any of it
// is written; forwards for narrowing and same-size work, backwards for widening.
constexpr int32_t kChunk = 256;

template <int InA, int Out, class Kernel>
void Run11(const void* a, void* out, int32_t units, bool backwards, Kernel kernel) {
  if (units <= 0) return;
  const uint8_t* pa = Bytes(a);
  uint8_t* po = Bytes(out);
  if (!Overlaps(pa, size_t(units) * InA, po, size_t(units) * Out)) {
    kernel(pa, po, units);
    return;
  }
  alignas(16) uint8_t ta[kChunk * InA];
  alignas(16) uint8_t to[kChunk * Out];
  for (int32_t done = 0; done < units;) {
    const int32_t len = units - done < kChunk ? units - done : kChunk;
    const size_t start = backwards ? size_t(units - done - len) : size_t(done);
    std::memcpy(ta, pa + start * InA, size_t(len) * InA);
    kernel(ta, to, len);
    std::memcpy(po + start * Out, to, size_t(len) * Out);
    done += len;
  }
}

template <int InA, int InB, int Out, class Kernel>
void Run21(const void* a, const void* b, void* out, int32_t units, bool backwards,
           Kernel kernel) {
  if (units <= 0) return;
  const uint8_t* pa = Bytes(a);
  const uint8_t* pb = Bytes(b);
  uint8_t* po = Bytes(out);
  const size_t outBytes = size_t(units) * Out;
  if (!Overlaps(pa, size_t(units) * InA, po, outBytes) &&
      !Overlaps(pb, size_t(units) * InB, po, outBytes)) {
    kernel(pa, pb, po, units);
    return;
  }
  alignas(16) uint8_t ta[kChunk * InA];
  alignas(16) uint8_t tb[kChunk * InB];
  alignas(16) uint8_t to[kChunk * Out];
  for (int32_t done = 0; done < units;) {
    const int32_t len = units - done < kChunk ? units - done : kChunk;
    const size_t start = backwards ? size_t(units - done - len) : size_t(done);
    std::memcpy(ta, pa + start * InA, size_t(len) * InA);
    std::memcpy(tb, pb + start * InB, size_t(len) * InB);
    kernel(ta, tb, to, len);
    std::memcpy(po + start * Out, to, size_t(len) * Out);
    done += len;
  }
}

template <int InA, int OutA, int OutB, class Kernel>
void Run12(const void* a, void* outA, void* outB, int32_t units, Kernel kernel) {
  if (units <= 0) return;
  const uint8_t* pa = Bytes(a);
  uint8_t* oa = Bytes(outA);
  uint8_t* ob = Bytes(outB);
  const size_t inBytes = size_t(units) * InA;
  if (!Overlaps(pa, inBytes, oa, size_t(units) * OutA) &&
      !Overlaps(pa, inBytes, ob, size_t(units) * OutB) &&
      !Overlaps(oa, size_t(units) * OutA, ob, size_t(units) * OutB)) {
    kernel(pa, oa, ob, units);
    return;
  }
  alignas(16) uint8_t ta[kChunk * InA];
  alignas(16) uint8_t t1[kChunk * OutA];
  alignas(16) uint8_t t2[kChunk * OutB];
  for (int32_t done = 0; done < units; done += kChunk) {
    const int32_t len = units - done < kChunk ? units - done : kChunk;
    std::memcpy(ta, pa + size_t(done) * InA, size_t(len) * InA);
    kernel(ta, t1, t2, len);
    std::memcpy(oa + size_t(done) * OutA, t1, size_t(len) * OutA);
    std::memcpy(ob + size_t(done) * OutB, t2, size_t(len) * OutB);
  }
}

inline int32_t Units(int32_t count, int32_t unitBytes) { return count > 0 ? count / unitBytes : 0; }

// --- Kernels ----------------------------------------------------------------------------

void KInt16ToFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreF32(out + 4 * i, float(LoadI16(in + 2 * i)) * (1.0f / 32768.0f));
}

void KInt24ToFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    StoreF32(out + 4 * i, float(LoadI24(in + 3 * i)) * (1.0f / 8388608.0f));
}

inline int16_t FloatSampleToInt16(float x) {
  float v = x * 32768.0f;
  v = v > -32768.0f ? v : -32768.0f;  // also NaN
  v = v < 32767.0f ? v : 32767.0f;
  return int16_t(int32_t((v + 12582912.0f) - 12582912.0f));
}

void KFloatToInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreI16(out + 2 * i, FloatSampleToInt16(LoadF32(in + 4 * i)));
}

// Scaled to 32 bits and rounded there; the sample is the upper three bytes.
inline int32_t FloatSampleToInt24(float x) {
  float v = x * 2147483648.0f;
  v = v > -2147483648.0f ? v : -2147483648.0f;  // also NaN
  v = v < 2147483520.0f ? v : 2147483520.0f;    // the largest float below 2^31
  return int32_t(RoundToInteger(v)) >> 8;
}

void KFloatToInt24(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreI24(out + 3 * i, FloatSampleToInt24(LoadF32(in + 4 * i)));
}

void KInt24ToInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = in[3 * i + 1];
    out[2 * i + 1] = in[3 * i + 2];
  }
}

inline float HalfSum(float a, float b) { return float(0.5 * (double(a) + double(b))); }

void KStereoToMonoFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    StoreF32(out + 4 * i, HalfSum(LoadF32(in + 8 * i), LoadF32(in + 8 * i + 4)));
}

void KStereoToMonoInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    StoreI16(out + 2 * i,
             int16_t((int32_t(LoadI16(in + 4 * i)) + int32_t(LoadI16(in + 4 * i + 2))) >> 1));
}

void KMonoToStereo32(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = LoadU32(in + 4 * i);
    StoreU32(out + 8 * i, v);
    StoreU32(out + 8 * i + 4, v);
  }
}

void KMonoToStereoInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int16_t v = LoadI16(in + 2 * i);
    StoreI16(out + 4 * i, v);
    StoreI16(out + 4 * i + 2, v);
  }
}

void KSplitStereo32(const uint8_t* __restrict in, uint8_t* __restrict left,
                    uint8_t* __restrict right, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    StoreU32(left + 4 * i, LoadU32(in + 8 * i));
    StoreU32(right + 4 * i, LoadU32(in + 8 * i + 4));
  }
}

void KCopyToPair32(const uint8_t* __restrict in, uint8_t* __restrict left,
                   uint8_t* __restrict right, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = LoadU32(in + 4 * i);
    StoreU32(left + 4 * i, v);
    StoreU32(right + 4 * i, v);
  }
}

void KJoinStereo32(const uint8_t* __restrict left, const uint8_t* __restrict right,
                   uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    StoreU32(out + 8 * i, LoadU32(left + 4 * i));
    StoreU32(out + 8 * i + 4, LoadU32(right + 4 * i));
  }
}

void KJoinStereoInt16(const uint8_t* __restrict left, const uint8_t* __restrict right,
                      uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    StoreI16(out + 4 * i, LoadI16(left + 2 * i));
    StoreI16(out + 4 * i + 2, LoadI16(right + 2 * i));
  }
}

void KJoinStereoInt24(const uint8_t* __restrict left, const uint8_t* __restrict right,
                      uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    std::memcpy(out + 6 * i, left + 3 * i, 3);
    std::memcpy(out + 6 * i + 3, right + 3 * i, 3);
  }
}

void KMixPairToMonoFloat(const uint8_t* __restrict a, const uint8_t* __restrict b,
                         uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreF32(out + 4 * i, HalfSum(LoadF32(a + 4 * i), LoadF32(b + 4 * i)));
}

}  // namespace

// --- Conversions ------------------------------------------------------------------------

void Int16ToFloat(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 2);
  Run11<2, 4>(src, dest, n, true, KInt16ToFloat);
  count = n * 4;
}

void Int24ToFloat(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
  Run11<3, 4>(src, dest, n, true, KInt24ToFloat);
  count = n * 4;
}

void FloatToInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  Run11<4, 2>(src, dest, n, false, KFloatToInt16);
  count = n * 2;
}

void FloatToInt24(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  Run11<4, 3>(src, dest, n, false, KFloatToInt24);
  count = n * 3;
}

void Int24ToInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
  Run11<3, 2>(src, dest, n, false, KInt24ToInt16);
  count = n * 2;
}

void StereoToMonoFloat(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 8);
  Run11<8, 4>(src, dest, n, false, KStereoToMonoFloat);
  count = n * 4;
}

void StereoToMonoInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  Run11<4, 2>(src, dest, n, false, KStereoToMonoInt16);
  count = n * 2;
}

void MonoToStereo32(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  Run11<4, 8>(src, dest, n, true, KMonoToStereo32);
  count = n * 8;
}

void MonoToStereoInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 2);
  Run11<2, 4>(src, dest, n, true, KMonoToStereoInt16);
  count = n * 4;
}

// --- Two-buffer routines ----------------------------------------------------------------

void SplitStereo32(const void* src, void* left, void* right, int32_t& count) {
  const int32_t n = Units(count, 8);
  Run12<8, 4, 4>(src, left, right, n, KSplitStereo32);
  count = n * 4;
}

void CopyToPair32(const void* src, void* left, void* right, int32_t& count) {
  const int32_t n = Units(count, 4);
  Run12<4, 4, 4>(src, left, right, n, KCopyToPair32);
  count = n * 4;
}

void JoinStereo32(const void* left, const void* right, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  Run21<4, 4, 8>(left, right, dest, n, true, KJoinStereo32);
  count = n * 8;
}

void JoinStereoInt16(const void* left, const void* right, void* dest, int32_t& count) {
  const int32_t n = Units(count, 2);
  Run21<2, 2, 4>(left, right, dest, n, true, KJoinStereoInt16);
  count = n * 4;
}

void JoinStereoInt24(const void* left, const void* right, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
  Run21<3, 3, 6>(left, right, dest, n, true, KJoinStereoInt24);
  count = n * 6;
}

void MixPairToMonoFloat(const void* first, const void* second, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  Run21<4, 4, 4>(first, second, dest, n, false, KMixPairToMonoFloat);
  count = n * 4;
}

// --- Gain and mixing --------------------------------------------------------------------

void MixAddFloat(const void* src, void* dest, int32_t count, double gain) {
  Run21<4, 4, 4>(src, dest, dest, Units(count, 4), false,
                 [gain](const uint8_t* __restrict s, const uint8_t* __restrict d,
                        uint8_t* __restrict out, int32_t n) {
                   for (int32_t i = 0; i < n; ++i)
                     StoreF32(out + 4 * i,
                              float(double(LoadF32(d + 4 * i)) + gain * double(LoadF32(s + 4 * i))));
                 });
}

void MixMonoToStereoFloat(const void* src, void* dest, int32_t count, double leftGain,
                          double rightGain) {
  Run21<4, 8, 8>(src, dest, dest, Units(count, 4), false,
                 [leftGain, rightGain](const uint8_t* __restrict s, const uint8_t* __restrict d,
                                       uint8_t* __restrict out, int32_t n) {
                   for (int32_t i = 0; i < n; ++i) {
                     const double v = LoadF32(s + 4 * i);
                     StoreF32(out + 8 * i, float(double(LoadF32(d + 8 * i)) + leftGain * v));
                     StoreF32(out + 8 * i + 4, float(double(LoadF32(d + 8 * i + 4)) + rightGain * v));
                   }
                 });
}

void GainStereoFloat(const void* src, void* dest, int32_t count, double leftGain,
                     double rightGain) {
  Run11<8, 8>(src, dest, Units(count, 8), false,
              [leftGain, rightGain](const uint8_t* __restrict s, uint8_t* __restrict out, int32_t n) {
                for (int32_t i = 0; i < n; ++i) {
                  StoreF32(out + 8 * i, float(leftGain * double(LoadF32(s + 8 * i))));
                  StoreF32(out + 8 * i + 4, float(rightGain * double(LoadF32(s + 8 * i + 4))));
                }
              });
}

// --- Levels -----------------------------------------------------------------------------

void PeakInt16(const void* buf, int32_t count, int32_t& peak) {
  const uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 2);
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s = LoadI16(p + 2 * i);
    const int32_t a = s < 0 ? -s : s;
    m = a > m ? a : m;
  }
  peak = m < 32767 ? m : 32767;  // -32768 counts as 32767
}

void PeakInt24(const void* buf, int32_t count, int32_t& peak) {
  const uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 3);
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s = LoadI16(p + 3 * i + 1);
    const int32_t a = s < 0 ? -s : s;
    m = a > m ? a : m;
  }
  peak = m < 32767 ? m : 32767;
}

void PeakFloat(const void* buf, int32_t count, int32_t& peak) {
  const uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 4);
  // For non-negative floats the bit patterns order like the values; NaNs lie above +inf.
  uint32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t a = LoadU32(p + 4 * i) & 0x7FFFFFFFu;
    a = a > 0x7F800000u ? 0u : a;
    m = a > m ? a : m;
  }
  float largest;
  std::memcpy(&largest, &m, 4);
  constexpr float kLimit = 32767.0f / 32768.0f;
  largest = largest < kLimit ? largest : kLimit;
  peak = int32_t(std::nearbyint(double(largest) * 32768.0));
}

// --- Quiet fills and guards -------------------------------------------------------------

namespace {

// The sign flips after every third sample of a call; the value at the end carries over.
template <class Apply>
void DenormalPattern(void* buf, int32_t count, Apply apply) {
  uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 4);
  const double d = DenormalOffset;
  const double pattern[6] = {d, d, d, -d, -d, -d};
  int32_t i = 0;
  for (; i + 6 <= n; i += 6)
    for (int j = 0; j < 6; ++j) apply(p + 4 * (i + j), pattern[j]);
  for (int32_t j = 0; i + j < n; ++j) apply(p + 4 * (i + j), pattern[j]);
  if ((n / 3) % 2 != 0) DenormalOffset = -d;
}

}  // namespace

void FillDenormalGuard(void* buf, int32_t count) {
  DenormalPattern(buf, count, [](uint8_t* s, double v) { StoreF32(s, float(v)); });
}

void AddDenormalGuard(void* buf, int32_t count) {
  DenormalPattern(buf, count,
                  [](uint8_t* s, double v) { StoreF32(s, float(double(LoadF32(s)) + v)); });
}

void FillQuietInt16(void* buf, int32_t count) {
  uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 2);
  const int16_t v = QuietValue;
  for (int32_t i = 0; i < n; ++i) StoreI16(p + 2 * i, v);
  QuietValue = int16_t(-v);
}

void FillQuietInt24(void* buf, int32_t count) {
  uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 3);
  const uint8_t low = uint8_t(QuietValue);
  for (int32_t i = 0; i < n; ++i) {
    p[3 * i] = low;
    p[3 * i + 1] = 0;
    p[3 * i + 2] = 0;
  }
  QuietValue = int16_t(-QuietValue);
}

// --- Numeric helpers --------------------------------------------------------------------

int32_t TruncToInt(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return int32_t(x);  // C++ conversion truncates towards zero, whatever the FPU mode
}

double SafePower(double base, double exponent) {
  if (base <= 0.0) base = 1e-16;
  return std::exp(exponent * std::log(base));
}

double SafeLog10(double x) {
  if (x <= 0.0) x = 1e-16;
  return std::log10(x);
}

}  // namespace qf
