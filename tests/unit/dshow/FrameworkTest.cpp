// The filter and pin base classes: state changes, enumerators, the connection protocol,
// allocator negotiation and the checks on received samples.
#include <gtest/gtest.h>

#include "tests/unit/dshow/DsTestUtil.h"
#include "tests/unit/dshow/FakeFilters.h"

namespace qf {
namespace {

using test::FloatWave;
using test::PcmWave;
using test::TCom;
using test::TFakeFilter;
using test::TFakeInPin;
using test::TFakeOutPin;
using test::TMediaType;

// Drives filters and pins by hand through connection, state changes, enumeration and delivery, and
// checks the exact result code of each step. FrameworkTest takes the live object count before a
// test and compares it afterwards, so a leaked reference fails the test that caused it.
// ConnectTest adds a real source pin facing a fake input pin; ReceiveTest joins a fake output pin
// to a real dest in a filter graph and pushes one sample by hand. Both run the base SetUp first
// and the base TearDown last, once their own objects are released. The pointer below is only
// compared: it shows whether a call wrote its out parameter.
IPin* const kSentinelPin = reinterpret_cast<IPin*>(0xdeadbeef);

class FrameworkTest : public ::testing::Test {
protected:
  // The count is a baseline rather than zero, so objects that were alive before the test do not
  // fail it.
  void SetUp() override { liveBefore_ = TComObject::LiveObjects(); }
  void TearDown() override {
    // Every object a test made is gone again.
    EXPECT_EQ(liveBefore_, TComObject::LiveObjects());
  }

  // Starts from -1, which is no FILTER_STATE, so a GetState that wrote nothing could not pass for
  // State_Stopped, whose value is 0. The zero timeout asks for the state without waiting for a
  // transition.
  static FILTER_STATE StateOf(IBaseFilter* f) {
    FILTER_STATE s = static_cast<FILTER_STATE>(-1);
    EXPECT_EQ(S_OK, f->GetState(0, &s));
    return s;
  }

