// Media-type records and the wide-string helpers.
#include <gtest/gtest.h>

#include "dshow/DS_MType.h"
#include "dshow/DS_WXUtil.h"
#include "tests/unit/dshow/DsTestUtil.h"

namespace qf {
namespace {

using test::FloatWave;
using test::PcmWave;

TEST(MediaType, DefaultRecordIsPartialAndMatchedByEverything) {
  TAM_Media_Type* mt = CreateMediaType(nullptr);
  ASSERT_NE(nullptr, mt);
  // The flag holds -1 and not TRUE, which is 1, so code that compares it with TRUE would miss it;
  // test it for nonzero.
  EXPECT_EQ(-1, mt->bFixedSizeSamples);
  EXPECT_EQ(1u, mt->lSampleSize);
  EXPECT_EQ(GUID_NULL, mt->majortype);
  EXPECT_EQ(0u, mt->cbFormat);
  EXPECT_EQ(nullptr, mt->pbFormat);
  EXPECT_TRUE(IsPartiallySpecified(mt));

  test::TMediaType audio(FloatWave(2));
  // The full type comes first and the partial one second. The partial's null major type names
  // nothing, so even a complete audio type matches it.
  EXPECT_TRUE(MatchesPartial(&audio.mt, mt));
  DeleteMediaType(mt);
  DeleteMediaType(nullptr);
}

TEST(MediaType, CopyDuplicatesTheFormatBlockAndLeavesAnEmptyOneAlone) {
  test::TMediaType src(FloatWave(2));
  AM_MEDIA_TYPE copy = {};
  CopyMediaType(&copy, &src.mt);
  ASSERT_EQ(src.mt.cbFormat, copy.cbFormat);
  // Equal bytes at different addresses mean the copy has a block of its own, so freeing it leaves
  // the source's block usable.
  EXPECT_NE(src.mt.pbFormat, copy.pbFormat);
  EXPECT_EQ(0, memcmp(src.mt.pbFormat, copy.pbFormat, copy.cbFormat));
  FreeMediaType(&copy);
  // Only the block is released, since the record itself lives on the stack. Both fields are
  // cleared so that no stale pointer stays behind.
  EXPECT_EQ(0u, copy.cbFormat);
  EXPECT_EQ(nullptr, copy.pbFormat);

  AM_MEDIA_TYPE empty = {};
  empty.majortype = MEDIATYPE_Audio;
  AM_MEDIA_TYPE target = {};
  CopyMediaType(&target, &empty);
  EXPECT_EQ(empty.pbFormat, target.pbFormat);
  EXPECT_EQ(MEDIATYPE_Audio, target.majortype);
}

TEST(MediaType, AudioTypeForPcmHasEighteenByteBlockWithZeroCbSize) {
  WAVEFORMATEX wf = PcmWave(2);
  wf.cbSize = 0x1234;  // whatever the caller left there
  AM_MEDIA_TYPE mt = {};
  ASSERT_EQ(S_OK, CreateAudioMediaType(&wf, &mt, TRUE));
  EXPECT_EQ(MEDIATYPE_Audio, mt.majortype);
  EXPECT_EQ(MEDIASUBTYPE_PCM, mt.subtype);
  EXPECT_EQ(FORMAT_WaveFormatEx, mt.formattype);
  // The size is that of a whole frame, four bytes for two channels, and not of one channel's
  // value.
  EXPECT_EQ(4u, mt.lSampleSize);
  EXPECT_EQ(-1, mt.bFixedSizeSamples);
  EXPECT_FALSE(mt.bTemporalCompression);
  ASSERT_EQ(18u, mt.cbFormat);
  EXPECT_EQ(0, mt.pbFormat[16]);
  EXPECT_EQ(0, mt.pbFormat[17]);
  // The comparison stops at byte 16 because cbSize fills bytes 16 and 17, where the block holds 0
  // and the source still has 0x1234.
  EXPECT_EQ(0, memcmp(mt.pbFormat, &wf, 16));
  FreeMediaType(&mt);
}

TEST(MediaType, AudioTypeForFloatAndWithoutFormatBlock) {
  WAVEFORMATEX wf = FloatWave(1);
  AM_MEDIA_TYPE mt = {};
  ASSERT_EQ(S_OK, CreateAudioMediaType(&wf, &mt, TRUE));
  EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, mt.subtype);
  EXPECT_EQ(18u, mt.cbFormat);
  FreeMediaType(&mt);

  AM_MEDIA_TYPE bare = {};
  // With FALSE the wave still decides the subtype, but no block is attached, so this record has
  // nothing to free.
  ASSERT_EQ(S_OK, CreateAudioMediaType(&wf, &bare, FALSE));
  EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, bare.subtype);
  EXPECT_EQ(0u, bare.cbFormat);
  EXPECT_EQ(nullptr, bare.pbFormat);
}

TEST(MediaType, MatchesPartialComparesOnlyWhatThePartialNames) {
  test::TMediaType stereo(FloatWave(2));
  test::TMediaType mono(FloatWave(1));
  test::TMediaType pcm(PcmWave(2));

  AM_MEDIA_TYPE majorOnly = {};
  majorOnly.majortype = MEDIATYPE_Audio;
  EXPECT_TRUE(MatchesPartial(&pcm.mt, &majorOnly));

  AM_MEDIA_TYPE video = {};
  video.majortype = MEDIATYPE_Video;
  EXPECT_FALSE(MatchesPartial(&stereo.mt, &video));

  // A plain struct copy is enough here: majorOnly has no format block, so the two records share no
  // pointer.
  AM_MEDIA_TYPE floatOnly = majorOnly;
  floatOnly.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  EXPECT_TRUE(MatchesPartial(&mono.mt, &floatOnly));
  EXPECT_FALSE(MatchesPartial(&pcm.mt, &floatOnly));

  // A named format type brings the format block into the comparison.
  EXPECT_TRUE(MatchesPartial(&stereo.mt, &stereo.mt));
  // Major type and subtype agree here, so only the differing channel count inside the format
  // blocks can make this fail.
  EXPECT_FALSE(MatchesPartial(&mono.mt, &stereo.mt));
  EXPECT_FALSE(IsPartiallySpecified(&stereo.mt));
}

TEST(WideString, TaskMemoryCopyForCallers) {
  LPWSTR s = nullptr;
  ASSERT_EQ(S_OK, AMGetWideString(L"Output", &s));
  EXPECT_STREQ(L"Output", s);
  // This string comes from COM's task allocator and goes back through CoTaskMemFree, while
  // WideStrAlloc pairs with WideStrFree below. Keep the pairs apart.
  CoTaskMemFree(s);
  LPWSTR own = WideStrAlloc(L"In");
  EXPECT_STREQ(L"In", own);
  WideStrFree(own);
  EXPECT_EQ(nullptr, WideStrAlloc(nullptr));
}

}  // namespace
}  // namespace qf
