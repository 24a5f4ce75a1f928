// The filter mapper's FilterData record, read from its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "catalogue/FilterData.h"

namespace qf {
namespace {

using TBytes = std::vector<uint8_t>;

// Appends v lowest byte first whatever the host's byte order: 0x200000 becomes 00 00 20 00.
void Put32(TBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

const TBytes kAudio = {0x61, 0x75, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,
                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const TBytes kWave = {0x8B, 0xEB, 0x36, 0xE4, 0x4F, 0x52, 0xCE, 0x11,
                      0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
const TBytes kVideo = {0x76, 0x69, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,
                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const TBytes kNull(16, 0);

// A version 2 record with one pin per given major/minor pair; the second pin is the output
// when outputs says so. GUIDs follow the pins, as the mapper writes them.
TBytes Record(const std::vector<std::pair<TBytes, TBytes>>& pins, const std::vector<bool>& outputs,
              bool category = false) {
  // The caller must give outputs at least one entry per pin, as outputs[p] is read unchecked.
  TBytes b;
  Put32(b, 2);
  Put32(b, 0x200000);
  Put32(b, uint32_t(pins.size()));
  Put32(b, 0);
  // A pin takes 24 bytes, its category 4 more if present, and its single media type 16.
  const size_t pinBytes = 24 + (category ? 4 : 0) + 16;
  // GUID offsets count from the start of the record. Two pins without categories give 16 + 2 * 40
  // = 96 for the first GUID, and a whole record of 96 + 4 * 16 = 160 bytes.
  uint32_t guids = uint32_t(16 + pins.size() * pinBytes);
  TBytes tail;
  for (size_t p = 0; p < pins.size(); ++p) {
    b.insert(b.end(), {uint8_t('0' + p), 'p', 'i', '3'});
    Put32(b, outputs[p] ? 8 : 0);
    Put32(b, 0);
    Put32(b, 1);
    Put32(b, 0);
    Put32(b, category ? 1 : 0);
    if (category) Put32(b, 0);
    b.insert(b.end(), {'0', 't', 'y', '3'});
    Put32(b, 0);
    // The offset must be taken before the GUID is appended, while the tail's size still marks
    // where that GUID will begin.
    Put32(b, guids + uint32_t(tail.size()));
    tail.insert(tail.end(), pins[p].first.begin(), pins[p].first.end());
    Put32(b, guids + uint32_t(tail.size()));
    tail.insert(tail.end(), pins[p].second.begin(), pins[p].second.end());
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(FilterData, AudioInAndOutIsTakenOtherRecordsAreNot) {
  struct Case {
    const char* what;
    TBytes record;
    bool audio;
  } cases[] = {
      {"audio, any subtype", Record({{kAudio, kNull}, {kAudio, kNull}}, {false, true}), true},
      {"audio WAVE, pin categories", Record({{kAudio, kWave}, {kAudio, kWave}}, {false, true}, true),
       true},
      {"any type", Record({{kNull, kNull}, {kNull, kNull}}, {false, true}), true},
      {"video out", Record({{kAudio, kNull}, {kVideo, kNull}}, {false, true}), false},
      {"two inputs", Record({{kAudio, kNull}, {kAudio, kNull}}, {false, false}), false},
      {"no pins", Record({}, {}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FilterDataTakesAudio(c.record.data(), c.record.size()), c.audio);
  }
}

TEST(FilterData, EveryCutOrBrokenRecordIsRefused) {
  const TBytes good = Record({{kAudio, kNull}, {kAudio, kNull}}, {false, true});
  ASSERT_TRUE(FilterDataTakesAudio(good.data(), good.size()));
  // Even 159 of the 160 bytes must fail: the last pin's subtype is then one byte short.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(FilterDataTakesAudio(good.data(), n)) << n;
  TBytes version1 = good;
  version1[0] = 1;
  TBytes manyPins = good;
  // Byte 10 is the third byte of the pin count at offset 8, so the count goes from 2 to 0x7F0002.
  manyPins[10] = 0x7F;  // pin count far beyond the bytes
  TBytes farGuid = good;
  // The sum is 51: record header, pin, the type's first two words, then the top byte of the
  // offset. It turns 96 into 0x7F000060, far past the end.
  farGuid[16 + 24 + 8 + 3] = 0x7F;  // the first type's major type offset
  for (const TBytes* b : {&version1, &manyPins, &farGuid})
    EXPECT_FALSE(FilterDataTakesAudio(b->data(), b->size()));
  // No bytes at all must be refused without reading through the null pointer.
  EXPECT_FALSE(FilterDataTakesAudio(nullptr, 0));
}

}  // namespace
}  // namespace qf