  long liveBefore_ = 0;
};

// The connection itself succeeds with no allocator on the output pin; the lack of one only shows
// when the filter leaves or re-enters the stopped state.
TEST_F(FrameworkTest, PauseFailsWithoutAllocatorAndStopStillStops) {
  auto* fake = new TFakeFilter;
  // A new fake filter starts with no references. This one is the test's own, and the Release at
  // the end gives it back.
  fake->AddRef();
  auto* out = fake->Add<TFakeOutPin>();
  TSimpleDestFilt* dest = test::NewDest(FloatWave(2));
  ASSERT_EQ(S_OK, out->Connect(dest->GetPin(0), nullptr));
  ASSERT_EQ(nullptr, out->Allocator());

  EXPECT_EQ(VFW_E_NO_ALLOCATOR, fake->Pause());
  // A failed Pause must leave the filter stopped, not half way.
  EXPECT_EQ(State_Stopped, StateOf(fake));

  // Lets the pin become active although it still has no allocator, so the same missing allocator
  // is next met on the way down.
  out->activeSucceeds = true;
  EXPECT_EQ(S_OK, fake->Pause());
  EXPECT_EQ(State_Paused, StateOf(fake));
  // Stop reports the pin's error but still completes the change, so a caller must not read a
  // failed Stop as a filter that is still running.
  EXPECT_EQ(VFW_E_NO_ALLOCATOR, fake->Stop());
  EXPECT_EQ(State_Stopped, StateOf(fake));

  EXPECT_EQ(S_OK, fake->Run(0));
  EXPECT_EQ(State_Running, StateOf(fake));
  // The result is not checked, since this Stop meets the same missing allocator as the one above.
  fake->Stop();

  // Each end is disconnected on its own: the dest pin still answers S_OK after the output pin has
  // let go, where an unconnected pin would answer S_FALSE.
  EXPECT_EQ(S_OK, out->Disconnect());
  EXPECT_EQ(S_OK, dest->GetPin(0)->Disconnect());
  fake->Release();
  EXPECT_EQ(0u, test::FreeFilter(dest));
}

TEST_F(FrameworkTest, EnumPinsNeedsFetchedForSeveralAndRestartsWhenPinsChange) {
  auto* fake = new TFakeFilter;
  fake->AddRef();
  for (int i = 0; i < 3; ++i) fake->Add<TFakeInPin>();
  TCom<IEnumPins> e;
  ASSERT_EQ(S_OK, fake->EnumPins(&e));

  IPin* pins[3] = {kSentinelPin, kSentinelPin, kSentinelPin};
  // With more than one pin asked for and no counter, the caller could not learn how many it got,
  // so the call is refused before the array is touched.
  EXPECT_EQ(E_INVALIDARG, e->Next(2, pins, nullptr));
  EXPECT_EQ(kSentinelPin, pins[0]);

  // One pin may be asked for without a counter.
  ASSERT_EQ(S_OK, e->Next(1, pins, nullptr));
  EXPECT_EQ(static_cast<IPin*>(fake->pins[0]), pins[0]);
  // Next hands out a reference with each pin, and the caller has to release it.
  pins[0]->Release();
  ULONG got = 99;

  // After a change the enumerator starts over without an error, passing over what it gave.
  fake->BumpPinVersion();
  TCom<IEnumPins> stale;
  // Clone and Skip report the change and do not repair it: Skip still fails after Clone did. It is
  // the Next below that brings the enumerator up to date.
  EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Clone(&stale));
  EXPECT_FALSE(stale);
  EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
  // Three are asked for and two arrive, because pins[0] was handed out before the change; a short
  // count is S_FALSE, not an error.
  ASSERT_EQ(S_FALSE, e->Next(3, pins, &got));
  ASSERT_EQ(2u, got);
  EXPECT_EQ(static_cast<IPin*>(fake->pins[1]), pins[0]);
  EXPECT_EQ(static_cast<IPin*>(fake->pins[2]), pins[1]);
  for (ULONG i = 0; i < got; ++i) pins[i]->Release();
  EXPECT_EQ(S_FALSE, e->Next(1, pins, &got));
  EXPECT_EQ(0u, got);

