// App-Direct Source and Dest in real filter graphs: Wine's graph manager, allocator and
// sample grabber, and our DirectShow test plug-ins registered into the prefix.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/unit/dshow/DsTestUtil.h"
#include "testplugins/dshow/TestPluginIds.h"

namespace qf {
namespace {

using test::FloatWave;
using test::PcmWave;
using test::TCom;
using test::TMediaType;
using namespace qf::testplugins;

// Sends audio blocks through complete graphs and checks the bytes, time stamps and reference
// counts that result. Each suite registers the plug-in DLLs before its first test and unregisters
// them after its last, so that COM and the filter mapper can find them. TSlotGraph builds a graph
// around one middle filter and connects both sides; Process then hands a block to the source and
// reads what the dest holds as soon as DeliverBlock returns. Close takes the graph apart in a
// fixed order and counts leftover references, which GraphTest expects to be zero after every test.
const char* const kPluginDlls[] = {QF_DS_GAIN_DLL, QF_DS_STEREOONLY_DLL, QF_DS_NOPAGES_DLL,
                                   QF_DS_SILENT_DLL};

// Calls an export that takes no arguments and returns an HRESULT. A DLL that does not load gives
// the Win32 error as an HRESULT; a missing export gives E_NOINTERFACE.
HRESULT CallExport(const char* dll, const char* name) {
  HMODULE m = LoadLibraryA(dll);
  if (!m) return HRESULT_FROM_WIN32(GetLastError());
  auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
  HRESULT hr = fn ? fn() : E_NOINTERFACE;
  // The DLL may go only after the call has returned; the result is a plain number and outlives it.
  FreeLibrary(m);
  return hr;
}

// Returns the first pin of the wanted direction, or null if there is none. The reference from Next
// passes to the caller; pins that do not match are released on the way.
IPin* PinOf(IBaseFilter* f, PIN_DIRECTION want) {
  TCom<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK) {
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    if (dir == want) return pin;
    pin->Release();
  }
  return nullptr;
}

// Samples as doubles, packed to and from the bytes of a format.
std::vector<BYTE> Pack(const std::vector<double>& v, WORD tag) {
  std::vector<BYTE> b(v.size() * (tag == WAVE_FORMAT_IEEE_FLOAT ? 4 : 2));
  for (size_t i = 0; i < v.size(); ++i) {
    if (tag == WAVE_FORMAT_IEEE_FLOAT) {
      float f = static_cast<float>(v[i]);
      memcpy(&b[i * 4], &f, 4);
    } else {
      // The cast drops fractions and does not clip, so 16-bit test values must be whole numbers
      // from -32768 to 32767.
      short s = static_cast<short>(v[i]);
      memcpy(&b[i * 2], &s, 2);
    }
  }
  return b;
}

std::vector<double> Unpack(const BYTE* b, size_t bytes, WORD tag) {
  std::vector<double> v;
  // Adding to i instead of subtracting from bytes keeps the unsigned sum right for blocks shorter
  // than one sample. An incomplete sample at the end is left out: 10 bytes of float give two
  // values.
  for (size_t i = 0; tag == WAVE_FORMAT_IEEE_FLOAT ? i + 4 <= bytes : i + 2 <= bytes;
       i += tag == WAVE_FORMAT_IEEE_FLOAT ? 4 : 2) {
    if (tag == WAVE_FORMAT_IEEE_FLOAT) {
      float f;
      memcpy(&f, b + i, 4);
      v.push_back(f);
    } else {
      short s;
      memcpy(&s, b + i, 2);
      v.push_back(s);
    }
  }
  return v;
}

// One slot's private graph: App-Direct Source -> a filter in the middle -> App-Direct Dest.
class TSlotGraph {
public:
  // Harmless after an explicit Close, which leaves every pointer null.
  ~TSlotGraph() { Close(); }

  // Connects both sides with the type of conn; the middle filter is created from clsid.
  HRESULT Open(const WAVEFORMATEX& srcStream, REFCLSID middle, const WAVEFORMATEX& conn,
               const WAVEFORMATEX& destStream) {
    HRESULT hr = Build(srcStream, middle, destStream);
    // What was built so far stays in the members, and Close can take down a graph that is only
    // partly there.
    if (FAILED(hr)) return hr;
    return Connect(conn);
  }

