#pragma once
// Block conversions between the file forms of audio (16-bit, packed 24-bit) and the
// 32-bit float form the plug-in chain works in, plus mixing, gain, level and quiet fills.
//
// Conversions take (source, destination, count): the count is the source's byte count on
// entry and the destination's byte count on exit. Source and destination may be the same
// buffer: widening routines walk backwards, the others forwards. Only whole samples (or
// pairs) are converted; a trailing partial sample is ignored and not counted. A count of 0
// or less converts nothing and comes back as 0. Buffers need no particular alignment.
//
// Float to integer: rounding to nearest, ties to even; values above the largest positive
// sample give it; values below -1.0 and -infinity give the most negative sample; NaN gives 0,
// so that the samples agree with the peaks, which skip it.
//
// Float arithmetic is done in double and rounded once to float when stored.

#include <cstdint>

namespace qf {

// Sample format codes shared by the run, the engine and the filters.
constexpr int kSampleFormatNone = 0;
constexpr int kSampleFormatInt16 = 1;
constexpr int kSampleFormatInt24 = 2;
constexpr int kSampleFormatFloat = 3;

// One block of the run: 4096 frames; the shared block buffer holds them as stereo floats.
constexpr int32_t kBlockFrames = 4096;
constexpr int32_t kBlockBufferBytes = 32768;

// --- Conversions (count in and out by reference) --------------------------------------

void Int16ToFloat(const void* src, void* dest, int32_t& count);       // backwards, x2
void Int24ToFloat(const void* src, void* dest, int32_t& count);       // backwards, /3*4
void FloatToInt16(const void* src, void* dest, int32_t& count);       // forwards, /2
void FloatToInt24(const void* src, void* dest, int32_t& count);       // forwards, /4*3
void Int24ToInt16(const void* src, void* dest, int32_t& count);       // forwards, /3*2
void StereoToMonoFloat(const void* src, void* dest, int32_t& count);  // forwards, /2
void StereoToMonoInt16(const void* src, void* dest, int32_t& count);  // forwards, /2
void MonoToStereo32(const void* src, void* dest, int32_t& count);     // backwards, x2
void MonoToStereoInt16(const void* src, void* dest, int32_t& count);  // backwards, x2

// --- Two-buffer routines ----------------------------------------------------------------

// Pairs of 32-bit values to a left and a right buffer; count /2 (bytes of each output).
void SplitStereo32(const void* src, void* left, void* right, int32_t& count);
// Each 32-bit value copied to both outputs; count unchanged.
void CopyToPair32(const void* src, void* left, void* right, int32_t& count);
// Interleave; count is the bytes of one input, x2 on exit. Backwards, so dest may be left
// (but not right).
void JoinStereo32(const void* left, const void* right, void* dest, int32_t& count);
void JoinStereoInt16(const void* left, const void* right, void* dest, int32_t& count);
void JoinStereoInt24(const void* left, const void* right, void* dest, int32_t& count);
// dest := 0.5 * (first + second), floats; count unchanged. dest may be either input.
void MixPairToMonoFloat(const void* first, const void* second, void* dest, int32_t& count);

// --- Gain and mixing (floats; count is the source's bytes, by value) -------------------

// dest := dest + gain * src.
void MixAddFloat(const void* src, void* dest, int32_t count, double gain);
// Mono source into stereo dest: left += leftGain * s, right += rightGain * s.
void MixMonoToStereoFloat(const void* src, void* dest, int32_t count, double leftGain,
                          double rightGain);
// Stereo: left := leftGain * left, right := rightGain * right. dest may be src.
void GainStereoFloat(const void* src, void* dest, int32_t count, double leftGain,
                     double rightGain);

// --- Levels: peak in 16-bit units, 0 to 32767 (0 for an empty buffer) ------------------

void PeakInt16(const void* buf, int32_t count, int32_t& peak);
void PeakInt24(const void* buf, int32_t count, int32_t& peak);
// NaN samples are skipped; infinities count as full scale.
void PeakFloat(const void* buf, int32_t count, int32_t& peak);

// --- Quiet fills and denormal guards ---------------------------------------------------

// A tiny offset (about -240 dB) whose sign flips after every third sample; the current
// value carries over between calls.
extern double DenormalOffset;
// One LSB of quiet, negated after every fill.
extern int16_t QuietValue;

void FillDenormalGuard(void* buf, int32_t count);
void AddDenormalGuard(void* buf, int32_t count);
void FillQuietInt16(void* buf, int32_t count);
// Each sample gets the bytes (low byte of QuietValue, 0, 0): +1, or +255 after a negation.
void FillQuietInt24(void* buf, int32_t count);

// --- Code paths ------------------------------------------------------------------------

// The block kernels come in several builds for the processor's vector extensions, all
// giving the same bits. The best one the processor runs is chosen once at start-up.
enum class TKernelLevel { Plain, Sse2, Ssse3, Avx2 };

TKernelLevel BestKernelLevel();
TKernelLevel ActiveKernelLevel();
// Switches every kernel to the given build, so tests and benchmarks can compare them; false
// (and nothing changed) when this processor or build lacks it. Not for use while converting.
bool UseKernelLevel(TKernelLevel level);
const char* KernelLevelName(TKernelLevel level);

// --- Numeric helpers --------------------------------------------------------------------

// Truncates towards zero. Out of range saturates to INT32_MIN/INT32_MAX (infinities too);
// NaN gives 0.
int32_t TruncToInt(double x);
// exp(exponent * ln(base)); a base of 0 or less counts as 1e-16.
double SafePower(double base, double exponent);
// log10(x); an argument of 0 or less counts as 1e-16, so the smallest result is -16.
double SafeLog10(double x);

}  // namespace qf
