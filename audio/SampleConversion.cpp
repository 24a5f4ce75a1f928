#include "audio/SampleConversion.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

[[maybe_unused]] void KInt16ToFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreF32(out + 4 * i, float(LoadI16(in + 2 * i)) * (1.0f / 32768.0f));
}

[[maybe_unused]] void KInt24ToFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    StoreF32(out + 4 * i, float(LoadI24(in + 3 * i)) * (1.0f / 8388608.0f));
}

inline int16_t FloatSampleToInt16(float x) {
  float v = x * 32768.0f;
  v = v > -32768.0f ? v : -32768.0f;  // also NaN
  v = v < 32767.0f ? v : 32767.0f;
  return int16_t(int32_t((v + 12582912.0f) - 12582912.0f));
}

[[maybe_unused]] void KFloatToInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreI16(out + 2 * i, FloatSampleToInt16(LoadF32(in + 4 * i)));
}

// Scaled to 32 bits and rounded there; the sample is the upper three bytes.
inline int32_t FloatSampleToInt24(float x) {
  float v = x * 2147483648.0f;
  v = v > -2147483648.0f ? v : -2147483648.0f;  // also NaN
  v = v < 2147483520.0f ? v : 2147483520.0f;    // the largest float below 2^31
  return int32_t(RoundToInteger(v)) >> 8;
}

[[maybe_unused]] void KFloatToInt24(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreI24(out + 3 * i, FloatSampleToInt24(LoadF32(in + 4 * i)));
}

[[maybe_unused]] void KInt24ToInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = in[3 * i + 1];
    out[2 * i + 1] = in[3 * i + 2];
  }
}

inline float HalfSum(float a, float b) { return float(0.5 * (double(a) + double(b))); }

[[maybe_unused]] void KStereoToMonoFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    StoreF32(out + 4 * i, HalfSum(LoadF32(in + 8 * i), LoadF32(in + 8 * i + 4)));
}

[[maybe_unused]] void KStereoToMonoInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    StoreI16(out + 2 * i,
             int16_t((int32_t(LoadI16(in + 4 * i)) + int32_t(LoadI16(in + 4 * i + 2))) >> 1));
}

[[maybe_unused]] void KMonoToStereo32(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = LoadU32(in + 4 * i);
    StoreU32(out + 8 * i, v);
    StoreU32(out + 8 * i + 4, v);
  }
}

[[maybe_unused]] void KMonoToStereoInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int16_t v = LoadI16(in + 2 * i);
    StoreI16(out + 4 * i, v);
    StoreI16(out + 4 * i + 2, v);
  }
}

[[maybe_unused]] void KSplitStereo32(const uint8_t* __restrict in, uint8_t* __restrict left,
                    uint8_t* __restrict right, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    StoreU32(left + 4 * i, LoadU32(in + 8 * i));
    StoreU32(right + 4 * i, LoadU32(in + 8 * i + 4));
  }
}

[[maybe_unused]] void KCopyToPair32(const uint8_t* __restrict in, uint8_t* __restrict left,
                   uint8_t* __restrict right, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = LoadU32(in + 4 * i);
    StoreU32(left + 4 * i, v);
    StoreU32(right + 4 * i, v);
  }
}

[[maybe_unused]] void KJoinStereo32(const uint8_t* __restrict left, const uint8_t* __restrict right,
                   uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    StoreU32(out + 8 * i, LoadU32(left + 4 * i));
    StoreU32(out + 8 * i + 4, LoadU32(right + 4 * i));
  }
}

[[maybe_unused]] void KJoinStereoInt16(const uint8_t* __restrict left, const uint8_t* __restrict right,
                      uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    StoreI16(out + 4 * i, LoadI16(left + 2 * i));
    StoreI16(out + 4 * i + 2, LoadI16(right + 2 * i));
  }
}

[[maybe_unused]] void KJoinStereoInt24(const uint8_t* __restrict left, const uint8_t* __restrict right,
                      uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    std::memcpy(out + 6 * i, left + 3 * i, 3);
    std::memcpy(out + 6 * i + 3, right + 3 * i, 3);
  }
}

[[maybe_unused]] void KMixPairToMonoFloat(const uint8_t* __restrict a, const uint8_t* __restrict b,
                         uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreF32(out + 4 * i, HalfSum(LoadF32(a + 4 * i), LoadF32(b + 4 * i)));
}