  // Stops short of connecting, so a test can try one side at a time or use the plug-in
  // unconnected. Returns at the first failure and leaves the clean-up to Close.
  HRESULT Build(const WAVEFORMATEX& srcStream, REFCLSID middle, const WAVEFORMATEX& destStream) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    if (FAILED(hr)) return hr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    // The plug-in is created before our own filters, so a class that is not registered ends the
    // build with neither of them made.
    hr = CoCreateInstance(middle, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&plugin));
    if (FAILED(hr)) return hr;
    src = test::NewSource(srcStream);
    dest = test::NewDest(destStream);
    if (!src || !dest) return E_FAIL;
    if (FAILED(hr = graph->AddFilter(src, L"App-Direct Source"))) return hr;
    if (FAILED(hr = graph->AddFilter(dest, L"App-Direct Dest"))) return hr;
    if (FAILED(hr = graph->AddFilter(plugin.get(), L"Plugin"))) return hr;
    // Both pins carry a reference that Close releases.
    pluginIn = PinOf(plugin.get(), PINDIR_INPUT);
    pluginOut = PinOf(plugin.get(), PINDIR_OUTPUT);
    return pluginIn && pluginOut ? S_OK : E_FAIL;
  }

  HRESULT ConnectIn(const WAVEFORMATEX& conn) {
    TMediaType mt(conn);
    // ConnectDirect joins the two pins as they are; the graph manager puts no converter between
    // them, so a type that does not fit fails.
    return graph->ConnectDirect(src->GetPin(0), pluginIn, &mt.mt);
  }
  HRESULT ConnectOut(const WAVEFORMATEX& conn) {
    TMediaType mt(conn);
    return graph->ConnectDirect(pluginOut, dest->GetPin(0), &mt.mt);
  }
  HRESULT Connect(const WAVEFORMATEX& conn) {
    // The input side goes first, since a transform's output type commonly depends on its input. If
    // it fails, the output side is not tried.
    HRESULT hr = ConnectIn(conn);
    return FAILED(hr) ? hr : ConnectOut(conn);
  }

  // One block through the graph as a slot pushes it; the bytes that came back.
  std::vector<BYTE> Process(const std::vector<BYTE>& in, HRESULT* delivered = nullptr) {
    // The fill byte makes anything the graph did not write stand out. The size is that of the
    // source's one buffer.
    std::vector<BYTE> out(32768, 0xCD);
    dest->SetOutputBuffer(out.data(), 32768);
    HRESULT hr = src->DeliverBlock(in.data(), static_cast<int32_t>(in.size()));
    if (delivered) *delivered = hr;
    // Read before TakeResult, which closes the buffer. Closing it matters here, because out is a
    // local vector that the dest must not write to later.
    int32_t filled = dest->FillCount();
    // Nothing arrived: an empty vector, whatever DeliverBlock returned.
    if (!dest->TakeResult()) return {};
    out.resize(static_cast<size_t>(filled));
    return out;
  }

  // Tears down as a slot does; returns the count our filters had left beyond our own two
  // references each, which is what the graph or a peer still holds.
  ULONG Close() {
    ULONG held = 0;
    // Running filters refuse to disconnect their pins, so the graph stops before anything is taken
    // out of it.
    if (control) control->Stop();
    if (pluginIn) pluginIn->Release();
    if (pluginOut) pluginOut->Release();
    pluginIn = pluginOut = nullptr;
    // Removing the plug-in disconnects it from both of our filters, which frees the references the
    // connections held.
    if (graph && plugin) graph->RemoveFilter(plugin.get());
    control.Reset();
    // The graph keeps references to the filters in it, so it has to be gone before the counts are
    // read below.
    graph.Reset();
    plugin.Reset();
    for (TBaseFilter* f : {static_cast<TBaseFilter*>(src), static_cast<TBaseFilter*>(dest)}) {
      if (!f) continue;
      f->AddRef();
      // Release returns the count after it, so the AddRef and Release pair reads the count without
      // changing it. With only our two references it returns 2 and adds 0; one leaked reference
      // makes it 3 and adds 1.
      held += f->Release() - 2;
      test::FreeFilter(f);
    }
    // Cleared so that a second Close skips the filters and returns 0.
    src = nullptr;
    dest = nullptr;
    return held;
  }

  TCom<IGraphBuilder> graph;
  TCom<IMediaControl> control;
  TCom<IBaseFilter> plugin;
  TSimpleSourceFilt* src = nullptr;
  TSimpleDestFilt* dest = nullptr;
  // Plain pointers that own a reference each, unlike the smart pointers above; they are released
  // by hand in Close.
  IPin* pluginIn = nullptr;
  IPin* pluginOut = nullptr;
};

class GraphTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // ASSERT leaves at the first DLL that fails, with its name in the message. The matching loop
    // below uses EXPECT, so each DLL still gets its turn to unregister.
    for (const char* dll : kPluginDlls) ASSERT_EQ(S_OK, CallExport(dll, "DllRegisterServer")) << dll;
  }
  static void TearDownTestSuite() {
    for (const char* dll : kPluginDlls) EXPECT_EQ(S_OK, CallExport(dll, "DllUnregisterServer")) << dll;
  }
  void SetUp() override { liveBefore_ = TComObject::LiveObjects(); }
  void TearDown() override {
    // The graph is closed here and not left to the destructor of slot_, which runs after TearDown
    // and so too late for the count on the next line.
    EXPECT_EQ(0u, slot_.Close()) << "a reference to our filters outlived the graph";
    EXPECT_EQ(liveBefore_, TComObject::LiveObjects());
  }

  // A sawtooth that repeats every 4096 values. With the default scale it runs from -2048 / 8192 =
  // -0.25 up to 2047 / 8192, well inside the range where nothing clips.
  static std::vector<BYTE> Ramp(size_t floats, float scale = 1.0f / 8192) {
    std::vector<float> v(floats);
    // The remainder is made an int before 2048 is taken off; in size_t the first half of the ramp
    // would wrap round to huge numbers.
    for (size_t i = 0; i < floats; ++i) v[i] = static_cast<float>(static_cast<int>(i % 4096) - 2048) * scale;
    std::vector<BYTE> b(floats * 4);
    memcpy(b.data(), v.data(), b.size());
    return b;
  }

  TSlotGraph slot_;
  long liveBefore_ = 0;
};

TEST_F(GraphTest, SampleGrabberPassesBlocksBackWithinTheCall) {
  const WAVEFORMATEX stereo = FloatWave(2);
  ASSERT_EQ(S_OK, slot_.Open(stereo, CLSID_QfSampleGrabber, stereo, stereo));

  IMemAllocator* alloc = static_cast<TBaseOutputPin*>(slot_.src->GetPin(0))->Allocator();
  ASSERT_NE(nullptr, alloc);
  ALLOCATOR_PROPERTIES props = {};
  ASSERT_EQ(S_OK, alloc->GetProperties(&props));
  // With a single buffer, a filter that kept a sample would leave none for the next block.
  EXPECT_EQ(1, props.cBuffers);
  EXPECT_EQ(32768, props.cbBuffer);

  ASSERT_EQ(S_OK, slot_.control->Run());
  slot_.src->SetStartPosition(0);
  for (int block = 0; block < 3; ++block) {
    // Each block is louder than the last, with peaks of 0.25, 0.5 and 0.75, so data left over from
    // an earlier block cannot pass for the new one.
    std::vector<BYTE> in = Ramp(8192, (block + 1) / 8192.0f);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(in, slot_.Process(in, &hr)) << "block " << block;
    EXPECT_EQ(S_OK, hr);
  }
  // The grabber hands its samples on without offering our dest an allocator, so the dest
  // pin reports VFW_E_NO_ALLOCATOR when it is made inactive; every filter stops all the same.
  HRESULT stopped = slot_.control->Stop();
  EXPECT_TRUE(stopped == S_OK || stopped == VFW_E_NO_ALLOCATOR) << std::hex << stopped;
  EXPECT_EQ(nullptr, static_cast<TBaseInputPin*>(slot_.dest->GetPin(0))->Allocator());
  EXPECT_EQ(State_Stopped, slot_.src->State());
  EXPECT_EQ(State_Stopped, slot_.dest->State());

  // Stopped: the allocator is decommitted, so nothing can be delivered.
  std::vector<BYTE> in = Ramp(16);
  // Starts as success, so the failure checked below must really come from DeliverBlock. The loop
  // above starts from E_FAIL for the same reason.
  HRESULT hr = S_OK;
  EXPECT_TRUE(slot_.Process(in, &hr).empty());
  EXPECT_TRUE(FAILED(hr));
}

