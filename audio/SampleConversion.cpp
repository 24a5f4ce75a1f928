/*
 * Converts, joins, splits, mixes and measures blocks of audio samples. The public functions at the
 * end turn a byte count into units and run an inner loop on them, usually through a table of
 * function pointers that is chosen at start-up by what the processor supports. Each build passes
 * its leftover samples down to a narrower one and at last to single-sample code. The builds follow
 * the same rules for rounding, clipping and NaN, so a change to such a rule has to be made in each
 * of them. The direction in which a loop walks is what lets input and output share a buffer.
 */
#include "audio/SampleConversion.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qf {

// Running state rather than a constant: DenormalPattern flips its sign from call to call, and the
// filling and the adding guard share it.
double DenormalOffset = 1e-12;
// Changes sign after each quiet fill. The 16-bit and the 24-bit fill use the same variable, so
// they alternate together.
int16_t QuietValue = 1;

namespace {

// Samples are read and written through memcpy: buffers come unaligned and typeless.
inline float LoadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreF32(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
// Moves a 32-bit sample as plain bits. The copying kernels use it for floats as well, so that no
// bit of a sample changes on the way, not even in a NaN.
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
  // The shift up brings the sample's sign bit to bit 31, and the arithmetic shift down spreads it
  // over the top byte: FF FF FF gives -1, and 00 00 80 gives -8388608.
  return int32_t(u << 8) >> 8;
}
// The top byte of v is dropped, so a value outside the 24-bit range would wrap; FloatSampleToInt24
// delivers values that fit.
inline void StoreI24(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

// Rounds to nearest, ties to even, for |v| < 2^23 (in the default rounding mode); larger
// floats are integers already and pass through.
inline float RoundToInteger(float v) {
  // From 2^23 on, floats are whole numbers. Adding that much rounds the fraction away and
  // subtracting it brings the integer back: 2.5 gives 2, 3.5 gives 4. The shift takes the sign of
  // v so that the sum grows in magnitude for negative values too. A compiler allowed to reorder
  // float arithmetic would cancel the two steps and round nothing.
  const float shift = std::copysign(8388608.0f, v);
  const float rounded = (v + shift) - shift;
  return std::fabs(v) < 8388608.0f ? rounded : v;
}

inline bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
  const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
  // The ranges are half open, so buffers that merely touch do not overlap. The addresses are
  // compared as integers because C++ leaves the order of pointers into different arrays
  // unspecified.
  return pa < pb + bBytes && pb < pa + aBytes;
}

inline const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
inline uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// Kernels run on disjoint buffers. When the caller's buffers overlap, the units go through
// small local copies one chunk at a time, so every chunk is read in full before any of it
// is written; forwards for narrowing and same-size work, backwards for widening.
constexpr int32_t kChunk = 256;

// InA and Out are the bytes of one unit on each side; a unit can be a sample or a whole stereo
// frame, as in Run11<8, 4>, which makes one float from two. On disjoint buffers the kernel gets
// the caller's memory in one call. Otherwise it sees only the local copies, so the __restrict
// promise of the kernels holds in both cases.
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
    // Backwards, 600 units go as 344 to 599, then 88 to 343, then 0 to 87. When a widening routine
    // works in place, the output of a chunk lies at or above its input, so writing the top first
    // leaves the unread units below untouched.
    const size_t start = backwards ? size_t(units - done - len) : size_t(done);
    std::memcpy(ta, pa + start * InA, size_t(len) * InA);
    kernel(ta, to, len);
    std::memcpy(po + start * Out, to, size_t(len) * Out);
    done += len;
  }
}

// Works as Run11 does, for two inputs. One input that overlaps the output is enough to bring in
// the local copies. The inputs are not tested against each other, since both are only read.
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

// Walks forwards only, which suits its callers: neither output has wider units than the input. The
// outputs are also tested against each other, because the kernels promise the compiler that they
// are separate. Where they do share bytes, the second output is stored after the first within each
// chunk.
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

// An incomplete unit at the end is dropped: 10 bytes at 4 bytes a unit make 2 units. Zero and
// negative counts give 0, which the kernels take as nothing to do.
inline int32_t Units(int32_t count, int32_t unitBytes) { return count > 0 ? count / unitBytes : 0; }

// --- Plain kernels ----------------------------------------------------------------------
// The per-sample rules as plain loops on disjoint buffers; the Run wrappers below give them
// the in-place behaviour. They are the reference build and the one for other processors.

void KInt16ToFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  // The scale is a power of two, so the result is exact: 16384 gives 0.5 and -32768 gives -1.0.
  // The same holds for the 24-bit kernel, as 24 bits just fit a float's precision.
  for (int32_t i = 0; i < n; ++i) StoreF32(out + 4 * i, float(LoadI16(in + 2 * i)) * (1.0f / 32768.0f));
}

void KInt24ToFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    StoreF32(out + 4 * i, float(LoadI24(in + 3 * i)) * (1.0f / 8388608.0f));
}

inline int16_t FloatSampleToInt16(float x) {
  float v = x * 32768.0f;
  v = v == v ? v : 0.0f;  // NaN is silence, not a full-scale negative sample
  v = v > -32768.0f ? v : -32768.0f;
  // 1.0 scales to 32768, one more than a sample can hold, and ends as 32767. -1.0 gives -32768,
  // which fits.
  v = v < 32767.0f ? v : 32767.0f;
  // 12582912 is 1.5 times 2^23. Added to a value of 16-bit size it gives a sum in the range where
  // floats lie one apart, so the fraction is rounded to nearest, ties to even: 0.5 gives 0 and 1.5
  // gives 2. The extra half keeps the sum above 2^23 for negative values as well, so one constant
  // serves both signs.
  return int16_t(int32_t((v + 12582912.0f) - 12582912.0f));
}

void KFloatToInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreI16(out + 2 * i, FloatSampleToInt16(LoadF32(in + 4 * i)));
}

// Scaled to 32 bits and rounded there; the sample is the upper three bytes.
inline int32_t FloatSampleToInt24(float x) {
  float v = x * 2147483648.0f;
  v = v == v ? v : 0.0f;  // NaN is silence
  v = v > -2147483648.0f ? v : -2147483648.0f;
  v = v < 2147483520.0f ? v : 2147483520.0f;    // the largest float below 2^31
  // The shift rounds down, not to nearest. In steps of a 24-bit sample, 0.75 is 192 after scaling
  // and gives 0, while -0.25 is -64 and gives -1. The vector kernels do the same, so all builds
  // agree.
  return int32_t(RoundToInteger(v)) >> 8;
}

void KFloatToInt24(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) StoreI24(out + 3 * i, FloatSampleToInt24(LoadF32(in + 4 * i)));
}

// Keeps the upper two bytes, which rounds down without dither: 255, stored as FF 00 00, gives 0,
// and -1, stored as FF FF FF, stays -1.
void KInt24ToInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = in[3 * i + 1];
    out[2 * i + 1] = in[3 * i + 2];
  }
}

// The sum is formed in double because two large floats can overflow float: 3e38 and 3e38 give 3e38
// here, where a float sum would be infinite.
inline float HalfSum(float a, float b) { return float(0.5 * (double(a) + double(b))); }

void KStereoToMonoFloat(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    StoreF32(out + 4 * i, HalfSum(LoadF32(in + 8 * i), LoadF32(in + 8 * i + 4)));
}

