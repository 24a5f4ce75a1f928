/*
 * Pins down the byte layout that EncodeGroupSettings writes and DecodeGroupSettings reads for a
 * group of four slots. Up to byte 1320 the layout is fixed: a 16-byte header, eight kinds and
 * eight names of 81 bytes, and eight flags. Then come eight counts, each with its state bytes
 * directly behind it, and four doubles, so everything after the first state moves with the state
 * sizes. Some tests encode and look at raw offsets, others patch or build bytes and decode them,
 * and round trips join the two directions.
 */
#include "engine/GroupSettingsRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qf {
namespace {

// Copies the bytes instead of casting the pointer, because a state of odd length leaves the next
// count unaligned: three state bytes from 1324 put it at 1327. The caller must keep at + 4 within
// the record.
int32_t Int32At(const std::vector<uint8_t>& r, size_t at) {
  int32_t v;
  std::memcpy(&v, r.data() + at, 4);  // tests run on little-endian hosts only
  return v;
}

// Unaligned reads occur here too: after a state of 100 bytes the first double sits at 1452, which
// is not a multiple of 8.
double DoubleAt(const std::vector<uint8_t>& r, size_t at) {
  double v;
  std::memcpy(&v, r.data() + at, 8);
  return v;
}

// Neighbouring bytes differ by 7, so a state read from a slightly shifted offset does not compare
// equal. Values wrap at 256: with seed 11, index 35 gives 11 + 245 = 256, stored as 0.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Covers the half-open range from..to, so adjoining ranges can share a bound. An empty range
// counts as zero, and to must not exceed the record's size.
bool AllZero(const std::vector<uint8_t>& r, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (r[i] != 0) return false;
  return true;
}

// Only the names are set. Kind and state keep their defaults, which encode as a zero length byte
// and a zero count.
TGroupSettings EmptyGroup() {
  TGroupSettings s;
  for (auto& slot : s.Slots) slot.DisplayName = "None";
  return s;
}

TEST(GroupSettingsRecord, FourEmptySlotsGive1400BytesEndingInPadding) {
  TGroupSettings s = EmptyGroup();
  s.GroupIndex = 3;
  const auto r = EncodeGroupSettings(s);
  // Fixed fields (1320), eight counts (32) and four doubles (32) make 1384. Each of the four slots
  // without state adds 4 bytes of padding at the end: 1384 + 16 = 1400.
  ASSERT_EQ(r.size(), 1400u);
  EXPECT_EQ(Int32At(r, 0), 1400);
  EXPECT_EQ(Int32At(r, 4), 1);
  EXPECT_EQ(Int32At(r, 8), 3);
  EXPECT_EQ(Int32At(r, 12), 0);
  // A string field is a length byte followed by the characters, so an empty kind begins with 0 and
  // the name "None" with 4.
  EXPECT_EQ(r[kGsKindsOffset], 0);
  EXPECT_EQ(r[kGsNamesOffset], 4);
  EXPECT_EQ(std::memcmp(r.data() + kGsNamesOffset + 1, "None", 4), 0);
  // Slots 4 to 7 stay empty; then eight zero counts, the doubles (all 0.0) and 16 bytes of padding.
  EXPECT_TRUE(AllZero(r, kGsKindsOffset + 4 * 81, kGsNamesOffset));
  // The range starts at 664 + 324 = 988, the name field of slot 4, and therefore takes in the
  // eight flags as well.
  EXPECT_TRUE(AllZero(r, kGsNamesOffset + 4 * 81, 1400));

  TGroupSettings back;
  ASSERT_EQ(DecodeGroupSettings(r.data(), r.size(), back), TGroupSettingsResult::Ok);
  for (const auto& slot : back.Slots) {
    EXPECT_EQ(slot.Kind, "");
    EXPECT_EQ(slot.DisplayName, "None");
    EXPECT_TRUE(slot.State.empty());
  }
}

TEST(GroupSettingsRecord, OneDirectXStateOf100BytesPutsTheDoublesAt1452) {
  TGroupSettings s = EmptyGroup();
  s.Slots[0].Kind = "{6A08CF80-0E18-11CF-A24D-0020AFD79767}";
  s.Slots[0].DisplayName = "Gain";
  s.Slots[0].State = Bytes(100, 11);
  s.Trim = -3.5;
  s.Pan = 0.25;
  s.Aux1Level = 0.5;
  s.Aux2Level = 0.75;
  const auto r = EncodeGroupSettings(s);
  // 1384 plus 100 state bytes plus 4 bytes of padding for each of the three slots without state.
  ASSERT_EQ(r.size(), 1496u);
  EXPECT_EQ(Int32At(r, 0), 1496);
  EXPECT_EQ(Int32At(r, 1320), 100);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 1324, r.begin() + 1424), s.Slots[0].State);
  EXPECT_TRUE(AllZero(r, 1424, 1452));  // the seven empty counts
  // The doubles begin after the eight counts and the one state: 1320 + 32 + 100 = 1452. They end
  // at 1484, where the 12 bytes of padding start.
  EXPECT_EQ(DoubleAt(r, 1452), -3.5);
  EXPECT_EQ(DoubleAt(r, 1460), 0.25);
  EXPECT_EQ(DoubleAt(r, 1468), 0.5);
  EXPECT_EQ(DoubleAt(r, 1476), 0.75);
  EXPECT_TRUE(AllZero(r, 1484, 1496));
}