struct TConversionCase {
  const char* name;
  // The type conn is used on both sides of the middle filter; in is in the format of srcStream and
  // out in that of destStream.
  WAVEFORMATEX srcStream, conn, destStream;
  std::vector<double> in;
  std::vector<double> out;
};

class ConversionTest : public GraphTest, public ::testing::WithParamInterface<TConversionCase> {};

TEST_P(ConversionTest, SamplesArriveConverted) {
  const TConversionCase& c = GetParam();
  ASSERT_EQ(S_OK, slot_.Open(c.srcStream, CLSID_QfSampleGrabber, c.conn, c.destStream));
  ASSERT_EQ(S_OK, slot_.control->Run());
  std::vector<BYTE> out = slot_.Process(Pack(c.in, c.srcStream.wFormatTag));
  // Compared without a tolerance: the values in the table are exact in float as well as in double.
  EXPECT_EQ(c.out, Unpack(out.data(), out.size(), c.destStream.wFormatTag));
}

// One 16-bit step as a float. Mixing to 16 bits rounds halves down: the float pair -k1 and 0
// averages to minus half a step and arrives as -1. A 16-bit pair mixes the same way: 3 and 0 give
// 1, -1 and 0 give -1. Clipping happens only on the way to 16 bits, where 1.5 becomes 32767;
// between float formats 1.5 passes unchanged.
const double k1 = 1.0 / 32768;

// The source converts when its stream differs from the connection (the dest then copies);
// the dest converts back when its stream differs (the source then copies).
INSTANTIATE_TEST_SUITE_P(
    AppDirect, ConversionTest,
    ::testing::Values(
        TConversionCase{"SourceFloatMonoToFloatStereo", FloatWave(1), FloatWave(2), FloatWave(2),
                        {0.25, -0.5, 1.5}, {0.25, 0.25, -0.5, -0.5, 1.5, 1.5}},
        TConversionCase{"SourceFloatStereoToPcmMono", FloatWave(2), PcmWave(1), PcmWave(1),
                        {0.5, 0.25, -1.0, -1.0, 1.0, 1.0, 0.5, -0.5, -k1, 0.0},
                        {12288, -32768, 32767, 0, -1}},
        TConversionCase{"SourcePcmMonoToFloatStereo", PcmWave(1), FloatWave(2), FloatWave(2),
                        {16384, -32768, 1}, {0.5, 0.5, -1.0, -1.0, k1, k1}},
        TConversionCase{"SourceFloatStereoToFloatMono", FloatWave(2), FloatWave(1), FloatWave(1),
                        {0.5, 0.25, -1.0, 0.5}, {0.375, -0.25}},
        TConversionCase{"DestFloatStereoToFloatMono", FloatWave(2), FloatWave(2), FloatWave(1),
                        {0.5, 0.25, -1.0, 0.5}, {0.375, -0.25}},
        TConversionCase{"DestPcmMonoToFloatStereo", PcmWave(1), PcmWave(1), FloatWave(2),
                        {16384, -1}, {0.5, 0.5, -k1, -k1}},
        TConversionCase{"DestPcmStereoToFloatMono", PcmWave(2), PcmWave(2), FloatWave(1),
                        {3, 0, -1, 0, 32767, 32767}, {k1, -k1, 32767 * k1}},
        TConversionCase{"DestFloatStereoToPcmStereoClips", FloatWave(2), FloatWave(2), PcmWave(2),
                        {1.5, -2.0, 0.5, 0.999969482421875}, {32767, -32768, 16384, 32767}}),
    [](const ::testing::TestParamInfo<TConversionCase>& i) { return std::string(i.param.name); });