  // Reset also forgets which pins were given. Of three pins, Skip(2) leaves one; the second
  // Skip(2) would pass the end, so it returns S_FALSE and stays at index 2.
  ASSERT_EQ(S_OK, e->Reset());
  EXPECT_EQ(S_OK, e->Skip(2));
  EXPECT_EQ(S_FALSE, e->Skip(2));
  // A clone takes over the position, so its first pin is pins[2] and not pins[0].
  TCom<IEnumPins> clone;
  ASSERT_EQ(S_OK, e->Clone(&clone));
  ASSERT_EQ(S_OK, clone->Next(1, pins, &got));
  EXPECT_EQ(static_cast<IPin*>(fake->pins[2]), pins[0]);
  pins[0]->Release();
  // The enumerators go first, so that no reference one of them might hold can show in the final
  // count.
  e.Reset();
  clone.Reset();
  EXPECT_EQ(0u, fake->Release());
}

TEST_F(FrameworkTest, EnumMediaTypesOffersFourFormatsAndDetectsChanges) {
  TSimpleSourceFilt* src = test::NewSource(FloatWave(1));
  TCom<IEnumMediaTypes> e;
  ASSERT_EQ(S_OK, src->GetPin(0)->EnumMediaTypes(&e));

  struct Offer {
    WORD tag, channels, blockAlign;
    DWORD bytesPerSecond;
  };
  // The order is part of what is checked. The byte rate is 44100 times the block size: stereo
  // float has 2 x 4 = 8 bytes a frame, giving 352800.
  const Offer expected[] = {
      {WAVE_FORMAT_IEEE_FLOAT, 1, 4, 176400},
      {WAVE_FORMAT_IEEE_FLOAT, 2, 8, 352800},
      {WAVE_FORMAT_PCM, 1, 2, 88200},
      {WAVE_FORMAT_PCM, 2, 4, 176400},
  };
  AM_MEDIA_TYPE* types[5] = {};
  ULONG got = 0;
  // Asking for five when four exist proves that the list ends there: a fifth type would turn
  // S_FALSE into S_OK.
  ASSERT_EQ(S_FALSE, e->Next(5, types, &got));
  ASSERT_EQ(4u, got);
  for (ULONG i = 0; i < got; ++i) {
    SCOPED_TRACE(i);
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(types[i]->pbFormat);
    EXPECT_EQ(expected[i].tag, wf->wFormatTag);
    EXPECT_EQ(expected[i].channels, wf->nChannels);
    EXPECT_EQ(expected[i].blockAlign, wf->nBlockAlign);
    EXPECT_EQ(expected[i].bytesPerSecond, wf->nAvgBytesPerSec);
    EXPECT_EQ(AudioSubtypeFromTag(expected[i].tag), types[i]->subtype);
    // Each type is the caller's to free, both the structure and its format block.
    DeleteMediaType(types[i]);
  }
  ASSERT_EQ(S_OK, e->Reset());
  // Skipping exactly to the end still succeeds; only a step beyond it gives S_FALSE.
  EXPECT_EQ(S_OK, e->Skip(4));
  EXPECT_EQ(S_FALSE, e->Skip(1));
  // The dot form drops the interface pointer so that e can be filled again below; the arrow form
  // above rewinds the enumerator.
  e.Reset();

  // A pin whose types changed: the enumerator refuses until it is reset.
  auto* fake = new TFakeFilter;
  fake->AddRef();
  auto* in = fake->Add<TFakeInPin>();
  in->types.offered = {FloatWave(2)};
  ASSERT_EQ(S_OK, in->EnumMediaTypes(&e));
  // The pin enumerator's Next recovers from a version change by itself; this one does not.
  in->BumpTypeVersion();
  // A marker value: the refused Next must leave the counter as it was.
  got = 0xdeadbeef;
  EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, types, &got));
  EXPECT_EQ(0xdeadbeefu, got);
  ASSERT_EQ(S_OK, e->Reset());
  ASSERT_EQ(S_OK, e->Next(1, types, nullptr));
  DeleteMediaType(types[0]);
  e.Reset();
  fake->Release();
  EXPECT_EQ(0u, test::FreeFilter(src));
}