void KStereoToMonoInt16(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t n) {
  // The sum needs 17 bits and is therefore formed in 32. The shift rounds down: 1 and 2 give 1,
  // while -1 and -2 give -2.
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

// This kernel and KCopyToPair32 are not in the dispatch table; SplitStereo32 and CopyToPair32 run
// them through Run12 at every kernel level.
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


// The plain build, with the kernels' shapes the dispatch table takes.
void PInt16ToFloat(const uint8_t* in, uint8_t* out, int32_t n) { Run11<2, 4>(in, out, n, true, KInt16ToFloat); }
// The flag is true where Out is larger than the input unit. Forwards and in place, the first chunk
// here would read 768 bytes and write 1024, destroying input from unit 256 on before it is read.
void PInt24ToFloat(const uint8_t* in, uint8_t* out, int32_t n) { Run11<3, 4>(in, out, n, true, KInt24ToFloat); }
void PFloatToInt16(const uint8_t* in, uint8_t* out, int32_t n) { Run11<4, 2>(in, out, n, false, KFloatToInt16); }
void PFloatToInt24(const uint8_t* in, uint8_t* out, int32_t n) { Run11<4, 3>(in, out, n, false, KFloatToInt24); }
void PInt24ToInt16(const uint8_t* in, uint8_t* out, int32_t n) { Run11<3, 2>(in, out, n, false, KInt24ToInt16); }
void PStereoToMonoFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  Run11<8, 4>(in, out, n, false, KStereoToMonoFloat);
}
void PStereoToMonoInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  Run11<4, 2>(in, out, n, false, KStereoToMonoInt16);
}
void PMonoToStereo32(const uint8_t* in, uint8_t* out, int32_t n) { Run11<4, 8>(in, out, n, true, KMonoToStereo32); }
void PMonoToStereoInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  Run11<2, 4>(in, out, n, true, KMonoToStereoInt16);
}
void PJoinStereo32(const uint8_t* l, const uint8_t* r, uint8_t* out, int32_t n) {
  Run21<4, 4, 8>(l, r, out, n, true, KJoinStereo32);
}
void PJoinStereoInt16(const uint8_t* l, const uint8_t* r, uint8_t* out, int32_t n) {
  Run21<2, 2, 4>(l, r, out, n, true, KJoinStereoInt16);
}
void PJoinStereoInt24(const uint8_t* l, const uint8_t* r, uint8_t* out, int32_t n) {
  Run21<3, 3, 6>(l, r, out, n, true, KJoinStereoInt24);
}
void PMixPairToMonoFloat(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n) {
  Run21<4, 4, 4>(a, b, out, n, false, KMixPairToMonoFloat);
}

void PMixAddFloat(const uint8_t* src, uint8_t* dest, int32_t n, double gain) {
  // dest is passed as an input and as the output, so the overlap test sends any non-empty call
  // through the local copies. That is what makes the __restrict pointers in the lambda true.
  Run21<4, 4, 4>(src, dest, dest, n, false,
                 [gain](const uint8_t* __restrict s, const uint8_t* __restrict d,
                        uint8_t* __restrict out, int32_t len) {
                   for (int32_t i = 0; i < len; ++i)
                     StoreF32(out + 4 * i,
                              float(double(LoadF32(d + 4 * i)) + gain * double(LoadF32(s + 4 * i))));
                 });
}

// n counts mono samples, which equals the stereo frames in dest. Each source sample is added to
// both sides with its own gain, and each sum is rounded to float once.
void PMixMonoToStereoFloat(const uint8_t* src, uint8_t* dest, int32_t n, double leftGain, double rightGain) {
  Run21<4, 8, 8>(src, dest, dest, n, false,
                 [leftGain, rightGain](const uint8_t* __restrict s, const uint8_t* __restrict d,
                                       uint8_t* __restrict out, int32_t len) {
                   for (int32_t i = 0; i < len; ++i) {
                     const double v = LoadF32(s + 4 * i);
                     StoreF32(out + 8 * i, float(double(LoadF32(d + 8 * i)) + leftGain * v));
                     StoreF32(out + 8 * i + 4, float(double(LoadF32(d + 8 * i + 4)) + rightGain * v));
                   }
                 });
}

void PGainStereoFloat(const uint8_t* src, uint8_t* dest, int32_t n, double leftGain, double rightGain) {
  Run11<8, 8>(src, dest, n, false,
              [leftGain, rightGain](const uint8_t* __restrict s, uint8_t* __restrict out, int32_t len) {
                for (int32_t i = 0; i < len; ++i) {
                  StoreF32(out + 8 * i, float(leftGain * double(LoadF32(s + 8 * i))));
                  StoreF32(out + 8 * i + 4, float(rightGain * double(LoadF32(s + 8 * i + 4))));
                }
              });
}

// Peaks: the largest magnitude from sample i on, starting from m (-32768 gives 32768; the
// caller limits the result).
int32_t PeakInt16From(const uint8_t* p, int32_t i, int32_t n, int32_t m) {
  // The start index and start value let a vector kernel hand over its last samples together with
  // the peak it has found so far.
  for (; i < n; ++i) {
    const int32_t s = LoadI16(p + 2 * i);
    const int32_t a = s < 0 ? -s : s;
    m = a > m ? a : m;
  }
  return m;
}

int32_t PeakInt24From(const uint8_t* p, int32_t i, int32_t n, int32_t m) {
  for (; i < n; ++i) {
    // Offset 1 skips the low byte, so the peak is measured on the upper 16 bits and comes out on
    // the scale of 16-bit samples: a sample of 255 counts as 0.
    const int32_t s = LoadI16(p + 3 * i + 1);
    const int32_t a = s < 0 ? -s : s;
    m = a > m ? a : m;
  }
  return m;
}

// For non-negative floats the bit patterns order like the values; NaNs lie above +inf and
// are skipped.
uint32_t PeakFloatFrom(const uint8_t* p, int32_t i, int32_t n, uint32_t m) {
  for (; i < n; ++i) {
    // Clearing the sign bit gives the magnitude. 0.5 is 0x3F000000 and 1.0 is 0x3F800000, so an
    // integer comparison finds the larger one. Infinity, 0x7F800000, still counts as a value.
    uint32_t a = LoadU32(p + 4 * i) & 0x7FFFFFFFu;
    a = a > 0x7F800000u ? 0u : a;
    m = a > m ? a : m;
  }
  return m;
}

int32_t PPeakInt16(const uint8_t* p, int32_t n) { return PeakInt16From(p, 0, n, 0); }
int32_t PPeakInt24(const uint8_t* p, int32_t n) { return PeakInt24From(p, 0, n, 0); }
uint32_t PPeakFloat(const uint8_t* p, int32_t n) { return PeakFloatFrom(p, 0, n, 0); }


// --- SSE2 kernels -----------------------------------------------------------------------
// Every target we build has SSE2 (win32 compiles with -msse2). These kernels walk in the
// direction their routine requires, reading each block before writing it, so they run on
// one shared buffer as well as on two; their tails use the same per-sample rules.
// The conversions round in the SSE rounding mode, which the program keeps at nearest.

#if defined(__SSE2__)
#define QF_SSE2 1

// These loads and stores take any address. The aligned forms would fault on a caller's buffer that
// does not start on a 16-byte boundary.
inline __m128 LoadPs(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
inline void StorePs(uint8_t* p, __m128 v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }
inline __m128i LoadSi(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreSi(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreLow64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Four packed 24-bit samples (12 bytes), each moved to the top of a 32-bit lane.
inline __m128i Unpack24(const uint8_t* p) {
  // Loads 8 and then 4 bytes, so nothing past the twelfth is read, even at the very end of a
  // buffer. w then collects bytes 6 to 11, which are the third and fourth sample.
  const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i h = _mm_cvtsi32_si128(int(LoadU32(p + 8)));
  const __m128i w = _mm_or_si128(_mm_srli_epi64(l, 48), _mm_slli_epi64(h, 16));
  const __m128i v = _mm_unpacklo_epi64(l, w);  // two samples per 64-bit lane
  // In each 64-bit half the first sample sits at bits 0 to 23 and the second at 24 to 47. Shifting
  // by 8 brings the first to bits 8 to 31, shifting by 16 brings the second to bits 40 to 63, and
  // the masks remove what else came along. With the sample at the top of its lane, an arithmetic
  // shift right by 8 gives its signed value, and one by 16 its upper 16 bits.
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi64(v, 8), _mm_set1_epi64x(0x00000000FFFFFF00ll)),
                      _mm_and_si128(_mm_slli_epi64(v, 16), _mm_set1_epi64x(int64_t(0xFFFFFF0000000000ull))));
}

// The low three bytes of four 32-bit lanes, packed into 12 bytes.
inline void Pack24(uint8_t* p, __m128i x) {
  // Closes the gap between the two lanes of each 64-bit half: the first sample stays at bits 0 to
  // 23, the second moves from bit 32 down to bit 24. The top byte of each lane is masked off, so
  // it may hold sign bits or zeros.
  const __m128i pairs = _mm_or_si128(_mm_and_si128(x, _mm_set1_epi64x(0x0000000000FFFFFFll)),
                                     _mm_and_si128(_mm_srli_epi64(x, 8), _mm_set1_epi64x(0x0000FFFFFF000000ll)));
  const __m128i upper = _mm_unpackhi_epi64(pairs, _mm_setzero_si128());
  // Each pair is 6 bytes long. The first store takes the lower pair and 2 bytes of the upper one,
  // the second store the remaining 4, so exactly 12 bytes are written.
  StoreLow64(p, _mm_or_si128(pairs, _mm_slli_epi64(upper, 48)));
  StoreU32(p + 8, uint32_t(_mm_cvtsi128_si32(_mm_srli_epi64(upper, 16))));
}

// Two doubles pairs back to four floats.
// NaN lanes become 0; every other value keeps its bits.
inline __m128 NanToZero(__m128 v) { return _mm_and_ps(v, _mm_cmpord_ps(v, v)); }
// This is where the mixing kernels round from double to float, once per sample, as the casts in
// their single-sample loops do.
inline __m128 ToFloats(__m128d lo, __m128d hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }
inline __m128d LowToDouble(__m128 v) { return _mm_cvtps_pd(v); }
inline __m128d HighToDouble(__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }

void SInt16ToFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  // The samples past the last full block go first. With n = 11 these are 10, 9 and 8, then the
  // block 0 to 7 follows. In place, a block's output is twice as long as its input and would
  // otherwise overwrite them.
  for (int32_t i = n - 1; i >= blocks; --i) StoreF32(out + 4 * i, float(LoadI16(in + 2 * i)) * (1.0f / 32768.0f));
  const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
  for (int32_t i = blocks - 8; i >= 0; i -= 8) {
    const __m128i x = LoadSi(in + 2 * i);
    // Interleaving x with itself puts each sample into the upper half of a 32-bit lane, and the
    // arithmetic shift brings it down with its sign. Both halves come from x, so the stores below
    // may overwrite the input.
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
  // In place, a block is written from byte 4 * i on, while the input still unread ends at byte 3 *
  // i. Walking downwards therefore never destroys a sample that is still needed.
  for (int32_t i = blocks - 4; i >= 0; i -= 4)
    StorePs(out + 4 * i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(Unpack24(in + 3 * i), 8)), scale));
}

void SFloatToInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128 scale = _mm_set1_ps(32768.0f), top = _mm_set1_ps(32767.0f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // NaN lanes are cleared to 0 first: min(top, v) would keep them, and they would convert
    // to the most negative value. The pack saturates everything below -32768.
    const __m128 a = _mm_min_ps(top, NanToZero(_mm_mul_ps(LoadPs(in + 4 * i), scale)));
    const __m128 b = _mm_min_ps(top, NanToZero(_mm_mul_ps(LoadPs(in + 4 * i + 16), scale)));
    // The pack keeps a in the lower and b in the upper half, so the order of the samples is kept.
    // Both were loaded before this store, and the output is half as long as the input, so walking
    // forwards works in place.
    StoreSi(out + 2 * i, _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
  for (; i < n; ++i) StoreI16(out + 2 * i, FloatSampleToInt16(LoadF32(in + 4 * i)));
}

void SFloatToInt24(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128 scale = _mm_set1_ps(2147483648.0f), top = _mm_set1_ps(2147483520.0f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Values below -1.0 convert to 0x80000000, the most negative sample; NaN to 0.
    const __m128 v = _mm_min_ps(top, NanToZero(_mm_mul_ps(LoadPs(in + 4 * i), scale)));
    // The shift by 8 moves the upper three bytes to where Pack24 takes them and rounds down, as
    // FloatSampleToInt24 does.
    Pack24(out + 3 * i, _mm_srai_epi32(_mm_cvtps_epi32(v), 8));
  }
  for (; i < n; ++i) StoreI24(out + 3 * i, FloatSampleToInt24(LoadF32(in + 4 * i)));
}

void SInt24ToInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // After the shift by 16 each lane holds a value of 16-bit size, so the saturating pack below
    // changes nothing and merely narrows.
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

// Half sums in float give the bits of 0.5 * (double(a) + double(b)) rounded to float:
// double is wide enough that rounding a sum of two floats to double and then to float is
// the same as rounding it once to float, and halving is exact unless the half is below the
// smallest normal float, where the sum itself is exact in float and the one rounding is
// the halving's. Only a sum that overflows float differs, so any block with an infinite
// half is redone in double.
inline bool AnyInfinite(__m128 v) {
  // Without the sign bit one comparison finds both infinities. A NaN equals nothing, so a NaN lane
  // alone keeps the vector result. A half that is infinite because an input was infinite is only
  // computed again, with the same outcome.
  const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  return _mm_movemask_ps(_mm_cmpeq_ps(magnitude, _mm_castsi128_ps(_mm_set1_epi32(0x7F800000)))) != 0;
}

void SStereoToMonoFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128 half = _mm_set1_ps(0.5f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 a = LoadPs(in + 8 * i), b = LoadPs(in + 8 * i + 16);
    // Takes lanes 0 and 2 of a and of b, the left samples of four frames. The next line takes
    // lanes 1 and 3, the right ones.
    const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 h = _mm_mul_ps(_mm_add_ps(l, r), half);
    if (AnyInfinite(h)) {
      // Reads the frames from memory again, which works in place because nothing of this block has
      // been stored yet. Output j lies at byte 4 * j, at or before the frame at 8 * j, so no later
      // frame is overwritten.
      for (int32_t j = i; j < i + 4; ++j) StoreF32(out + 4 * j, HalfSum(LoadF32(in + 8 * j), LoadF32(in + 8 * j + 4)));
      continue;
    }
    StorePs(out + 4 * i, h);
  }
  for (; i < n; ++i) StoreF32(out + 4 * i, HalfSum(LoadF32(in + 8 * i), LoadF32(in + 8 * i + 4)));
}

void SMixPairToMonoFloat(const uint8_t* x, const uint8_t* y, uint8_t* out, int32_t n) {
  const __m128 half = _mm_set1_ps(0.5f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 h = _mm_mul_ps(_mm_add_ps(LoadPs(x + 4 * i), LoadPs(y + 4 * i)), half);
    if (AnyInfinite(h)) {
      for (int32_t j = i; j < i + 4; ++j) StoreF32(out + 4 * j, HalfSum(LoadF32(x + 4 * j), LoadF32(y + 4 * j)));
      continue;
    }
    StorePs(out + 4 * i, h);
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
    // Unpacking x with itself doubles each lane: a b c d becomes a a b b in the lower result and c
    // c d d in the upper one.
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
    // Both samples are read before either is stored. If out is the right buffer, storing the left
    // sample of frame 0 would otherwise wipe out the right sample of that frame before it is read.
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
    // Local copies, for the same reason as in the other joins: the first store may land on the
    // sample of the other side.
    uint8_t l[3], r[3];
    std::memcpy(l, left + 3 * i, 3);
    std::memcpy(r, right + 3 * i, 3);
    std::memcpy(out + 6 * i, l, 3);
    std::memcpy(out + 6 * i + 3, r, 3);
  }
  for (int32_t i = blocks - 4; i >= 0; i -= 4) {
    // Brings the samples down to the low three bytes, as Pack24 expects. The shift may fill with
    // zeros, since the bytes are only moved and the top one is dropped.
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
    // Product and sum are formed in double and rounded to float once, as in the loop for the last
    // samples, so the place where the blocks end does not show in the result.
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
    // Loads 8 bytes only, two mono samples, so the last block reads nothing beyond src.
    const __m128d s = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * i))));
    const __m128 d = LoadPs(dest + 8 * i);
    // Doubling the source sample puts it beside both gains, so one multiplication serves left and
    // right. first is frame i and second is frame i + 1.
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
    // Two whole frames are read before anything is stored, and input and output units have the
    // same size, so src and dest may be the same buffer.
    const __m128 v = LoadPs(src + 8 * i);
    StorePs(dest + 8 * i, ToFloats(_mm_mul_pd(g, LowToDouble(v)), _mm_mul_pd(g, HighToDouble(v))));
  }
  for (; i < n; ++i) {
    const float l = LoadF32(src + 8 * i), r = LoadF32(src + 8 * i + 4);
    StoreF32(dest + 8 * i, float(lg * double(l)));
    StoreF32(dest + 8 * i + 4, float(rg * double(r)));
  }
}

// Folds the register in half three times, from 8 lanes to 4, 2 and 1. The shifts bring in zeros,
// which cannot win wrongly because the lanes hold magnitudes. The cast at the end drops the
// neighbouring lane.
inline int32_t HorizontalMax16(__m128i m) {
  m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
  return int16_t(_mm_cvtsi128_si32(m));
}

// |x| per 16-bit lane, with -32768 saturating to 32767.
inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_subs_epi16(_mm_setzero_si128(), x)); }