TEST_F(GraphTest, DestMixesAWholeSampleDownIntoHalfTheBytes) {
  ASSERT_EQ(S_OK, slot_.Open(FloatWave(2), CLSID_QfSampleGrabber, FloatWave(2), FloatWave(1)));
  ASSERT_EQ(S_OK, slot_.control->Run());
  // 8192 floats are 4096 stereo frames, or 32768 bytes; one float a frame is left, which makes
  // 16384.
  EXPECT_EQ(16384u, slot_.Process(Ramp(8192)).size());

  // Between TakeResult and the next SetOutputBuffer the buffer is closed: a sample that
  // arrives then is dropped, uncounted, and the last block's buffer keeps what it had.
  std::vector<BYTE> out(200, 0xCD);
  for (int32_t capacity : {200, 0}) {
    SCOPED_TRACE(capacity);
    slot_.dest->SetOutputBuffer(out.data(), capacity);
    // Nothing has arrived yet, so there is no result, but the call still closes the buffer that
    // was just set.
    EXPECT_FALSE(slot_.dest->TakeResult());
    // Dropping the sample is no error to the sender: the source still gets S_OK.
    ASSERT_EQ(S_OK, slot_.src->DeliverBlock(Ramp(8192).data(), 32768));
    EXPECT_EQ(0, slot_.dest->FillCount());
    EXPECT_FALSE(slot_.dest->TakeResult());
    EXPECT_EQ(std::vector<BYTE>(200, 0xCD), out);
  }

  // A sample larger than the room left is cut to whole frames that fit.
  slot_.dest->SetOutputBuffer(out.data(), 102);
  ASSERT_EQ(S_OK, slot_.src->DeliverBlock(Ramp(8192).data(), 32768));
  // A mono float frame has 4 bytes, so 25 frames fit into 102 bytes and the last two stay unused.
  EXPECT_EQ(100, slot_.dest->FillCount());
  EXPECT_EQ(0xCD, out[100]);
  EXPECT_TRUE(slot_.dest->TakeResult());
}

TEST_F(GraphTest, DestMixingFloatsDownTo16BitsStaysInsideTheRoom) {
  ASSERT_EQ(S_OK, slot_.Open(FloatWave(2), CLSID_QfSampleGrabber, FloatWave(2), PcmWave(1)));
  ASSERT_TRUE(slot_.dest->Conversion().floatToInt16 && slot_.dest->Conversion().mixDown);
  ASSERT_EQ(S_OK, slot_.control->Run());
  // Only the first 100 bytes are offered to the dest. The 4096 behind them are a guard that shows
  // any write past the room.
  std::vector<BYTE> out(100 + 4096, 0xCD);
  slot_.dest->SetOutputBuffer(out.data(), 100);
  ASSERT_EQ(S_OK, slot_.src->DeliverBlock(Ramp(8192).data(), 32768));
  // The mixed floats of 25 frames fill the room on the way; their 16-bit samples stay.
  EXPECT_EQ(std::vector<BYTE>(4096, 0xCD), std::vector<BYTE>(out.begin() + 100, out.end()));
  // The room is counted in mixed floats: 100 / 4 = 25 frames. At two bytes for each finished
  // sample that leaves 50 bytes filled.
  ASSERT_EQ(50, slot_.dest->FillCount());
  std::vector<double> expected;
  // Frame f holds ramp values 2f - 2048 and 2f - 2047 over 8192. Their mean times 32768 is 8f -
  // 8190, so frame 0 gives -8190 and frame 24 gives -7998.
  for (int f = 0; f < 25; ++f) expected.push_back(8 * f - 8190);  // (l + r) / 2 of the ramp
  EXPECT_EQ(expected, Unpack(out.data(), 50, WAVE_FORMAT_PCM));
}