TEST_F(FrameworkTest, PinsNamesAndLookup) {
  TSimpleSourceFilt* src = test::NewSource(FloatWave(2));
  TSimpleDestFilt* dest = test::NewDest(FloatWave(2));
  EXPECT_EQ(1, src->GetPinCount());
  EXPECT_EQ(nullptr, src->GetPin(1));
  EXPECT_EQ(nullptr, dest->GetPin(1));

  struct Case {
    TBaseFilter* filter;
    const wchar_t* id;
    const wchar_t* name;
    PIN_DIRECTION dir;
  };
  for (const Case& c : {Case{src, L"Out", L"Output", PINDIR_OUTPUT}, Case{dest, L"In", L"In", PINDIR_INPUT}}) {
    TBasePin* pin = c.filter->GetPin(0);
    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, pin->QueryId(&id));
    EXPECT_STREQ(c.id, id);
    CoTaskMemFree(id);
    PIN_INFO info;
    ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
    EXPECT_STREQ(c.name, info.achName);
    EXPECT_EQ(c.dir, info.dir);
    EXPECT_EQ(static_cast<IBaseFilter*>(c.filter), info.pFilter);
    // QueryPinInfo returns the filter with a reference added, which would otherwise keep the
    // filter alive past FreeFilter.
    info.pFilter->Release();

    IPin* found = kSentinelPin;
    // The lookup goes by name, not by id. The source pin shows the difference: its id is "Out"
    // while FindPin is given "Output".
    ASSERT_EQ(S_OK, c.filter->FindPin(c.name, &found));
    EXPECT_EQ(static_cast<IPin*>(pin), found);
    found->Release();
  }
  IPin* found = kSentinelPin;
  // The match is case-sensitive, and a miss clears the caller's pointer instead of leaving the
  // marker in it.
  EXPECT_EQ(VFW_E_NOT_FOUND, src->FindPin(L"output", &found));
  EXPECT_EQ(nullptr, found);

  // There is room for one pin, yet the call reports none and clears the slot, so a caller never
  // sees a stale pointer there.
  IPin* internal[1] = {kSentinelPin};
  ULONG n = 1;
  EXPECT_EQ(S_OK, dest->GetPin(0)->QueryInternalConnections(internal, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(nullptr, internal[0]);
  EXPECT_EQ(S_OK, static_cast<TBaseInputPin*>(dest->GetPin(0))->ReceiveCanBlock());

  CLSID clsid;
  ASSERT_EQ(S_OK, src->GetClassID(&clsid));
  EXPECT_EQ(CLSID_TSimpleSourceFilt, clsid);
  ASSERT_EQ(S_OK, dest->GetClassID(&clsid));
  EXPECT_EQ(CLSID_TSimpleDestFilt, clsid);
  EXPECT_EQ(S_FALSE, src->Register());
  LPWSTR vendor;
  EXPECT_EQ(E_NOTIMPL, src->QueryVendorInfo(&vendor));

  EXPECT_EQ(0u, test::FreeFilter(src));
  EXPECT_EQ(0u, test::FreeFilter(dest));
}

TEST_F(FrameworkTest, AppDirectPinsAcceptOnlyMonoOrStereoFloat32AndPcm16) {
  struct Case {
    const char* what;
    WORD tag, channels, bits;
    HRESULT expected;
  };
  const Case cases[] = {
      {"float mono", WAVE_FORMAT_IEEE_FLOAT, 1, 32, S_OK},
      {"float stereo", WAVE_FORMAT_IEEE_FLOAT, 2, 32, S_OK},
      {"pcm16 stereo", WAVE_FORMAT_PCM, 2, 16, S_OK},
      {"pcm24", WAVE_FORMAT_PCM, 2, 24, S_FALSE},
      {"three channels", WAVE_FORMAT_IEEE_FLOAT, 3, 32, S_FALSE},
      {"float64", WAVE_FORMAT_IEEE_FLOAT, 2, 64, S_FALSE},
      {"pcm8", WAVE_FORMAT_PCM, 1, 8, S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WAVEFORMATEX wf = test::Wave(c.tag, c.channels);
    // Only the bit depth is replaced; the block size and byte rate stay as Wave set them.
    wf.wBitsPerSample = c.bits;
    TMediaType mt(wf);
    EXPECT_EQ(c.expected, SimpleCheckMediaType(&mt.mt));
  }
  TMediaType shortBlock(FloatWave(2));
  // The basic wave fields take 16 bytes, so a block of 15 ends in the middle of wBitsPerSample and
  // must not be read as a format.
  shortBlock.mt.cbFormat = 15;
  EXPECT_EQ(S_FALSE, SimpleCheckMediaType(&shortBlock.mt));
  TMediaType otherFormat(FloatWave(2));
  // The block itself is still a good wave format; the type is refused because its format GUID says
  // it holds something else.
  otherFormat.mt.formattype = FORMAT_VideoInfo;
  EXPECT_EQ(S_FALSE, SimpleCheckMediaType(&otherFormat.mt));
}

TEST_F(FrameworkTest, ConnectedAppDirectFiltersCanBeFreedInEitherOrder) {
  for (bool sourceFirst : {true, false}) {
    SCOPED_TRACE(sourceFirst ? "source first" : "dest first");
    TSimpleSourceFilt* src = test::NewSource(FloatWave(2));
    TSimpleDestFilt* dest = test::NewDest(FloatWave(2));
    TMediaType mt(FloatWave(2));
    ASSERT_EQ(S_OK, src->GetPin(0)->Connect(dest->GetPin(0), &mt.mt));
    ASSERT_TRUE(dest->GetPin(0)->IsConnected());
    TBaseFilter* first = sourceFirst ? static_cast<TBaseFilter*>(src) : dest;
    TBaseFilter* second = sourceFirst ? static_cast<TBaseFilter*>(dest) : src;
    // The test calls no Disconnect. Freeing the first filter while connected must leave no
    // reference to it, and the second must then cope with a peer that is gone.
    EXPECT_EQ(0u, test::FreeFilter(first));
    EXPECT_EQ(0u, test::FreeFilter(second));
  }
}

// A peer may keep our pin after the filter is freed; the pin must then answer on its own.
TEST_F(FrameworkTest, PinKeptByAPeerAfterItsFilterIsGone) {
  TMediaType mt(FloatWave(2));
  for (bool ofDest : {true, false}) {
    SCOPED_TRACE(ofDest ? "dest pin" : "source pin");
    auto* fake = new TFakeFilter;
    fake->AddRef();
    TBasePin* peer = ofDest ? static_cast<TBasePin*>(fake->Add<TFakeOutPin>())
                            : static_cast<TBasePin*>(fake->Add<TFakeInPin>());
    TBaseFilter* filter = ofDest ? static_cast<TBaseFilter*>(test::NewDest(FloatWave(2)))
                                 : static_cast<TBaseFilter*>(test::NewSource(FloatWave(2)));
    TBasePin* pin = filter->GetPin(0);
    // A connection is started from the output pin, so the peer calls Connect for the dest and our
    // own pin does for the source.
    ASSERT_EQ(S_OK, ofDest ? peer->Connect(pin, &mt.mt) : pin->Connect(peer, &mt.mt));
    // This reference plays the peer that keeps the pin. It must not count towards the filter,
    // whose count still reaches zero on the next line.
    pin->AddRef();
    EXPECT_EQ(0u, test::FreeFilter(filter));

    EXPECT_FALSE(pin->IsConnected());
    PIN_INFO info;
    ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
    // The call still succeeds without a filter, so callers have to test pFilter before releasing
    // it.
    EXPECT_EQ(nullptr, info.pFilter);
    // No stream format to offer any more.
    TCom<IEnumMediaTypes> e;
    ASSERT_EQ(S_OK, pin->EnumMediaTypes(&e));
    AM_MEDIA_TYPE* offered = nullptr;
    ULONG got = 99;
    EXPECT_EQ(S_FALSE, e->Next(1, &offered, &got));
    EXPECT_EQ(0u, got);
    e.Reset();
    // Nor a filter to connect for.
    peer->Disconnect();
    EXPECT_TRUE(FAILED(ofDest ? pin->ReceiveConnection(peer, &mt.mt) : pin->Connect(peer, &mt.mt)));
    EXPECT_FALSE(pin->IsConnected());
    EXPECT_EQ(0u, pin->Release());
    fake->Release();
  }
}

class ConnectTest : public FrameworkTest {
protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    src_ = test::NewSource(FloatWave(2));
    fake_ = new TFakeFilter;
    fake_->AddRef();
    in_ = fake_->Add<TFakeInPin>();
  }
  // The source is stopped first because a pin of a running filter refuses to disconnect. Results
  // are ignored, as tests end in different states. The base check comes last, when the objects are
  // gone.
  void TearDown() override {
    src_->Stop();
    src_->GetPin(0)->Disconnect();
    in_->Disconnect();
    fake_->Release();
    EXPECT_EQ(0u, test::FreeFilter(src_));
    FrameworkTest::TearDown();
  }
  TBasePin* Out() { return src_->GetPin(0); }

  TSimpleSourceFilt* src_ = nullptr;
  TFakeFilter* fake_ = nullptr;
  // Belongs to fake_ and is not released separately.
  TFakeInPin* in_ = nullptr;
};

TEST_F(ConnectTest, FullySpecifiedTypeIsTheOnlyOneTried) {
  TMediaType mt(FloatWave(2));
  ASSERT_EQ(S_OK, Out()->Connect(in_, &mt.mt));
  // One attempt at the peer and no look at its list: a complete type leaves nothing to search for.
  EXPECT_EQ(1, in_->receiveConnections);
  EXPECT_EQ(0, in_->enumerations);

  // The real allocator, with exactly one block-sized buffer.
  auto* out = static_cast<TBaseOutputPin*>(Out());
  ASSERT_NE(nullptr, out->Allocator());
  EXPECT_EQ(out->Allocator(), in_->Allocator());
  ALLOCATOR_PROPERTIES props = {};
  ASSERT_EQ(S_OK, out->Allocator()->GetProperties(&props));
  EXPECT_EQ(1, props.cBuffers);
  // 32768 bytes hold 4096 frames of stereo float at 8 bytes each.
  EXPECT_EQ(32768, props.cbBuffer);

  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, Out()->Connect(in_, &mt.mt));
  ASSERT_EQ(S_OK, src_->Run(0));
  // The connection is checked before the state: a running filter gives the same answer here, not
  // VFW_E_NOT_STOPPED.
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, Out()->Connect(in_, &mt.mt));
  EXPECT_EQ(VFW_E_NOT_STOPPED, Out()->Disconnect());
  ASSERT_EQ(S_OK, src_->Stop());
  EXPECT_EQ(S_OK, Out()->Disconnect());
  EXPECT_EQ(S_FALSE, Out()->Disconnect());
}