int32_t SPeakInt16(const uint8_t* p, int32_t n) {
  __m128i mv = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) mv = _mm_max_epi16(mv, Abs16(LoadSi(p + 2 * i)));
  // The vector part counts -32768 as 32767 and the single-sample part as 32768. PeakInt16 limits
  // the result to 32767, so the difference does not get out.
  return PeakInt16From(p, i, n, HorizontalMax16(mv));
}

int32_t SPeakInt24(const uint8_t* p, int32_t n) {
  __m128i mv = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_srai_epi32(Unpack24(p + 3 * i), 16);
    const __m128i b = _mm_srai_epi32(Unpack24(p + 3 * i + 12), 16);
    mv = _mm_max_epi16(mv, Abs16(_mm_packs_epi32(a, b)));
  }
  return PeakInt24From(p, i, n, HorizontalMax16(mv));
}

inline uint32_t HorizontalMax32(__m128i v) {
  // The store below is the aligned kind and needs a 16-byte boundary.
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  uint32_t m = 0;
  for (uint32_t lane : lanes) m = lane > m ? lane : m;
  return m;
}

uint32_t SPeakFloat(const uint8_t* p, int32_t n) {
  const __m128i absMask = _mm_set1_epi32(0x7FFFFFFF), inf = _mm_set1_epi32(0x7F800000);
  __m128i mv = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i a = _mm_and_si128(LoadSi(p + 4 * i), absMask);
    a = _mm_andnot_si128(_mm_cmpgt_epi32(a, inf), a);  // NaNs drop out
    // SSE2 has no maximum for 32-bit integers, so the larger lanes are chosen with a mask. The
    // signed comparison is right here because the sign bits have been cleared.
    const __m128i greater = _mm_cmpgt_epi32(a, mv);
    mv = _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, mv));
  }
  return PeakFloatFrom(p, i, n, HorizontalMax32(mv));
}

// --- SSSE3 and AVX2 kernels -------------------------------------------------------------
// Built for these extensions with function attributes, so the rest of the program keeps the
// baseline instruction set; they run only after the processor has been asked. Byte
// shuffles pack and unpack the 3-byte samples. They read nothing outside their inputs and
// write nothing outside their outputs; where a 16-byte store carries a few bytes of junk
// past its samples, the loop stops while later samples still cover them, and the rest goes
// to the narrower build. That build gets the rest at offset pointers: in place, a narrowing
// output then starts before its input and a widening one after it, which the direction of
// the walk keeps safe. The float arithmetic is the SSE2 kernels', on wider registers; no
// multiply-add is fused (the targets leave out FMA), so products round as they do there.
// Keep the AVX2 loops small enough that no 256-bit register is spilled: GCC for 64-bit
// Windows cannot align the stack for one. Before an AVX2 kernel hands over to SSE code it
// clears the upper register halves itself (GCC leaves that out of tail calls): SSE code
// after them ran three times slower here.

#define QF_SSSE3 __attribute__((target("ssse3")))
#define QF_AVX2 __attribute__((target("avx2")))
// Forced inlining puts each helper into a kernel built for the same instruction set, so no 256-bit
// value has to pass through a call.
#define QF_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Byte shuffles for four packed 24-bit samples held at byte Offset of a 16-byte window:
// each to the top three bytes of a 32-bit lane (the low byte zero)...
#define QF_TOP24(o)                                                                             \
  -128, (o) + 0, (o) + 1, (o) + 2, -128, (o) + 3, (o) + 4, (o) + 5, -128, (o) + 6, (o) + 7, (o) + 8, \
      -128, (o) + 9, (o) + 10, (o) + 11
// ...or its upper two bytes to the 16-bit lanes of the low or the high half.
#define QF_HIGH16_LOW(o) \
  (o) + 1, (o) + 2, (o) + 4, (o) + 5, (o) + 7, (o) + 8, (o) + 10, (o) + 11, -128, -128, -128, -128, -128, -128, -128, -128
// An index with its top bit set, such as -128, makes the byte shuffle write zero. The LOW and HIGH
// forms fill opposite halves and leave the other at zero, so their results can be joined with a
// plain OR.
#define QF_HIGH16_HIGH(o) \
  -128, -128, -128, -128, -128, -128, -128, -128, (o) + 1, (o) + 2, (o) + 4, (o) + 5, (o) + 7, (o) + 8, (o) + 10, (o) + 11
// The upper three bytes of four 32-bit lanes, packed into the low 12 bytes.
#define QF_PACK24 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -128, -128, -128, -128

// Shuffles that interleave Pairs left and right packed 24-bit samples (3 * Pairs bytes
// each) into the 6 * Pairs output bytes, 16 at a time. Each 16-byte chunk takes bytes from
// one 16-byte window of each side, placed to lie inside the block.
template <int Pairs>
struct TJoin24Plan {
  // 8 pairs give 48 output bytes and 3 chunks; 16 pairs give 96 bytes and 6 chunks.
  static constexpr int kChunks = 6 * Pairs / 16;
  int start[2][kChunks] = {};
  alignas(32) int8_t mask[2][kChunks][16] = {};
  constexpr TJoin24Plan() {
    for (int side = 0; side < 2; ++side) {
      for (int c = 0; c < kChunks; ++c) {
        // Starts above any real offset, so the first byte found for this side replaces it.
        int first = 3 * Pairs;
        for (int k = 0; k < 16; ++k) {
          // Six output bytes make one pair, three from the left and then three from the right;
          // from is the byte's offset in its own side's input. Output byte 20 lies in pair 3 at
          // place 2, so it is a left byte, and from is 3 * 3 + 2 = 11, the top byte of left sample
          // 3.
          const int byte = 16 * c + k, from = 3 * (byte / 6) + byte % 3;
          if ((byte % 6) / 3 == side && from < first) first = from;
        }
        // The window starts at the first byte needed, but is moved back when it would run past the
        // block. With 8 pairs a side has 24 bytes, so no window starts after byte 8, and the last
        // block reads nothing beyond its input.
        start[side][c] = first < 3 * Pairs - 16 ? first : 3 * Pairs - 16;
        for (int k = 0; k < 16; ++k) {
          const int byte = 16 * c + k, from = 3 * (byte / 6) + byte % 3;
          mask[side][c][k] = (byte % 6) / 3 == side ? int8_t(from - start[side][c]) : int8_t(-128);
        }
      }
    }
  }
  // Used at compile time: each mask entry must be an index from 0 to 15 or exactly -128. If
  // another number of pairs put a byte outside its window, the build would stop instead of
  // shuffling wrong bytes.
  constexpr bool WindowsHold() const {
    for (int side = 0; side < 2; ++side)
      for (int c = 0; c < kChunks; ++c)
        for (int k = 0; k < 16; ++k)
          if (mask[side][c][k] > 15 || (mask[side][c][k] < 0 && mask[side][c][k] != -128)) return false;
    return true;
  }
};
constexpr TJoin24Plan<8> kJoin24Sse;
constexpr TJoin24Plan<16> kJoin24Avx;
static_assert(kJoin24Sse.WindowsHold() && kJoin24Avx.WindowsHold());

// An aligned load. The mask array starts on a 32-byte boundary and its rows are 16 bytes long, so
// each row meets the requirement.
inline __m128i LoadMask(const int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// SSSE3 --------------------------------------------------------------------------------

QF_SSSE3 void TInt24ToFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  for (int32_t i = n - 1; i >= blocks; --i) StoreF32(out + 4 * i, float(LoadI24(in + 3 * i)) * (1.0f / 8388608.0f));
  // s * 256 converts exactly; times 2^-31 it is s / 2^23.
  const __m128i m0 = _mm_setr_epi8(QF_TOP24(0)), m4 = _mm_setr_epi8(QF_TOP24(4));
  const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
  for (int32_t i = blocks - 8; i >= 0; i -= 8) {
    const __m128i a = _mm_shuffle_epi8(LoadSi(in + 3 * i), m0);
    // This load starts at byte 8 and not at 12, so it ends with byte 23, the last of the block.
    // Samples 4 to 7 then begin at byte 4 of the register, which is what m4 expects.
    const __m128i b = _mm_shuffle_epi8(LoadSi(in + 3 * i + 8), m4);
    StorePs(out + 4 * i, _mm_mul_ps(_mm_cvtepi32_ps(a), scale));
    StorePs(out + 4 * i + 16, _mm_mul_ps(_mm_cvtepi32_ps(b), scale));
  }
}

