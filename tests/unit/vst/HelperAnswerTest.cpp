// The checks of what a helper answers, at the edges of what the host laid out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wire/HelperAnswer.h"

namespace qf::helper {
namespace {

// Two limits apply here. A count may not exceed what the open laid out, so 3 inputs against 2 are
// refused, and there is also a fixed ceiling. 33 inputs or 65 outputs are refused even when the
// open laid out just as many. The 0x7FFFFFF0 row stays below its laid counts, so only the ceiling
// can stop it, and adding its two counts would overflow an int32_t.
TEST(HelperAnswer, ChannelCountsKeepToTheArraysOfTheOpenAndTheSection) {
  struct Case {
    int32_t inputs, outputs, laidInputs, laidOutputs;
    const char* broke;
  } cases[] = {
      {2, 2, 2, 2, ""},
      {1, 0, 2, 2, ""},  // fewer than at the open
      {2, 4, 2, 2, "it reported more outputs than at its open"},
      {3, 2, 2, 2, "it reported more inputs than at its open"},
      {32, 32, 32, 32, ""},
      {33, 32, 33, 32, "it has more channels than a helper carries"},
      {0, 65, 0, 65, "it has more channels than a helper carries"},
      {0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF, "it has more channels than a helper carries"},
      {-1, 2, 2, 2, "it reported a negative channel count"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckChannels(c.inputs, c.outputs, c.laidInputs, c.laidOutputs), c.broke)
        << c.inputs << " in, " << c.outputs << " out";
}

// inSection chooses the bound: 0 holds the size to kDataBytes, 1 to the mapped view. A view of 0
// means there is nothing to compare with yet, so 200000 passes, but a size near the int32_t
// maximum is still refused. Once mapped, 200000 fits in 200704 bytes (49 pages of 4096) and not in
// 196608 (48 pages).
TEST(HelperAnswer, SizesKeepToTheDataAreaOrTheMappedView) {
  struct Case {
    int32_t dataSize;
    int32_t inSection;
    size_t view;
    const char* broke;
  } cases[] = {
      {int32_t(kDataBytes), 0, 0, ""},
      {int32_t(kDataBytes) + 1, 0, 0, "it answered more bytes than the data area holds"},
      {-1, 0, 0, "it answered a negative size"},
      {200000, 1, 0, ""},  // not mapped yet
      {200000, 1, 200704, ""},
      {200000, 1, 196608, "it answered more bytes than its temporary section holds"},
      {0x7FFFFFF0, 1, 0, "it answered a temporary section too large to take"},
  };
  for (const Case& c : cases) {
    TMessage m{};
    m.dataSize = c.dataSize;
    m.inSection = c.inSection;
    // Starts at a value no case expects, so a refusal that left the output untouched would show up
    // as 99 instead of 0.
    size_t size = 99;
    EXPECT_EQ(CheckBytesSize(m, c.view, size), c.broke) << c.dataSize;
    EXPECT_EQ(size, *c.broke ? 0 : size_t(c.dataSize));
  }
}

// The lambda passes the same last to each check, so the order of the calls matters. Serial 1 is
// accepted once and refused the second time, and 7 is then accepted because serials need only
// grow, not follow one another.
TEST(HelperAnswer, ATemporarySectionIsTakenOnlyUnderTheNameAskedForWithAGrowingSerial) {
  uint32_t last = 0;
  auto check = [&](const char* name) {
    TMessage m{};
    std::strncpy(m.chunkName, name, sizeof m.chunkName - 1);
    return CheckLentName(m, "QuillfoldDxState", 4242, last);
  };
  EXPECT_EQ(check("Local\\QuillfoldDxState.4242.1"), "");
  EXPECT_EQ(check("Local\\QuillfoldDxState.4242.1"), "it named a temporary section it had already lent");
  EXPECT_EQ(check("Local\\QuillfoldDxState.4242.7"), "");
  const std::string foreign = "it named a temporary section it was not asked to make";
  // Each name breaks the pattern in one place: the number, the base name, the prefix, a missing
  // serial, a trailing letter, or a serial too big for 32 bits. The serials 9 are above the last
  // accepted 7, so the refusal must come from the name and not from the repeat rule.
  for (const char* name : {"Local\\QuillfoldDxState.4243.9", "Local\\QuillfoldHostChunk.4242.9",
                           "Global\\QuillfoldDxState.4242.9", "Local\\QuillfoldDxState.4242.",
                           "Local\\QuillfoldDxState.4242.9x", "Local\\QuillfoldDxState.4242.99999999999"})
    EXPECT_EQ(check(name), foreign) << name;
  // Refused names must not advance the serial, or a later genuine section could be turned away.
  EXPECT_EQ(last, 7u);
}

TEST(HelperAnswer, AnswersAreReadWithinTheHostsBuffers) {
  auto section = std::make_unique<THelperSection>();
  // Leaves no zero byte anywhere in the data, so each length measured below proves that the copy
  // itself ended the text within its field.
  std::memset(section->data, 'x', sizeof section->data);
  TMessage m{};
  m.dataSize = 100000;
  char text[kTextBytes];
  CopyTextAnswer(*section, m, text);
  EXPECT_EQ(std::strlen(text), kTextBytes - 1);
  uint8_t pin[128];
  CopyPinAnswer(*section, pin);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(pin)), 63u);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(pin + 72)), 7u);
  uint8_t props[152 + 1];
  // A guard byte just past the 152 bytes of the record; a copy that ran over would replace it.
  props[152] = 'y';
  CopyParamPropsAnswer(*section, props);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(props + 12)), 63u);   // label
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(props + 96)), 7u);    // short label
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(props + 112)), 23u);  // category label
  EXPECT_EQ(props[152], 'y');

  // The count is clamped instead of refused: -5 gives 0, while 1025 and 1 << 30 give 1024.
  for (int32_t count : {-5, 0, 1024, 1025, 1 << 30}) {
    section->paramCount = count;
    EXPECT_EQ(MirroredParamCount(*section), std::clamp<int32_t>(count, 0, 1024));
  }

  m.hasPointer = 1;
  EXPECT_EQ(CheckChunkAnswer(m, 100, 100), "");
  EXPECT_EQ(CheckChunkAnswer(m, 101, 100), "it answered a chunk larger than it sent");
  EXPECT_EQ(CheckChunkAnswer(m, -1, 100), "it answered a chunk larger than it sent");
  m.frames = 32768;
  EXPECT_EQ(CheckDxProcess(m, 32768), "");
  m.frames = 32769;
  EXPECT_EQ(CheckDxProcess(m, 32768), "it answered a block larger than the room handed in");
  m.frames = -1;
  EXPECT_EQ(CheckDxProcess(m, 32768), "it answered a block larger than the room handed in");
}