TEST_F(ConnectTest, PausedFilterRefusesToConnect) {
  ASSERT_EQ(S_OK, src_->Pause());
  EXPECT_EQ(VFW_E_NOT_STOPPED, Out()->Connect(in_, nullptr));
  // The refusal comes before the peer is asked anything.
  EXPECT_EQ(0, in_->receiveConnections);
}

TEST_F(ConnectTest, PeerTypesAreTriedBeforeOurOwn) {
  in_->types.offered = {PcmWave(1)};
  // Without a type the pin has to search, and the stream's own float stereo loses to the one
  // format the peer lists.
  ASSERT_EQ(S_OK, Out()->Connect(in_, nullptr));
  EXPECT_EQ(1, in_->enumerations);
  ASSERT_NE(nullptr, src_->ConnectionFormat());
  EXPECT_EQ(WAVE_FORMAT_PCM, src_->ConnectionFormat()->wFormatTag);
  EXPECT_EQ(1, src_->ConnectionFormat()->nChannels);
  // The stream stays float stereo while the connection is 16-bit mono, so the source has to both
  // mix and convert.
  EXPECT_TRUE(src_->Conversion().floatToInt16);
  EXPECT_TRUE(src_->Conversion().mixDown);

  AM_MEDIA_TYPE mt = {};
  ASSERT_EQ(S_OK, Out()->ConnectionMediaType(&mt));
  EXPECT_EQ(MEDIASUBTYPE_PCM, mt.subtype);
  // The caller owns the copied format block. The structure is on the stack, so only the block is
  // freed.
  FreeMediaType(&mt);
}

