/*
 * Checks sample conversions, channel mixing, peaks and quiet fills against hand-worked values and
 * against rules computed one sample at a time. The parameterised suites repeat their tests for the
 * kernel builds: KernelBuild selects a build in SetUp and returns to the best one in TearDown.
 * Conversions take a byte count by reference, which goes in as bytes to read and comes back as
 * bytes written, so a test either chains calls on it or sets it anew. Many routines also run in
 * place, where input and output overlap. The quiet fills keep their sign in the globals
 * DenormalOffset and QuietValue, which their tests set first and restore at the end.
 */
#include "audio/SampleConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace qf;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Rounds to nearest, ties to even, for |v| < 2^62: the floor by integer truncation, then a
// look at the remainder, which is exact. (With mingw's nearbyint the exhaustive test took
// twice as long under Wine.)
int64_t RoundHalfEven(double v) {
  int64_t f = int64_t(v);
  // Truncation goes towards zero, so a negative fraction lands one too high: -1.5 becomes -1 and
  // is lowered to -2 here, which leaves a remainder of 0.5.
  if (double(f) > v) --f;
  const double rest = v - double(f);
  // On a tie an odd floor moves up and an even one stays: 1.5 gives 2, 2.5 gives 2 and -1.5 gives
  // -2. The test is against 0 rather than 1 because a negative odd number leaves -1.
  if (rest > 0.5 || (rest == 0.5 && f % 2 != 0)) ++f;
  return f;
}

// Division by 256, rounding towards minus infinity.
int64_t FloorDiv256(int64_t v) { return v / 256 - (v % 256 < 0 ? 1 : 0); }

// The three-case rules, written straight from their definition in double arithmetic; NaN is
// silence.
int32_t ReferenceInt16(float x) {
  // Must come first. Comparisons with NaN are false, so it would otherwise fall through to the
  // last line and become -32768.
  if (std::isnan(x)) return 0;
  // Clips before scaling, since 1.0 * 32768 would be 32768, one more than 16 bits can hold.
  // Exactly 32767/32768 goes on to the next line and gives 32767 there as well.
  if (x > 32767.0 / 32768.0) return 32767;
  if (x >= -1.0) return int32_t(RoundHalfEven(double(x) * 32768.0));
  return -32768;
}

int32_t ReferenceInt24(float x) {
  if (std::isnan(x)) return 0;
  if (x > 8388607.0 / 8388608.0) return 8388607;
  // Rounding happens at 32 bits and the low byte is then dropped downwards. An x of 255.5 / 2^31
  // is a tie that goes to 256 and gives 1, while -1 / 2^31 gives -1, not 0.
  if (x >= -1.0) return int32_t(FloorDiv256(RoundHalfEven(double(x) * 2147483648.0)));
  return -8388608;
}

// Copies the bits, so NaN patterns and signed zeros arrive in the byte buffer as they are.
std::vector<uint8_t> FloatBytes(const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

std::vector<int16_t> ToInt16(const std::vector<float>& in) {
  std::vector<uint8_t> buf = FloatBytes(in);
  int32_t count = int32_t(buf.size());
  // Source and destination are the same buffer. Three floats go in as a count of 12 and come back
  // as 6, which is three 16-bit samples.
  FloatToInt16(buf.data(), buf.data(), count);
  std::vector<int16_t> out(size_t(count) / 2);
  std::memcpy(out.data(), buf.data(), size_t(count));
  return out;
}

int32_t Int24At(const uint8_t* p) {
  // Joins the bytes lowest first, moves the 24-bit sign into bit 31 and shifts back to extend it.
  // FF FF FF becomes 0xFFFFFF00 and then -1; 00 00 80 becomes -8388608.
  return int32_t((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) << 8) >> 8;
}

// Into a separate buffer (ToInt16 works in place), so both paths are covered.
std::vector<int32_t> ToInt24(const std::vector<float>& in) {
  const std::vector<uint8_t> src = FloatBytes(in);
  // As large as the source although the result fills three quarters of it; the returned count
  // limits what is read below.
  std::vector<uint8_t> buf(src.size());
  int32_t count = int32_t(src.size());
  FloatToInt24(src.data(), buf.data(), count);
  std::vector<int32_t> out;
  for (int32_t i = 0; i + 3 <= count; i += 3) out.push_back(Int24At(buf.data() + i));
  return out;
}

// Goes through memcpy because p points into a byte buffer and need not be aligned for a float.
float FloatAt(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

}  // namespace

// The kernel tests run on every build of the kernels this processor has, so the baseline
// builds stay covered on machines that would never choose them.
class KernelBuild : public testing::TestWithParam<TKernelLevel> {
 protected:
  // UseKernelLevel returns false for a build this processor cannot run, and the skip then keeps
  // the test body from running on some other build under the wrong name.
  void SetUp() override {
    if (!UseKernelLevel(GetParam())) GTEST_SKIP() << "no " << KernelLevelName(GetParam()) << " on this processor";
  }
  // The chosen build is state of the whole process. Without this, tests outside the fixture would
  // run on whichever build came last.
  void TearDown() override { UseKernelLevel(BestKernelLevel()); }
};

namespace qf {
// gtest finds this function through the namespace of its argument's type, so it has to stand in
// qf. Failure messages then show the build's name.
void PrintTo(TKernelLevel level, std::ostream* os) { *os << KernelLevelName(level); }
}  // namespace qf

// Becomes the suffix of the test name, so the names must be unique within a suite and made of
// letters, digits and underscores.
std::string BuildName(const testing::TestParamInfo<TKernelLevel>& info) { return KernelLevelName(info.param); }

// Defines a suite class of its own and instantiates it, because TEST_P needs the class to exist
// and gtest instantiates suites one by one. A new kernel level has to be added to the list of
// values here, or no suite will run it.
#define EVERY_BUILD(Suite)             \
  class Suite : public KernelBuild {}; \
  INSTANTIATE_TEST_SUITE_P(Build, Suite,                                                             \
                           testing::Values(TKernelLevel::Plain, TKernelLevel::Sse2, TKernelLevel::Ssse3, \
                                           TKernelLevel::Avx2),                                     \
                           BuildName)

EVERY_BUILD(FloatToInteger);
EVERY_BUILD(RoundTrip);
EVERY_BUILD(InPlace);
EVERY_BUILD(Counts);
EVERY_BUILD(IntegerConversions);
EVERY_BUILD(TwoBuffers);
EVERY_BUILD(FloatMixing);
EVERY_BUILD(Levels);
EVERY_BUILD(LongBlocks);

// Also holds when parameterised tests have run before it, because their TearDown selects the best
// build again.
TEST(KernelBuilds, TheBestBuildServesFromTheStart) {
  EXPECT_EQ(ActiveKernelLevel(), BestKernelLevel());
  EXPECT_NE(BestKernelLevel(), TKernelLevel::Plain);  // every target we build has SSE2
}

struct FloatCase {
  float x;
  // Expected results in whole steps of the target format, held as int32_t to compare directly with
  // the reference functions.
  int32_t int16;
  int32_t int24;
};

TEST_P(FloatToInteger, ClipsRoundsAndHandlesNonFinite) {
  const FloatCase cases[] = {
      {1.0f, 32767, 8388607},
      {0.999969482421875f, 32767, 8388352},  // 32767/32768
      {0.9999998807907104f, 32767, 8388607}, // (2^23-1)/2^23
      {-1.0f, -32768, -8388608},
      {-1.5f, -32768, -8388608},
      {0.5f, 16384, 4194304},
      {-0.0f, 0, 0},
      {1e30f, 32767, 8388607},
      {1e-40f, 0, 0},   // subnormal
      {-1e-40f, 0, 0},
      {kNaN, 0, 0},
      {-kNaN, 0, 0},
      {kInf, 32767, 8388607},
      {-kInf, -32768, -8388608},
      // Halfway after scaling: ties go to the even integer.
      {0.5f / 32768, 0, 128},
      {1.5f / 32768, 2, 384},
      {2.5f / 32768, 2, 640},
      {-0.5f / 32768, 0, -128},
      {-1.5f / 32768, -2, -384},
      // 24-bit: rounded at 32 bits, then the low byte dropped (towards minus infinity).
      {-1.0f / 2147483648.0f, 0, -1},
      {255.5f / 2147483648.0f, 0, 1},
      {127.5f / 2147483648.0f, 0, 0},
      {8388607.5f / 2147483648.0f, 128, 32768},  // a tie between 2^22 and 2^23
      {8388606.5f / 2147483648.0f, 128, 32767},
  };
  std::vector<float> xs;
  for (const auto& c : cases) xs.push_back(c.x);
  const std::vector<int16_t> got16 = ToInt16(xs);
  const std::vector<int32_t> got24 = ToInt24(xs);
  for (size_t i = 0; i < xs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << " x=" << xs[i]);
    // The reference functions are held to the same table, so the tests that compare against them
    // later rest on values worked by hand. For instance 0.5 / 32768 is a tie that gives 0 at 16
    // bits, but at 24 bits it is 32768 / 256 = 128.
    EXPECT_EQ(ReferenceInt16(xs[i]), cases[i].int16);
    EXPECT_EQ(ReferenceInt24(xs[i]), cases[i].int24);
    EXPECT_EQ(got16[i], cases[i].int16);
    EXPECT_EQ(got24[i], cases[i].int24);
  }
}