// A module's classes as a helper lists them: what the helper packs reads back whole, and an
// answer that breaks a bound (its count, its size, a text's end) is refused without a class.
TEST(HelperAnswer, ListedClassesReadBackAndABrokenListGivesNone) {
  auto section = std::make_unique<THelperSection>();
  std::vector<TListedClass> classes(2);
  // Marking the first and last of the 16 bytes shows a shortened copy at either end.
  classes[0].cid[0] = 0xA1;
  classes[0].cid[15] = 0x5E;
  classes[0].flags = 0x80000001u;
  classes[0].name = "Gain";
  classes[0].subCategories = "Fx|Tools";
  classes[1].name = std::string(400, 'n');  // cut to a field
  classes[1].version = "1.0";
  int32_t size = 0;
  ASSERT_TRUE(PackListedClasses(classes, section->data, kDataBytes, size));
  TMessage m{};
  m.result = 2;
  m.dataSize = size;
  std::vector<TListedClass> read;
  ASSERT_EQ(ReadListedClasses(*section, m, read), "");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(std::memcmp(read[0].cid, classes[0].cid, 16), 0);
  EXPECT_EQ(read[0].flags, 0x80000001u);
  EXPECT_EQ(read[0].subCategories, "Fx|Tools");
  EXPECT_EQ(read[1].name, std::string(kTextBytes - 1, 'n'));
  EXPECT_EQ(read[1].version, "1.0");
  // No classes in no bytes is a valid answer, and it must also drop the two classes left in read.
  m.result = 0;
  m.dataSize = 0;
  EXPECT_EQ(ReadListedClasses(*section, m, read), "");
  EXPECT_TRUE(read.empty());

  struct TCase {
    int64_t count;
    int32_t dataSize;
    int inSection;
    const char* said;
  };
  // The section still holds the two packed classes, so each row spoils one value of a good answer.
  // Counting 3 runs out of bytes, counting 1 leaves some over, and size - 1 cuts off the end of
  // the last text.
  const TCase cases[] = {
      {-1, size, 0, "it answered a class count out of bounds"},
      {kMaxListedClasses + 1, size, 0, "it answered a class count out of bounds"},
      {2, -1, 0, "it answered more bytes than the data area holds"},
      {2, int32_t(kDataBytes) + 1, 0, "it answered more bytes than the data area holds"},
      {2, size, 1, "it answered more bytes than the data area holds"},
      {3, size, 0, "it answered fewer classes than it counted"},
      {1, size, 0, "it answered bytes beyond its classes"},
      {2, size - 1, 0, "it answered a class text without its end"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.said);
    // Put in beforehand so that the empty list afterwards shows the refusal cleared it.
    read.assign(1, TListedClass{});
    m.result = c.count;
    m.dataSize = c.dataSize;
    m.inSection = c.inSection;
    EXPECT_EQ(ReadListedClasses(*section, m, read), c.said);
    EXPECT_TRUE(read.empty());
  }
  // A text that runs on past its field, and one that runs to the data area's end.
  std::memset(section->data, 'x', sizeof section->data);
  m.result = 1;
  m.inSection = 0;
  // After 20 leading bytes this leaves eight more than a text field holds, so the reader has to
  // stop at the field's width, not at the end of the answer.
  m.dataSize = 20 + int32_t(kTextBytes) + 8;
  EXPECT_EQ(ReadListedClasses(*section, m, read), "it answered a class text without its end");
  m.dataSize = int32_t(kDataBytes);
  EXPECT_EQ(ReadListedClasses(*section, m, read), "it answered a class text without its end");
  // More classes than fit are the helper's to refuse.
  EXPECT_FALSE(PackListedClasses(std::vector<TListedClass>(kMaxListedClasses + 1), section->data,
                                 kDataBytes, size));
  // Two classes cannot fit in 30 bytes, since their 16-byte cids alone take 32.
  EXPECT_FALSE(PackListedClasses(classes, section->data, 30, size));
}

}  // namespace
}  // namespace qf::helper