TEST_F(ConnectTest, NoAcceptableTypeLeavesThePinUnconnected) {
  WAVEFORMATEX pcm24 = test::Wave(WAVE_FORMAT_PCM, 2);
  pcm24.wBitsPerSample = 24;
  // Our own check refuses 24 bits, so this offer never reaches the peer's ReceiveConnection and
  // the count below is four, not five.
  in_->types.offered = {pcm24};
  in_->types.acceptNothing = true;
  EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, Out()->Connect(in_, nullptr));
  // Our four types were each put to the peer, which refused them.
  EXPECT_EQ(4, in_->receiveConnections);
  IPin* peer = kSentinelPin;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, Out()->ConnectedTo(&peer));
  // ConnectedTo clears its pointer on failure, while ConnectionMediaType below leaves the caller's
  // structure alone.
  EXPECT_EQ(nullptr, peer);
  AM_MEDIA_TYPE untouched = {};
  untouched.lSampleSize = 77;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, Out()->ConnectionMediaType(&untouched));
  EXPECT_EQ(77u, untouched.lSampleSize);

  TMediaType refused(pcm24);
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, Out()->Connect(in_, &refused.mt));
  // Still four: a type we refuse ourselves is not put to the peer.
  EXPECT_EQ(4, in_->receiveConnections);

  TSimpleDestFilt* dest = test::NewDest(FloatWave(2));
  // The receiving side makes its own check and does not rely on the connecting pin having made
  // one.
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, dest->GetPin(0)->ReceiveConnection(Out(), &refused.mt));
  EXPECT_FALSE(dest->GetPin(0)->IsConnected());
  EXPECT_EQ(0u, test::FreeFilter(dest));
}