// Every 997th float bit pattern (NaNs, infinities, subnormals included) and every tie
// of the 16-bit scale, against the rules.
TEST_P(FloatToInteger, MatchesTheRulesAcrossTheFloatRange) {
  std::vector<float> xs;
  // The counter has 64 bits because a 32-bit one would wrap around and never pass the upper limit.
  // The step leaves about 4.3 million patterns.
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 997) {
    const uint32_t b = uint32_t(bits);
    float f;
    std::memcpy(&f, &b, 4);
    xs.push_back(f);
  }
  // The range runs past both ends, from -32768.5 to 32768.5 steps, so values that clip are
  // included beside the ties.
  for (int k = -32769; k <= 32768; ++k) xs.push_back((k + 0.5f) / 32768.0f);
  // Ties at the 32-bit scale used for 24-bit output. The step of 7 puts many different low bytes
  // before the division by 256, on both sides of zero.
  for (int k = -70000; k <= 70000; k += 7) xs.push_back((float(k) + 0.5f) / 2147483648.0f);
  const std::vector<int16_t> got16 = ToInt16(xs);
  const std::vector<int32_t> got24 = ToInt24(xs);
  // The loop below indexes both results by the input's size, so a short result has to stop the
  // test here.
  ASSERT_EQ(got16.size(), xs.size());
  ASSERT_EQ(got24.size(), xs.size());
  size_t bad16 = 0, bad24 = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    // The counter moves only on a mismatch, and only the first five are reported, so a broken
    // kernel does not print millions of lines.
    if (got16[i] != ReferenceInt16(xs[i]) && bad16++ < 5)
      ADD_FAILURE() << "FloatToInt16(" << xs[i] << ") = " << got16[i];
    if (got24[i] != ReferenceInt24(xs[i]) && bad24++ < 5)
      ADD_FAILURE() << "FloatToInt24(" << xs[i] << ") = " << got24[i];
  }
}

TEST_P(RoundTrip, EverySixteenBitValueSurvivesFloatAndBack) {
  // Sized for the floats; the 16-bit input fills just the first half and is widened in place.
  std::vector<uint8_t> buf(65536 * 4);
  for (int32_t i = 0; i < 65536; ++i) {
    const int16_t s = int16_t(i - 32768);
    std::memcpy(buf.data() + 2 * i, &s, 2);
  }
  int32_t count = 65536 * 2;
  Int16ToFloat(buf.data(), buf.data(), count);
  ASSERT_EQ(count, 65536 * 4);
  // Exact equality is right here: a 16-bit value fits a float's 24-bit mantissa, and dividing by a
  // power of two loses nothing.
  for (int32_t i = 0; i < 65536; ++i)
    ASSERT_EQ(FloatAt(buf.data() + 4 * i), float(i - 32768) / 32768.0f) << i;
  // Takes over the count left by the widening call, 262144 bytes, and has to bring it back to the
  // original 131072.
  FloatToInt16(buf.data(), buf.data(), count);
  ASSERT_EQ(count, 65536 * 2);
  for (int32_t i = 0; i < 65536; ++i) {
    int16_t s;
    std::memcpy(&s, buf.data() + 2 * i, 2);
    ASSERT_EQ(s, i - 32768);
  }
}