QF_SSSE3 void TFloatToInt24(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128 scale = _mm_set1_ps(2147483648.0f), top = _mm_set1_ps(2147483520.0f);
  const __m128i pack = _mm_setr_epi8(QF_PACK24);
  int32_t i = 0;
  // Each store covers 16 bytes, and 6 samples are the smallest rest that gives room for them, 18
  // bytes. With n = 8 the loop runs once, for samples 0 to 3, and the last four go singly.
  for (; i + 6 <= n; i += 4) {  // 12 bytes and 4 of junk, which the next samples cover
    const __m128 v = _mm_min_ps(top, NanToZero(_mm_mul_ps(LoadPs(in + 4 * i), scale)));
    StoreSi(out + 3 * i, _mm_shuffle_epi8(_mm_cvtps_epi32(v), pack));
  }
  for (; i < n; ++i) StoreI24(out + 3 * i, FloatSampleToInt24(LoadF32(in + 4 * i)));
}

QF_SSSE3 void TInt24ToInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m128i lo = _mm_setr_epi8(QF_HIGH16_LOW(0)), hi = _mm_setr_epi8(QF_HIGH16_HIGH(4));
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_shuffle_epi8(LoadSi(in + 3 * i), lo);
    const __m128i b = _mm_shuffle_epi8(LoadSi(in + 3 * i + 8), hi);
    StoreSi(out + 2 * i, _mm_or_si128(a, b));
  }
  for (; i < n; ++i) {
    const uint8_t l = in[3 * i + 1], h = in[3 * i + 2];
    out[2 * i] = l;
    out[2 * i + 1] = h;
  }
}

QF_SSSE3 void TJoinStereoInt24(const uint8_t* left, const uint8_t* right, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  // The up to 7 pairs above the last full block go first, before the blocks below are widened over
  // their input.
  SJoinStereoInt24(left + 3 * blocks, right + 3 * blocks, out + 6 * blocks, n - blocks);
  constexpr const TJoin24Plan<8>& plan = kJoin24Sse;
  for (int32_t i = blocks - 8; i >= 0; i -= 8) {
    const uint8_t* l = left + 3 * i;
    const uint8_t* r = right + 3 * i;
    __m128i chunk[TJoin24Plan<8>::kChunks];  // all read before any is written: out may be left
    for (int c = 0; c < plan.kChunks; ++c)
      chunk[c] = _mm_or_si128(_mm_shuffle_epi8(LoadSi(l + plan.start[0][c]), LoadMask(plan.mask[0][c])),
                              _mm_shuffle_epi8(LoadSi(r + plan.start[1][c]), LoadMask(plan.mask[1][c])));
    for (int c = 0; c < plan.kChunks; ++c) StoreSi(out + 6 * i + 16 * c, chunk[c]);
  }
}

QF_SSSE3 int32_t TPeakInt24(const uint8_t* p, int32_t n) {
  const __m128i lo = _mm_setr_epi8(QF_HIGH16_LOW(0)), hi = _mm_setr_epi8(QF_HIGH16_HIGH(4));
  __m128i mv = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Collects the upper 16 bits of eight samples straight from the bytes. The low bytes are left
    // out, as in PeakInt24From.
    const __m128i s = _mm_or_si128(_mm_shuffle_epi8(LoadSi(p + 3 * i), lo), _mm_shuffle_epi8(LoadSi(p + 3 * i + 8), hi));
    mv = _mm_max_epi16(mv, Abs16(s));
  }
  return PeakInt24From(p, i, n, HorizontalMax16(mv));
}

// AVX2 ---------------------------------------------------------------------------------

QF_AVX2_INLINE __m256i LoadTwo(const uint8_t* low, const uint8_t* high) {
  // The 256-bit byte shuffle works inside each 128-bit half and cannot fetch a byte from the
  // other. Each half is therefore loaded from its own address, with the bytes its mask needs.
  return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadSi(low)), LoadSi(high), 1);
}
QF_AVX2_INLINE __m256 LoadPs8(const uint8_t* p) { return _mm256_loadu_ps(reinterpret_cast<const float*>(p)); }
QF_AVX2_INLINE void StorePs8(uint8_t* p, __m256 v) { _mm256_storeu_ps(reinterpret_cast<float*>(p), v); }
QF_AVX2_INLINE __m256i LoadSi32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QF_AVX2_INLINE void StoreSi32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// The 64-bit quarters 0, 2, 1, 3: undoes the lane split of the packs and shuffles.
QF_AVX2_INLINE __m256i Quarters0213(__m256i v) { return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0)); }
QF_AVX2_INLINE __m256 Quarters0213(__m256 v) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}
QF_AVX2_INLINE __m256 NanToZero8(__m256 v) { return _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q)); }
QF_AVX2_INLINE bool AnyInfinite8(__m256 v) {
  const __m256 magnitude = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
  const __m256 inf = _mm256_castsi256_ps(_mm256_set1_epi32(0x7F800000));
  return _mm256_movemask_ps(_mm256_cmp_ps(magnitude, inf, _CMP_EQ_OQ)) != 0;
}
// The upper two bytes of 16 packed 24-bit samples (48 bytes), as 16-bit lanes in order.
QF_AVX2_INLINE __m256i High16Of24(const uint8_t* p) {
  const __m256i first = _mm256_setr_epi8(QF_HIGH16_LOW(0), QF_HIGH16_LOW(0));
  // The second pair of windows starts at bytes 12 and 32. The last one begins 4 bytes before
  // sample 12, which is at byte 36, so that it ends with the 48th byte; the offset of 4 in its
  // mask makes up for that.
  const __m256i second = _mm256_setr_epi8(QF_HIGH16_HIGH(0), QF_HIGH16_HIGH(4));
  return _mm256_or_si256(_mm256_shuffle_epi8(LoadTwo(p, p + 24), first),        // samples 0-3, 8-11
                         _mm256_shuffle_epi8(LoadTwo(p + 12, p + 32), second));  // 4-7, 12-15
}

QF_AVX2 void VInt24ToFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 8 * 8;
  TInt24ToFloat(in + 3 * blocks, out + 4 * blocks, n - blocks);  // the top first
  const __m256i m = _mm256_setr_epi8(QF_TOP24(0), QF_TOP24(4));
  const __m256 scale = _mm256_set1_ps(1.0f / 2147483648.0f);
  for (int32_t i = blocks - 8; i >= 0; i -= 8) {
    const __m256i s = _mm256_shuffle_epi8(LoadTwo(in + 3 * i, in + 3 * i + 8), m);
    StorePs8(out + 4 * i, _mm256_mul_ps(_mm256_cvtepi32_ps(s), scale));
  }
}

QF_AVX2 void VFloatToInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m256 scale = _mm256_set1_ps(32768.0f), top = _mm256_set1_ps(32767.0f);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 a = _mm256_min_ps(top, NanToZero8(_mm256_mul_ps(LoadPs8(in + 4 * i), scale)));
    const __m256 b = _mm256_min_ps(top, NanToZero8(_mm256_mul_ps(LoadPs8(in + 4 * i + 32), scale)));
    // The 256-bit pack works in halves and gives a 0-3, b 0-3, a 4-7, b 4-7. Exchanging the two
    // middle quarters puts the 16 samples back in order.
    StoreSi32(out + 2 * i, Quarters0213(_mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b))));
  }
  _mm256_zeroupper();
  SFloatToInt16(in + 4 * i, out + 2 * i, n - i);
}

QF_AVX2 void VFloatToInt24(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m256 scale = _mm256_set1_ps(2147483648.0f), top = _mm256_set1_ps(2147483520.0f);
  const __m256i pack = _mm256_setr_epi8(QF_PACK24, QF_PACK24);
  int32_t i = 0;
  // The second store ends at byte 28 of the block's output. 10 samples are 30 bytes, so the junk
  // stays within the output and is overwritten by the samples that follow.
  for (; i + 10 <= n; i += 8) {  // each half stores 4 bytes of junk past its 12
    const __m256 v = _mm256_min_ps(top, NanToZero8(_mm256_mul_ps(LoadPs8(in + 4 * i), scale)));
    const __m256i s = _mm256_shuffle_epi8(_mm256_cvtps_epi32(v), pack);
    StoreSi(out + 3 * i, _mm256_castsi256_si128(s));
    // Must come after the store above: it puts real samples over the 4 bytes of junk which that
    // one left at bytes 12 to 15.
    StoreSi(out + 3 * i + 12, _mm256_extracti128_si256(s, 1));
  }
  _mm256_zeroupper();
  TFloatToInt24(in + 4 * i, out + 3 * i, n - i);
}