TEST_F(ConnectTest, FailedCompleteConnectDisconnectsThePeer) {
  auto* out = fake_->Add<TFakeOutPin>();
  auto* peerFilter = new TFakeFilter;
  peerFilter->AddRef();
  auto* peer = peerFilter->Add<TFakeInPin>();
  // The failure comes after the peer has accepted, so the peer already counts itself connected and
  // has to be told to let go.
  out->types.completeResult = E_ABORT;
  TMediaType mt(FloatWave(2));
  EXPECT_EQ(E_ABORT, out->Connect(peer, &mt.mt));
  EXPECT_EQ(1, peer->receiveConnections);
  EXPECT_EQ(1, peer->disconnects);
  EXPECT_FALSE(peer->IsConnected());
  EXPECT_FALSE(out->IsConnected());
  EXPECT_GE(out->breaks, 1);
  peerFilter->Release();
}

// Uses a real graph because the pin reports a streaming error as a graph event, which the tests
// read back.
class ReceiveTest : public FrameworkTest {
protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, reinterpret_cast<void**>(&graph_)));
    fake_ = new TFakeFilter;
    fake_->AddRef();
    out_ = fake_->Add<TFakeOutPin>();
    out_->withAllocator = true;
    dest_ = test::NewDest(FloatWave(2));
    ASSERT_EQ(S_OK, graph_->AddFilter(fake_, L"Fake"));
    ASSERT_EQ(S_OK, graph_->AddFilter(dest_, L"App-Direct Dest"));
    TMediaType mt(FloatWave(2));
    ASSERT_EQ(S_OK, graph_->ConnectDirect(out_, dest_->GetPin(0), &mt.mt));
    in_ = static_cast<TBaseInputPin*>(dest_->GetPin(0));

    // Samples from an allocator of their own, whatever state the filters are in.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IMemAllocator, reinterpret_cast<void**>(&alloc_)));
    ALLOCATOR_PROPERTIES want = {1, 4096, 1, 0}, got = {};
    ASSERT_EQ(S_OK, alloc_->SetProperties(&want, &got));
    ASSERT_EQ(S_OK, alloc_->Commit());
    // GetBuffer needs the Commit above. The allocator has a single buffer, which sample_ keeps for
    // the whole test, so the tests send this same sample again and again.
    ASSERT_EQ(S_OK, alloc_->GetBuffer(&sample_, nullptr, nullptr, 0));
    sample_->SetActualDataLength(64);
  }
  void TearDown() override {
    // The sample goes back before the allocator is decommitted and released, and the filters stop
    // before they leave the graph.
    sample_.Reset();
    alloc_->Decommit();
    alloc_.Reset();
    dest_->Stop();
    fake_->Stop();
    graph_->RemoveFilter(fake_);
    graph_->RemoveFilter(dest_);
    // Removing a filter from the graph disconnects its pins.
    EXPECT_FALSE(in_->IsConnected());
    EXPECT_FALSE(out_->IsConnected());
    // The graph holds references to its filters, so it goes before the counts are compared with
    // zero.
    graph_.Reset();
    EXPECT_EQ(0u, fake_->Release());
    EXPECT_EQ(0u, test::FreeFilter(dest_));
    FrameworkTest::TearDown();
  }

  TCom<IGraphBuilder> graph_;
  TFakeFilter* fake_ = nullptr;
  TFakeOutPin* out_ = nullptr;
  TSimpleDestFilt* dest_ = nullptr;
  TBaseInputPin* in_ = nullptr;
  TCom<IMemAllocator> alloc_;
  TCom<IMediaSample> sample_;
};