TEST(GroupSettingsRecord, FullGroupEndsAfterTheDoublesAndRoundTrips) {
  TGroupSettings s;
  s.GroupIndex = 0;
  const char* kinds[] = {"{11111111-2222-3333-4444-555555555555}", "VST", "VSTi", "VST"};
  for (int i = 0; i < 4; ++i) {
    s.Slots[i].Kind = kinds[i];
    s.Slots[i].DisplayName = "Plug " + std::to_string(i);
    s.Slots[i].Bypass = i % 2 == 1;
    // Four different sizes (10, 43, 76 and 109) and four seeds, so states swapped between slots or
    // cut at the wrong place would not compare equal.
    s.Slots[i].State = Bytes(10 + i * 33, static_cast<uint8_t>(i));
  }
  s.Trim = 18.0;
  s.Pan = -1.0;
  s.Aux1Level = 1.0;
  s.Aux2Level = 0.0625;
  const auto r = EncodeGroupSettings(s);
  const size_t states = 10 + 43 + 76 + 109;
  ASSERT_EQ(r.size(), 1384 + states);
  // Every slot has a state, so there is no padding and the last double takes the record's last 8
  // bytes.
  EXPECT_EQ(DoubleAt(r, r.size() - 8), 0.0625);

  TGroupSettings back;
  // A stale value in the output, which decoding has to replace with the record's 18.0.
  back.Trim = 99;
  ASSERT_EQ(DecodeGroupSettings(r.data(), r.size(), back), TGroupSettingsResult::Ok);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back.Slots[i].Kind, s.Slots[i].Kind);
    EXPECT_EQ(back.Slots[i].DisplayName, s.Slots[i].DisplayName);
    EXPECT_EQ(back.Slots[i].Bypass, s.Slots[i].Bypass);
    EXPECT_EQ(back.Slots[i].State, s.Slots[i].State);
  }
  EXPECT_TRUE(back.HasMixing);
  EXPECT_EQ(back.Trim, 18.0);
  EXPECT_EQ(back.Pan, -1.0);
  EXPECT_EQ(back.Aux1Level, 1.0);
  EXPECT_EQ(back.Aux2Level, 0.0625);
}

// The offsets below are the layout's, written out: a test through the record's own
// constants would move with them.
std::string ShortStringAt(const std::vector<uint8_t>& r, size_t at) {
  // Takes the length byte as it stands, without the limit of 80 that decoding applies, so it suits
  // only records whose strings are known to fit their fields.
  return std::string(reinterpret_cast<const char*>(r.data() + at + 1), r[at]);
}