// --- SSE2 kernels -----------------------------------------------------------------------
// Every target we build has SSE2 (win32 compiles with -msse2). These kernels walk in the
// direction their routine requires, reading each block before writing it, so they run on
// one shared buffer as well as on two; their tails use the same per-sample rules.
// The conversions round in the SSE rounding mode, which the program keeps at nearest.

#if defined(__SSE2__)
#define QF_SSE2 1

inline __m128 LoadPs(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
inline void StorePs(uint8_t* p, __m128 v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }
inline __m128i LoadSi(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreSi(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreLow64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Four packed 24-bit samples (12 bytes), each moved to the top of a 32-bit lane.
inline __m128i Unpack24(const uint8_t* p) {
  const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i h = _mm_cvtsi32_si128(int(LoadU32(p + 8)));
  const __m128i w = _mm_or_si128(_mm_srli_epi64(l, 48), _mm_slli_epi64(h, 16));
  const __m128i v = _mm_unpacklo_epi64(l, w);  // two samples per 64-bit lane
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi64(v, 8), _mm_set1_epi64x(0x00000000FFFFFF00ll)),
                      _mm_and_si128(_mm_slli_epi64(v, 16), _mm_set1_epi64x(int64_t(0xFFFFFF0000000000ull))));
}

// The low three bytes of four 32-bit lanes, packed into 12 bytes.
inline void Pack24(uint8_t* p, __m128i x) {
  const __m128i pairs = _mm_or_si128(_mm_and_si128(x, _mm_set1_epi64x(0x0000000000FFFFFFll)),
                                     _mm_and_si128(_mm_srli_epi64(x, 8), _mm_set1_epi64x(0x0000FFFFFF000000ll)));
  const __m128i upper = _mm_unpackhi_epi64(pairs, _mm_setzero_si128());
  StoreLow64(p, _mm_or_si128(pairs, _mm_slli_epi64(upper, 48)));
  StoreU32(p + 8, uint32_t(_mm_cvtsi128_si32(_mm_srli_epi64(upper, 16))));
}

// Two doubles pairs back to four floats.
inline __m128 ToFloats(__m128d lo, __m128d hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }
inline __m128d LowToDouble(__m128 v) { return _mm_cvtps_pd(v); }
inline __m128d HighToDouble(__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }

void SInt16ToFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  for (int32_t i = n - 1; i >= blocks; --i) StoreF32(out + 4 * i, float(LoadI16(in + 2 * i)) * (1.0f / 32768.0f));
  const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
  for (int32_t i = blocks - 8; i >= 0; i -= 8) {
    const __m128i x = LoadSi(in + 2 * i);
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    StorePs(out + 4 * i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
    StorePs(out + 4 * i + 16, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
  }
}

void SInt24ToFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 4 * 4;
  for (int32_t i = n - 1; i >= blocks; --i) StoreF32(out + 4 * i, float(LoadI24(in + 3 * i)) * (1.0f / 8388608.0f));
  const __m128 scale = _mm_set1_ps(1.0f / 8388608.0f);
  for (int32_t i = blocks - 4; i >= 0; i -= 4)
    StorePs(out + 4 * i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(Unpack24(in + 3 * i), 8)), scale));
}

void SFloatToInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128 scale = _mm_set1_ps(32768.0f), top = _mm_set1_ps(32767.0f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // min(top, v) keeps a NaN, which converts to the most negative value; the pack
    // saturates everything below -32768.
    const __m128 a = _mm_min_ps(top, _mm_mul_ps(LoadPs(in + 4 * i), scale));
    const __m128 b = _mm_min_ps(top, _mm_mul_ps(LoadPs(in + 4 * i + 16), scale));
    StoreSi(out + 2 * i, _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
  for (; i < n; ++i) StoreI16(out + 2 * i, FloatSampleToInt16(LoadF32(in + 4 * i)));
}

void SFloatToInt24(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128 scale = _mm_set1_ps(2147483648.0f), top = _mm_set1_ps(2147483520.0f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // NaN and values below -1.0 convert to 0x80000000, the most negative sample.
    const __m128 v = _mm_min_ps(top, _mm_mul_ps(LoadPs(in + 4 * i), scale));
    Pack24(out + 3 * i, _mm_srai_epi32(_mm_cvtps_epi32(v), 8));
  }
  for (; i < n; ++i) StoreI24(out + 3 * i, FloatSampleToInt24(LoadF32(in + 4 * i)));
}

void SInt24ToInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_srai_epi32(Unpack24(in + 3 * i), 16);
    const __m128i b = _mm_srai_epi32(Unpack24(in + 3 * i + 12), 16);
    StoreSi(out + 2 * i, _mm_packs_epi32(a, b));
  }
  for (; i < n; ++i) {
    const uint8_t lo = in[3 * i + 1], hi = in[3 * i + 2];
    out[2 * i] = lo;
    out[2 * i + 1] = hi;
  }
}

void SStereoToMonoFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128d half = _mm_set1_pd(0.5);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 a = LoadPs(in + 8 * i), b = LoadPs(in + 8 * i + 16);
    const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128d lo = _mm_mul_pd(half, _mm_add_pd(LowToDouble(l), LowToDouble(r)));
    const __m128d hi = _mm_mul_pd(half, _mm_add_pd(HighToDouble(l), HighToDouble(r)));
    StorePs(out + 4 * i, ToFloats(lo, hi));
  }
  for (; i < n; ++i) StoreF32(out + 4 * i, HalfSum(LoadF32(in + 8 * i), LoadF32(in + 8 * i + 4)));
}

void SMixPairToMonoFloat(const uint8_t* x, const uint8_t* y, uint8_t* out, int32_t n) {
  const __m128d half = _mm_set1_pd(0.5);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 a = LoadPs(x + 4 * i), b = LoadPs(y + 4 * i);
    const __m128d lo = _mm_mul_pd(half, _mm_add_pd(LowToDouble(a), LowToDouble(b)));
    const __m128d hi = _mm_mul_pd(half, _mm_add_pd(HighToDouble(a), HighToDouble(b)));
    StorePs(out + 4 * i, ToFloats(lo, hi));
  }
  for (; i < n; ++i) StoreF32(out + 4 * i, HalfSum(LoadF32(x + 4 * i), LoadF32(y + 4 * i)));
}

void SStereoToMonoInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128i ones = _mm_set1_epi16(1);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // madd adds each left and right into 32 bits; the halves fit 16 bits again.
    const __m128i a = _mm_srai_epi32(_mm_madd_epi16(LoadSi(in + 4 * i), ones), 1);
    const __m128i b = _mm_srai_epi32(_mm_madd_epi16(LoadSi(in + 4 * i + 16), ones), 1);
    StoreSi(out + 2 * i, _mm_packs_epi32(a, b));
  }
  for (; i < n; ++i)
    StoreI16(out + 2 * i, int16_t((int32_t(LoadI16(in + 4 * i)) + int32_t(LoadI16(in + 4 * i + 2))) >> 1));
}

void SMonoToStereo32(const uint8_t* in, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 4 * 4;
  for (int32_t i = n - 1; i >= blocks; --i) {
    const uint32_t v = LoadU32(in + 4 * i);
    StoreU32(out + 8 * i, v);
    StoreU32(out + 8 * i + 4, v);
  }
  for (int32_t i = blocks - 4; i >= 0; i -= 4) {
    const __m128i x = LoadSi(in + 4 * i);
    StoreSi(out + 8 * i + 16, _mm_unpackhi_epi32(x, x));
    StoreSi(out + 8 * i, _mm_unpacklo_epi32(x, x));
  }
}

void SMonoToStereoInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  for (int32_t i = n - 1; i >= blocks; --i) {
    const int16_t v = LoadI16(in + 2 * i);
    StoreI16(out + 4 * i, v);
    StoreI16(out + 4 * i + 2, v);
  }
  for (int32_t i = blocks - 8; i >= 0; i -= 8) {
    const __m128i x = LoadSi(in + 2 * i);
    StoreSi(out + 4 * i + 16, _mm_unpackhi_epi16(x, x));
    StoreSi(out + 4 * i, _mm_unpacklo_epi16(x, x));
  }
}

