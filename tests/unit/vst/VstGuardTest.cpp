// Plug-ins that misbehave inside dispatcher calls, and errors while the host answers them.
#include <stdexcept>

#include "base/Fpu.h"

#include "tests/unit/vst/VstTestSupport.h"

namespace qf {
namespace {

using namespace vst;

using VstGuard = VstHostFixture;

TEST_F(VstGuard, EscapingCppExceptionGivesZeroAndTheHostGoesOn) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_THROWS);
  ASSERT_TRUE(p.Active());
  void* data = &data;
  EXPECT_EQ(p.GetChunk(&data, true), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(p.VendorString(), "");
  EXPECT_NE(p.LastFault().find("C++ exception"), std::string::npos) << p.LastFault();
  EXPECT_EQ(p.ProductString(), "Throws");
  // A chunk plug-in that fails to give its chunk saves an empty one.
  TMemoryStream m;
  p.SaveProgramToStream(m);
  EXPECT_EQ(m.Size(), 60);
}

// A plug-in that fails in its entry point is not loaded, the fault is named, and the host
// goes on loading others (on win32 the guard's SEH frame must be gone again).
TEST_F(VstGuard, FailingEntryPointLoadsNothingAndTheHostGoesOn) {
  struct {
    const char* path;
    const char* fault;
  } cases[] = {
#ifdef _WIN32
      {QF_VST_PLUGIN_ENTRYFAULT, "access violation"},
#endif
      {QF_VST_PLUGIN_ENTRYTHROWS, "C++ exception"},
  };
  for (const auto& c : cases) {
    TVstPlugIn& p = Item(0);
    EXPECT_FALSE(p.LoadFromFile(c.path)) << c.path;
    EXPECT_EQ(p.Effect(), nullptr);
    EXPECT_FALSE(p.ModuleLoaded());
    EXPECT_NE(p.LastFault().find("Vst main"), std::string::npos) << p.LastFault();
    EXPECT_NE(p.LastFault().find(c.fault), std::string::npos) << p.LastFault();
    p.SetDLLFileName(c.path);
    try {
      p.SetActive(true);
      ADD_FAILURE() << c.path << " activated";
    } catch (const EVstError& e) {
      EXPECT_STREQ(e.what(), "This is not a valid Vst Plugin!");
    }
    EXPECT_FALSE(p.Active());

    TVstPlugIn& next = Activate(QF_VST_PLUGIN_GAIN, 1);
    EXPECT_TRUE(next.Active());
    EXPECT_EQ(next.ProductString(), "Gain");
    next.Unload();
  }
#ifdef _WIN32
  // And a later fault is still caught.
  TVstPlugIn& faulty = Activate(QF_VST_PLUGIN_FAULTY, 2);
  EXPECT_EQ(Query(faulty, testvst::kQueryFault, 1), 0);
  EXPECT_NE(faulty.LastFault().find("access violation"), std::string::npos) << faulty.LastFault();
#endif
}

TEST_F(VstGuard, OwnExceptionsReachThePlugInsHandlers) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_SELFCATCH);
#ifdef _WIN32
  EXPECT_EQ(p.VendorString(), "Handled 2");
#else
  EXPECT_EQ(p.VendorString(), "Handled 1");
#endif
  EXPECT_EQ(p.LastFault(), "");
}

TEST_F(VstGuard, ErrorWhileAnsweringGivesThePlugInZero) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  p.OnAudioMasterPinConnected = [](TVstPlugIn&, int32_t, bool) -> bool {
    throw std::runtime_error("hook failed");
  };
  testvst::TCallHostArgs args{0, 1, nullptr, 0};
  EXPECT_EQ(Query(p, testvst::kQueryCallHost, audioMasterPinConnected, &args), 0);
  p.OnAudioMasterPinConnected = [](TVstPlugIn&, int32_t, bool) { return false; };
  EXPECT_EQ(Query(p, testvst::kQueryCallHost, audioMasterPinConnected, &args), 1);
}