TEST(GroupSettingsRecord, EncodedFieldsSitAtTheOffsetsOfTheLayout) {
  TGroupSettings s;
  s.GroupIndex = 5;
  // Slot 1 has an empty kind between filled ones, which shows that fields keep their 81-byte
  // places and are not packed together.
  const char* kinds[] = {"{11111111-2222-3333-4444-555555555555}", "", "VSTi", "VST"};
  const bool bypass[] = {true, false, false, true};
  for (int i = 0; i < 4; ++i) {
    s.Slots[i].Kind = kinds[i];
    s.Slots[i].DisplayName = "Name " + std::to_string(i);
    s.Slots[i].Bypass = bypass[i];
  }
  s.Slots[0].State = Bytes(3, 0x10);
  s.Slots[3].State = Bytes(5, 0x20);
  s.Aux2Level = 0.125;
  const auto r = EncodeGroupSettings(s);
  // Beyond the 1384 bytes each slot adds either its state or 4 bytes of padding: 3 for slot 0, 4
  // each for slots 1 and 2, 5 for slot 3.
  ASSERT_EQ(r.size(), 1384u + 3 + 4 + 4 + 5);
  EXPECT_EQ(Int32At(r, 8), 5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ShortStringAt(r, 16 + 81 * i), kinds[i]) << i;
    EXPECT_EQ(ShortStringAt(r, 664 + 81 * i), "Name " + std::to_string(i)) << i;
  }
  // One flag byte for each of eight slots. The last four belong to the slots a group does not fill
  // and stay 0.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 1312, r.begin() + 1320),
            (std::vector<uint8_t>{1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Int32At(r, 1320), 3);
  EXPECT_EQ(r[1324], 0x10);
  // Slot 0's state fills 1324 to 1327, so slot 1's count follows at 1327. Slots 1 and 2 have only
  // their counts, which puts slot 3's count at 1335 and its state at 1339.
  EXPECT_EQ(Int32At(r, 1327), 0);
  EXPECT_EQ(Int32At(r, 1331), 0);
  EXPECT_EQ(Int32At(r, 1335), 5);
  EXPECT_EQ(r[1339], 0x20);
  EXPECT_TRUE(AllZero(r, 1344, 1360));  // slots 4 to 7
  // The counts of slots 4 to 7 end at 1360 and the doubles start there. The fourth one is at 1360
  // + 24 = 1384.
  EXPECT_EQ(DoubleAt(r, 1384), 0.125);
  EXPECT_TRUE(AllZero(r, 1392, r.size()));  // padding of the two slots without state
}

TEST(GroupSettingsRecord, DecodingReadsAHandMadeRecordAtTheLayoutsOffsets) {
  // Built without the encoder, so a mistake made alike in both directions would still show. The
  // terms after 1384 are the additions of slots 0 to 3: padding, two state bytes, padding,
  // padding.
  std::vector<uint8_t> r(1384 + 4 + 2 + 4 + 4, 0);
  auto put32 = [&](size_t at, int32_t v) { std::memcpy(r.data() + at, &v, 4); };
  auto putString = [&](size_t at, const std::string& text) {
    r[at] = uint8_t(text.size());
    std::memcpy(r.data() + at + 1, text.data(), text.size());
  };
  put32(0, int32_t(r.size()));
  put32(4, 1);
  put32(8, 2);
  putString(16 + 81 * 1, "VST");
  putString(664 + 81 * 1, "Echo");
  putString(16 + 81 * 2, "{AAAAAAAA-2222-3333-4444-555555555555}");
  putString(664 + 81 * 2, "Gain");
  r[1312 + 2] = 1;
  put32(1320 + 4, 2);  // slot 1: two state bytes
  r[1328] = 0xAB;
  r[1329] = 0xCD;
  const double mixing[] = {-6.0, 0.5, 0.25, 1.0};
  // Slot 1's state ends at 1330 and six counts of 4 bytes follow, which gives 1354.
  std::memcpy(r.data() + 1354, mixing, sizeof mixing);  // after the counts of slots 2 to 7

  TGroupSettings back;
  ASSERT_EQ(DecodeGroupSettings(r.data(), r.size(), back), TGroupSettingsResult::Ok);
  EXPECT_EQ(back.GroupIndex, 2);
  EXPECT_EQ(back.Slots[1].Kind, "VST");
  EXPECT_EQ(back.Slots[1].DisplayName, "Echo");
  EXPECT_EQ(back.Slots[1].State, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(back.Slots[2].Kind, "{AAAAAAAA-2222-3333-4444-555555555555}");
  EXPECT_EQ(back.Slots[2].DisplayName, "Gain");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back.Slots[i].Bypass, i == 2) << i;
  EXPECT_TRUE(back.Slots[2].State.empty());
  ASSERT_TRUE(back.HasMixing);
  EXPECT_EQ(back.Trim, -6.0);
  EXPECT_EQ(back.Pan, 0.5);
  EXPECT_EQ(back.Aux1Level, 0.25);
  EXPECT_EQ(back.Aux2Level, 1.0);
}