void SJoinStereo32(const uint8_t* left, const uint8_t* right, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 4 * 4;
  for (int32_t i = n - 1; i >= blocks; --i) {
    const uint32_t l = LoadU32(left + 4 * i), r = LoadU32(right + 4 * i);
    StoreU32(out + 8 * i, l);
    StoreU32(out + 8 * i + 4, r);
  }
  for (int32_t i = blocks - 4; i >= 0; i -= 4) {
    const __m128i l = LoadSi(left + 4 * i), r = LoadSi(right + 4 * i);
    StoreSi(out + 8 * i + 16, _mm_unpackhi_epi32(l, r));
    StoreSi(out + 8 * i, _mm_unpacklo_epi32(l, r));
  }
}

void SJoinStereoInt16(const uint8_t* left, const uint8_t* right, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  for (int32_t i = n - 1; i >= blocks; --i) {
    const int16_t l = LoadI16(left + 2 * i), r = LoadI16(right + 2 * i);
    StoreI16(out + 4 * i, l);
    StoreI16(out + 4 * i + 2, r);
  }
  for (int32_t i = blocks - 8; i >= 0; i -= 8) {
    const __m128i l = LoadSi(left + 2 * i), r = LoadSi(right + 2 * i);
    StoreSi(out + 4 * i + 16, _mm_unpackhi_epi16(l, r));
    StoreSi(out + 4 * i, _mm_unpacklo_epi16(l, r));
  }
}

void SJoinStereoInt24(const uint8_t* left, const uint8_t* right, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 4 * 4;
  for (int32_t i = n - 1; i >= blocks; --i) {
    uint8_t l[3], r[3];
    std::memcpy(l, left + 3 * i, 3);
    std::memcpy(r, right + 3 * i, 3);
    std::memcpy(out + 6 * i, l, 3);
    std::memcpy(out + 6 * i + 3, r, 3);
  }
  for (int32_t i = blocks - 4; i >= 0; i -= 4) {
    const __m128i l = _mm_srli_epi32(Unpack24(left + 3 * i), 8);
    const __m128i r = _mm_srli_epi32(Unpack24(right + 3 * i), 8);
    const __m128i hi = _mm_unpackhi_epi32(l, r), lo = _mm_unpacklo_epi32(l, r);
    Pack24(out + 6 * i + 12, hi);
    Pack24(out + 6 * i, lo);
  }
}

void SMixAddFloat(const uint8_t* src, uint8_t* dest, int32_t n, double gain) {
  const __m128d g = _mm_set1_pd(gain);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 s = LoadPs(src + 4 * i), d = LoadPs(dest + 4 * i);
    const __m128d lo = _mm_add_pd(LowToDouble(d), _mm_mul_pd(g, LowToDouble(s)));
    const __m128d hi = _mm_add_pd(HighToDouble(d), _mm_mul_pd(g, HighToDouble(s)));
    StorePs(dest + 4 * i, ToFloats(lo, hi));
  }
  for (; i < n; ++i)
    StoreF32(dest + 4 * i, float(double(LoadF32(dest + 4 * i)) + gain * double(LoadF32(src + 4 * i))));
}

void SMixMonoToStereoFloat(const uint8_t* src, uint8_t* dest, int32_t n, double lg, double rg) {
  const __m128d g = _mm_set_pd(rg, lg);  // left in the low half
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d s = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * i))));
    const __m128 d = LoadPs(dest + 8 * i);
    const __m128d first = _mm_add_pd(LowToDouble(d), _mm_mul_pd(g, _mm_unpacklo_pd(s, s)));
    const __m128d second = _mm_add_pd(HighToDouble(d), _mm_mul_pd(g, _mm_unpackhi_pd(s, s)));
    StorePs(dest + 8 * i, ToFloats(first, second));
  }
  for (; i < n; ++i) {
    const double v = LoadF32(src + 4 * i);
    StoreF32(dest + 8 * i, float(double(LoadF32(dest + 8 * i)) + lg * v));
    StoreF32(dest + 8 * i + 4, float(double(LoadF32(dest + 8 * i + 4)) + rg * v));
  }
}