QF_AVX2 void VInt24ToInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) StoreSi32(out + 2 * i, High16Of24(in + 3 * i));
  _mm256_zeroupper();
  TInt24ToInt16(in + 3 * i, out + 2 * i, n - i);
}

QF_AVX2 void VStereoToMonoFloat(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m256 half = _mm256_set1_ps(0.5f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 a = LoadPs8(in + 8 * i), b = LoadPs8(in + 8 * i + 32);
    // The shuffle works in halves, so l holds the left samples of frames 0, 1, 4, 5, 2, 3, 6, 7,
    // and r the right ones in the same order. The sum is not affected, and Quarters0213 restores
    // the order at the store.
    const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 h = _mm256_mul_ps(_mm256_add_ps(l, r), half);
    if (AnyInfinite8(h)) {
      for (int32_t j = i; j < i + 8; ++j) StoreF32(out + 4 * j, HalfSum(LoadF32(in + 8 * j), LoadF32(in + 8 * j + 4)));
      continue;
    }
    StorePs8(out + 4 * i, Quarters0213(h));
  }
  _mm256_zeroupper();
  SStereoToMonoFloat(in + 8 * i, out + 4 * i, n - i);
}

QF_AVX2 void VStereoToMonoInt16(const uint8_t* in, uint8_t* out, int32_t n) {
  const __m256i ones = _mm256_set1_epi16(1);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_srai_epi32(_mm256_madd_epi16(LoadSi32(in + 4 * i), ones), 1);
    const __m256i b = _mm256_srai_epi32(_mm256_madd_epi16(LoadSi32(in + 4 * i + 32), ones), 1);
    StoreSi32(out + 2 * i, Quarters0213(_mm256_packs_epi32(a, b)));
  }
  _mm256_zeroupper();
  SStereoToMonoInt16(in + 4 * i, out + 2 * i, n - i);
}

QF_AVX2 void VJoinStereoInt24(const uint8_t* left, const uint8_t* right, uint8_t* out, int32_t n) {
  const int32_t blocks = n / 16 * 16;
  // Up to 15 pairs remain at the top. The SSSE3 build takes 8 of them if it can and passes the
  // others on to the SSE2 build, in each case from the top down.
  TJoinStereoInt24(left + 3 * blocks, right + 3 * blocks, out + 6 * blocks, n - blocks);
  constexpr const TJoin24Plan<16>& plan = kJoin24Avx;
  for (int32_t i = blocks - 16; i >= 0; i -= 16) {
    const uint8_t* l = left + 3 * i;
    const uint8_t* r = right + 3 * i;
    __m256i chunk[TJoin24Plan<16>::kChunks / 2];  // all read before any is written: out may be left
    for (int c = 0; c < plan.kChunks; c += 2) {
      // The mask rows of chunks c and c + 1 lie next to each other, so one 32-byte load gets both.
      // They match the two windows that LoadTwo puts into the lower and upper half.
      const __m256i lm = LoadSi32(reinterpret_cast<const uint8_t*>(plan.mask[0][c]));
      const __m256i rm = LoadSi32(reinterpret_cast<const uint8_t*>(plan.mask[1][c]));
      chunk[c / 2] = _mm256_or_si256(
          _mm256_shuffle_epi8(LoadTwo(l + plan.start[0][c], l + plan.start[0][c + 1]), lm),
          _mm256_shuffle_epi8(LoadTwo(r + plan.start[1][c], r + plan.start[1][c + 1]), rm));
    }
    for (int c = 0; c < plan.kChunks / 2; ++c) StoreSi32(out + 6 * i + 32 * c, chunk[c]);
  }
}

QF_AVX2 void VMixPairToMonoFloat(const uint8_t* x, const uint8_t* y, uint8_t* out, int32_t n) {
  const __m256 half = _mm256_set1_ps(0.5f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 h = _mm256_mul_ps(_mm256_add_ps(LoadPs8(x + 4 * i), LoadPs8(y + 4 * i)), half);
    if (AnyInfinite8(h)) {
      for (int32_t j = i; j < i + 8; ++j) StoreF32(out + 4 * j, HalfSum(LoadF32(x + 4 * j), LoadF32(y + 4 * j)));
      continue;
    }
    StorePs8(out + 4 * i, h);
  }
  _mm256_zeroupper();
  SMixPairToMonoFloat(x + 4 * i, y + 4 * i, out + 4 * i, n - i);
}

QF_AVX2 void VMixAddFloat(const uint8_t* src, uint8_t* dest, int32_t n, double gain) {
  const __m256d g = _mm256_set1_pd(gain);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d s0 = _mm256_cvtps_pd(LoadPs(src + 4 * i)), s1 = _mm256_cvtps_pd(LoadPs(src + 4 * i + 16));
    const __m256d d0 = _mm256_cvtps_pd(LoadPs(dest + 4 * i)), d1 = _mm256_cvtps_pd(LoadPs(dest + 4 * i + 16));
    const __m128 r0 = _mm256_cvtpd_ps(_mm256_add_pd(d0, _mm256_mul_pd(g, s0)));
    const __m128 r1 = _mm256_cvtpd_ps(_mm256_add_pd(d1, _mm256_mul_pd(g, s1)));
    // The cast leaves the upper half undefined, and the insertion fills it with r1 before anything
    // is stored.
    StorePs8(dest + 4 * i, _mm256_insertf128_ps(_mm256_castps128_ps256(r0), r1, 1));
  }
  _mm256_zeroupper();
  SMixAddFloat(src + 4 * i, dest + 4 * i, n - i, gain);
}

QF_AVX2 void VMixMonoToStereoFloat(const uint8_t* src, uint8_t* dest, int32_t n, double lg, double rg) {
  const __m256d g = _mm256_setr_pd(lg, rg, lg, rg);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Each source value twice, next to its left and right destination samples.
    const __m128 s = LoadPs(src + 4 * i);
    const __m256d s0 = _mm256_cvtps_pd(_mm_unpacklo_ps(s, s)), s1 = _mm256_cvtps_pd(_mm_unpackhi_ps(s, s));
    const __m256d d0 = _mm256_cvtps_pd(LoadPs(dest + 8 * i)), d1 = _mm256_cvtps_pd(LoadPs(dest + 8 * i + 16));
    const __m128 r0 = _mm256_cvtpd_ps(_mm256_add_pd(d0, _mm256_mul_pd(g, s0)));
    const __m128 r1 = _mm256_cvtpd_ps(_mm256_add_pd(d1, _mm256_mul_pd(g, s1)));
    StorePs8(dest + 8 * i, _mm256_insertf128_ps(_mm256_castps128_ps256(r0), r1, 1));
  }
  _mm256_zeroupper();
  SMixMonoToStereoFloat(src + 4 * i, dest + 8 * i, n - i, lg, rg);
}

QF_AVX2_INLINE int32_t HorizontalMaxU16(__m256i v) {
  __m128i m = _mm_max_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  // minpos finds the smallest of the complements.
  m = _mm_minpos_epu16(_mm_xor_si128(m, _mm_set1_epi16(-1)));
  // minpos returns the value in the low 16 bits and its lane above them, hence the mask. A peak of
  // 32768 has the complement 32767, and 65535 - 32767 gives 32768 back.
  return 0xFFFF - (_mm_cvtsi128_si32(m) & 0xFFFF);
}

// abs gives 32768 for -32768, which the caller limits to 32767.
QF_AVX2 int32_t VPeakInt16(const uint8_t* p, int32_t n) {
  __m256i m0 = _mm256_setzero_si256(), m1 = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // Two separate maxima, so that neither step waits for the result of the other; they are merged
    // after the loop. The maximum is unsigned because 32768 would count as negative in a signed
    // one.
    m0 = _mm256_max_epu16(m0, _mm256_abs_epi16(LoadSi32(p + 2 * i)));
    m1 = _mm256_max_epu16(m1, _mm256_abs_epi16(LoadSi32(p + 2 * i + 32)));
  }
  const int32_t m = HorizontalMaxU16(_mm256_max_epu16(m0, m1));
  _mm256_zeroupper();
  const int32_t rest = SPeakInt16(p + 2 * i, n - i);
  return m > rest ? m : rest;
}