TEST(GroupSettingsRecord, LongNamesAreCutTo80Characters) {
  TGroupSettings s = EmptyGroup();
  s.Slots[2].DisplayName = std::string(120, 'x');
  const auto r = EncodeGroupSettings(s);
  // A name field is 81 bytes: the length byte and up to 80 characters. A longer text would run
  // into the name of slot 3.
  EXPECT_EQ(r[kGsNamesOffset + 2 * 81], 80);
  TGroupSettings back;
  ASSERT_EQ(DecodeGroupSettings(r.data(), r.size(), back), TGroupSettingsResult::Ok);
  EXPECT_EQ(back.Slots[2].DisplayName, std::string(80, 'x'));
}

TEST(GroupSettingsRecord, LengthByteAbove80ReadsOnlyTheField) {
  TGroupSettings s = EmptyGroup();
  auto r = EncodeGroupSettings(s);
  // 255 characters from here would reach across the kinds of the next slots. Decoding has to stop
  // at the 80 that the field holds.
  r[kGsKindsOffset] = 255;
  std::memset(r.data() + kGsKindsOffset + 1, 'k', 80);
  TGroupSettings back;
  ASSERT_EQ(DecodeGroupSettings(r.data(), r.size(), back), TGroupSettingsResult::Ok);
  EXPECT_EQ(back.Slots[0].Kind, std::string(80, 'k'));
  EXPECT_EQ(back.Slots[1].DisplayName, "None");
}

// A record of 1352 bytes: header, strings, flags and eight zero counts, no mixing values.
std::vector<uint8_t> MinimalRecord() {
  auto r = EncodeGroupSettings(EmptyGroup());
  r.resize(kGroupSettingsMinSize);
  // Cutting the vector leaves the old size word of 1400 in place, so it is rewritten: 1352 is
  // 0x0548, low byte first. The two upper bytes are 0 already.
  r[0] = 0x48;  // 1352
  r[1] = 0x05;
  return r;
}

TEST(GroupSettingsRecord, MinimalRecordPassesWithoutMixingValues) {
  const auto r = MinimalRecord();
  TGroupSettings back;
  ASSERT_EQ(DecodeGroupSettings(r.data(), r.size(), back), TGroupSettingsResult::Ok);
  // The record ends at 1352, where the doubles would begin. It is still accepted, and HasMixing
  // tells the caller that no mixing values were read.
  EXPECT_FALSE(back.HasMixing);
}