TEST_F(ReceiveTest, StoppedAndFlushingPinsRefuseSamples) {
  EXPECT_EQ(VFW_E_WRONG_STATE, in_->Receive(sample_.get()));
  ASSERT_EQ(S_OK, dest_->Pause());
  EXPECT_EQ(S_OK, in_->Receive(sample_.get()));
  ASSERT_EQ(S_OK, in_->BeginFlush());
  // A flushing pin answers S_FALSE, which tells the sender to stop without raising an error; a
  // stopped pin answers with a failure code.
  EXPECT_EQ(S_FALSE, in_->Receive(sample_.get()));
  ASSERT_EQ(S_OK, in_->EndFlush());
  EXPECT_EQ(S_OK, in_->Receive(sample_.get()));

  long processed = -1;
  // The same sample twice is enough, as only the number processed is checked.
  IMediaSample* two[2] = {sample_.get(), sample_.get()};
  EXPECT_EQ(S_OK, in_->ReceiveMultiple(two, 2, &processed));
  EXPECT_EQ(2, processed);
}

TEST_F(ReceiveTest, RefusedTypeChangeAbortsUntilThePinIsStopped) {
  TCom<IMediaEventEx> events;
  ASSERT_EQ(S_OK, graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)));
  ASSERT_EQ(S_OK, dest_->Pause());

  WAVEFORMATEX pcm24 = test::Wave(WAVE_FORMAT_PCM, 2);
  pcm24.wBitsPerSample = 24;
  TMediaType refused(pcm24);
  ASSERT_EQ(S_OK, sample_->SetMediaType(&refused.mt));
  // The caller and the graph get different codes: Receive returns VFW_E_INVALIDMEDIATYPE, the
  // event carries VFW_E_TYPE_NOT_ACCEPTED.
  EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, in_->Receive(sample_.get()));

  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // A zero timeout means the event must be queued by the time Receive has returned.
  ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(EC_ERRORABORT, code);
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, static_cast<HRESULT>(p1));
  events->FreeEventParams(code, p1, p2);
  // E_ABORT says that the queue is empty, so the failure was reported exactly once.
  EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));

  // Even an unchanged sample is refused until the pin has been made inactive.
  TMediaType accepted(FloatWave(2));
  ASSERT_EQ(S_OK, sample_->SetMediaType(&accepted.mt));
  EXPECT_EQ(VFW_E_RUNTIME_ERROR, in_->Receive(sample_.get()));
  // Going through the stopped state is what clears the remembered error; the same sample is
  // accepted afterwards.
  ASSERT_EQ(S_OK, dest_->Stop());
  ASSERT_EQ(S_OK, dest_->Pause());
  EXPECT_EQ(S_OK, in_->Receive(sample_.get()));
}

}  // namespace
}  // namespace qf