QF_AVX2 int32_t VPeakInt24(const uint8_t* p, int32_t n) {
  __m256i mv = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) mv = _mm256_max_epu16(mv, _mm256_abs_epi16(High16Of24(p + 3 * i)));
  const int32_t m = HorizontalMaxU16(mv);
  _mm256_zeroupper();
  // Samples after the last full block go to the narrower build, which returns 0 when none are
  // left, so the comparison below then keeps m.
  const int32_t rest = TPeakInt24(p + 3 * i, n - i);
  return m > rest ? m : rest;
}

QF_AVX2 uint32_t VPeakFloat(const uint8_t* p, int32_t n) {
  const __m256i absMask = _mm256_set1_epi32(0x7FFFFFFF), inf = _mm256_set1_epi32(0x7F800000);
  __m256i mv = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i a = _mm256_and_si256(LoadSi32(p + 4 * i), absMask);
    a = _mm256_andnot_si256(_mm256_cmpgt_epi32(a, inf), a);  // NaNs drop out
    mv = _mm256_max_epu32(mv, a);
  }
  const __m128i m = _mm_max_epu32(_mm256_castsi256_si128(mv), _mm256_extracti128_si256(mv, 1));
  const uint32_t v = HorizontalMax32(m);
  _mm256_zeroupper();
  const uint32_t rest = SPeakFloat(p + 4 * i, n - i);
  return v > rest ? v : rest;
}

#undef QF_TOP24
#undef QF_HIGH16_LOW
#undef QF_HIGH16_HIGH
#undef QF_PACK24

#endif  // __SSE2__

// --- Dispatch ---------------------------------------------------------------------------

using ConvertFn = void (*)(const uint8_t*, uint8_t*, int32_t);
using JoinFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);
using GainFn = void (*)(const uint8_t*, uint8_t*, int32_t, double);
using GainsFn = void (*)(const uint8_t*, uint8_t*, int32_t, double, double);
using IntPeakFn = int32_t (*)(const uint8_t*, int32_t);
using FloatPeakFn = uint32_t (*)(const uint8_t*, int32_t);

// The tables fill these fields by position, so each must list its kernels in exactly this order.
// The compiler would not notice two exchanged entries of the same type, such as int16ToFloat and
// int24ToFloat. The int32_t argument counts samples or frames, never bytes.
struct TKernels {
  ConvertFn int16ToFloat, int24ToFloat, floatToInt16, floatToInt24, int24ToInt16, stereoToMonoFloat,
      stereoToMonoInt16, monoToStereo32, monoToStereoInt16;
  JoinFn joinStereo32, joinStereoInt16, joinStereoInt24, mixPairToMonoFloat;
  GainFn mixAddFloat;
  GainsFn mixMonoToStereoFloat, gainStereoFloat;
  IntPeakFn peakInt16, peakInt24;
  FloatPeakFn peakFloat;
};

constexpr TKernels kPlainKernels = {
    PInt16ToFloat,      PInt24ToFloat,    PFloatToInt16,       PFloatToInt24,         PInt24ToInt16,
    PStereoToMonoFloat, PStereoToMonoInt16, PMonoToStereo32,   PMonoToStereoInt16,    PJoinStereo32,
    PJoinStereoInt16,   PJoinStereoInt24, PMixPairToMonoFloat, PMixAddFloat,          PMixMonoToStereoFloat,
    PGainStereoFloat,   PPeakInt16,       PPeakInt24,          PPeakFloat};

#if QF_SSE2
constexpr TKernels kSse2Kernels = {
    SInt16ToFloat,      SInt24ToFloat,    SFloatToInt16,       SFloatToInt24,         SInt24ToInt16,
    SStereoToMonoFloat, SStereoToMonoInt16, SMonoToStereo32,   SMonoToStereoInt16,    SJoinStereo32,
    SJoinStereoInt16,   SJoinStereoInt24, SMixPairToMonoFloat, SMixAddFloat,          SMixMonoToStereoFloat,
    SGainStereoFloat,   SPeakInt16,       SPeakInt24,          SPeakFloat};

// SSSE3 adds the byte shuffles; the rest stays SSE2.
constexpr TKernels kSsse3Kernels = {
    SInt16ToFloat,      TInt24ToFloat,    SFloatToInt16,       TFloatToInt24,         TInt24ToInt16,
    SStereoToMonoFloat, SStereoToMonoInt16, SMonoToStereo32,   SMonoToStereoInt16,    SJoinStereo32,
    SJoinStereoInt16,   TJoinStereoInt24, SMixPairToMonoFloat, SMixAddFloat,          SMixMonoToStereoFloat,
    SGainStereoFloat,   SPeakInt16,       TPeakInt24,          SPeakFloat};

// The kernels that already keep up with memory stay SSE2.
constexpr TKernels kAvx2Kernels = {
    SInt16ToFloat,      VInt24ToFloat,      VFloatToInt16,       VFloatToInt24,        VInt24ToInt16,
    VStereoToMonoFloat, VStereoToMonoInt16, SMonoToStereo32,     SMonoToStereoInt16,   SJoinStereo32,
    SJoinStereoInt16,   VJoinStereoInt24,   VMixPairToMonoFloat, VMixAddFloat,         VMixMonoToStereoFloat,
    SGainStereoFloat,   VPeakInt16,         VPeakInt24,          VPeakFloat};

// constinit guarantees that the pointer is set before any code runs. A conversion called from
// another unit's static initialiser thus finds a complete table, even if gChosen has not been set
// yet.
constinit const TKernels* gKernels = &kSse2Kernels;
constinit TKernelLevel gLevel = TKernelLevel::Sse2;
#else
constinit const TKernels* gKernels = &kPlainKernels;
constinit TKernelLevel gLevel = TKernelLevel::Plain;
#endif

bool Supported(TKernelLevel level) {
  switch (level) {
    case TKernelLevel::Plain:
      return true;
#if QF_SSE2
    case TKernelLevel::Sse2:
      return true;
    case TKernelLevel::Ssse3:
      // Needed because gChosen asks during static initialisation, when the runtime may not yet
      // have gathered the processor's features.
      __builtin_cpu_init();
      return __builtin_cpu_supports("ssse3");
    case TKernelLevel::Avx2:
      // The AVX2 kernels hand leftovers to the SSSE3 ones without a test of their own. That holds
      // because a processor with AVX2 has SSSE3 as well.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
    // In a build without SSE2 the vector levels end up here and are refused, which leaves the
    // plain kernels.
    default:
      return false;
  }
}

// Does not test the processor. UseKernelLevel asks Supported first, since a kernel with unknown
// instructions would crash when called.
const TKernels& KernelsFor(TKernelLevel level) {
  switch (level) {
#if QF_SSE2
    case TKernelLevel::Sse2:
      return kSse2Kernels;
    case TKernelLevel::Ssse3:
      return kSsse3Kernels;
    case TKernelLevel::Avx2:
      return kAvx2Kernels;
#endif
    default:
      return kPlainKernels;
  }
}

// Until this runs (static initialisation of other units), the baseline build serves.
[[maybe_unused]] const bool gChosen = UseKernelLevel(BestKernelLevel());

}  // namespace

TKernelLevel BestKernelLevel() {
  // Ordered from the widest to the narrowest, and the first one supported wins.
  for (TKernelLevel level : {TKernelLevel::Avx2, TKernelLevel::Ssse3, TKernelLevel::Sse2})
    if (Supported(level)) return level;
  return TKernelLevel::Plain;
}

TKernelLevel ActiveKernelLevel() { return gLevel; }

bool UseKernelLevel(TKernelLevel level) {
  // A refused level leaves the table and the level as they were. The two writes below are not
  // guarded by a lock, so switching belongs where no other thread is converting.
  if (!Supported(level)) return false;
  gKernels = &KernelsFor(level);
  gLevel = level;
  return true;
}

const char* KernelLevelName(TKernelLevel level) {
  switch (level) {
    case TKernelLevel::Plain:
      return "plain";
    case TKernelLevel::Sse2:
      return "sse2";
    case TKernelLevel::Ssse3:
      return "ssse3";
    case TKernelLevel::Avx2:
      return "avx2";
  }
  return "?";
}

// --- Conversions ------------------------------------------------------------------------

void Int16ToFloat(const void* src, void* dest, int32_t& count) {
  // count goes in as the bytes of the input and comes back as the bytes of the output: 1000 bytes
  // of 16-bit samples become 2000 bytes of floats. dest needs room for the larger size, also when
  // it is the same buffer as src. The other conversions treat count the same way, each with its
  // own unit sizes.
  const int32_t n = Units(count, 2);
  gKernels->int16ToFloat(Bytes(src), Bytes(dest), n);
  count = n * 4;
}