#if defined(__i386__) || defined(__x86_64__)

struct TFpuState {
  unsigned short cw = 0;
  unsigned int mxcsr = 0;
};

TFpuState ReadFpu() {
  TFpuState s;
  __asm__ __volatile__("fnstcw %0\n\tstmxcsr %1" : "=m"(s.cw), "=m"(s.mxcsr));
  s.cw &= ~0x40;      // a reserved bit that reads as 1 whatever was loaded
  s.mxcsr &= ~0x3Fu;  // the flags of what ran since; the controls are what counts
  return s;
}

void LoadFpu(unsigned short cw, unsigned int mxcsr) {
  __asm__ __volatile__("fldcw %0\n\tldmxcsr %1" : : "m"(cw), "m"(mxcsr));
}

// What a plug-in built with another runtime may leave behind: x87 exceptions unmasked,
// SSE exceptions unmasked and rounding toward zero.
constexpr unsigned short kForeignControlWord = 0x1372;
constexpr unsigned int kForeignMxcsr = 0x6000;

TEST_F(VstGuard, FpuIsResetBeforeAndAfterTheDispatcherAndInsideTheCallback) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  TFpuState inCallback;
  int callbacks = 0;
  host.OnHostRequest = [&](TVstPlugIn*, int32_t) {
    inCallback = ReadFpu();
    ++callbacks;
  };
  testvst::TFpuProbe probe{kForeignControlWord, kForeignMxcsr, audioMasterVersion, 0, 0};
  LoadFpu(kForeignControlWord, kForeignMxcsr);  // and the host's own state was foreign too
  VstIntPtr answer = p.VstDispatch(effVendorSpecific, testvst::kQueryFpuProbe, 0, &probe);
  TFpuState after = ReadFpu();
  ResetFpu();  // before any assertion computes
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(probe.entryControlWord & ~0x40, kDefaultFpuControlWord);
  EXPECT_EQ(probe.entryMxcsr & ~0x3Fu, 0x1F80u);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(inCallback.cw, kDefaultFpuControlWord);
  EXPECT_EQ(inCallback.mxcsr, 0x1F80u);
  EXPECT_EQ(after.cw, kDefaultFpuControlWord);
  EXPECT_EQ(after.mxcsr, 0x1F80u);
}

#endif

#ifdef _WIN32

TEST_F(VstGuard, FaultsInsideTheDispatcherGiveZero) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_FAULTY);
  ASSERT_TRUE(p.Active());
  void* data = &data;
  EXPECT_EQ(p.GetChunk(&data, true), 0);
  EXPECT_NE(p.LastFault().find("access violation"), std::string::npos) << p.LastFault();
  struct {
    int kind;
    const char* text;
  } cases[] = {{1, "access violation"}, {2, "integer divide by zero"}, {3, "illegal instruction"}};
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      EXPECT_EQ(Query(p, testvst::kQueryFault, c.kind), 0) << c.text;
      EXPECT_NE(p.LastFault().find(c.text), std::string::npos) << p.LastFault();
      EXPECT_EQ(p.ProgramNr(), 0);  // and it still answers
    }
  TMemoryStream m;
  p.SaveProgramToStream(m);
  EXPECT_EQ(m.Size(), 60);
  p.Unload();
}

TEST_F(VstGuard, FaultWhileAnsweringGivesThePlugInZero) {
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_GAIN);
  host.VendorString = "Quillfold";
  // The plug-in hands a pointer the host cannot write to.
  testvst::TCallHostArgs args{0, 0, reinterpret_cast<void*>(16), 0};
  EXPECT_EQ(Query(p, testvst::kQueryCallHost, audioMasterGetVendorString, &args), 0);
  args.ptr = nullptr;
  EXPECT_EQ(Query(p, testvst::kQueryCallHost, audioMasterVersion, &args), 2300);
  EXPECT_EQ(p.LastFault(), "");  // the plug-in's own call returned normally
}

#endif

}  // namespace
}  // namespace qf