TEST(GroupSettingsRecord, RefusedRecordsLeaveTheOutputUntouched) {
  TGroupSettings full;
  full.Slots[1].State = Bytes(40, 1);
  const auto good = EncodeGroupSettings(full);  // 1384 + 40 + 12 = 1436 bytes

  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    // Kept apart from the vector's size, so a case can present a complete record as one of which
    // only a part was read.
    size_t readBytes;
    TGroupSettingsResult expected;
  };
  std::vector<Case> cases;
  auto withInt = [](std::vector<uint8_t> r, size_t at, int32_t v) {
    std::memcpy(r.data() + at, &v, 4);
    return r;
  };
  cases.push_back({"only 1351 bytes read", good, 1351, TGroupSettingsResult::TooShort});
  cases.push_back({"size word 1351", withInt(good, 0, 1351), good.size(), TGroupSettingsResult::TooShort});
  cases.push_back({"negative size word", withInt(good, 0, -1), good.size(), TGroupSettingsResult::TooShort});
  cases.push_back({"version 2", withInt(good, 4, 2), good.size(), TGroupSettingsResult::BadVersion});
  // The state of slot 1 needs bytes up to 1368; a size word of 1360 ends the record before.
  cases.push_back({"state past the size word", withInt(good, 0, 1360), good.size(),
                   TGroupSettingsResult::StatePastEnd});
  // The size word still says 1436 here. The end that counts is the smaller of the size word and
  // the bytes read.
  cases.push_back({"state past the bytes read", good, 1360, TGroupSettingsResult::StatePastEnd});
  // Added to an offset in 32 bits, this count would overflow and could seem to lie before the end
  // of the record.
  cases.push_back({"huge state size", withInt(good, 1324, 0x7FFFFFFF), good.size(),
                   TGroupSettingsResult::StatePastEnd});
  // Slot 6's count is at 1344, so its 4 state bytes fill 1348 to 1352 and leave no room for slot
  // 7's count.
  cases.push_back({"state in slot 6 past the end", withInt(MinimalRecord(), 1344, 4),
                   kGroupSettingsMinSize, TGroupSettingsResult::StatePastEnd});
  cases.push_back({"null record", {}, 0, TGroupSettingsResult::TooShort});

  for (const auto& c : cases) {
    TGroupSettings out;
    // Markers for the output. A decoder that stored fields while it was still walking the states
    // would have changed them before it met the bad one.
    out.GroupIndex = 77;
    out.Trim = 5.0;
    const uint8_t* data = c.record.empty() ? nullptr : c.record.data();
    EXPECT_EQ(DecodeGroupSettings(data, c.readBytes, out), c.expected) << c.what;
    EXPECT_EQ(out.GroupIndex, 77) << c.what;
    EXPECT_EQ(out.Trim, 5.0) << c.what;
  }
}

TEST(GroupSettingsRecord, OldVersionsAndNegativeStateSizesAreAccepted) {
  auto r = EncodeGroupSettings(EmptyGroup());
  // Versions above 1 are refused, as the case with version 2 shows, while lower ones pass,
  // negative numbers included.
  const int32_t version = -4, negative = -100;
  std::memcpy(r.data() + 4, &version, 4);
  std::memcpy(r.data() + 1320, &negative, 4);  // reads as "no state", moves on by 4
  TGroupSettings back;
  ASSERT_EQ(DecodeGroupSettings(r.data(), r.size(), back), TGroupSettingsResult::Ok);
  EXPECT_TRUE(back.Slots[0].State.empty());
  EXPECT_TRUE(back.HasMixing);
}

TEST(GroupSettingsRecord, StatesOfTheReservedSlotsAreSkipped) {
  // A record whose slot 5 carries 8 bytes: they are stepped over and the doubles follow.
  TGroupSettings s = EmptyGroup();
  s.Pan = 0.5;
  auto r = EncodeGroupSettings(s);
  const int32_t n = 8;
  std::memcpy(r.data() + 1320 + 5 * 4, &n, 4);
  // Slot 5's count is at 1340, so its state goes in at 1344 and moves the doubles from 1352 to
  // 1360. A decoder that did not step over it would find Trim's 0.0 at the place where it expects
  // Pan.
  r.insert(r.begin() + 1320 + 6 * 4, 8, 0xAA);
  const int32_t total = static_cast<int32_t>(r.size());
  std::memcpy(r.data(), &total, 4);
  TGroupSettings back;
  ASSERT_EQ(DecodeGroupSettings(r.data(), r.size(), back), TGroupSettingsResult::Ok);
  EXPECT_EQ(back.Pan, 0.5);
}

// Only the two exact spellings name a VST kind. Everything else counts as a plug-in name, even the
// empty kind of an empty slot, so callers have to tell an empty slot apart themselves.
TEST(GroupSettingsRecord, KindsCompareByteForByte) {
  EXPECT_EQ(ClassifyGroupSlotKind("VST"), TGroupSlotKind::Vst);
  EXPECT_EQ(ClassifyGroupSlotKind("VSTi"), TGroupSlotKind::Vsti);
  for (const char* other : {"vst", "VSTI", "vsti", "VST ", "", "{00000000-0000-0000-0000-000000000000}"})
    EXPECT_EQ(ClassifyGroupSlotKind(other), TGroupSlotKind::PluginName) << other;
}

}  // namespace
}  // namespace qf