void SGainStereoFloat(const uint8_t* src, uint8_t* dest, int32_t n, double lg, double rg) {
  const __m128d g = _mm_set_pd(rg, lg);
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 v = LoadPs(src + 8 * i);
    StorePs(dest + 8 * i, ToFloats(_mm_mul_pd(g, LowToDouble(v)), _mm_mul_pd(g, HighToDouble(v))));
  }
  for (; i < n; ++i) {
    const float l = LoadF32(src + 8 * i), r = LoadF32(src + 8 * i + 4);
    StoreF32(dest + 8 * i, float(lg * double(l)));
    StoreF32(dest + 8 * i + 4, float(rg * double(r)));
  }
}

inline int32_t HorizontalMax16(__m128i m) {
  m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
  return int16_t(_mm_cvtsi128_si32(m));
}

// |x| per 16-bit lane, with -32768 saturating to 32767.
inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_subs_epi16(_mm_setzero_si128(), x)); }

#endif  // __SSE2__
}  // namespace

// --- Conversions ------------------------------------------------------------------------

void Int16ToFloat(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 2);
#if QF_SSE2
  SInt16ToFloat(Bytes(src), Bytes(dest), n);
#else
  Run11<2, 4>(src, dest, n, true, KInt16ToFloat);
#endif
  count = n * 4;
}

void Int24ToFloat(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
#if QF_SSE2
  SInt24ToFloat(Bytes(src), Bytes(dest), n);
#else
  Run11<3, 4>(src, dest, n, true, KInt24ToFloat);
#endif
  count = n * 4;
}

void FloatToInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
#if QF_SSE2
  SFloatToInt16(Bytes(src), Bytes(dest), n);
#else
  Run11<4, 2>(src, dest, n, false, KFloatToInt16);
#endif
  count = n * 2;
}

void FloatToInt24(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
#if QF_SSE2
  SFloatToInt24(Bytes(src), Bytes(dest), n);
#else
  Run11<4, 3>(src, dest, n, false, KFloatToInt24);
#endif
  count = n * 3;
}

void Int24ToInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
#if QF_SSE2
  SInt24ToInt16(Bytes(src), Bytes(dest), n);
#else
  Run11<3, 2>(src, dest, n, false, KInt24ToInt16);
#endif
  count = n * 2;
}

void StereoToMonoFloat(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 8);
#if QF_SSE2
  SStereoToMonoFloat(Bytes(src), Bytes(dest), n);
#else
  Run11<8, 4>(src, dest, n, false, KStereoToMonoFloat);
#endif
  count = n * 4;
}

void StereoToMonoInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
#if QF_SSE2
  SStereoToMonoInt16(Bytes(src), Bytes(dest), n);
#else
  Run11<4, 2>(src, dest, n, false, KStereoToMonoInt16);
#endif
  count = n * 2;
}

void MonoToStereo32(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
#if QF_SSE2
  SMonoToStereo32(Bytes(src), Bytes(dest), n);
#else
  Run11<4, 8>(src, dest, n, true, KMonoToStereo32);
#endif
  count = n * 8;
}

void MonoToStereoInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 2);
#if QF_SSE2
  SMonoToStereoInt16(Bytes(src), Bytes(dest), n);
#else
  Run11<2, 4>(src, dest, n, true, KMonoToStereoInt16);
#endif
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
#if QF_SSE2
  SJoinStereo32(Bytes(left), Bytes(right), Bytes(dest), n);
#else
  Run21<4, 4, 8>(left, right, dest, n, true, KJoinStereo32);
#endif
  count = n * 8;
}

void JoinStereoInt16(const void* left, const void* right, void* dest, int32_t& count) {
  const int32_t n = Units(count, 2);
#if QF_SSE2
  SJoinStereoInt16(Bytes(left), Bytes(right), Bytes(dest), n);
#else
  Run21<2, 2, 4>(left, right, dest, n, true, KJoinStereoInt16);
#endif
  count = n * 4;
}

void JoinStereoInt24(const void* left, const void* right, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
#if QF_SSE2
  SJoinStereoInt24(Bytes(left), Bytes(right), Bytes(dest), n);
#else
  Run21<3, 3, 6>(left, right, dest, n, true, KJoinStereoInt24);
#endif
  count = n * 6;
}

void MixPairToMonoFloat(const void* first, const void* second, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
#if QF_SSE2
  SMixPairToMonoFloat(Bytes(first), Bytes(second), Bytes(dest), n);
#else
  Run21<4, 4, 4>(first, second, dest, n, false, KMixPairToMonoFloat);
#endif
  count = n * 4;
}