// Through the run's own 32768-byte buffer, in place, one block of 4096 samples at a time.
TEST_P(RoundTrip, EveryTwentyFourBitValueSurvivesFloatAndBack) {
  std::vector<uint8_t> block(kBlockBufferBytes);
  for (int32_t first = 0; first < (1 << 24); first += kBlockFrames) {
    for (int32_t i = 0; i < kBlockFrames; ++i) {
      // Runs through the blocks from -8388608 up to 8388607, and is stored lowest byte first
      // below.
      const int32_t s = first + i - (1 << 23);
      block[3 * i] = uint8_t(s);
      block[3 * i + 1] = uint8_t(s >> 8);
      block[3 * i + 2] = uint8_t(s >> 16);
    }
    int32_t count = kBlockFrames * 3;
    Int24ToFloat(block.data(), block.data(), count);
    ASSERT_EQ(count, kBlockFrames * 4);
    // The floats are only sampled, five in a block, to save time. The way back is checked for
    // every sample, and a wrong float would in general show up there.
    for (int32_t i = 0; i < kBlockFrames; i += 1021)
      ASSERT_EQ(FloatAt(block.data() + 4 * i), float(first + i - (1 << 23)) / 8388608.0f);
    FloatToInt24(block.data(), block.data(), count);
    ASSERT_EQ(count, kBlockFrames * 3);
    for (int32_t i = 0; i < kBlockFrames; ++i)
      ASSERT_EQ(Int24At(block.data() + 3 * i), first + i - (1 << 23)) << "sample " << first + i;
  }
}

// The run's way through one shared block: mono 16-bit in, floats, stereo, mono, 16-bit out.
TEST_P(InPlace, WideningAndNarrowingShareOneBlockBuffer) {
  // The filler makes bytes that no routine has written differ from silence.
  std::vector<uint8_t> block(kBlockBufferBytes, 0xCD);
  std::vector<int16_t> input(kBlockFrames);
  // The remainder is taken first and is 4464, so the values start at -4464 and climb by 37,
  // wrapping through the 16-bit range more than twice.
  for (int32_t i = 0; i < kBlockFrames; ++i) input[i] = int16_t(i * 37 - 70000 % 65536);
  std::memcpy(block.data(), input.data(), input.size() * 2);

  // One count runs through the whole chain: 8192 bytes of input, 16384 as floats, 32768 as stereo,
  // which fills the buffer exactly, then back to 16384 and 8192.
  int32_t count = kBlockFrames * 2;
  Int16ToFloat(block.data(), block.data(), count);
  ASSERT_EQ(count, 16384);
  MonoToStereo32(block.data(), block.data(), count);
  ASSERT_EQ(count, 32768);
  for (int32_t i = 0; i < kBlockFrames; ++i) {
    const float expected = float(input[i]) / 32768.0f;
    ASSERT_EQ(FloatAt(block.data() + 8 * i), expected) << i;
    ASSERT_EQ(FloatAt(block.data() + 8 * i + 4), expected) << i;
  }
  StereoToMonoFloat(block.data(), block.data(), count);
  ASSERT_EQ(count, 16384);
  FloatToInt16(block.data(), block.data(), count);
  ASSERT_EQ(count, 8192);
  // The averages are of two equal floats, so nothing is rounded on the way and the input must come
  // back byte for byte.
  EXPECT_EQ(std::memcmp(block.data(), input.data(), 8192), 0);
}