TEST_F(GraphTest, TimeStampsCountFramesAndTheFirstSampleIsADiscontinuity) {
  const WAVEFORMATEX stereo = FloatWave(2);
  ASSERT_EQ(S_OK, slot_.Open(stereo, CLSID_QfSampleGrabber, stereo, stereo));
  ASSERT_EQ(S_OK, slot_.control->Run());
  auto* in = static_cast<TBaseInputPin*>(slot_.dest->GetPin(0));
  std::vector<BYTE> block = Ramp(8192);

  struct Step {
    // A new position marks the next block as a discontinuity; with -1 the source carries on from
    // where the last block ended.
    int64_t startAt;  // SetStartPosition before the block, or -1
    REFERENCE_TIME tStart;
    bool discontinuity;
  };
  // 4096 x 10 000 000 / 44100 = 928798.19...
  const Step steps[] = {{0, 0, true}, {-1, 928798, false}, {-1, 1857596, false}, {44100, 10000000, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tStart);
    if (s.startAt >= 0) slot_.src->SetStartPosition(s.startAt);
    ASSERT_FALSE(slot_.Process(block).empty());
    // The properties of the last sample the dest pin received, still there after Process has
    // returned.
    const AM_SAMPLE2_PROPERTIES& p = in->SampleProps();
    EXPECT_TRUE(p.dwSampleFlags & AM_SAMPLE_TIMEVALID);
    EXPECT_EQ(s.tStart, p.tStart);
    EXPECT_EQ(s.discontinuity, (p.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
  }
  // The position counts frames, not bytes or floats: the last start plus one block of 4096.
  EXPECT_EQ(44100 + 4096, slot_.src->SamplePosition());
}

TEST_F(GraphTest, GainFilterWorksInPlaceOnTheSourceAllocator) {
  const WAVEFORMATEX stereo = FloatWave(2);
  ASSERT_EQ(S_OK, slot_.Open(stereo, CLSID_QfTestGain, stereo, stereo));
  TCom<IQfTestGain> gain;
  ASSERT_EQ(S_OK, slot_.plugin->QueryInterface(IID_IQfTestGain, reinterpret_cast<void**>(&gain)));
  ASSERT_EQ(S_OK, gain->SetGain(0.5));

  // One allocator, one buffer, shared by every pin on the way.
  IMemAllocator* alloc = static_cast<TBaseOutputPin*>(slot_.src->GetPin(0))->Allocator();
  // The same pointer at both ends means that the block is changed where it lies; with the sample
  // grabber the dest pin has no allocator at all.
  EXPECT_EQ(alloc, static_cast<TBaseInputPin*>(slot_.dest->GetPin(0))->Allocator());

  ASSERT_EQ(S_OK, slot_.control->Run());
  std::vector<BYTE> in = Ramp(8192);
  std::vector<BYTE> out = slot_.Process(in);
  ASSERT_EQ(in.size(), out.size());
  std::vector<double> a = Unpack(in.data(), in.size(), WAVE_FORMAT_IEEE_FLOAT);
  std::vector<double> b = Unpack(out.data(), out.size(), WAVE_FORMAT_IEEE_FLOAT);
  // The odd stride checks nine values from 0 to 7976 and takes left and right samples in turn.
  // Halving a float is exact, so no tolerance is needed.
  for (size_t i = 0; i < a.size(); i += 997) EXPECT_EQ(a[i] * 0.5, b[i]) << i;
}

TEST_F(GraphTest, GainFilterStateAndPresetsAndPage) {
  // State, presets and page work on the filter alone, so nothing is connected or run.
  ASSERT_EQ(S_OK, slot_.Build(FloatWave(2), CLSID_QfTestGain, FloatWave(2)));
  TCom<IQfTestGain> gain;
  ASSERT_EQ(S_OK, slot_.plugin->QueryInterface(IID_IQfTestGain, reinterpret_cast<void**>(&gain)));

  // State through a memory stream, as the slot captures and applies it.
  TCom<IPersistStream> persist;
  ASSERT_EQ(S_OK, slot_.plugin->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
  gain->SetGain(0.75);
  TCom<IStream> stream;
  // TRUE ties the memory to the stream, so it is freed with the last reference.
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  // TRUE asks Save to clear the dirty flag, which the next line checks.
  ASSERT_EQ(S_OK, persist->Save(stream.get(), TRUE));
  EXPECT_EQ(S_FALSE, persist->IsDirty());
  // Moves the gain away from the saved value, so only a working Load can bring 0.75 back.
  gain->SetGain(2.0);
  LARGE_INTEGER zero = {};
  // Save left the position behind its data; without the rewind Load would start reading at the
  // end.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(S_OK, persist->Load(stream.get()));
  double g = 0;
  gain->GetGain(&g);
  EXPECT_EQ(0.75, g);

  TCom<IStaticFilterPreset> presets;
  ASSERT_EQ(S_OK, slot_.plugin->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets)));
  LONG count = 0;
  presets->GetPresetCount(&count);
  ASSERT_EQ(3, count);
  WCHAR name[1024] = {};
  presets->GetPresetName(1, name, 1024);
  EXPECT_STREQ(L"Half", name);
  // Presets count from 0, so this is the last of three. Its gain of 2.0 is also what the page must
  // show further down.
  presets->SetPreset(2);
  gain->GetGain(&g);
  EXPECT_EQ(2.0, g);

  // The page, created from the class the filter names, edits the filter.
  TCom<ISpecifyPropertyPages> spec;
  ASSERT_EQ(S_OK, slot_.plugin->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spec)));
  CAUUID pages = {};
  ASSERT_EQ(S_OK, spec->GetPages(&pages));
  ASSERT_EQ(1u, pages.cElems);
  TCom<IPropertyPage> page;
  ASSERT_EQ(S_OK, CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)));
  // GetPages allocates the array for the caller, who frees it once the class id has been used.
  CoTaskMemFree(pages.pElems);
  PROPPAGEINFO info = {};
  ASSERT_EQ(S_OK, page->GetPageInfo(&info));
  EXPECT_STREQ(L"Gain", info.pszTitle);
  EXPECT_GT(info.size.cx, 0);
  CoTaskMemFree(info.pszTitle);
  IUnknown* objects[1] = {slot_.plugin.get()};
  // The page gets its filter before it is activated, because its edit field has to show that
  // filter's gain.
  ASSERT_EQ(S_OK, page->SetObjects(1, objects));
  // A window that is never shown and only serves as parent; the page creates its own window as a
  // child of it.
  HWND host = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
  RECT r = {0, 0, 300, 100};
  ASSERT_EQ(S_OK, page->Activate(host, &r, FALSE));
  HWND pageWindow = GetWindow(host, GW_CHILD);
  HWND edit = FindWindowExA(pageWindow, nullptr, "EDIT", nullptr);
  ASSERT_NE(nullptr, edit);
  char text[32] = {};
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ("2", text);
  // Changing the text only marks the page as dirty; the filter takes the new gain at Apply.
  SetWindowTextA(edit, "0.25");
  EXPECT_EQ(S_OK, page->IsPageDirty());
  ASSERT_EQ(S_OK, page->Apply());
  gain->GetGain(&g);
  EXPECT_EQ(0.25, g);
  // The page gives up its window first and then its reference to the filter, and only after that
  // does the parent window go.
  page->Deactivate();
  page->SetObjects(0, nullptr);
  DestroyWindow(host);
}