// --- Gain and mixing --------------------------------------------------------------------

void MixAddFloat(const void* src, void* dest, int32_t count, double gain) {
#if QF_SSE2
  SMixAddFloat(Bytes(src), Bytes(dest), Units(count, 4), gain);
#else
  Run21<4, 4, 4>(src, dest, dest, Units(count, 4), false,
                 [gain](const uint8_t* __restrict s, const uint8_t* __restrict d,
                        uint8_t* __restrict out, int32_t n) {
                   for (int32_t i = 0; i < n; ++i)
                     StoreF32(out + 4 * i,
                              float(double(LoadF32(d + 4 * i)) + gain * double(LoadF32(s + 4 * i))));
                 });
#endif
}

void MixMonoToStereoFloat(const void* src, void* dest, int32_t count, double leftGain,
                          double rightGain) {
#if QF_SSE2
  SMixMonoToStereoFloat(Bytes(src), Bytes(dest), Units(count, 4), leftGain, rightGain);
#else
  Run21<4, 8, 8>(src, dest, dest, Units(count, 4), false,
                 [leftGain, rightGain](const uint8_t* __restrict s, const uint8_t* __restrict d,
                                       uint8_t* __restrict out, int32_t n) {
                   for (int32_t i = 0; i < n; ++i) {
                     const double v = LoadF32(s + 4 * i);
                     StoreF32(out + 8 * i, float(double(LoadF32(d + 8 * i)) + leftGain * v));
                     StoreF32(out + 8 * i + 4, float(double(LoadF32(d + 8 * i + 4)) + rightGain * v));
                   }
                 });
#endif
}

void GainStereoFloat(const void* src, void* dest, int32_t count, double leftGain,
                     double rightGain) {
#if QF_SSE2
  SGainStereoFloat(Bytes(src), Bytes(dest), Units(count, 8), leftGain, rightGain);
#else
  Run11<8, 8>(src, dest, Units(count, 8), false,
              [leftGain, rightGain](const uint8_t* __restrict s, uint8_t* __restrict out, int32_t n) {
                for (int32_t i = 0; i < n; ++i) {
                  StoreF32(out + 8 * i, float(leftGain * double(LoadF32(s + 8 * i))));
                  StoreF32(out + 8 * i + 4, float(rightGain * double(LoadF32(s + 8 * i + 4))));
                }
              });
#endif
}

// --- Levels -----------------------------------------------------------------------------

void PeakInt16(const void* buf, int32_t count, int32_t& peak) {
  const uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 2);
  int32_t m = 0;
  int32_t i = 0;
#if QF_SSE2
  __m128i mv = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) mv = _mm_max_epi16(mv, Abs16(LoadSi(p + 2 * i)));
  m = HorizontalMax16(mv);
#endif
  for (; i < n; ++i) {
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
  int32_t i = 0;
#if QF_SSE2
  __m128i mv = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_srai_epi32(Unpack24(p + 3 * i), 16);
    const __m128i b = _mm_srai_epi32(Unpack24(p + 3 * i + 12), 16);
    mv = _mm_max_epi16(mv, Abs16(_mm_packs_epi32(a, b)));
  }
  m = HorizontalMax16(mv);
#endif
  for (; i < n; ++i) {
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
  int32_t i = 0;
#if QF_SSE2
  const __m128i absMask = _mm_set1_epi32(0x7FFFFFFF), inf = _mm_set1_epi32(0x7F800000);
  __m128i mv = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i a = _mm_and_si128(LoadSi(p + 4 * i), absMask);
    a = _mm_andnot_si128(_mm_cmpgt_epi32(a, inf), a);  // NaNs drop out
    const __m128i greater = _mm_cmpgt_epi32(a, mv);
    mv = _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, mv));
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), mv);
  for (uint32_t lane : lanes) m = lane > m ? lane : m;
#endif
  for (; i < n; ++i) {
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
  // Sixteen samples at a time from a ready-made pattern.
  uint8_t pattern[48] = {};
  for (int j = 0; j < 48; j += 3) pattern[j] = low;
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) std::memcpy(p + 3 * i, pattern, sizeof pattern);
  for (; i < n; ++i) {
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