void Int24ToFloat(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
  gKernels->int24ToFloat(Bytes(src), Bytes(dest), n);
  count = n * 4;
}

void FloatToInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  gKernels->floatToInt16(Bytes(src), Bytes(dest), n);
  count = n * 2;
}

void FloatToInt24(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  gKernels->floatToInt24(Bytes(src), Bytes(dest), n);
  count = n * 3;
}

void Int24ToInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
  gKernels->int24ToInt16(Bytes(src), Bytes(dest), n);
  count = n * 2;
}

void StereoToMonoFloat(const void* src, void* dest, int32_t& count) {
  // The unit is a stereo frame of two floats, so a single float left over at the end is dropped,
  // and count comes back halved.
  const int32_t n = Units(count, 8);
  gKernels->stereoToMonoFloat(Bytes(src), Bytes(dest), n);
  count = n * 4;
}

void StereoToMonoInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  gKernels->stereoToMonoInt16(Bytes(src), Bytes(dest), n);
  count = n * 2;
}

void MonoToStereo32(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  gKernels->monoToStereo32(Bytes(src), Bytes(dest), n);
  count = n * 8;
}

void MonoToStereoInt16(const void* src, void* dest, int32_t& count) {
  const int32_t n = Units(count, 2);
  gKernels->monoToStereoInt16(Bytes(src), Bytes(dest), n);
  count = n * 4;
}

// --- Two-buffer routines ----------------------------------------------------------------

void SplitStereo32(const void* src, void* left, void* right, int32_t& count) {
  const int32_t n = Units(count, 8);
  // count comes back as the size of one output, not of both together: 800 bytes of stereo give 400
  // in left and 400 in right.
  Run12<8, 4, 4>(src, left, right, n, KSplitStereo32);
  count = n * 4;
}

void CopyToPair32(const void* src, void* left, void* right, int32_t& count) {
  const int32_t n = Units(count, 4);
  Run12<4, 4, 4>(src, left, right, n, KCopyToPair32);
  count = n * 4;
}

void JoinStereo32(const void* left, const void* right, void* dest, int32_t& count) {
  // count is the size of one input, and both sides must hold that much. 400 bytes each of left and
  // right give 800 in dest.
  const int32_t n = Units(count, 4);
  gKernels->joinStereo32(Bytes(left), Bytes(right), Bytes(dest), n);
  count = n * 8;
}

void JoinStereoInt16(const void* left, const void* right, void* dest, int32_t& count) {
  const int32_t n = Units(count, 2);
  gKernels->joinStereoInt16(Bytes(left), Bytes(right), Bytes(dest), n);
  count = n * 4;
}

void JoinStereoInt24(const void* left, const void* right, void* dest, int32_t& count) {
  const int32_t n = Units(count, 3);
  gKernels->joinStereoInt24(Bytes(left), Bytes(right), Bytes(dest), n);
  count = n * 6;
}

void MixPairToMonoFloat(const void* first, const void* second, void* dest, int32_t& count) {
  const int32_t n = Units(count, 4);
  gKernels->mixPairToMonoFloat(Bytes(first), Bytes(second), Bytes(dest), n);
  count = n * 4;
}

// --- Gain and mixing --------------------------------------------------------------------

void MixAddFloat(const void* src, void* dest, int32_t count, double gain) {
  // count is taken by value here and in the two functions below, because the size of dest does not
  // change.
  gKernels->mixAddFloat(Bytes(src), Bytes(dest), Units(count, 4), gain);
}

void MixMonoToStereoFloat(const void* src, void* dest, int32_t count, double leftGain,
                          double rightGain) {
  // count measures the mono source in bytes. dest has to hold twice as much, one stereo frame for
  // each source sample.
  gKernels->mixMonoToStereoFloat(Bytes(src), Bytes(dest), Units(count, 4), leftGain, rightGain);
}

void GainStereoFloat(const void* src, void* dest, int32_t count, double leftGain,
                     double rightGain) {
  gKernels->gainStereoFloat(Bytes(src), Bytes(dest), Units(count, 8), leftGain, rightGain);
}

// --- Levels -----------------------------------------------------------------------------

void PeakInt16(const void* buf, int32_t count, int32_t& peak) {
  const int32_t m = gKernels->peakInt16(Bytes(buf), Units(count, 2));
  peak = m < 32767 ? m : 32767;  // -32768 counts as 32767
}

void PeakInt24(const void* buf, int32_t count, int32_t& peak) {
  // The result is on the 16-bit scale, as the kernels look at the upper two bytes only, so it can
  // be compared directly with the peak of a 16-bit buffer.
  const int32_t m = gKernels->peakInt24(Bytes(buf), Units(count, 3));
  peak = m < 32767 ? m : 32767;
}

void PeakFloat(const void* buf, int32_t count, int32_t& peak) {
  const uint32_t m = gKernels->peakFloat(Bytes(buf), Units(count, 4));
  float largest;
  // The kernel returns the bits of the largest magnitude, turned back into a float here. An empty
  // buffer, or one that holds only NaNs, gives bits of 0 and so a peak of 0.
  std::memcpy(&largest, &m, 4);
  constexpr float kLimit = 32767.0f / 32768.0f;
  // Limiting before scaling keeps the conversion below in range: 1.0, 4.0 and infinity all give
  // 32767, and 0.5 gives 16384.
  largest = largest < kLimit ? largest : kLimit;
  peak = int32_t(std::nearbyint(double(largest) * 32768.0));  // once per block
}

// --- Quiet fills and guards -------------------------------------------------------------

namespace {

// The sign flips after every third sample of a call; the value at the end carries over.
template <class Apply>
void DenormalPattern(void* buf, int32_t count, Apply apply) {
  uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 4);
  const double d = DenormalOffset;
  // The signs cancel over six samples, so the guard adds no constant offset to a long run.
  const double pattern[6] = {d, d, d, -d, -d, -d};
  int32_t i = 0;
  for (; i + 6 <= n; i += 6)
    for (int j = 0; j < 6; ++j) apply(p + 4 * (i + j), pattern[j]);
  // i is a multiple of six here, so the last one to five samples start at the beginning of the
  // pattern again.
  for (int32_t j = 0; i + j < n; ++j) apply(p + 4 * (i + j), pattern[j]);
  // An odd number of complete groups of three means that the next call starts with the other sign.
  // n = 4 has passed one group and flips, n = 6 has passed two and does not; a call with fewer
  // than three samples leaves the sign alone.
  if ((n / 3) % 2 != 0) DenormalOffset = -d;
}

}  // namespace

void FillDenormalGuard(void* buf, int32_t count) {
  DenormalPattern(buf, count, [](uint8_t* s, double v) { StoreF32(s, float(v)); });
}

void AddDenormalGuard(void* buf, int32_t count) {
  // The sum is rounded to float once. At the initial size of 1e-12 the offset vanishes beside a
  // sample of 0.5 and makes a difference only very close to zero.
  DenormalPattern(buf, count,
                  [](uint8_t* s, double v) { StoreF32(s, float(double(LoadF32(s)) + v)); });
}

void FillQuietInt16(void* buf, int32_t count) {
  uint8_t* p = Bytes(buf);
  const int32_t n = Units(count, 2);
  // The value is constant within one call, and the sign changes between calls. It changes even
  // when count covers no sample at all.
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
  // NaN has to be caught first, as it fails both comparisons and its conversion to an integer is
  // undefined. The bounds are the first values that no longer fit after truncation: -2147483648.5
  // still truncates to the smallest integer, so the lower test begins one further down.
  if (x <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return int32_t(x);  // C++ conversion truncates towards zero, whatever the FPU mode
}

double SafePower(double base, double exponent) {
  // The logarithm needs a positive number, so zero and negative bases are replaced by a tiny one:
  // base 0 with exponent 2 gives about 1e-32, with exponent 0 it gives 1, and with exponent -1
  // about 1e16.
  if (base <= 0.0) base = 1e-16;
  return std::exp(exponent * std::log(base));
}

double SafeLog10(double x) {
  // Zero and negative values give -16 instead of minus infinity or NaN, so a level computed from
  // silence stays finite.
  if (x <= 0.0) x = 1e-16;
  return std::log10(x);
}

}  // namespace qf