TEST_F(GraphTest, MonoSlotReachesTheStereoOnlyFilterAfterTheChannelToggle) {
  const WAVEFORMATEX mono = FloatWave(1), stereo = FloatWave(2);
  ASSERT_EQ(S_OK, slot_.Build(mono, CLSID_QfTestStereoOnly, mono));
  // The filter takes stereo only, so a mono connection fails at its input.
  EXPECT_TRUE(FAILED(slot_.ConnectIn(mono)));
  // The failed attempt must leave the source pin free, or the stereo connection below would be
  // refused as a second one.
  EXPECT_FALSE(slot_.src->GetPin(0)->IsConnected());
  ASSERT_EQ(S_OK, slot_.Connect(stereo));
  EXPECT_TRUE(slot_.src->Conversion().duplicate);
  EXPECT_TRUE(slot_.dest->Conversion().mixDown);
  EXPECT_EQ(2, slot_.dest->ConnectionFormat()->nChannels);

  ASSERT_EQ(S_OK, slot_.control->Run());
  std::vector<BYTE> in = Ramp(4096);
  // The source turns each sample x into the pair x, x and the dest takes (x + x) / 2, which is x
  // again, so the block comes back byte for byte.
  EXPECT_EQ(in, slot_.Process(in));
}

TEST_F(GraphTest, StereoOnlyFilterSwapsTheSidesOfAStereoSlot) {
  const WAVEFORMATEX stereo = FloatWave(2);
  ASSERT_EQ(S_OK, slot_.Open(stereo, CLSID_QfTestStereoOnly, stereo, stereo));
  ASSERT_EQ(S_OK, slot_.control->Run());
  std::vector<BYTE> out = slot_.Process(Pack({0.25, -0.5, 1.0, 0.0}, WAVE_FORMAT_IEEE_FLOAT));
  // Frames (0.25, -0.5) and (1, 0) come back as (-0.5, 0.25) and (0, 1). The extra parentheses
  // keep the macro from splitting the list at its commas.
  EXPECT_EQ((std::vector<double>{-0.5, 0.25, 0.0, 1.0}), Unpack(out.data(), out.size(), WAVE_FORMAT_IEEE_FLOAT));
}