// Widening in place endangers input that is still unread: the first float covers bytes 0 to 3,
// where the second 16-bit sample lies at 2 and 3. The result from a separate buffer therefore
// serves as the expected one.
TEST_P(InPlace, EachWideningRoutineMatchesItsSeparateBufferResult) {
  std::vector<uint8_t> data(kBlockBufferBytes / 2);
  // Multiplying by 131 alone would repeat every 256 bytes. Adding i >> 8 makes the stretches
  // differ, so a block copied from the wrong place shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 8));
  struct Case {
    const char* name;
    void (*fn)(const void*, void*, int32_t&);
    int32_t count;
  } cases[] = {{"Int16ToFloat", Int16ToFloat, 8192},
               {"Int24ToFloat", Int24ToFloat, 12288},
               {"MonoToStereo32", MonoToStereo32, 16384},
               {"MonoToStereoInt16", MonoToStereoInt16, 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> separate(kBlockBufferBytes), shared(kBlockBufferBytes);
    int32_t a = c.count, b = c.count;
    c.fn(data.data(), separate.data(), a);
    std::memcpy(shared.data(), data.data(), size_t(c.count));
    c.fn(shared.data(), shared.data(), b);
    ASSERT_EQ(a, b);
    EXPECT_EQ(std::memcmp(separate.data(), shared.data(), size_t(a)), 0);
  }
}

TEST_P(InPlace, JoinStereoMayWriteOverItsLeftInput) {
  // The left buffer has room for the joined result, twice its own samples; the right one holds
  // only its input.
  std::vector<uint8_t> left(8 * 1000), right(4 * 1000);
  for (int i = 0; i < 1000; ++i) {
    // The top digit tells the side and the rest the position, so swapped channels and displaced
    // samples both show.
    const uint32_t l = 0x10000000u + i, r = 0x20000000u + i;
    std::memcpy(left.data() + 4 * i, &l, 4);
    std::memcpy(right.data() + 4 * i, &r, 4);
  }
  int32_t count = 4000;
  JoinStereo32(left.data(), right.data(), left.data(), count);
  ASSERT_EQ(count, 8000);
  for (int i = 0; i < 1000; ++i) {
    uint32_t l, r;
    std::memcpy(&l, left.data() + 8 * i, 4);
    std::memcpy(&r, left.data() + 8 * i + 4, 4);
    ASSERT_EQ(l, 0x10000000u + i);
    ASSERT_EQ(r, 0x20000000u + i);
  }
}

// Byte counts on exit: whole samples only; nothing for a count of 0 or below.
TEST_P(Counts, EachRoutineReportsTheBytesItWrote) {
  using Fn = void (*)(const void*, void*, int32_t&);
  struct Case {
    const char* name;
    Fn fn;
    // Both in bytes. An incomplete sample at the end is ignored: 11 bytes hold five 16-bit samples
    // and give 20, and 14 bytes hold four 24-bit samples and give 16.
    int32_t in, out;
  } cases[] = {
      {"Int16ToFloat", Int16ToFloat, 10, 20},         {"Int16ToFloat odd", Int16ToFloat, 11, 20},
      {"Int24ToFloat", Int24ToFloat, 14, 16},         {"FloatToInt16", FloatToInt16, 12, 6},
      {"FloatToInt24 five floats", FloatToInt24, 20, 15}, {"Int24ToInt16", Int24ToInt16, 9, 6},
      {"StereoToMonoFloat", StereoToMonoFloat, 16, 8}, {"StereoToMonoInt16", StereoToMonoInt16, 8, 4},
      {"MonoToStereo32", MonoToStereo32, 8, 16},      {"MonoToStereoInt16", MonoToStereoInt16, 6, 12},
      {"zero", Int16ToFloat, 0, 0},                   {"negative", FloatToInt24, -8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> src(64, 0x11), dst(64, 0);
    int32_t count = c.in;
    c.fn(src.data(), dst.data(), count);
    EXPECT_EQ(count, c.out);
    EXPECT_EQ(dst[size_t(c.out)], 0) << "wrote past its count";
  }
  // The fifth float of an odd number is converted too.
  EXPECT_EQ(ToInt24({0.f, 0.f, 0.f, 0.f, 0.5f}).back(), 4194304);
}

TEST_P(IntegerConversions, NarrowAndMixBySimpleIntegerRules) {
  // Narrowing drops the low byte without rounding. The second sample, 80 00 00, is 128, half of a
  // 16-bit step, and still becomes 0.
  const uint8_t in24[] = {0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
  int16_t out16[4] = {};
  int32_t count = sizeof in24;
  Int24ToInt16(in24, out16, count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(out16[0], -1);
  EXPECT_EQ(out16[1], 0);
  EXPECT_EQ(out16[2], -32768);
  EXPECT_EQ(out16[3], 32767);

  // The sum needs more than 16 bits, as 32767 + 32767 shows, and is then halved downwards: 1 + 2
  // gives 1, and -3 + 0 gives -2.
  const int16_t pairs[] = {-1, 0, 32767, 32767, -32768, -32768, 1, 2, -3, 0};
  int16_t mono[5] = {};
  count = sizeof pairs;
  StereoToMonoInt16(pairs, mono, count);
  EXPECT_EQ(count, 10);
  const int16_t expected[] = {-1, 32767, -32768, 1, -2};  // shifts round towards -infinity
  EXPECT_EQ(std::memcmp(mono, expected, sizeof expected), 0);

  int16_t stereo[6] = {};
  const int16_t m[] = {5, -7, 9};
  count = sizeof m;
  MonoToStereoInt16(m, stereo, count);
  EXPECT_EQ(count, 12);
  const int16_t doubled[] = {5, 5, -7, -7, 9, 9};
  EXPECT_EQ(std::memcmp(stereo, doubled, sizeof doubled), 0);
}

TEST_P(TwoBuffers, SplitCopyAndJoinMoveValuesBitForBit) {
  const uint32_t pairs[] = {1, 2, 3, 4, 0xFFC00001u, 6};  // a NaN pattern stays as it is
  uint32_t l[3] = {}, r[3] = {};
  int32_t count = sizeof pairs;
  // Goes in as the bytes of the interleaved pairs, 24, and comes out as the bytes of one side, 12.
  // The join below takes that count of one side and doubles it again.
  SplitStereo32(pairs, l, r, count);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(l[0], 1u); EXPECT_EQ(l[1], 3u); EXPECT_EQ(l[2], 0xFFC00001u);
  EXPECT_EQ(r[0], 2u); EXPECT_EQ(r[1], 4u); EXPECT_EQ(r[2], 6u);

  uint32_t joined[6] = {};
  JoinStereo32(l, r, joined, count);
  EXPECT_EQ(count, 24);
  EXPECT_EQ(std::memcmp(joined, pairs, sizeof pairs), 0);

  uint32_t a[3] = {}, b[3] = {};
  count = 12;
  CopyToPair32(l, a, b, count);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(std::memcmp(a, l, 12), 0);
  EXPECT_EQ(std::memcmp(b, l, 12), 0);

  const int16_t l16[] = {1, -2}, r16[] = {3, -4};
  int16_t j16[4] = {};
  count = 4;
  JoinStereoInt16(l16, r16, j16, count);
  EXPECT_EQ(count, 8);
  const int16_t e16[] = {1, 3, -2, -4};
  EXPECT_EQ(std::memcmp(j16, e16, 8), 0);

  const uint8_t l24[] = {1, 2, 3, 4, 5, 6}, r24[] = {7, 8, 9, 10, 11, 12};
  uint8_t j24[12] = {};
  count = 6;
  // The count is again that of one side: 6 bytes are two packed samples, so the sides alternate
  // every three bytes.
  JoinStereoInt24(l24, r24, j24, count);
  EXPECT_EQ(count, 12);
  const uint8_t e24[] = {1, 2, 3, 7, 8, 9, 4, 5, 6, 10, 11, 12};
  EXPECT_EQ(std::memcmp(j24, e24, 12), 0);
}

TEST_P(FloatMixing, AveragesAndGainsRoundOnceToFloat) {
  const float big = std::numeric_limits<float>::max();
  const float pairs[] = {1.0f, 2.0f, big, big, -0.25f, 0.25f};
  float mono[3] = {};
  int32_t count = sizeof pairs;
  StereoToMonoFloat(pairs, mono, count);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(mono[0], 1.5f);
  EXPECT_EQ(mono[1], big);  // the sum is held in double, so it does not overflow
  EXPECT_EQ(mono[2], 0.0f);

  const float first[] = {1.0f, big}, second[] = {2.0f, big};
  float avg[2] = {};
  count = 8;
  MixPairToMonoFloat(first, second, avg, count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(avg[0], 1.5f);
  EXPECT_EQ(avg[1], big);

  float dest[] = {1.0f, -1.0f};
  const float src[] = {0.5f, 3.0f};
  // Adds gain * source to what is already in the destination: 1 + 2 * 0.5 = 2 and -1 + 2 * 3 = 5.
  // The count is passed by value here.
  MixAddFloat(src, dest, 8, 2.0);
  EXPECT_EQ(dest[0], 2.0f);
  EXPECT_EQ(dest[1], 5.0f);
  // gain * source is not rounded to float before the sum.
  const float tiny[] = {1.0f};
  float one[] = {1.0f};
  // The gain lies just above 2^-24, half the float step at 1.0, so the exact sum rounds up to 1 +
  // 2^-23. Rounded to float first, the product would be 2^-24 exactly, and the tie would go back
  // to 1.0.
  MixAddFloat(tiny, one, 4, std::ldexp(1.0, -24) + std::ldexp(1.0, -50));
  EXPECT_EQ(one[0], 1.0f + std::ldexp(1.0f, -23));

  float stereo[] = {1.0f, 2.0f, 0.0f, 0.0f};
  const float m[] = {4.0f, -8.0f};
  // The count is that of the mono source, 8 bytes for two samples, while the destination holds
  // twice as much. The first pair becomes 1 + 0.5 * 4 = 3 and 2 + 0.25 * 4 = 3.
  MixMonoToStereoFloat(m, stereo, 8, 0.5, 0.25);
  const float mixed[] = {3.0f, 3.0f, -4.0f, -2.0f};
  EXPECT_EQ(std::memcmp(stereo, mixed, sizeof mixed), 0);

  float g[] = {1.0f, 1.0f, -2.0f, 4.0f};
  // Here the count covers both channels. The first gain applies to the even places and the second
  // to the odd ones, in place.
  GainStereoFloat(g, g, sizeof g, 0.5, -0.25);
  const float gained[] = {0.5f, -0.25f, -1.0f, -1.0f};
  EXPECT_EQ(std::memcmp(g, gained, sizeof gained), 0);
}

namespace {

// Both half-sum routines, in every buffer arrangement, against the sum and halving done in
// double. NaN results only need to be NaN.
void ExpectHalfSums(const std::vector<float>& l, const std::vector<float>& r) {
  const size_t n = l.size();
  std::vector<float> expected(n);
  // Two floats of any finite size add up in double without overflow, so two of the largest average
  // to the largest again.
  for (size_t i = 0; i < n; ++i) expected[i] = float(0.5 * (double(l[i]) + double(r[i])));
  std::vector<float> pairs(2 * n);
  for (size_t i = 0; i < n; ++i) {
    pairs[2 * i] = l[i];
    pairs[2 * i + 1] = r[i];
  }
  // A copy for each arrangement, because a call that writes in place destroys its input for the
  // next.
  std::vector<float> separate(n), inPlace = pairs, intoFirst = l, intoSecond = r, mixed(n);
  int32_t count = int32_t(8 * n);
  StereoToMonoFloat(pairs.data(), separate.data(), count);
  count = int32_t(8 * n);
  StereoToMonoFloat(inPlace.data(), inPlace.data(), count);
  // Set once for three calls: this routine writes as many bytes as it reads from one input, so the
  // count does not change. StereoToMonoFloat halves it, hence the new value before its second
  // call.
  count = int32_t(4 * n);
  MixPairToMonoFloat(l.data(), r.data(), mixed.data(), count);
  MixPairToMonoFloat(intoFirst.data(), r.data(), intoFirst.data(), count);
  MixPairToMonoFloat(l.data(), intoSecond.data(), intoSecond.data(), count);
  const std::pair<const char*, const float*> results[] = {{"StereoToMonoFloat", separate.data()},
                                                          {"StereoToMonoFloat in place", inPlace.data()},
                                                          {"MixPairToMonoFloat", mixed.data()},
                                                          {"MixPairToMonoFloat into first", intoFirst.data()},
                                                          {"MixPairToMonoFloat into second", intoSecond.data()}};
  for (const auto& [name, got] : results) {
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
      // NaN is unequal to itself and is tested apart. The other results are compared as bytes,
      // because == would take -0.0 for 0.0.
      const bool same = std::isnan(expected[i]) ? std::isnan(got[i])
                                                : std::memcmp(&got[i], &expected[i], 4) == 0;
      if (!same && bad++ < 5)
        ADD_FAILURE() << name << ": 0.5 * (" << l[i] << " + " << r[i] << ") gave " << got[i] << ", not "
                      << expected[i] << " (sample " << i << ")";
    }
  }
}

}  // namespace

// Float sums that overflow, halves below the smallest normal float (and ties among them),
// sums that round, infinities, NaN and signed zeros, at every place of a vector block.
TEST_P(FloatMixing, HalfSumsMatchDoubleArithmeticAtTheEdges) {
  const float big = std::numeric_limits<float>::max(), tiny = std::numeric_limits<float>::denorm_min();
  const float smallest = std::numeric_limits<float>::min();
  // Several pairs halve to a tie. 3 * tiny gives 1.5 units of the smallest subnormal and goes to
  // 2, and 1 with 2^-24 gives 0.5 + 2^-25 and goes to 0.5. Halving each input before adding would
  // round twice at such places.
  const std::pair<float, float> edges[] = {
      {big, big},          {big, big / 2},       {-big, -big},        {big, -big},
      {big, 0x1p103f},     {tiny, 0.0f},         {3 * tiny, 0.0f},    {-3 * tiny, 0.0f},
      {5 * tiny, -2 * tiny}, {smallest, tiny},   {smallest, -tiny},   {2 * smallest, 3 * tiny},
      {1.0f, 0x1p-24f},    {1.0f, 0x3p-24f},     {0x1p24f, 1.0f},     {kInf, 1.0f},
      {-kInf, big},        {kInf, -kInf},        {kNaN, 1.0f},        {1.0f, kNaN},
      {-0.0f, -0.0f},      {0.0f, -0.0f},        {-0.0f, 0.0f},
  };
  constexpr size_t kBlock = 37;  // covers every lane of every build's blocks, and a tail
  for (const auto& [x, y] : edges) {
    for (size_t at = 0; at < kBlock; ++at) {
      std::vector<float> l(kBlock), r(kBlock);
      // Plain finite values around the edge pair, so that a special value spilling into a
      // neighbouring lane is noticed.
      for (size_t i = 0; i < kBlock; ++i) {
        l[i] = 0.25f * float(i);
        r[i] = -0.125f * float(i) + 1e-3f;
      }
      l[at] = x;
      r[at] = y;
      SCOPED_TRACE(testing::Message() << x << " and " << y << " at " << at);
      ExpectHalfSums(l, r);
      // Stops at the first failing placement; the same fault could otherwise be reported at every
      // other one too.
      if (HasFailure()) return;
    }
  }
}

// Random pairs whose exponents lie close together, over the whole range.
TEST_P(FloatMixing, HalfSumsMatchDoubleArithmeticForRandomPairs) {
  std::mt19937 random(20240601);
  auto make = [](uint32_t sign, int exponent, uint32_t mantissa) {
    // Exponent 0 gives subnormals or zero, and 255 gives infinities or NaN, so the clamp brings
    // such values in at both ends.
    const uint32_t bits = sign << 31 | uint32_t(std::clamp(exponent, 0, 255)) << 23 | (mantissa & 0x7FFFFF);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  std::vector<float> l(1 << 16), r(1 << 16);
  for (size_t i = 0; i < l.size(); ++i) {
    const int e = int(random() % 256);
    l[i] = make(random() & 1, e, random());
    // The second exponent lies up to 30 away from the first. A mantissa has 24 bits, so the pairs
    // range from full overlap to a second value that matters for rounding at most.
    r[i] = make(random() & 1, e + int(random() % 61) - 30, random());
  }
  ExpectHalfSums(l, r);
}

TEST_P(Levels, PeaksInSixteenBitUnits) {
  int32_t peak = -1;
  const int16_t i16[] = {100, -32768, 5};
  PeakInt16(i16, sizeof i16, peak);
  // The magnitude 32768 does not fit 16 bits and is reported as 32767. Each call overwrites the
  // peak instead of raising it, as the following 200 and 0 show.
  EXPECT_EQ(peak, 32767);
  const int16_t small[] = {100, -200, 150};
  PeakInt16(small, sizeof small, peak);
  EXPECT_EQ(peak, 200);
  PeakInt16(small, 0, peak);
  EXPECT_EQ(peak, 0);

  // Only the upper two bytes count: FF 00 80 is read as 0x8000 and FF FF 01 as 0x01FF. The low
  // byte does not round the result up.
  const uint8_t i24[] = {0xFF, 0x00, 0x80, 0xFF, 0xFF, 0x01};  // -32768 and 0x01FF -> 511
  PeakInt24(i24, sizeof i24, peak);
  EXPECT_EQ(peak, 32767);
  PeakInt24(i24 + 3, 3, peak);
  EXPECT_EQ(peak, 511);

  // Floats follow the 16-bit conversion rule before the magnitude is taken, so NaN counts as
  // silence and values beyond full scale give 32767.
  struct {
    std::vector<float> samples;
    int32_t peak;
  } cases[] = {
      {{2.0f}, 32767},
      {{kNaN, 0.5f, -0.25f}, 16384},
      {{-kInf}, 32767},
      {{kNaN}, 0},
      {{0.5f / 32768}, 0},  // ties to even
      {{-1.5f / 32768}, 2},
      {{}, 0},
  };
  for (const auto& c : cases) {
    PeakFloat(c.samples.data(), int32_t(c.samples.size() * 4), peak);
    EXPECT_EQ(peak, c.peak) << c.samples.size() << " samples, first "
                            << (c.samples.empty() ? 0.f : c.samples[0]);
  }
}

TEST(QuietFills, DenormalGuardFlipsAfterEveryThirdSampleAcrossCalls) {
  DenormalOffset = 1e-12;
  const float d = float(1e-12);
  float buf[7];
  FillDenormalGuard(buf, sizeof buf);
  const float first[] = {d, d, d, -d, -d, -d, d};
  EXPECT_EQ(std::memcmp(buf, first, sizeof buf), 0);
  EXPECT_EQ(DenormalOffset, 1e-12);  // the seventh sample left its group open

  // The group left open is not resumed: this call starts a new group of three with the same sign,
  // flips after it and leaves the negative sign for the next call.
  FillDenormalGuard(buf, 4 * 4);
  const float second[] = {d, d, d, -d};
  EXPECT_EQ(std::memcmp(buf, second, 16), 0);
  EXPECT_EQ(DenormalOffset, -1e-12);

  // Adds to the samples instead of replacing them, and starts with the negative sign left above.
  // The flip after the third sample makes the fourth positive.
  float mix[] = {0.0f, 1.0f, 0.0f, 0.0f};
  AddDenormalGuard(mix, sizeof mix);
  EXPECT_EQ(mix[0], -d);
  EXPECT_EQ(mix[1], 1.0f);  // far below one unit of 1.0
  EXPECT_EQ(mix[2], -d);
  EXPECT_EQ(mix[3], d);
  DenormalOffset = 1e-12;
}

// The sign changes with each call, not within a block: all samples of the first fill are 1, those
// of the second are -1, and QuietValue is then 1 again.
TEST(QuietFills, IntegerFillsAlternateTheirLeastSignificantBits) {
  QuietValue = 1;
  int16_t s[3];
  FillQuietInt16(s, sizeof s);
  EXPECT_EQ(s[0], 1); EXPECT_EQ(s[2], 1);
  FillQuietInt16(s, sizeof s);
  EXPECT_EQ(s[0], -1); EXPECT_EQ(s[2], -1);
  EXPECT_EQ(QuietValue, 1);

  // Seven bytes hold two whole samples, so the last byte must keep its 9.
  uint8_t b[7] = {9, 9, 9, 9, 9, 9, 9};
  FillQuietInt24(b, sizeof b);
  const uint8_t plusOne[] = {1, 0, 0, 1, 0, 0, 9};
  EXPECT_EQ(std::memcmp(b, plusOne, sizeof b), 0);
  FillQuietInt24(b, 6);
  // The value goes into the low byte alone. For -1 that byte is 0xFF and the upper two stay 0, so
  // the sample reads as 255.
  const uint8_t low255[] = {0xFF, 0, 0, 0xFF, 0, 0, 9};
  EXPECT_EQ(std::memcmp(b, low255, sizeof b), 0);
  std::vector<uint8_t> block(301, 9);  // 100 samples and one byte past them
  FillQuietInt24(block.data(), 300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(block[i], i % 3 == 0 ? 1 : 0) << i;
  EXPECT_EQ(block[300], 9);
  QuietValue = 1;
}

// Saturation matters because a plain cast of a double outside the int range is undefined. The
// lowest int is written as -2147483647 - 1 since 2147483648 is no int literal.
TEST(NumericHelpers, TruncToIntTruncatesAndSaturates) {
  const struct {
    double x;
    int32_t expected;
  } cases[] = {
      {2.9, 2}, {-2.9, -2}, {0.5, 0}, {-0.5, 0}, {2147483647.9, 2147483647},
      {-2147483648.9, -2147483647 - 1}, {3e9, 2147483647}, {-3e9, -2147483647 - 1}, {1e20, 2147483647},
      {std::numeric_limits<double>::infinity(), 2147483647},
      {-std::numeric_limits<double>::infinity(), -2147483647 - 1},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncToInt(c.x), c.expected) << c.x;
}

// Arguments of zero or below are replaced by 1e-16. The logarithm is then -16, and -4 squared
// gives 1e-32 rather than 16.
TEST(NumericHelpers, SafePowerAndLogReplaceNonPositiveArguments) {
  EXPECT_NEAR(SafePower(2.0, 10.0), 1024.0, 1e-9);
  EXPECT_NEAR(SafePower(10.0, -2.0), 0.01, 1e-15);
  EXPECT_NEAR(SafePower(0.0, 1.0), 1e-16, 1e-28);
  EXPECT_NEAR(SafePower(-4.0, 2.0), 1e-32, 1e-44);
  EXPECT_NEAR(SafeLog10(1000.0), 3.0, 1e-15);
  EXPECT_DOUBLE_EQ(SafeLog10(0.0), -16.0);
  EXPECT_DOUBLE_EQ(SafeLog10(-1.0), -16.0);
}

namespace {

// Blocks of every short length and a long odd one run through the block loops and every
// tail; each output is checked against the per-sample rule, in a separate buffer and in
// place. Sources are exactly as long as their samples (the sanitizer build catches reads
// past them), and a separate output must leave the bytes after it alone.
void CheckEveryRoutine(int32_t n) {
  constexpr uint8_t kGuard = 0xEE;
  constexpr size_t kGuardBytes = 32;
  // Eight bytes per unit suffice for the widest source, a stereo pair of floats, and for the
  // joins, which take left and right from the two halves.
  std::vector<uint8_t> ints(size_t(n) * 8), floats(size_t(n) * 8), floats2(size_t(n) * 8);
  for (size_t i = 0; i < ints.size(); ++i) ints[i] = uint8_t(i * 197 + (i >> 7) + (i >> 3));
  for (int32_t i = 0; i < 2 * n; ++i) {
    // The amplitude of 1.2 drives some samples past full scale to reach the clipping, and every
    // 97th is NaN. The second set stays within 0.7 and has no NaN.
    const float f = (i % 97 == 0) ? kNaN : float(std::sin(i * 0.37) * 1.2);
    const float g = float(std::cos(i * 0.11) * 0.7);
    std::memcpy(floats.data() + 4 * i, &f, 4);
    std::memcpy(floats2.data() + 4 * i, &g, 4);
  }
  auto f32 = [](const std::vector<uint8_t>& b, int32_t i) { return FloatAt(b.data() + 4 * i); };
  auto i16 = [](const std::vector<uint8_t>& b, int32_t i) {
    int16_t s;
    std::memcpy(&s, b.data() + 2 * i, 2);
    return int32_t(s);
  };
  auto i24 = [](const std::vector<uint8_t>& b, int32_t i) { return Int24At(b.data() + 3 * i); };
  auto first = [](const std::vector<uint8_t>& b, size_t bytes) { return std::vector<uint8_t>(b.begin(), b.begin() + bytes); };
  auto untouched = [&](const std::vector<uint8_t>& b, size_t from) {
    for (size_t i = from; i < b.size(); ++i)
      if (b[i] != kGuard) return false;
    return true;
  };

  using Fn = void (*)(const void*, void*, int32_t&);
  struct Case {
    const char* name;
    Fn fn;
    const std::vector<uint8_t>* src;
    // Bytes per unit, where a unit is one sample or one stereo pair, whichever the routine reads
    // at a time.
    int32_t inUnit, outUnit;
    // The expected output bytes for unit i, from the source.
    std::function<std::vector<uint8_t>(int32_t)> expect;
  };
  // The size follows the argument's type, so the casts to float or int16_t in the table decide how
  // many bytes are compared.
  auto bytesOf = [](auto v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  auto packed24 = [](int32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}; };
  // The expectations read the original arrays, not the working copy, and so stay valid after an
  // in-place call has overwritten its source.
  const Case cases[] = {
      {"Int16ToFloat", Int16ToFloat, &ints, 2, 4, [&](int32_t i) { return bytesOf(float(i16(ints, i) / 32768.0)); }},
      {"Int24ToFloat", Int24ToFloat, &ints, 3, 4, [&](int32_t i) { return bytesOf(float(i24(ints, i) / 8388608.0)); }},
      {"FloatToInt16", FloatToInt16, &floats, 4, 2, [&](int32_t i) { return bytesOf(int16_t(ReferenceInt16(f32(floats, i)))); }},
      {"FloatToInt24", FloatToInt24, &floats, 4, 3, [&](int32_t i) { return packed24(ReferenceInt24(f32(floats, i))); }},
      {"Int24ToInt16", Int24ToInt16, &ints, 3, 2, [&](int32_t i) { return std::vector<uint8_t>{ints[3 * i + 1], ints[3 * i + 2]}; }},
      {"StereoToMonoFloat", StereoToMonoFloat, &floats, 8, 4,
       [&](int32_t i) { return bytesOf(float(0.5 * (double(f32(floats, 2 * i)) + f32(floats, 2 * i + 1)))); }},
      {"StereoToMonoInt16", StereoToMonoInt16, &ints, 4, 2,
       [&](int32_t i) { return bytesOf(int16_t(int(std::floor((i16(ints, 2 * i) + i16(ints, 2 * i + 1)) / 2.0)))); }},
      {"MonoToStereo32", MonoToStereo32, &ints, 4, 8,
       [&](int32_t i) { auto v = std::vector<uint8_t>(ints.begin() + 4 * i, ints.begin() + 4 * i + 4); v.insert(v.end(), v.begin(), v.end()); return v; }},
      {"MonoToStereoInt16", MonoToStereoInt16, &ints, 2, 4,
       [&](int32_t i) { auto v = std::vector<uint8_t>(ints.begin() + 2 * i, ints.begin() + 2 * i + 2); v.insert(v.end(), v.begin(), v.end()); return v; }},
  };
  for (const auto& c : cases) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (inPlace ? " in place" : " separate"));
      const size_t inBytes = size_t(n) * c.inUnit, outBytes = size_t(n) * c.outUnit;
      std::vector<uint8_t> buf = first(*c.src, inBytes);
      std::vector<uint8_t> out(outBytes + kGuardBytes, kGuard);
      // Only the in-place run gets the extra room. For the separate run the source keeps its exact
      // length, so that a read past it can be caught.
      if (inPlace) buf.resize(std::max(inBytes, outBytes));
      int32_t count = int32_t(inBytes);
      c.fn(buf.data(), inPlace ? buf.data() : out.data(), count);
      const std::vector<uint8_t>& got = inPlace ? buf : out;
      ASSERT_EQ(count, int32_t(outBytes));
      for (int32_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> e = c.expect(i);
        ASSERT_EQ(std::memcmp(got.data() + size_t(i) * c.outUnit, e.data(), e.size()), 0) << "unit " << i;
      }
      if (!inPlace) {
        ASSERT_TRUE(untouched(out, outBytes)) << "wrote past its output";
      }
    }
  }

  // Joins: over the left input and into a separate buffer.
  struct Join {
    const char* name;
    void (*fn)(const void*, const void*, void*, int32_t&);
    int32_t unit;
  } joins[] = {{"JoinStereo32", JoinStereo32, 4}, {"JoinStereoInt16", JoinStereoInt16, 2}, {"JoinStereoInt24", JoinStereoInt24, 3}};
  for (const auto& j : joins) {
    for (bool overLeft : {false, true}) {
      SCOPED_TRACE(testing::Message() << j.name << (overLeft ? " over left" : " separate"));
      const size_t bytes = size_t(n) * j.unit;
      std::vector<uint8_t> left = first(ints, bytes);
      // Taken from the bytes after the left part, so the two sides carry different data.
      const std::vector<uint8_t> right(ints.begin() + bytes, ints.begin() + 2 * bytes);
      std::vector<uint8_t> out(2 * bytes + kGuardBytes, kGuard);
      if (overLeft) left.resize(2 * bytes);
      int32_t count = int32_t(bytes);
      j.fn(left.data(), right.data(), overLeft ? left.data() : out.data(), count);
      ASSERT_EQ(count, int32_t(2 * bytes));
      const uint8_t* got = overLeft ? left.data() : out.data();
      for (int32_t i = 0; i < n; ++i) {
        // Pair i starts at 2 * unit * i with its left sample, and the right one follows a unit
        // later. For packed 24-bit data, pair 1 lies at bytes 6 and 9.
        ASSERT_EQ(std::memcmp(got + 2 * j.unit * i, ints.data() + j.unit * i, j.unit), 0) << i;
        ASSERT_EQ(std::memcmp(got + 2 * j.unit * i + j.unit, ints.data() + bytes + j.unit * i, j.unit), 0) << i;
      }
      if (!overLeft) {
        ASSERT_TRUE(untouched(out, 2 * bytes)) << "wrote past its output";
      }
    }
  }

  const size_t monoBytes = size_t(n) * 4;
  std::vector<uint8_t> mix(monoBytes + kGuardBytes, kGuard);
  int32_t count = int32_t(monoBytes);
  const std::vector<uint8_t> a = first(floats, monoBytes), b = first(floats2, monoBytes);
  MixPairToMonoFloat(a.data(), b.data(), mix.data(), count);
  ASSERT_EQ(count, int32_t(monoBytes));
  ASSERT_TRUE(untouched(mix, monoBytes));
  std::vector<uint8_t> mixedIntoFirst = a;
  MixPairToMonoFloat(mixedIntoFirst.data(), b.data(), mixedIntoFirst.data(), count);
  std::vector<uint8_t> added = b;
  // The second buffer is both input and output, so it starts as a copy of the second set and ends
  // as y + 0.3 * x.
  MixAddFloat(a.data(), added.data(), int32_t(monoBytes), 0.3);
  std::vector<uint8_t> stereo = first(floats2, 2 * monoBytes);
  // Counted by the mono source, although the stereo buffer is twice as long. The gain call below
  // counts the whole stereo data instead.
  MixMonoToStereoFloat(a.data(), stereo.data(), int32_t(monoBytes), 0.7, -0.2);
  const std::vector<uint8_t> pairs = first(floats, 2 * monoBytes);
  std::vector<uint8_t> gained(2 * monoBytes);
  GainStereoFloat(pairs.data(), gained.data(), int32_t(2 * monoBytes), 0.9, 1.7);
  for (int32_t i = 0; i < n; ++i) {
    // Held as double, so the expectations below are computed in double and rounded to float only
    // by the outer cast, as the kernels must do.
    const double x = f32(floats, i), y = f32(floats2, i);
    ASSERT_EQ(std::memcmp(mix.data() + 4 * i, bytesOf(float(0.5 * (x + y))).data(), 4), 0) << i;
    ASSERT_EQ(std::memcmp(mixedIntoFirst.data() + 4 * i, mix.data() + 4 * i, 4), 0) << i;
    ASSERT_EQ(std::memcmp(added.data() + 4 * i, bytesOf(float(y + 0.3 * x)).data(), 4), 0) << i;
    const float sl = float(f32(floats2, 2 * i) + 0.7 * x), sr = float(f32(floats2, 2 * i + 1) - 0.2 * x);
    ASSERT_EQ(std::memcmp(stereo.data() + 8 * i, bytesOf(sl).data(), 4), 0) << i;
    ASSERT_EQ(std::memcmp(stereo.data() + 8 * i + 4, bytesOf(sr).data(), 4), 0) << i;
    const float gl = float(0.9 * f32(floats, 2 * i)), gr = float(1.7 * f32(floats, 2 * i + 1));
    ASSERT_EQ(std::memcmp(gained.data() + 8 * i, bytesOf(gl).data(), 4), 0) << i;
    ASSERT_EQ(std::memcmp(gained.data() + 8 * i + 4, bytesOf(gr).data(), 4), 0) << i;
  }

  // Peaks: the largest value sits at a different place in each run, the tails included.
  if (n == 0) return;
  for (int32_t at : {0, n / 2, n - 1}) {
    SCOPED_TRACE(testing::Message() << "peak at " << at);
    std::vector<uint8_t> p16(size_t(n) * 2, 0), p24(size_t(n) * 3, 0), pf(size_t(n) * 4, 0);
    for (int32_t i = 0; i < n; ++i) {
      // The filler stays between -1000 and 1000, well below the planted peak.
      const int16_t s = int16_t((i * 37) % 2001 - 1000);
      std::memcpy(p16.data() + 2 * i, &s, 2);
      // The 16-bit value sits in the upper two bytes with a low byte of 0, which makes the 24-bit
      // peak come out in the same units.
      p24[3 * i + 1] = uint8_t(s);
      p24[3 * i + 2] = uint8_t(s >> 8);
      const float f = i % 10 == 3 ? kNaN : float(s) / 32768.0f;
      std::memcpy(pf.data() + 4 * i, &f, 4);
    }
    // Negative, so that a routine which looks for the largest value rather than the largest
    // magnitude fails. It is written after the filler and may replace a NaN there.
    const int16_t loud = -12345;
    std::memcpy(p16.data() + 2 * at, &loud, 2);
    p24[3 * at + 1] = uint8_t(loud);
    p24[3 * at + 2] = uint8_t(loud >> 8);
    const float loudF = -12345.0f / 32768.0f;
    std::memcpy(pf.data() + 4 * at, &loudF, 4);
    int32_t peak = 0;
    PeakInt16(p16.data(), n * 2, peak);
    EXPECT_EQ(peak, 12345);
    PeakInt24(p24.data(), n * 3, peak);
    EXPECT_EQ(peak, 12345);
    PeakFloat(pf.data(), n * 4, peak);
    EXPECT_EQ(peak, 12345);
    // The most negative sample counts as the largest, wherever it is.
    const int16_t lowest = -32768;
    std::memcpy(p16.data() + 2 * at, &lowest, 2);
    p24[3 * at + 1] = 0x00;
    p24[3 * at + 2] = 0x80;
    PeakInt16(p16.data(), n * 2, peak);
    EXPECT_EQ(peak, 32767);
    PeakInt24(p24.data(), n * 3, peak);
    EXPECT_EQ(peak, 32767);
  }
}

}  // namespace

TEST_P(LongBlocks, EveryRoutineFollowsItsPerSampleRule) {
  // Lengths from 0 to 40 and those around 48 and 64 end just before, at and just after typical
  // vector block sizes. 1003 runs the block loops many times and leaves a tail.
  std::vector<int32_t> lengths;
  for (int32_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (int32_t n : {47, 48, 49, 63, 64, 65, 1003}) lengths.push_back(n);
  for (int32_t n : lengths) {
    SCOPED_TRACE(testing::Message() << n << " units");
    CheckEveryRoutine(n);
    // An ASSERT inside CheckEveryRoutine leaves only that function, so the loop has to ask for
    // itself whether to stop.
    if (HasFatalFailure()) return;
  }
}
