// The host's own VST 3 objects as a plug-in calls them: through their interface tables.
#include <gtest/gtest.h>

#include <cstring>

#include "vst/DVst3Objects.h"

namespace qf {
namespace {

using namespace vst3;

// Drives the host's stream, parameter changes, host application and messages through raw interface
// pointers, and checks result codes along with the values handed back. A TVst3Ref holds the host's
// object while the calls go through the pointer taken from it; pointers gained through
// queryInterface or createInstance carry a reference that the test releases itself. The same
// result variables serve many calls, so a check must come before the next call overwrites its
// value.
TEST(Vst3Objects, MemoryStreamReadsWritesAndSeeksAsAPlugInExpects) {
  const long live = TComObject::LiveObjects();
  {
    // The inner scope drops this reference before the live objects are counted again.
    TVst3Ref<TVst3MemoryStream> own;
    IBStream* s = own.get();
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    int32_t n = -1;
    ASSERT_EQ(s->write(bytes, 6, &n), kResultOk);
    EXPECT_EQ(n, 6);
    int64_t pos = -1;
    ASSERT_EQ(s->seek(2, kSeekSet, &pos), kResultOk);
    EXPECT_EQ(pos, 2);
    uint8_t got[8] = {};
    ASSERT_EQ(s->read(got, 8, &n), kResultOk);  // a read past the end gives what is there
    // Six bytes less the two skipped leaves four.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(got, bytes + 2, 4), 0);
    EXPECT_EQ(s->read(got, 1, &n), kResultOk);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(s->seek(-1, kSeekEnd, &pos), kResultOk);
    EXPECT_EQ(pos, 5);
    ASSERT_EQ(s->seek(3, kSeekCur, &pos), kResultOk);  // past the end: a write fills the gap
    // From 5 the seek goes to 8, so offsets 6 and 7 become zeros and this byte is the ninth.
    EXPECT_EQ(s->write(bytes, 1, &n), kResultOk);
    EXPECT_EQ(own->Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 1}));
    EXPECT_EQ(s->tell(&pos), kResultOk);
    EXPECT_EQ(pos, 9);
    // 9 - 10 would lie before the start.
    EXPECT_EQ(s->seek(-10, kSeekCur, &pos), kInvalidArgument);
    EXPECT_EQ(s->seek(0, 7, &pos), kInvalidArgument);
    EXPECT_EQ(s->read(got, -1, &n), kInvalidArgument);
    // It answers its own interface and FUnknown, nothing else.
    void* other = reinterpret_cast<void*>(1);
    // The pointer starts as 1, so the null seen afterwards must have been written by the refusal
    // itself.
    EXPECT_EQ(s->queryInterface(kIidEventList.bytes, &other), kNoInterface);
    EXPECT_EQ(other, nullptr);
    void* same = nullptr;
    ASSERT_EQ(s->queryInterface(kIidBStream.bytes, &same), kResultOk);
    EXPECT_EQ(same, s);
    // queryInterface added a reference; kept, it would leave the object alive and the count below
    // too high.
    static_cast<IBStream*>(same)->release();
  }
  EXPECT_EQ(TComObject::LiveObjects(), live);
}

TEST(Vst3Objects, ParameterChangesKeepOneQueueAPointPerOffset) {
  TVst3Ref<TVst3ParameterChanges> changes;
  IParameterChanges* c = changes.get();
  int32_t index = -1;
  IParamValueQueue* a = c->addParameterData(7, &index);
  EXPECT_EQ(index, 0);
  IParamValueQueue* b = c->addParameterData(9, &index);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(c->getParameterData(1), b);
  EXPECT_EQ(c->addParameterData(7, &index), a);  // the same id, the same queue
  EXPECT_EQ(index, 0);
  EXPECT_EQ(c->getParameterCount(), 2);
  a->addPoint(100, 0.5, &index);
  a->addPoint(0, 0.25, &index);
  EXPECT_EQ(index, 0);  // in offset order
  // Offset 100 already has a point, so 0.75 replaces 0.5 and the count stays at two.
  a->addPoint(100, 0.75, &index);
  EXPECT_EQ(a->getPointCount(), 2);
  int32_t offset = -1;
  double value = -1;
  ASSERT_EQ(a->getPoint(1, &offset, &value), kResultOk);
  EXPECT_EQ(offset, 100);
  EXPECT_EQ(value, 0.75);
  EXPECT_EQ(a->getPoint(2, &offset, &value), kInvalidArgument);
  EXPECT_EQ(c->getParameterData(2), nullptr);
  // A new block starts empty; its queues hold only what is added then.
  changes->Clear();
  EXPECT_EQ(c->getParameterCount(), 0);
  EXPECT_EQ(c->addParameterData(3, &index)->getPointCount(), 0);
  EXPECT_EQ(c->getParameterData(0)->getParameterId(), 3u);
}

TEST(Vst3Objects, HostMakesMessagesWhoseAttributesHoldEachKind) {
  TVst3Ref<TVst3HostApplication> host;
  String128 name{};
  ASSERT_EQ(host->getName(name), kResultOk);
  EXPECT_EQ(Vst3Text(name, 128), "Quillfold");
  TUID cid, iid;
  std::memcpy(cid, kIidMessage.bytes, 16);
  std::memcpy(iid, kIidMessage.bytes, 16);
  void* made = nullptr;
  ASSERT_EQ(host->createInstance(cid, iid, &made), kResultOk);
  auto* message = static_cast<IMessage*>(made);
  message->setMessageID("Hello");
  EXPECT_STREQ(message->getMessageID(), "Hello");
  IAttributeList* a = message->getAttributes();
  a->setInt("i", -5);
  a->setFloat("f", 0.125);
  const TChar text[] = u"Text";
  a->setString("s", text);
  const uint8_t blob[3] = {9, 8, 7};
  a->setBinary("b", blob, 3);
  int64_t i = 0;
  double f = 0;
  EXPECT_EQ(a->getInt("i", &i), kResultOk);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(a->getFloat("f", &f), kResultOk);
  EXPECT_EQ(f, 0.125);
  EXPECT_EQ(a->getFloat("i", &f), kResultFalse);  // another kind
  TChar small[3] = {u'x', u'x', u'x'};
  // The size is in bytes: 6 bytes hold three characters, two of text and the closing zero. The x
  // filling shows that the zero was written by the call.
  EXPECT_EQ(a->getString("s", small, sizeof small), kResultOk);  // cut to the room given
  EXPECT_EQ(std::u16string(small), u"Te");
  const void* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(a->getBinary("b", &data, &size), kResultOk);
  ASSERT_EQ(size, 3u);
  // getBinary gives a pointer and does not fill a buffer of the caller's, so the bytes are
  // compared before the message is released.
  EXPECT_EQ(std::memcmp(data, blob, 3), 0);
  EXPECT_EQ(a->getInt("missing", &i), kResultFalse);
  message->release();
  std::memcpy(cid, kIidBStream.bytes, 16);
  EXPECT_EQ(host->createInstance(cid, iid, &made), kNoInterface);
  // The pointer still held the released message, so a failed call has to clear it.
  EXPECT_EQ(made, nullptr);
}

}  // namespace
}  // namespace qf