TEST_F(GraphTest, SilentFilterLeavesTheDestEmptyAndNoPagesFilterHasNoPageInterface) {
  const WAVEFORMATEX stereo = FloatWave(2);
  ASSERT_EQ(S_OK, slot_.Open(stereo, CLSID_QfTestSilent, stereo, stereo));
  ASSERT_EQ(S_OK, slot_.control->Run());
  HRESULT hr = E_FAIL;
  // The filter accepts the block but passes nothing on, so delivery succeeds while the dest has no
  // result to take.
  EXPECT_TRUE(slot_.Process(Ramp(8192), &hr).empty());
  EXPECT_EQ(S_OK, hr);

  TCom<IBaseFilter> noPages;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QfTestNoPages, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&noPages)));
  TCom<ISpecifyPropertyPages> spec;
  EXPECT_EQ(E_NOINTERFACE, noPages->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spec)));
}

// What the catalogue's scan asks the filter mapper: audio in and audio out.
std::vector<std::wstring> MappedAudioTransforms() {
  // Any failure below ends in an empty list, which then fails the checks for names that should be
  // present.
  std::vector<std::wstring> names;
  TCom<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper))))
    return names;
  // One pair of major type and subtype, used for both the input and the output; the 1 in the call
  // counts pairs, not GUIDs.
  GUID types[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_WAVE};
  TCom<IEnumMoniker> e;
  // Both the input and the output pin are required, which leaves out pure sources and renderers. A
  // call that succeeds without an enumerator is treated as no match.
  if (FAILED(mapper->EnumMatchingFilters(&e, 0, FALSE, 0, TRUE, 1, types, nullptr, nullptr, FALSE,
                                         TRUE, 1, types, nullptr, nullptr)) || !e)
    return names;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
      VARIANT v;
      // Read takes the type already in the variant as the one wanted, so it must start out empty.
      VariantInit(&v);
      // The name is copied into the vector before VariantClear frees the string.
      if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) names.push_back(v.bstrVal);
      VariantClear(&v);
      bag->Release();
    }
    m->Release();
  }
  return names;
}

TEST_F(GraphTest, RegistrationEntersAndLeavesTheFilterMapper) {
  auto has = [](const std::vector<std::wstring>& v, const wchar_t* n) {
    for (const auto& s : v) if (s == n) return true;
    return false;
  };
  std::vector<std::wstring> names = MappedAudioTransforms();
  for (const wchar_t* n : {L"QF Test Gain", L"QF Test Stereo Only", L"QF Test No Pages", L"QF Test Silent"})
    EXPECT_TRUE(has(names, n)) << "missing";
  // The property page is a registered class as well but not a filter, so the mapper must not list
  // it.
  EXPECT_FALSE(has(names, L"QF Test Gain Page"));

  ASSERT_EQ(S_OK, CallExport(QF_DS_GAIN_DLL, "DllUnregisterServer"));
  // Asks the mapper afresh, since names was collected before the filter was unregistered.
  EXPECT_FALSE(has(MappedAudioTransforms(), L"QF Test Gain"));
  HKEY key;
  // The class key itself must be gone too, not just the mapper's entry.
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{5A1F0001-7C3E-4E8B-9D2A-0F51A0000001}", 0,
                                         KEY_READ, &key));
  // Puts the filter back, because other tests create it and the suite's end expects to unregister
  // it successfully.
  ASSERT_EQ(S_OK, CallExport(QF_DS_GAIN_DLL, "DllRegisterServer"));
  EXPECT_TRUE(has(MappedAudioTransforms(), L"QF Test Gain"));
}

}  // namespace
}  // namespace qf
